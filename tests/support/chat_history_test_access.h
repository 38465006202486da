// The one way tests reach what a chat keeps to itself: its stored messages and settings, what
// its requests remember and taught it (shortening counts, caches, the last request), its change
// tracking, the streaming buffer, the session's grants and the working folder chosen in this
// session.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "conversation/chat_history.h"

class ChatHistoryTestAccess {
public:
    static vt_elision::AdaptiveBytesPerToken& Calibration(ChatHistory& h) { return h.calibration; }
    static std::string& ChosenToolCwd(ChatHistory& h) { return h.tool_cwd_chosen; }
    static ChatHistory::MessageList& Messages(ChatHistory& h) { return h.messages; }
    // Settings set as a file would hold them, without the change the chat's own edits mark.
    static ChatFileSettings& Settings(ChatHistory& h) { return h; }
    static RequestMemory& Requests(ChatHistory& h) { return h; }
    static bool& Changed(ChatHistory& h) { return h.changed; }
    static bool& ContentChanged(ChatHistory& h) { return h.content_changed; }
    static int64_t& JournalRecords(ChatHistory& h) { return h.journal_records; }
    static std::unordered_set<std::string>& TrustedTools(ChatHistory& h) { return h.trusted_tools; }
    static std::vector<std::string>& GrantedWriteRoots(ChatHistory& h) { return h.granted_write_roots; }
    static std::string& StreamBuffer(ChatHistory& h) { return h.stream_buffer; }
    static uint64_t& StreamUnflushedBytes(ChatHistory& h) { return h.stream_unflushed_bytes; }
};
