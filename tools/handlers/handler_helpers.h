// What every tool handler of the built-in families shares: the common start of an answer, the
// command echo, and the rewriting of a single path argument that names a conversation lane
// item, a project source, a workflow, a workflow script, a Skill or a Skill script. None of them
// reports an error: a reference that resolves to nothing is passed on exactly as written, so the
// tool body's own "not found" names what the model wrote.
#pragma once

#include <string>
#include <string_view>

#include "records/tool_records.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_dispatch_types.h"
#include "tools/files/tool_results.h"

namespace tool_handlers {

// Kind Completed; tool_kind = `tool_name`, raw_call = the call's raw text, title and icon from the
// registry (the fallback title when it has none).
DispatchOutcome PreFill(const ToolInvocation& invocation, const std::string& tool_name,
                        const std::string& fallback_title);

// A file body's chips, text, error and language moved into the result.
void TakeBody(FileToolResult&& body, ToolInvocationResult& result);

// A validator that refuses blank argument text (ASCII white space only) with `message`.
ToolValidator RequiresText(std::string message);

using tool_approval::MakeCommandEcho;


// The text before the first line feed or carriage return, untrimmed (see also
// tool_approval::FirstLineTrimmedEnd, whose line ends only at a line feed).
std::string BeforeLineBreak(std::string_view text);

// The text before the first line break replaced by `line`; the break and everything after it
// kept.
std::string ReplaceFirstLine(const std::string& text, const std::string& line);

// The path names an existing file or folder, as written, against the project root for a known
// project path, else against the working directory.
bool ExistingPathAsGivenOrCwdRelative(const std::string& path, const ToolContext& context);

// A missing lane path rewritten to its lane copy, else a project source reference to its file.
std::string ResolveProjectSourceArgForSinglePathTool(const std::string& arg, const ToolContext& context);

// As above, then workflows and workflow scripts (with a project attached), Skills and Skill
// scripts, in that order; the first that changes the argument wins.
std::string ResolveProjectFileArgForSinglePathTool(const std::string& arg, const ToolContext& context);

// The path arguments of a tool whose whole argument text is one path, rewritten by `rewrite` as
// its handler rewrites it.
ToolPathArguments WholeTextPath(std::string (*rewrite)(const std::string& arg, const ToolContext& context));

}  // namespace tool_handlers
