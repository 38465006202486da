// The tools the model may call: one ToolSpec per tool (description and schema for the model,
// safety metadata, card title and icon, validator and handler) and the process-wide registry
// that holds them by name. The registry is filled once, on first use, with the built-in
// catalogue and only read afterwards, so lookups need no lock on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/core/tool_dispatch_types.h"

struct ToolSafetyProfile {
    // 0 automatic, 1 controlled write or artifact, 2 approval card (only 2 changes behaviour).
    int32_t approval_kind = 0;
    bool read_only = false;
    bool mutates = false;
    // May read absolute local paths outside the working directory.
    bool reads_outside_cwd = false;
    // Writes are confined to the chat's trusted write roots.
    bool write_root_scoped = false;
    int32_t code_a = 0;
    int32_t code_b = 0;
    // The handler starts one of the asynchronous executors and answers Async.
    bool uses_async_executor = false;
    // The call runs on the generic tool worker thread.
    bool uses_generic_worker = false;
    // A command policy decides per call whether approval is needed.
    bool policy_enforced = false;
    std::string safety_note;
};

struct ToolSpec {
    std::string name;
    std::string description;
    // JSON Schema object text; empty stands for an object without properties.
    std::string parameters_schema;
    ToolSafetyProfile safety;
    bool batch_safe = false;
    // Card title and icon (one code point, UTF-8); empty when the catalogue has none.
    std::string display_title;
    std::string icon;
    ToolValidator validator;  // may be empty: every argument text is accepted
    ToolHandler dispatcher;   // may be empty: the tool cannot run yet
    // The paths a call of this tool reads, as its handler takes them from the arguments; the
    // credential-store guard checks each. Empty for tools that read no path.
    ToolPathArguments path_arguments;
    // Looks at a call before the approval policy decides; may be empty.
    ToolCallReviewer reviewer;
};

class ToolRouter {
public:
    // Stores the spec under its normalised name. A second registration of a name replaces the
    // spec and keeps the first one's place in the order; an empty or all-blank name is ignored.
    void Register(ToolSpec spec);
    const ToolSpec* Find(const std::string& name) const;
    bool Has(const std::string& name) const { return Find(name) != nullptr; }
    // The specs in registration order.
    std::vector<const ToolSpec*> All() const;

    // Trims space, tab, line feed and carriage return and lower-cases ASCII letters.
    static std::string NormalizeName(const std::string& name);

private:
    std::unordered_map<std::string, ToolSpec> specs_;
    std::vector<std::string> order_;
};

// The entry points of one catalogue tool.
struct ToolEntryPoints {
    std::string name;
    ToolValidator validator;
    ToolHandler handler;
    ToolPathArguments path_arguments{};  // empty for tools that read no path
    ToolCallReviewer reviewer{};          // empty for tools whose card needs no look at the call
};

// Hands every tool's entry points to the catalogue, in one call before the registry is first
// used. A second call, or one after GetGlobalRouter has filled the registry, is a programming
// error and throws std::logic_error. Entries for names outside the catalogue are ignored by the
// fill.
void InstallToolEntryPoints(std::vector<ToolEntryPoints> entries);
// True once InstallToolEntryPoints took its entries.
bool ToolEntryPointsInstalled();

// The process-wide registry, filled with BuildBuiltinSpecs() and the installed entry points on
// the first call (safe when several threads arrive together).
const ToolRouter& GetGlobalRouter();
// Empties the registry and forgets the installed entry points, as at start: the next
// GetGlobalRouter fills it again. References into the old registry go stale, so the program never
// calls it; tests do before each case, so no case sees what another installed.
void ForgetGlobalRouter();

// True when the process-wide registry holds the tool.
bool IsKnownToolName(const std::string& name);

// Replaces `name` by the registered tool's own name when it is that tool in another spelling
// (case, surrounding blanks), so that every later check compares one spelling; false, leaving
// `name` as it was, when `router` has no such tool.
bool UseRegisteredToolName(const ToolRouter& router, std::string& name);

// True when the call may proceed: the tool is known, its arguments hold no copied elision
// marker, and its validator (when it has one) accepts them. On false `error` holds the reason.
bool ValidateToolArgs(const std::string& name, const std::string& args, std::string& error);
bool ValidateToolArgs(const ToolRouter& router, const std::string& name, const std::string& args,
                      std::string& error);
