// The approval policy of the tool framework: whether a valid call needs a folder grant or an
// approval card before it runs, and the texts that stand for a call on such a card, in the
// command echo and when the user denied it. The checks decide and describe; they keep no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/records/tool_records.h"
#include "tools/core/tool_dispatch_types.h"
#include "conversation/records/tool_block.h"
#include "app/base/ascii_trim.h"

class ToolRouter;

namespace tool_approval {

// The outcome of either check, filled in place (the caller owns it).
struct ApprovalDecision {
    bool required = false;
    bool folder_grant = false;
    std::string reason;
    // Grant: the target as the kernel reaches it. Approval: the target the preview names.
    std::string target;
    std::string preview;
    // Grant only: the exact folder a grant adds to the chat's write roots.
    std::string grant_folder;
    // Approval only: SHA-256 (hex) of the target's bytes as the card saw them, when the tool's
    // review read the file (a script the call runs); the call runs those bytes or nothing.
    std::string target_digest;
    // Approval only: the files the call runs, sources or opens, as the card saw them.
    std::vector<ApprovedFile> bound_files;
    ToolBlock card;
};

// A native file change whose target lies outside every folder the chat may write to needs a
// one-time folder grant; fills the "Folder Access Required" card.
bool RequiresWriteRootGrant(const ToolInvocation& invocation, const ToolContext& context, ApprovalDecision& decision);
bool RequiresWriteRootGrant(const ToolRouter& router, const ToolInvocation& invocation, const ToolContext& context,
                            ApprovalDecision& decision);

// Tools of the approval kind, edits of shell scripts, reviewed shell commands and calls a tool's
// own review (ToolSpec::reviewer) asks one for need an approval card; fills the "Approval
// Required" card. A call the credential guard refuses gets no card: no answer could let it run.
bool RequiresApproval(const ToolInvocation& invocation, const ToolContext& context, ApprovalDecision& decision);
bool RequiresApproval(const ToolRouter& router, const ToolInvocation& invocation, const ToolContext& context,
                      ApprovalDecision& decision);

// `target` lies in one of the chat's folders: its working folder, project, Skills folder or a
// folder the user granted it (the Notes folder only by a grant).
bool InsideSomeRoot(const std::string& target, const ToolContext& context);

// write, overwrite_file, edit, mkdir, delete and copy.
bool IsNativePathMutation(std::string_view tool_name);
// The path (as the model wrote it) that a native file change would change; false when none.
bool RequestedMutationPath(const ToolInvocation& invocation, std::string& path);
// An edit of a script the shell would run (.sh, .bash, .zsh, .ps1).
bool EditTargetsPowerShellScript(const ToolInvocation& invocation);
// Path line, then the content unchanged.
void SplitWriteArgs(std::string_view text, std::string& path, std::string& content);
// Path line, then "<<<OLD>>>", the old text, "<<<NEW>>>", the new text.
bool SplitEditArgs(std::string_view text, std::string& path, std::string& old_text, std::string& new_text);

// True when the model wrote or changed the file at `path` in the chat of `context` (by any name
// of it: links followed, a hard link known by its identity), as the chat's stored tool results
// show: a file a call presented as made by it, or the file a write or edit named.
bool ModelWroteFile(const ToolContext& context, const std::string& path);

// At most `limit` bytes from the start of the regular file at `path`, read through a descriptor
// the credential guard passed; empty when it cannot be read or is refused.
std::string ReadCheckedFileStart(const std::string& path, size_t limit);

// ---- code on cards ----

// The most of a script a card reads, and so the most an approved run runs.
inline constexpr size_t kScriptReadLimit = size_t{8} << 20;
// The script at `path` as a card and an approved run of it read it: ReadCheckedFileStart with
// one byte over kScriptReadLimit, so that a longer file is known as such.
std::string ReadScriptForApproval(const std::string& path);
// The bytes python_create_script saves for `args`: the text after the name line, ending in a
// line feed (none added to an empty text).
std::string CreatedScriptContent(std::string_view args);
// Code as a card shows it: whole when it is short; otherwise its start and its end, each cut at
// a line boundary (inside a line only when one line is longer than the room), around a line that
// says how many bytes and which lines are not shown.
std::string ScriptPreviewText(std::string_view code);
// `lead` (what the code is), its size, then the code as ScriptPreviewText shows it.
std::string ShownCode(std::string_view lead, std::string_view code);
// The first part of every module name `code` imports, and for "from . import a" each name, once
// each in the order first imported.
std::vector<std::string> ImportedModuleNames(std::string_view code);
// The modules `code` imports that Python would find in `folder` (the script's own): "name.py" or
// "name/", in the order first imported.
std::vector<std::string> LocalModulesImported(std::string_view code, const std::string& folder);
// The card's line naming those modules; empty when there are none.
std::string LocalModulesLine(std::string_view code, const std::string& folder);

// ---- files a call was approved for ----

// What the file at `path` is now, to compare with what it was: "absent"; for a regular file with
// `content` the SHA-256 of its bytes (with its identity and times as well when it is longer than
// kScriptReadLimit), without `content` its identity, size and times (a write changes them).
std::string FileWitness(const std::string& path, bool content);
// The state of the module `name` in the Python script folder `folder`: every entry Python could
// load it from (name.py, name/, name.*.so, a cached name.*.pyc ...), whether there or not.
std::string ModuleWitness(const std::string& folder, const std::string& name);
// The modules a script of `code` in `folder` imports, bound as they are now (ModuleWitness).
std::vector<ApprovedFile> BindLocalModules(std::string_view code, const std::string& folder);
// The first of `files` that is no longer as it was; null when all are.
const ApprovedFile* ChangedApprovedFile(const std::vector<ApprovedFile>& files);
// How a message to the model names `file`: its path, or "the module NAME that the script imports
// from FOLDER".
std::string ApprovedFileName(const ApprovedFile& file);

// The files a shell command would run or source, as a card binds them, and what the card says
// of them: each script shown (whole or its start and end), what cannot be bound named.
struct ShellFileBinding {
    std::vector<ApprovedFile> files;
    std::string text;
};
ShellFileBinding BindShellRunFiles(const std::string& command, const ToolContext& context);

// ---- texts ----

// The typed command that would make the same call, on one line where the tool allows; every
// card, result and skipped call of a call shows this echo.
std::string CommandEcho(const ToolInvocation& invocation);
// "/name" for an empty text, else "/name text" with the text unchanged (a handler's echo of the
// target it resolved).
std::string MakeCommandEcho(std::string_view tool_name, std::string_view text);
// What an approval card shows about the call; `target` receives the label the card names. A
// tool's own `review` of the call, when it has one, names the file the call really reaches.
std::string PreviewForInvocation(const ToolInvocation& invocation, const ToolContext& context, std::string& target,
                                 const ToolCallReview* review = nullptr);
// The result of a call the user denied or that was cancelled while its card was open.
ToolInvocationResult DeniedResult(const ToolInvocation& invocation, const std::string& message);
ToolInvocationResult DeniedResult(const ToolRouter& router, const ToolInvocation& invocation,
                                  const std::string& message);

// The text before the first line feed (a lone carriage return does not end it), trailing
// blanks and carriage returns removed.
std::string FirstLineTrimmedEnd(std::string_view text);
// At most `limit` bytes, cut on a character boundary, then "\n... [preview truncated]".
std::string LimitText(std::string_view text, size_t limit);

std::string ResolveTargetForPreview(const std::string& path, const ToolContext& context);
std::string ProjectWorkflowScriptPreviewPath(const std::string& name, const ToolContext& context);
std::string ScriptPreviewPath(const std::string& name, const std::string& cwd);
// The interpreter command python_install_package really runs, for its card.
std::string InstallCommandForPreview(const std::string& package);

}  // namespace tool_approval
