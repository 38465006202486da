// The one way tests reach what a chat keeps to itself: what its requests remember and taught it
// (shortening counts, caches, the last request), and the working folder chosen in this session.
#pragma once

#include <string>

#include "conversation/chat_history.h"

class ChatHistoryTestAccess {
public:
    static vt_elision::AdaptiveBytesPerToken& Calibration(ChatHistory& h) { return h.calibration; }
    static std::string& ChosenToolCwd(ChatHistory& h) { return h.tool_cwd_chosen; }
    static RequestMemory& Requests(ChatHistory& h) { return h; }
};
