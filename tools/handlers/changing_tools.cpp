// The open, write, overwrite_file, mkdir, copy, edit and delete tools: validators and handlers.
// Every check of the path and every message about the file itself belong to the bodies.
#include <string_view>

#include "app/base/ascii_trim.h"
#include "conversation/chat_history.h"
#include "tools/handlers/handler_helpers.h"
#include "tools/handlers/tool_families.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_icons.h"
#include "tools/files/copy.h"
#include "tools/files/delete.h"
#include "tools/files/edit.h"
#include "tools/files/mkdir.h"
#include "tools/files/open.h"
#include "tools/files/write.h"

namespace {

using tool_handlers::MakeCommandEcho;
using tool_handlers::PreFill;
using tool_handlers::RequiresText;
using tool_handlers::TakeBody;

using namespace tool_icons;

// Adds a file card from what the body reports it wrote; a body without a path adds none. The
// default label stands in only when the body gives no name, so a copy without one is shown as
// "copied file".
void PresentWritten(const PresentedWriteResult& body, const char* default_label, ToolInvocationResult& r)
{
    if (body.presented_path.empty())
        return;
    PresentedFile card;
    card.display_name = body.presented_name.empty() ? std::string(default_label) : body.presented_name;
    card.disk_path = body.presented_path;
    card.size_bytes = body.size_bytes;
    card.line_count = body.line_count;
    r.presented_files.push_back(std::move(card));
}

// PreFill takes title and icon from the registered spec when there is one. The icon given here
// then replaces the spec's, while `title` is only the fallback for a spec that is missing or has
// no display title.
DispatchOutcome Start(const ToolInvocation& inv, const char* name, const char* title, std::string_view icon)
{
    DispatchOutcome o = PreFill(inv, name, title);
    o.result.icon = icon;
    return o;
}

// The card of a tool that writes one file: `change` runs, and the file it wrote is presented
// under its text.
template <typename Body>
DispatchOutcome WritingTool(const ToolInvocation& inv, const ToolContext& ctx, const char* name, const char* title,
                            std::string_view icon, const char* label,
                            Body (*change)(const std::string&, const ToolContext&))
{
    DispatchOutcome o = Start(inv, name, title, icon);
    o.result.command_echo = tool_approval::CommandEcho(inv);
    Body body = change(inv.args, ctx);
    // The card has to be built first: TakeBody moves strings out of the body, which must not be
    // read afterwards.
    PresentWritten(body, label, o.result);
    TakeBody(std::move(body), o.result);
    return o;
}

// The review and the handler of open both get their listings here, so a reference to a listed
// entry is looked up in the same source each time. Without a history the list is empty and only
// the path text counts.
std::vector<LsListing> OpenListings(const ToolContext& ctx)
{
    return ctx.history ? CollectRecentLsListings(*ctx.history, ctx.cwd, 3) : std::vector<LsListing>{};
}

DispatchOutcome DoOpen(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = Start(inv, "open", "Open", kPlay);
    const std::string path = tool_handlers::ResolveProjectFileArgForSinglePathTool(inv.args, ctx);
    // The echo is made from the rewritten path, so a project source, workflow or skill reference
    // shows as the file it led to; text that matches nothing shows as it was written.
    o.result.command_echo = MakeCommandEcho(inv.name, path);
    TakeBody(OpenFile(path, ctx, OpenListings(ctx)), o.result);
    return o;
}

// Opening a file whose application would load other addresses, or one the model made, asks
// first; the card names the file the call really reaches.
ToolCallReview ReviewOpen(const std::string& args, const ToolContext& ctx)
{
    ToolCallReview review;
    const std::string path = tool_handlers::ResolveProjectFileArgForSinglePathTool(args, ctx);
    review.target = ResolveOpenTarget(path, ctx, OpenListings(ctx));
    // Without a target no reason is asked for, and without a reason the preview and the bound file
    // stay unset as well.
    if (!review.target.empty())
        review.approval_reason = OpenApprovalReason(review.target, ctx);
    if (!review.approval_reason.empty()) {
        review.preview = "The desktop's default application opens it outside Vantorell: nothing it loads or sends "
                         "passes Vantorell's checks.";
        // The approval is for the file as it is now: changed before it opens, it does not open.
        review.bound = {{review.target, tool_approval::FileWitness(review.target, true)}};
    }
    return review;
}

DispatchOutcome DoWrite(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    return WritingTool(inv, ctx, "write", "Write", kMemo, "file", WriteNewFile);
}

DispatchOutcome DoOverwriteFile(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    return WritingTool(inv, ctx, "overwrite_file", "Overwrite File", kRecycle, "file", OverwriteFileContent);
}

DispatchOutcome DoMkdir(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = Start(inv, "mkdir", "Mkdir", kPlus);
    o.result.command_echo = MakeCommandEcho(inv.name, inv.args);
    TakeBody(MakeDirectory(inv.args, ctx), o.result);
    return o;
}

bool ValCopy(const std::string& args, std::string& error)
{
    // ParseArgs does the whole check and its error text becomes the validator's. The parsed paths
    // are dropped here; CopyPaths parses the text again for its own use.
    const tool_copy::Args parsed = tool_copy::ParseArgs(args);
    if (parsed.error.empty())
        return true;
    error = parsed.error;
    return false;
}

// Gives the source first and the destination second, as parsed and not yet resolved against a
// folder. The parse error is not looked at here; ValCopy is where such text is turned away.
std::vector<std::string> CopyPaths(const std::string& args, const ToolContext&)
{
    const tool_copy::Args parsed = tool_copy::ParseArgs(args);
    return {parsed.source, parsed.destination};
}

DispatchOutcome DoCopy(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    return WritingTool(inv, ctx, "copy", "Copy", kClipboard, "copied file", CopyFileExact);
}

bool ValEdit(const std::string& args, std::string& error)
{
    // The order of the tests decides which message the model sees: blank text first, then the OLD
    // marker, then the NEW marker. Text holding only a path and <<<NEW>>> is told that <<<OLD>>>
    // is missing. Only the presence of the markers is tested, not their order or position.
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

DispatchOutcome DoEdit(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = Start(inv, "edit", "Edit", kPencil);
    o.result.command_echo = tool_approval::CommandEcho(inv);
    // No file card is added for an edit: only the body's text, chips, error and language reach the
    // result, unlike the tools that go through WritingTool.
    TakeBody(EditFile(inv.args, ctx), o.result);
    return o;
}

DispatchOutcome DoDelete(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = Start(inv, "delete", "Delete", kBin);
    o.result.command_echo = MakeCommandEcho(inv.name, inv.args);
    // The argument goes on as written. The reference lookup that open uses is not applied, so a
    // workflow or skill name is not turned into its file before a delete.
    TakeBody(DeleteEntry(inv.args, ctx), o.result);
    return o;
}

}  // namespace

namespace tool_handlers {

// Each row holds the name, the validator and the handler, then optionally the function that lists
// the call's paths and the review. Only open and copy list their paths here, and only open has a
// review. The names must equal those the handlers pass to Start, since PreFill finds the spec by
// that name.
std::vector<ToolEntryPoints> ChangingToolEntryPoints()
{
    return {
        {"open", RequiresText("open requires a path or filename in args"), DoOpen,
         tool_handlers::WholeTextPath(tool_handlers::ResolveProjectFileArgForSinglePathTool), ReviewOpen},
        {"write",
         RequiresText("write requires a path on the first line of args, with optional file content on subsequent lines"),
         DoWrite},
        {"overwrite_file",
         RequiresText("overwrite_file requires a path on the first line of args, with file content on subsequent lines"),
         DoOverwriteFile},
        {"mkdir", RequiresText("mkdir requires a directory path in args"), DoMkdir},
        {"copy", ValCopy, DoCopy, CopyPaths},
        {"edit", ValEdit, DoEdit},
        {"delete", RequiresText("delete requires a path in args"), DoDelete},
    };
}

}  // namespace tool_handlers
