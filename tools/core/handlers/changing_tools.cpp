// The open, write, overwrite_file, mkdir, copy, edit and delete tools: validators and handlers.
// Every check of the path and every message about the file itself belong to the bodies.
#include <string_view>

#include "app/base/ascii_trim.h"
#include "conversation/chat_history.h"
#include "tools/core/handlers/handler_helpers.h"
#include "tools/core/handlers/tool_families.h"
#include "tools/files/copy.h"
#include "tools/files/delete.h"
#include "tools/files/edit.h"
#include "tools/files/mkdir.h"
#include "tools/files/open.h"
#include "tools/files/write.h"

namespace {

using tool_handlers::FirstLineEcho;
using tool_handlers::MakeCommandEcho;
using tool_handlers::PreFill;
using tool_handlers::TakeBody;

// The icons are spelled as UTF-8 byte escapes, so the source stays plain ASCII; U+25B6, for one,
// is the three bytes E2 96 B6.
constexpr std::string_view kPlay = "\xE2\x96\xB6";           // U+25B6
constexpr std::string_view kMemo = "\xF0\x9F\x93\x9D";       // U+1F4DD
constexpr std::string_view kRecycle = "\xE2\x99\xBB";        // U+267B
constexpr std::string_view kPlus = "\xE2\x9E\x95";           // U+2795
constexpr std::string_view kClipboard = "\xF0\x9F\x93\x8B";  // U+1F4CB
constexpr std::string_view kPencil = "\xE2\x9C\x8F";         // U+270F
constexpr std::string_view kBin = "\xF0\x9F\x97\x91";        // U+1F5D1

// A validator that only asks for some text.
ToolValidator NotBlank(std::string message)
{
    // The closure owns its message, because the validator lives on in the returned table after
    // this call ends. A failure copies the message out rather than moving it, so the same
    // validator can fail again with the same text.
    return [message = std::move(message)](const std::string& args, std::string& error) {
        if (!TrimAsciiView(args).empty())
            return true;
        error = message;
        return false;
    };
}

// Adds a file card to the result from what a write or copy body reports. It only copies from
// `body`, so it has to run before the caller moves that body into TakeBody.
void PresentWritten(const PresentedWriteResult& body, const char* default_label, ToolInvocationResult& r)
{
    // An empty path means the body has no file to show; the result then gets no card.
    if (body.presented_path.empty())
        return;
    PresentedFile card;
    card.display_name = body.presented_name.empty() ? std::string(default_label) : body.presented_name;
    card.disk_path = body.presented_path;
    card.size_bytes = body.size_bytes;
    card.line_count = body.line_count;
    r.presented_files.push_back(std::move(card));
}

// Common first step of the handlers here: PreFill sets up the outcome and the icon is added on
// top. The echo and the body's result are filled in afterwards by the handler itself.
DispatchOutcome Start(const ToolInvocation& inv, const char* name, const char* title, std::string_view icon)
{
    DispatchOutcome o = PreFill(inv, name, title);
    o.result.icon = icon;
    return o;
}

// The argument is resolved against the context first, and both the echo and OpenFile use that
// resolved path, so the echo names what is really opened.
DispatchOutcome DoOpen(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = Start(inv, "open", "Open", kPlay);
    const std::string path = tool_handlers::ResolveProjectFileArgForSinglePathTool(inv.args, ctx);
    o.result.command_echo = MakeCommandEcho(inv.name, path);
    std::vector<LsListing> listings;
    // The history pointer may be null; the listings then stay empty and OpenFile still runs.
    if (ctx.history)
        listings = CollectRecentLsListings(*ctx.history, ctx.cwd, 3);
    TakeBody(OpenFile(path, ctx, listings), o.result);
    return o;
}

// Only the first line of args is echoed, since the lines after the path are the file's content.
DispatchOutcome DoWrite(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = Start(inv, "write", "Write", kMemo);
    o.result.command_echo = FirstLineEcho("write", inv.args);
    WriteResult body = WriteNewFile(inv.args, ctx);
    // Keep this ahead of TakeBody, which is handed the body by move.
    PresentWritten(body, "file", o.result);
    TakeBody(std::move(body), o.result);
    return o;
}

DispatchOutcome DoOverwriteFile(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = Start(inv, "overwrite_file", "Overwrite File", kRecycle);
    o.result.command_echo = FirstLineEcho("overwrite_file", inv.args);
    WriteResult body = OverwriteFileContent(inv.args, ctx);
    PresentWritten(body, "file", o.result);
    TakeBody(std::move(body), o.result);
    return o;
}

// The args are just a folder path, so they are echoed whole, and no file card is added.
DispatchOutcome DoMkdir(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = Start(inv, "mkdir", "Mkdir", kPlus);
    o.result.command_echo = MakeCommandEcho(inv.name, inv.args);
    TakeBody(MakeDirectory(inv.args, ctx), o.result);
    return o;
}

// Uses the same parser as DoCopy and passes its message on, so the two agree on which args are
// well formed. An empty `error` in the parsed result means success.
bool ValCopy(const std::string& args, std::string& error)
{
    const tool_copy::Args parsed = tool_copy::ParseArgs(args);
    if (parsed.error.empty())
        return true;
    error = parsed.error;
    return false;
}

DispatchOutcome DoCopy(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = Start(inv, "copy", "Copy", kClipboard);
    const tool_copy::Args parsed = tool_copy::ParseArgs(inv.args);
    // With source `a.txt`, destination `b.txt` and overwrite set, the echo is `/copy a.txt ->
    // b.txt (overwrite)`. Args that do not parse have no such parts, so their first line is echoed
    // instead.
    o.result.command_echo = parsed.error.empty() ? "/copy " + parsed.source + " -> " + parsed.destination +
                                                       (parsed.overwrite ? " (overwrite)" : "")
                                                 : MakeCommandEcho("copy", tool_handlers::FirstLine(inv.args));
    // The body gets the raw args, not `parsed`, which serves the echo alone; a parse error does
    // not end the handler early.
    CopyResult body = CopyFileExact(inv.args, ctx);
    PresentWritten(body, "copied file", o.result);
    TakeBody(std::move(body), o.result);
    return o;
}

// The first failed test picks the message: blank args, then a missing OLD, then a missing NEW. The
// sentinels are looked for as plain text anywhere in args, so passing means only that both are
// present.
bool ValEdit(const std::string& args, std::string& error)
{
    if (TrimAsciiView(args).empty())
        error = "edit requires a path on the first line of args, then <<<OLD>>> and <<<NEW>>> blocks";
    else if (args.find("<<<OLD>>>") == std::string::npos)
        error = "edit args must include a <<<OLD>>> sentinel on its own line";
    else if (args.find("<<<NEW>>>") == std::string::npos)
        error = "edit args must include a <<<NEW>>> sentinel on its own line";
    else
        return true;
    return false;
}

// The echo stops at the path line, leaving out the OLD and NEW blocks.
DispatchOutcome DoEdit(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = Start(inv, "edit", "Edit", kPencil);
    o.result.command_echo = FirstLineEcho("edit", inv.args);
    TakeBody(EditFile(inv.args, ctx), o.result);
    return o;
}

DispatchOutcome DoDelete(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = Start(inv, "delete", "Delete", kBin);
    o.result.command_echo = MakeCommandEcho(inv.name, inv.args);
    TakeBody(DeleteEntry(inv.args, ctx), o.result);
    return o;
}

}  // namespace

namespace tool_handlers {

// Each entry ties a tool name to its validator and handler. The name is repeated as a literal in
// the handler's Start call, so a rename has to change both.
std::vector<ToolEntryPoints> ChangingToolEntryPoints()
{
    return {
        {"open", NotBlank("open requires a path or filename in args"), DoOpen},
        {"write",
         NotBlank("write requires a path on the first line of args, with optional file content on subsequent lines"),
         DoWrite},
        {"overwrite_file",
         NotBlank("overwrite_file requires a path on the first line of args, with file content on subsequent lines"),
         DoOverwriteFile},
        {"mkdir", NotBlank("mkdir requires a directory path in args"), DoMkdir},
        {"copy", ValCopy, DoCopy},
        {"edit", ValEdit, DoEdit},
        {"delete", NotBlank("delete requires a path in args"), DoDelete},
    };
}

}  // namespace tool_handlers
