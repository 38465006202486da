// The one way tests set what a chat only learns through its own use: the calibration its
// requests taught, and the working folder chosen in this session.
#pragma once

#include <string>

#include "conversation/chat_history.h"

class ChatHistoryTestAccess {
public:
    static vt_elision::AdaptiveBytesPerToken& Calibration(ChatHistory& h) { return h.calibration; }
    static std::string& ChosenToolCwd(ChatHistory& h) { return h.tool_cwd_chosen; }
};
