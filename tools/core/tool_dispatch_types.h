// What a tool handler is given and what it answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "conversation/records/tool_records.h"
#include "tools/core/tool_executors.h"

// A handler's answer. Completed: the result is final. Async: the handler started one of the
// executors, whose completion event carries the real result. Invalid: the call was refused or
// could not start; the result carries the error.
struct DispatchOutcome {
    enum Kind : int32_t { kCompleted = 0, kAsync = 1, kInvalid = 2 };
    int32_t kind = kCompleted;
    ToolInvocationResult result;
};

// The executors a handler may start (the window's; each may be null).
struct DispatchDeps {
    GrepExecutorInterface* grep = nullptr;
    CmdExecutorInterface* cmd = nullptr;
    PythonRunnerInterface* python = nullptr;
    PythonSessionInterface* py_session = nullptr;
    WebFetchExecutorInterface* web_fetch = nullptr;
};

// Checks a call's argument text before anything runs; on false `error` holds the reason.
using ToolValidator = std::function<bool(const std::string& args, std::string& error)>;
// The path arguments of a call, as the tool's handler reads them from `args` (before the body
// resolves them against the working directory).
using ToolPathArguments = std::function<std::vector<std::string>(const std::string& args, const ToolContext& context)>;
// A tool's own look at a call before the approval policy decides, for tools whose card depends
// on the file the call would really reach: a reason for a card the tool's kind alone would not
// ask for, and what the card names and shows.
struct ToolCallReview {
    std::string approval_reason;  // non-empty: the call needs the user's approval first
    std::string target;           // the file the call would act on; empty when none was found
    std::string preview;          // what the card shows of that file, or why none was found
    std::string digest;           // SHA-256 (hex) of the file's bytes the preview was built from
    std::vector<ApprovedFile> bound;  // files the call reaches besides, as the card saw them
};
using ToolCallReviewer = std::function<ToolCallReview(const std::string& args, const ToolContext& context)>;
// Runs one validated (and, where needed, approved) call.
using ToolHandler =
    std::function<DispatchOutcome(const ToolInvocation& invocation, const ToolContext& context, const DispatchDeps& deps)>;
