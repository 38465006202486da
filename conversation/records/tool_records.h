// The three value records that carry one tool call through the system: the call as recognised
// (ToolInvocation), what its handler may know about the chat (ToolContext) and what it produced
// (ToolInvocationResult). Worker threads receive copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conversation/records/presented_file.h"

class ChatHistory;

// A file an approval card looked at, and what it was then (tool_approval::FileWitness): a call
// that runs, sources or opens it goes ahead only while it still is.
struct ApprovedFile {
    std::string path;
    std::string witness;
};

struct ToolInvocation {
    std::string name;
    std::string args;
    // The call as it appeared in the reply (text block, or the native call rendered as text).
    std::string raw;
    bool valid = false;
    // Per-call time-out override for the shell tool; 0 means none.
    uint64_t timeout_ms = 0;
    std::string error;
    // A native call that was recognised but whose arguments the validator refused.
    bool args_rejected = false;
    // The native tool-call id the result must answer; empty for text-protocol and typed calls.
    std::string call_id;
};

struct ToolContext {
    // Opens the AI-connection set-up from a running turn (provider, model query) -> message.
    std::function<std::string(const std::string&, const std::string&)> setup_connection;
    std::string cwd;
    int64_t timeout_ms = 300000;
    int32_t context_tokens = 8192;
    std::weak_ptr<std::atomic<bool>> alive;
    ChatHistory* history = nullptr;
    std::string project_id;
    std::string project_name;
    std::string project_root;
    std::string skills_dir;
    std::string notes_dir;
    std::vector<std::string> write_roots;
    // The user approved this very call on its card, or trusts the chat's tools: a tool that
    // checks again at the last moment whether a call needs approval lets it through.
    bool approved = false;
    // The file the approved card named as the one the call acts on; empty when no card did.
    std::string approved_target;
    // SHA-256 (hex) of that file's bytes as the card was built from them; empty when no card
    // read the file. A tool that runs the file runs these bytes or nothing.
    std::string approved_digest;
    // The other files the approved card bound the call to: those a command runs or sources, the
    // modules a script imports, the file open hands on.
    std::vector<ApprovedFile> approved_files;
};

struct ToolInvocationResult {
    std::string icon;
    std::string title;
    std::vector<std::string> chips;
    std::string command_echo;
    std::string output;
    // Non-empty marks the call as failed everywhere (guards, stored text, status).
    std::string error;
    std::string output_language;
    // Size above which the stored body becomes a variable handle card; 0 means 12288 bytes.
    uint64_t inline_limit_bytes = 0;
    // The output is the bytes of the file the tool read, whole: a card that points at that file
    // is built from it without reading the file again.
    bool output_is_whole_file = false;
    std::vector<PresentedFile> presented_files;
    // (path, MIME type) pairs that travel with the stored result into the next request.
    std::vector<std::pair<std::string, std::string>> images;
    std::string tool_kind;
    std::string raw_call;
};
