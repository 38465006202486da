// The two checks run before a valid call: a folder grant for a native file change outside the
// chat's write roots, then an approval card for the tools that need one. Containment is decided
// where the kernel would write: symbolic links followed, names compared byte for byte.
#include "tools/core/tool_approval.h"

#include "tools/core/root_reach.h"
#include "tools/core/tool_call_guard.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "tools/core/tool_registry.h"
#include "tools/files/copy_args.h"
#include "tools/shell_web/shell_policy.h"
#include "app/base/ascii_trim.h"
#include "app/base/utf8_scrub.h"
#include "app/base/user_folders.h"

namespace tool_approval {

namespace {

// The folder a relative argument is taken from: the project root for the project's own names.
std::string ResolutionBase(const std::string& path, const ToolContext& context)
{
    // The project root is the base only when it is set, the path is one of the known project names
    // and it resolves there. If any of the three fails, the path is taken from the chat's working
    // folder.
    if (!context.project_root.empty() && tool_path_safety::IsKnownProjectRelativePath(path) &&
        !ResolveToolPath(path, context.project_root).empty())
        return context.project_root;
    return context.cwd;
}

}  // namespace

// Judges the one string it is given. RequiresWriteRootGrant therefore calls it twice for a call,
// with the lexical path and with the path the links lead to.
bool InsideSomeRoot(const std::string& target, const ToolContext& context)
{
    // The Notes folder is no write root even where one holds it: only a grant opens it.
    const bool notes = !context.notes_dir.empty() && tool_path_safety::IsUnderCwd(target, context.notes_dir);
    // An unset root is skipped, not compared. A target under the Notes folder fails here for all
    // three roots, so it can pass only through the granted folders below.
    for (const std::string* root : {&context.cwd, &context.project_root, &context.skills_dir})
        if (!notes && !root->empty() && tool_path_safety::IsUnderCwd(target, *root))
            return true;
    // Tested without regard to `notes`: this is how a granted Notes folder opens.
    for (const std::string& root : context.write_roots)
        if (!root.empty() && tool_path_safety::IsUnderCwd(target, root))
            return true;
    return false;
}

namespace {

// Strips trailing blanks, quotes and dots, as a shell would not see them.
bool NamesShellScript(std::string_view raw)
{
    // Only the end of the name is tested, so a quote left at its start does no harm. For
    // `"deploy.SH".` the loop drops the dot and then the quote, and `"deploy.sh` in lower case
    // matches ".sh".
    std::string name = TrimAsciiWhitespace(raw);
    while (!name.empty() && (name.back() == ' ' || name.back() == '"' || name.back() == '\'' || name.back() == '.'))
        name.pop_back();
    // Only A to Z are folded, by hand, so the result does not depend on the locale and the bytes
    // of other characters stay as they are.
    std::string lower;
    for (char c : name)
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    // The name must be longer than the extension: "x.sh" counts, a bare ".sh" does not.
    for (std::string_view ext : {".sh", ".bash", ".zsh", ".ps1"})
        if (lower.size() > ext.size() && lower.ends_with(ext))
            return true;
    return false;
}

std::string ToolLabel(const ToolRouter& router, const std::string& name)
{
    // A name the router does not know has no spec. The label then falls back to the name itself,
    // and to "Tool" for an empty name, so a card has something to show.
    const ToolSpec* spec = router.Find(name);
    if (spec && !spec->display_title.empty())
        return spec->display_title;
    return name.empty() ? "Tool" : name;
}

// Fixed card texts. RequiresApproval takes one for a script edit, or when neither the tool's
// review nor the root check gave a reason of its own.
std::string ApprovalReason(const std::string& name, bool script_edit)
{
    // Tested before the names because it depends on the edited file, not on the tool.
    if (script_edit)
        return "Edits a shell script in place. The script is changed but not executed; review the old and new text "
               "before approving.";
    if (name == "delete")
        return "This tool can permanently remove a file or empty directory. The action cannot be undone.";
    if (name == "python_install_package")
        return "This installs one Python package from PyPI into Vantorell's managed Python environment using pip. It "
               "changes the local Python environment and uses the network, so it requires approval -- and every "
               "install renders its own card showing the exact package name, even when one-approval mode is on.";
    if (name == "python_create_script")
        return "Creates a reviewable Python script in this chat's Scripts folder. Review the source before approving.";
    if (name == "python_run_script")
        return "Runs a Python script with full local file and network access. It receives only the Connection keys "
               "its own SKILL.md or WORKFLOW.md declares (## Connections); scripts in this chat's Scripts folder "
               "receive none. Scripts in the project Workflows and Skills folders can be changed by "
               "write/overwrite_file/edit without approval, so review the script before approving.";
    if (name == "py")
        return "Executes arbitrary Python code in this conversation's persistent session. The code below runs "
               "immediately on approval, with full local file and network access (no API keys are injected). "
               "One-approval mode covers later py calls in this chat.";
    // Tools without a text of their own end here, so the reason on a card is not empty.
    return "This tool performs a destructive or irreversible action.";
}

// Running as root, a read outside the chat's folders and the account's own home of what an
// ordinary account could not read (another account's home, the system's private folders) asks
// first.
std::string RootOnlyReadReason(const ToolSpec* spec, const ToolInvocation& invocation, const ToolContext& context)
{
    // An empty result means that there is nothing to ask. Without a spec or its path_arguments
    // there are no paths to test.
    if (!spec || !spec->path_arguments || !root_reach::RunningAsRoot())
        return {};
    std::vector<std::string> others = {context.project_root, context.skills_dir, context.notes_dir, VtHomeDir()};
    others.insert(others.end(), context.write_roots.begin(), context.write_roots.end());
    // Links are followed in the folders as well as in the paths below, so that both sides of the
    // comparison are in the same form.
    std::vector<std::string> folders;
    for (const std::string& folder : tool_path_safety::ReachedFolders(context.cwd, others))
        if (!folder.empty())
            folders.push_back(FollowLinks(folder));
    // The first path that gives a reason decides; the paths after it are not looked at, since one
    // card covers the whole call.
    for (const std::string& path : spec->path_arguments(invocation.args, context)) {
        const std::string text = TrimAsciiWhitespace(path);
        if (text.empty())
            continue;
        const std::string resolved = tool_path_safety::ResolveReadOnlyToolPath(text, context.cwd, context.project_root);
        if (resolved.empty())
            continue;
        // Judged by where the links lead: a link inside the chat's folder that points into another
        // account's home counts as that home.
        if (std::string reason = root_reach::AskReason(FollowLinks(resolved), folders); !reason.empty())
            return reason;
    }
    return {};
}

constexpr const char* kGrantBodyTail =
    "Granting access adds only this exact folder to the current chat's native write roots. The grant is not saved "
    "to the conversation file and is cleared when Vantorell restarts.\n\n"
    "This folder grant does not approve a destructive action. If the requested tool normally requires approval, "
    "its regular review card appears next. The zsh shell is not used as a workaround.\n\n"
    "Choose Grant Folder for Chat to continue, or Cancel. You can also attach the project from the Project menu "
    "for durable project context.";

}  // namespace

// Must stay in step with RequestedMutationPath. A tool missing here is not checked for a grant at
// all, and one listed here without a branch there yields no path and so no grant card.
bool IsNativePathMutation(std::string_view tool_name)
{
    return tool_name == "write" || tool_name == "overwrite_file" || tool_name == "edit" || tool_name == "mkdir" ||
           tool_name == "delete" || tool_name == "copy";
}

void SplitWriteArgs(std::string_view text, std::string& path, std::string& content)
{
    // Only the first line feed separates. "a.txt\nx\n" gives the path "a.txt" and the content
    // "x\n"; without a line feed the whole text is the path and the content is empty.
    const size_t feed = text.find('\n');
    if (feed == std::string_view::npos) {
        path = TrimAsciiWhitespace(text);
        content.clear();
        return;
    }
    path = TrimAsciiWhitespace(text.substr(0, feed));
    content = std::string(text.substr(feed + 1));
}

// The outputs are assigned after the last check, so a false return leaves them as the caller had
// them. `text` must not view any of the three output strings.
bool SplitEditArgs(std::string_view text, std::string& path, std::string& old_text, std::string& new_text)
{
    const size_t feed = text.find('\n');
    if (feed == std::string_view::npos)
        return false;
    const std::string_view kOld = "<<<OLD>>>";
    const std::string_view kNew = "<<<NEW>>>";
    // The search starts after the path line, so a marker within that line is not taken for the
    // real one. Text between the path line and the marker is ignored.
    size_t at = text.find(kOld, feed + 1);
    if (at == std::string_view::npos)
        return false;
    // Skips at most one line break (CR LF, LF or a lone CR), so blank lines that belong to the old
    // or new text survive.
    const auto skip_break = [&text](size_t pos) {
        if (pos < text.size() && text[pos] == '\r')
            ++pos;
        if (pos < text.size() && text[pos] == '\n')
            ++pos;
        return pos;
    };
    const size_t old_begin = skip_break(at + kOld.size());
    // The first marker after the old text's start ends it, so the old text cannot itself contain
    // "<<<NEW>>>".
    at = text.find(kNew, old_begin);
    if (at == std::string_view::npos)
        return false;
    std::string_view old_view = text.substr(old_begin, at - old_begin);
    // All line breaks at the end of the old text go, while the new text keeps its own. "foo\n\n"
    // before the marker becomes "foo", but "bar\n" after it stays "bar\n".
    while (!old_view.empty() && (old_view.back() == '\n' || old_view.back() == '\r'))
        old_view.remove_suffix(1);
    path = TrimAsciiWhitespace(text.substr(0, feed));
    old_text = std::string(old_view);
    new_text = std::string(text.substr(skip_break(at + kNew.size())));
    return true;
}

bool RequestedMutationPath(const ToolInvocation& invocation, std::string& path)
{
    // Cleared first, so that a false return leaves an empty path whatever the caller passed in.
    path.clear();
    const std::string& name = invocation.name;
    if (name == "write" || name == "overwrite_file") {
        std::string content;
        SplitWriteArgs(invocation.args, path, content);
    } else if (name == "edit") {
        std::string old_text;
        std::string new_text;
        if (!SplitEditArgs(invocation.args, path, old_text, new_text))
            path.clear();
    } else if (name == "mkdir" || name == "delete") {
        path = TrimAsciiWhitespace(invocation.args);
    } else if (name == "copy") {
        const tool_copy::Args args = tool_copy::ParseArgs(invocation.args);
        // Only the destination counts, as copying does not change the source. Arguments that do
        // not parse leave the path empty.
        if (args.error.empty())
            path = args.destination;
    }
    return !path.empty();
}

bool EditTargetsPowerShellScript(const ToolInvocation& invocation)
{
    if (invocation.name != "edit")
        return false;
    std::string path;
    std::string old_text;
    std::string new_text;
    if (SplitEditArgs(invocation.args, path, old_text, new_text) && NamesShellScript(path))
        return true;
    // Covers arguments that do not split: an edit of "fix.sh" without its markers still counts as
    // a script edit.
    return NamesShellScript(FirstLineTrimmedEnd(invocation.args));
}

bool RequiresWriteRootGrant(const ToolInvocation& invocation, const ToolContext& context, ApprovalDecision& decision)
{
    return RequiresWriteRootGrant(GetGlobalRouter(), invocation, context, decision);
}

bool RequiresWriteRootGrant(const ToolRouter& router, const ToolInvocation& invocation, const ToolContext& context,
                            ApprovalDecision& decision)
{
    // Reset before the first return, so a decision object used again carries nothing over from an
    // earlier call.
    decision = ApprovalDecision{};
    if (!invocation.valid || !IsNativePathMutation(invocation.name) || context.cwd.empty())
        return false;
    // False here says that no grant is asked for, not that the call may run: the guard's refusal
    // stands on its own.
    if (!BlockedCallReason(router, invocation, context).empty())
        return false;
    std::string raw;
    if (!RequestedMutationPath(invocation, raw))
        return false;
    const std::string base = ResolutionBase(raw, context);
    // The tool writes the lexically normal path; the kernel follows links (and ".." after a
    // link) on the way. Both must stay inside the chat's roots.
    const std::string lexical = ResolveToolPath(raw, base);
    const std::string real = ResolveToolPathFollowingLinks(raw, base);
    if (lexical.empty() || real.empty())
        return false;
    // One path inside is not enough. With a link /w/out to /srv and the root /w, "out/a.txt" is
    // lexically inside, but its real path /srv/a.txt is not.
    if (InsideSomeRoot(lexical, context) && InsideSomeRoot(real, context))
        return false;
    const bool real_outside = !InsideSomeRoot(real, context);
    // The real path is named when it is the one outside, so the example above asks for /srv. When
    // just the lexical path is outside, its own links are followed to name the place it reaches.
    const std::string target = real_outside ? real : FollowLinks(lexical);
    std::string folder = tool_path_safety::ParentDir(target);
    if (folder.empty())
        return false;
    std::string reason;
    if (!context.notes_dir.empty() && tool_path_safety::IsUnderCwd(target, context.notes_dir)) {
        // The whole Notes folder is granted, even for a file in one of its subfolders, so one
        // grant serves the chat for all notes.
        folder = context.notes_dir;
        reason = "The requested native file change is in the user's Notes folder, which needs a one-time folder grant "
                 "per chat (short facts saved with notes_append do not).";
    } else {
        reason = "The requested native file change is outside this chat's current writable workspace, attached "
                 "project, Skills folder, and previously granted folders.";
    }
    // Granting a root folder would open everything below it. For /a.txt the parent is "/", so the
    // grant narrows to /a.txt itself.
    if (tool_path_safety::IsDriveRoot(folder))
        folder = target;

    // Earlier returns leave the decision at its defaults. From here on target and grant_folder
    // keep the exact paths, while the card gets escaped copies for display.
    decision.required = true;
    decision.folder_grant = true;
    decision.target = target;
    decision.grant_folder = folder;
    decision.reason = reason;
    ToolBlock& card = decision.card;
    card.icon = "🔒";
    card.title = "Folder Access Required";
    card.chips = {"pending", "write root"};
    card.command_echo = vt_utf8::EscapeInvisible(CommandEcho(invocation));
    card.approval_kind = 1;
    card.output = vt_utf8::EscapeInvisible("Native editing access is required for this folder.\n\nRequested target: " +
                                           target + "\nFolder to grant: " + folder + "\n\n" + kGrantBodyTail);
    return true;
}

bool RequiresApproval(const ToolInvocation& invocation, const ToolContext& context, ApprovalDecision& decision)
{
    return RequiresApproval(GetGlobalRouter(), invocation, context, decision);
}

bool RequiresApproval(const ToolRouter& router, const ToolInvocation& invocation, const ToolContext& context,
                      ApprovalDecision& decision)
{
    decision = ApprovalDecision{};
    if (!invocation.valid)
        return false;
    if (!BlockedCallReason(router, invocation, context).empty())
        return false;
    // Declared ahead of the branches because the card is built from them below. `review` stays
    // empty for a shell command, and `run_files` for every other tool.
    std::string reason;
    ToolCallReview review;
    ShellFileBinding run_files;
    if (invocation.name == "shell") {
        const PolicyDecision policy =
            EvaluatePowerShellCommand(invocation.args,
                                      ShellSandboxRoots(context.cwd, context.project_root, context.write_roots));
        // A command within the automatic profile runs without a card, and its files are not bound.
        if (!policy.needs_review)
            return false;
        reason = "This zsh command falls outside the automatic read-only inspection profile and must be reviewed "
                 "before execution.";
        if (!policy.reason.empty())
            reason += " Policy note: " + policy.reason + ".";
        run_files = BindShellRunFiles(invocation.args, context);
    } else {
        const bool script_edit = EditTargetsPowerShellScript(invocation);
        const ToolSpec* spec = router.Find(invocation.name);
        if (spec && spec->reviewer)
            review = spec->reviewer(invocation.args, context);
        // The root check fills in only when the tool's own review asked for nothing, so it does
        // not replace a more specific reason.
        if (review.approval_reason.empty())
            review.approval_reason = RootOnlyReadReason(spec, invocation, context);
        // Any one of three is enough for a card: a script edit, a reason from the review or the
        // root check, or approval kind 2 in the tool's spec.
        if (!script_edit && review.approval_reason.empty() && (!spec || spec->safety.approval_kind != 2))
            return false;
        // The script text wins for a script edit, even when the review gave a reason too.
        reason = script_edit || review.approval_reason.empty() ? ApprovalReason(invocation.name, script_edit)
                                                               : review.approval_reason;
    }
    decision.required = true;
    decision.reason = reason;
    // Also sets decision.target, which the comparison and the module binding below read, so it has
    // to come first.
    decision.preview = PreviewForInvocation(invocation, context, decision.target, &review);
    // The digest and the bound files are taken over only when the review read the very file the
    // card names. Otherwise the call would be tied to the bytes of a file the user was not shown.
    if (!review.target.empty() && review.target == decision.target) {
        decision.target_digest = review.digest;
        decision.bound_files = std::move(review.bound);
    }
    // Tested apart from the files: the text can name what could not be bound even when the list is
    // empty.
    if (!run_files.text.empty())
        decision.preview += "\n\n" + run_files.text;
    // Replaces nothing from a review, since only the shell branch fills run_files and that branch
    // runs no reviewer.
    if (!run_files.files.empty())
        decision.bound_files = std::move(run_files.files);
    // The run a creation card approves along with it loads the script's modules as they are now.
    if (invocation.name == "python_create_script" && !decision.target.empty())
        decision.bound_files = BindLocalModules(CreatedScriptContent(invocation.args),
                                                tool_path_safety::ParentDir(decision.target));
    const std::string label = ToolLabel(router, invocation.name);
    ToolBlock& card = decision.card;
    card.icon = "⚠";
    card.title = "Approval Required";
    card.chips = {"pending", label};
    card.command_echo = vt_utf8::EscapeInvisible(CommandEcho(invocation));
    card.output_language.clear();
    // Assembled raw and escaped once at the end, so the target, reason and preview all pass
    // through the same escaping.
    std::string body = "Approval required: " + label;
    if (!decision.target.empty())
        body += " " + decision.target;
    body += "\n\nReason: " + reason;
    if (!decision.preview.empty())
        body += "\n\n" + decision.preview;
    body += "\n\nApprove options:\n"
            "  approve         Approve only this action.\n"
            "  approve always  Trust tools for this chat until Vantorell restarts.\n"
            "  deny            Cancel.\n"
            "Slash forms also work.";
    // What the user reads is what the call was given: no character of the model's text may hide
    // or reorder another.
    card.output = vt_utf8::EscapeInvisible(body);
    return true;
}

}  // namespace tool_approval
