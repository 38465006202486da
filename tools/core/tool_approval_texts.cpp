// Texts that stand for a tool call: its command echo, the preview of an approval card and the
// result of a denied call. They describe; they decide nothing and touch the disk only to resolve
// paths.
#include <string>

#include "server/server_manager.h"
#include "app/base/utf8_scrub.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "tools/core/tool_registry.h"
#include "tools/files/copy_args.h"
#include "app/base/path_text.h"
#include "app/base/ascii_trim.h"

namespace tool_approval {

namespace {

// Byte limits, not character counts: LimitText and CharBoundaryPrefix move a cut back to a
// character boundary, so the kept text can be slightly shorter. kEditLimit applies to the old and
// the new text separately, so a card can show up to 700 bytes of each.
constexpr size_t kEditLimit = 700;
constexpr size_t kRequestLimit = 600;
constexpr size_t kPyEchoLimit = 120;

// Folds the grep arguments into one line in the form of a typed command. "@context=2", a line feed
// and "foo bar" become "/grep -C 2 foo bar"; without the leading option line the text is used as
// it is.
std::string GrepEcho(const std::string& args)
{
    std::string text = args;
    if (text.starts_with("@context=")) {
        // 9 is the length of "@context=". With no line feed the value runs to the end of the text
        // and nothing remains as the pattern.
        const size_t feed = text.find('\n');
        const std::string value = text.substr(9, feed == std::string::npos ? std::string::npos : feed - 9);
        const std::string rest = feed == std::string::npos ? std::string() : text.substr(feed + 1);
        // An empty value or "0" drops the option, so the echo shows -C only when context lines
        // were asked for.
        text = (!value.empty() && value != "0") ? "-C " + value + "\n" + rest : rest;
    }
    // Line breaks become blanks because the echo has to stay on one line; the trim below then
    // removes those left at either end.
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return MakeCommandEcho("grep", TrimAsciiWhitespace(text));
}

// Takes the code already trimmed by PreviewForInvocation. The byte and line counts cover all of
// that code, so they tell the user its full size even when ScriptPreviewText shows only the start
// and the end.
std::string PyPreview(const std::string& code, const ToolContext& context)
{
    std::string out = "Session working directory: " + context.cwd + "\n";
    out += "Bytes: " + std::to_string(code.size()) + "\n";
    out += "Lines: " + std::to_string(CountTextLines(code)) + "\n\n";
    out += "Runs in this conversation's persistent Python session; variables persist across py calls. No API keys "
           "are injected.\n\n";
    out += code.empty() ? std::string("[empty code]") : ScriptPreviewText(code);
    return out;
}

// Sets `target` on both paths, so the card names a file even when the arguments do not split into
// path, old text and new text. In that case the first line is taken as the path and no diff is
// shown.
std::string EditPreview(const ToolInvocation& invocation, const ToolContext& context, std::string& target)
{
    std::string path;
    std::string old_text;
    std::string new_text;
    if (!SplitEditArgs(invocation.args, path, old_text, new_text)) {
        target = ResolveTargetForPreview(FirstLineTrimmedEnd(invocation.args), context);
        return "Target: " + target +
               "\nCould not build edit preview from args; dispatch will validate before editing.";
    }
    target = ResolveTargetForPreview(path, context);
    // Old and new text are cut separately, so a long old text cannot push the replacement off the
    // card. An empty new text is a deletion and gets a visible marker instead of a blank section.
    return "Target: " + target + "\n\n--- OLD ---\n" + LimitText(old_text, kEditLimit) + "\n\n+++ NEW +++\n" +
           LimitText(new_text.empty() ? std::string("[empty replacement]") : new_text, kEditLimit);
}

std::string InstallPreview(const std::string& name)
{
    // Built from the same data folder as the interpreter path in InstallCommandForPreview; the two
    // must change together or the card would name one environment and run another.
    const std::string venv = ServerManager::GetDataDir() + "/python";
    return "Package: " + name + "\n" + "Command: " + InstallCommandForPreview(name) + "\n" +
           "Environment: Vantorell's managed Python environment (" + venv + "), made from the system's python3.\n\n" +
           "This downloads and installs `" + name + "` from the Python " +
           "Package Index into Vantorell's managed Python environment. It changes the " +
           "local Python environment and uses the network. The package name is " +
           "validated as a simple PyPI name -- no versions, URLs, requirements " +
           "files, extras, or pip flags -- and every install renders this card " +
           "with the exact name pip will see, even when one-approval mode is on.";
}

// Splits the arguments into name line and body. `target` is the full path under the project's
// Workflows folder or the chat's Scripts folder, and its parent folder is needed further down to
// look for local modules.
std::string CreateScriptPreview(const ToolInvocation& invocation, const ToolContext& context, std::string& target)
{
    std::string name;
    std::string body;
    SplitWriteArgs(invocation.args, name, body);
    target = ProjectWorkflowScriptPreviewPath(name, context);
    std::string out = "Target Python script: " + target + "\n";
    out += context.project_root.empty() ? "Output: this chat's Scripts folder\n"
                                        : "Output: active project Workflows folder\n";
    out += "Bytes: " + std::to_string(body.size()) + "\n";
    out += "Lines: " + std::to_string(CountTextLines(body)) + "\n\n";
    out += "Creates a reviewable .py script artifact. In a project chat, the script is created in that project's "
           "Workflows folder; otherwise it is created in this chat's Scripts folder. If this task needs output, this "
           "approval also covers one immediate run of this exact script. Review the source below before "
           "approving.\n\n";
    // Python searches the script's own folder first, so a module lying beside the target would be
    // imported by the new script; the card names such modules. Nothing is added when there are
    // none.
    out += LocalModulesLine(body, tool_path_safety::ParentDir(target));
    out += body.empty() ? std::string("[empty script body]") : ScriptPreviewText(body);
    return out;
}

// A review can arrive in three states: absent (the script is looked up when it runs), with a
// target (the file that will run), or with an empty target. The meaning of its `preview` depends
// on this: script code when there is a target, otherwise the explanation why no script was found.
std::string RunScriptPreview(const ToolInvocation& invocation, const ToolContext& context, std::string& target,
                             const ToolCallReview* review)
{
    std::string out;
    if (review && !review->target.empty()) {
        target = review->target;
        out = "Script that will run: " + target + "\n";
    } else {
        // Without a resolved file the label is the first line of the request as the model wrote
        // it, not a path on disk.
        target = FirstLineTrimmedEnd(TrimAsciiWhitespace(invocation.args));
        out = "Script: " + target +
              (review ? " (no runnable script found: " + (review->preview.empty() ? "see the request" : review->preview) +
                            ")\n"
                      : " (looked up when it runs)\n");
    }
    out += "Working directory: " + context.cwd + "\n" +
           "Runs one existing .py script from the conversation Scripts folder, the active project's Workflows "
           "folder, or the Vantorell Skills folder (bare names are looked up in that order). " +
           "Only the Connection keys declared in the script's own SKILL.md or WORKFLOW.md (## Connections) are "
           "passed as environment variables; scripts in this chat's Scripts folder get none. " +
           "Captures stdout, stderr, exit code, runtime, and attaches newly created files under the Vantorell root "
           "as artifact cards.\n\n";
    // The code appears only when the review supplied both a target and a text. The target check
    // matters because without one `preview` holds an explanation, which must not be presented as
    // script source.
    if (review && !review->target.empty() && !review->preview.empty()) {
        const std::string& code = review->preview;
        out += ShownCode("The model wrote or changed this script in this chat", code);
        out += LocalModulesLine(code, tool_path_safety::ParentDir(target));
    }
    // The request comes last and is shown in every state, so arguments after the script name stay
    // visible, up to 600 bytes.
    return out + "Request:\n" + LimitText(TrimAsciiWhitespace(invocation.args), kRequestLimit);
}

}  // namespace

// With no line feed, find gives npos and the whole text counts as the first line. "a.txt \r\nbody"
// gives "a.txt"; leading blanks stay, and a text that starts with a line feed gives an empty
// string.
std::string FirstLineTrimmedEnd(std::string_view text)
{
    return std::string(TrimEndView(text.substr(0, text.find('\n')), " \t\r\n"));
}

// The limit covers the kept text only; the truncation note comes on top, so the result can be
// longer than `limit`. A text of exactly `limit` bytes is returned whole.
std::string LimitText(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    return std::string(text.substr(0, vt_utf8::CharBoundaryPrefix(text, limit))) + "\n... [preview truncated]";
}

// An empty name gives the Scripts folder itself. A name with no dot gets ".py", so "report"
// becomes "report.py", while "data.v2" already has a dot and stays as it is.
std::string ScriptPreviewPath(const std::string& name, const std::string& cwd)
{
    const std::string scripts = ServerManager::ConversationScriptsDirForCwd(cwd);
    std::string n = TrimAsciiWhitespace(name);
    if (n.empty())
        return scripts;
    if (n.find('.') == std::string::npos)
        n += ".py";
    return vt_path::Join(scripts, n);
}

// Outside a project, or for an empty name, the chat's Scripts folder applies. The suffix rule has
// to match ScriptPreviewPath, or the same name would lead to different file names inside and
// outside a project.
std::string ProjectWorkflowScriptPreviewPath(const std::string& name, const ToolContext& context)
{
    std::string n = TrimAsciiWhitespace(name);
    if (n.empty() || context.project_root.empty())
        return ScriptPreviewPath(name, context.cwd);
    if (n.find('.') == std::string::npos)
        n += ".py";
    return vt_path::Join(vt_path::Join(context.project_root, "Workflows"), n);
}

// Falls back to the trimmed text when there is no working folder to resolve against or the
// resolver returns nothing, so the label is empty only for an empty path.
std::string ResolveTargetForPreview(const std::string& path, const ToolContext& context)
{
    const std::string t = TrimAsciiWhitespace(path);
    if (t.empty() || context.cwd.empty())
        return t;
    const std::string resolved = tool_path_safety::ResolveProjectAwareToolPath(t, context.cwd, context.project_root);
    return resolved.empty() ? t : resolved;
}

std::string InstallCommandForPreview(const std::string& package)
{
    return ServerManager::GetDataDir() + "/python/bin/python3 -X utf8 -B -m pip install --disable-pip-version-check " +
           package;
}

// ModelWroteFile later finds the file of a write or edit by looking for "/edit " and the path in
// stored results. Changing the slash or the single blank here would stop it from recognising them.
std::string MakeCommandEcho(std::string_view tool_name, std::string_view text)
{
    std::string echo = "/";
    echo += tool_name;
    if (!text.empty()) {
        echo += ' ';
        echo += text;
    }
    return echo;
}

std::string CommandEcho(const ToolInvocation& invocation)
{
    const std::string& name = invocation.name;
    const std::string& args = invocation.args;
    const std::string trimmed = TrimAsciiWhitespace(args);
    // A shell command is its own echo, returned untrimmed and without a "/name" in front.
    if (name == "shell")
        return args;
    if (name == "py") {
        // Only the first line of the trimmed code is echoed, up to 120 bytes; " ..." tells that
        // more lines follow.
        const std::string first = FirstLineTrimmedEnd(trimmed);
        std::string echo = "/py " + first.substr(0, vt_utf8::CharBoundaryPrefix(first, kPyEchoLimit));
        if (trimmed.find('\n') != std::string::npos)
            echo += " ...";
        return echo;
    }
    if (name == "python_health")
        return "python_health";
    if (name == "xlsx_create_workbook")
        return "/xlsx_create_workbook";
    // Tools whose text after the first line is content: the echo names the target only.
    if (name == "python_create_script" || name == "write" || name == "overwrite_file" || name == "edit" ||
        name == "notes_append" || name == "reminder_create" || name == "pdf_fill_form")
        return MakeCommandEcho(name, FirstLineTrimmedEnd(args));
    if (name == "grep")
        return GrepEcho(args);
    if (name == "copy") {
        // Arguments that parse are echoed as "/copy a -> b", with " (overwrite)" when set. When
        // parsing fails there is no reliable source and destination, so the first line is shown as
        // written.
        const tool_copy::Args parsed = tool_copy::ParseArgs(args);
        if (parsed.error.empty())
            return "/copy " + parsed.source + " -> " + parsed.destination + (parsed.overwrite ? " (overwrite)" : "");
        return MakeCommandEcho("copy", FirstLineTrimmedEnd(trimmed));
    }
    return MakeCommandEcho(name, trimmed);
}

// The branches for single tools come before the general use of `review`, so a review passed for
// one of them matters only to python_run_script, which reads it itself. For other tools a review
// with a target supplies both label and preview; otherwise the label is the trimmed arguments and
// the preview is empty.
std::string PreviewForInvocation(const ToolInvocation& invocation, const ToolContext& context, std::string& target,
                                 const ToolCallReview* review)
{
    const std::string& name = invocation.name;
    const std::string trimmed = TrimAsciiWhitespace(invocation.args);
    // Clears what the caller passed in, since the py branch sets no label and would otherwise
    // leave an old one on the card.
    target.clear();
    if (name == "py")
        return PyPreview(trimmed, context);
    if (name == "delete") {
        target = ResolveTargetForPreview(invocation.args, context);
        return "Target: " + target + "\nWarning: this removes the file or empty directory if the tool's safety checks "
                                     "pass.";
    }
    if (name == "edit")
        return EditPreview(invocation, context, target);
    if (name == "shell") {
        target = "zsh";
        return "Command:\n" + invocation.args;
    }
    if (name == "python_install_package") {
        target = trimmed;
        return InstallPreview(trimmed);
    }
    if (name == "python_create_script")
        return CreateScriptPreview(invocation, context, target);
    if (name == "python_run_script")
        return RunScriptPreview(invocation, context, target, review);
    if (review && !review->target.empty()) {
        target = review->target;
        return review->preview;
    }
    target = trimmed;
    return {};
}

ToolInvocationResult DeniedResult(const ToolInvocation& invocation, const std::string& message)
{
    return DeniedResult(GetGlobalRouter(), invocation, message);
}

// Builds the result from the invocation alone and runs nothing. The router supplies only icon and
// title, so a call to an unknown tool still gets a complete result.
ToolInvocationResult DeniedResult(const ToolRouter& router, const ToolInvocation& invocation,
                                  const std::string& message)
{
    ToolInvocationResult result;
    result.tool_kind = invocation.name.empty() ? "tool" : invocation.name;
    result.raw_call = invocation.raw;
    // Null for a name the router does not know; both uses below test it before reading the spec
    // and fall back to a general icon and the tool's name.
    const ToolSpec* spec = router.Find(invocation.name);
    result.icon = spec && !spec->icon.empty() ? spec->icon : "⚠";
    result.title = spec && !spec->display_title.empty() ? spec->display_title
                                                        : (invocation.name.empty() ? "Tool" : invocation.name);
    result.command_echo = CommandEcho(invocation);
    result.chips = {"denied"};
    result.output = message.empty() ? "Denied by user. Tool was not executed." : message;
    return result;
}

}  // namespace tool_approval
