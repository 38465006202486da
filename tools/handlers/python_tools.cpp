// The four tools through which the model writes and runs its own Python: python_create_script
// saves a reviewable script (on the generic tool worker), python_run_script and
// python_install_package start the one-shot runner, py runs code in the chat's persistent session.
#include <string_view>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "app/base/path_safety.h"
#include "app/base/path_text.h"
#include "app/base/vt_sha256.h"
#include "projects/python_script_resolvers.h"
#include "tools/handlers/handler_helpers.h"
#include "tools/handlers/python_script_create.h"
#include "tools/handlers/tool_families.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_icons.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "tools/python/python_arg_policy.h"
#include "tools/python/script_resolution.h"

namespace {

using tool_handlers::MakeCommandEcho;
using tool_handlers::PreFill;

using namespace tool_icons;

// Takes the outcome by value so that a handler can move its half-filled one in and return the
// result at once. Icon, title and echo survive; kind, error and chips are replaced.
DispatchOutcome Refused(DispatchOutcome o, std::string error)
{
    o.kind = DispatchOutcome::kInvalid;
    o.result.error = std::move(error);
    o.result.chips = {"error"};
    return o;
}

// The order matters: the last test cuts at the line feed, which the one before it has shown to
// exist. What follows the first line is not examined here; empty code and bad names are refused
// during creation.
bool ValPythonCreateScript(const std::string& args, std::string& error)
{
    if (TrimAsciiView(args).empty())
        error = "python_create_script requires a filename on the first line of args and script content on "
                "subsequent lines";
    else if (args.find('\n') == std::string::npos)
        error = "python_create_script args must be: filename.py on the first line, then Python code on subsequent "
                "lines";
    else if (TrimAsciiView(std::string_view(args).substr(0, args.find('\n'))).empty())
        error = "python_create_script requires a filename on the first line";
    else
        return true;
    return false;
}

DispatchOutcome DoPythonCreateScript(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps&)
{
    DispatchOutcome o = PreFill(inv, "python_create_script", "Python Script");
    ToolInvocationResult& r = o.result;
    r.icon = kSnake;
    r.command_echo = tool_approval::CommandEcho(inv);
    // Blocks until the file is in place or refused, the syntax check included. The outcome keeps
    // the kind from PreFill in both cases, and a failure shows only in error and chips.
    tool_handlers::PythonCreateScriptResult created =
        tool_handlers::CreatePythonScriptArtifact(inv.args, ctx.cwd, ctx.project_root);
    r.chips = std::move(created.chips);
    r.output = std::move(created.output);
    r.error = std::move(created.error);
    r.output_language.clear();
    // A path is set only for a script that was really created, so a refused one gets no file card.
    if (!created.path.empty()) {
        PresentedFile card;
        card.display_name = created.final_name.empty() ? "script.py" : created.final_name;
        card.language = "python";
        card.disk_path = created.path;
        card.size_bytes = created.size;
        card.line_count = created.line_count;
        r.presented_files.push_back(std::move(card));
    }
    return o;
}

// The Workflows lane takes a script or one folder and a script; the rest of the checks apply to
// every reference. `ref` uses "/" for both separators.
bool CheckWorkflowsReference(std::string& ref, std::string& error)
{
    // Only the comparison uses the lowered copy; the reference keeps the case the model wrote,
    // which matters on case-sensitive disks.
    const std::string lower = vt_ascii::Lower(ref);
    size_t prefix = 0;
    // The numbers are the lengths of the two prefixes, 10 and 18 characters, and must change with
    // them. A reference with neither prefix passes untouched to the caller's general checks.
    if (lower.starts_with("workflows/"))
        prefix = 10;
    else if (lower.starts_with("project/workflows/"))
        prefix = 18;
    else
        return true;
    std::string name = TrimAsciiWhitespace(ref.substr(prefix));
    if (name.empty()) {
        error = "python_run_script Workflows/... path must include a script filename.";
        return false;
    }
    // At most one folder level: "etl/load.py" passes, while "/load.py", "etl/" and "a/b/c.py" are
    // refused for a leading, a trailing and a second slash.
    const size_t slash = name.find('/');
    const bool nested = slash != std::string::npos &&
                        (slash == 0 || slash + 1 == name.size() || name.find('/', slash + 1) != std::string::npos);
    if (nested || name.find(':') != std::string::npos) {
        error = "python_run_script Workflows/... takes Workflows/<script>.py or Workflows/<folder>/<script>.py. For a "
                "script elsewhere on disk, pass its absolute path.";
        return false;
    }
    // The extension is looked for after the slash, so a dot in the folder does not count:
    // "v1.2/load" becomes "v1.2/load.py".
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = file.find_last_of('.');
    if (dot == std::string::npos)
        name += ".py";
    else if (vt_ascii::Lower(std::string_view(file).substr(dot)) != ".py") {
        error = "python_run_script Workflows/... paths must point to a .py file.";
        return false;
    }
    // Writes back the trimmed and completed name behind the prefix as it was given; the caller
    // then checks this form, not the original one.
    ref = ref.substr(0, prefix) + name;
    return true;
}

// Normalises a private copy of the reference and judges that. The changes are not handed on: the
// handler and the runner get the argument text as the model wrote it and resolve it themselves.
bool ValPythonRunScript(const std::string& args, std::string& error)
{
    if (TrimAsciiView(args).empty()) {
        error = "python_run_script requires a script on args line 1: a bare .py filename (e.g. report.py), or a lane "
                "selector Scripts/name.py (conversation scripts), Workflows/name.py (active project), or "
                "Skills/name.py (Vantorell Skills). Later args lines are passed as one argv token each.";
        return false;
    }
    std::string ref;
    std::vector<std::string> tokens;
    SplitPythonRunScriptInvocation(args, ref, tokens);
    ref = TrimAsciiWhitespace(ref);
    if (ref.empty()) {
        error = "python_run_script requires a script filename or script path.";
        return false;
    }
    // Must precede the lane check, which knows only the forward slash; "Workflows\load.py" is
    // thereby held to the lane's rules too.
    for (char& c : ref)
        if (c == '\\')
            c = '/';
    if (!CheckWorkflowsReference(ref, error))
        return false;
    const bool path_like = ref.find_first_of("/:") != std::string::npos;
    // Searches the whole reference, not just its last part: for "v1.2/load" the text after the
    // last dot is "2/load", so it is refused as not being a .py file.
    const size_t dot = ref.find_last_of('.');
    if (dot != std::string::npos && vt_ascii::Lower(std::string_view(ref).substr(dot)) != ".py") {
        error = "python_run_script only runs .py files from the conversation Scripts folder, the active project "
                "Workflows folder, or the Vantorell Skills folder.";
        return false;
    }
    // A bare "report" is completed to "report.py", but a path must spell out its extension.
    // Workflows references do not end up here, having had theirs added or checked above.
    if (dot == std::string::npos) {
        if (path_like) {
            error = "python_run_script path arguments must point to a .py file.";
            return false;
        }
        ref += ".py";
    }
    // Only the last component is compared with its cleaned form; folders are left to the resolver.
    // The whole reference could not be tested this way, since a path needs its separators.
    const std::string file = vt_path::FileName(ref, vt_path::kNativeSeparator);
    const std::string safe = path_safety::SanitizeFilename(file, "");
    if (safe.empty() || safe != file) {
        error = path_like ? "Unsafe Python script filename in path: " + file : "Unsafe Python script filename: " + ref;
        return false;
    }
    return true;
}

// The script the runner would run for `args`, found as the runner finds it; empty with `error`
// set when there is none.
std::string RunnableScript(const std::string& args, const ToolContext& ctx, std::string& error)
{
    // Shared by the review and the handler, so that the path on the card and the path compared at
    // run time come from the same lookup and differ only if something on disk or in the context
    // changed.
    std::string reference;
    std::vector<std::string> tokens;
    SplitPythonRunScriptInvocation(args, reference, tokens);
    std::string path;
    std::string display;
    const ProjectPythonScriptResolvers resolvers;
    if (!ResolveRunnableScriptPath(reference, ctx.cwd, ctx.project_root, path, display, error, resolvers))
        return {};
    return path;
}

DispatchOutcome DoPythonRunScript(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps& deps)
{
    // The checks run from cheap to costly, and all come before the start: once the runner has
    // accepted the call, the outcome is kAsync and a refusal can no longer be returned from here.
    DispatchOutcome o = PreFill(inv, "python_run_script", "Python Run");
    o.result.icon = kSnake;
    o.result.command_echo = MakeCommandEcho("python_run_script", inv.args);
    o.result.output_language.clear();
    if (!deps.python)
        return Refused(std::move(o), "Python runner not available in this context.");
    // The user approved the script the card named: a name that now leads to another runs nothing.
    if (ctx.approved && ctx.approved_target.starts_with('/')) {
        std::string error;
        const std::string now = RunnableScript(inv.args, ctx, error);
        // Also catches a script that has vanished: the empty path cannot equal a target starting
        // with a slash, and the message then carries the resolver's reason.
        if (now != ctx.approved_target)
            return Refused(std::move(o), "Nothing ran: the approved card named " + ctx.approved_target +
                                             ", but the script that would run now is " +
                                             (now.empty() ? "none (" + error + ")" : now) +
                                             ". Call python_run_script again to ask the user about it.");
    }
    // The modules it imports from its own folder run with it: they too must be as the card saw them.
    if (ctx.approved)
        if (const ApprovedFile* changed = tool_approval::ChangedApprovedFile(ctx.approved_files))
            return Refused(std::move(o), "Nothing ran: " + tool_approval::ApprovedFileName(*changed) +
                                             " changed after its approval card was shown, so the script would no "
                                             "longer run what the user approved. Call python_run_script again to ask "
                                             "the user about the script as it is now.");
    // Zero means the context sets no limit of its own; the run then gets 30 seconds.
    const int64_t timeout = ctx.timeout_ms != 0 ? ctx.timeout_ms : 30000;
    // The approved digest goes along because the file could still change between these checks and
    // the moment the runner reads it.
    if (!deps.python->StartPythonRunScript(inv.args, ctx.cwd, timeout, ctx.project_root, ctx.approved_digest))
        return Refused(std::move(o), "Could not start Python script runner (another Python helper is already running?).");
    o.kind = DispatchOutcome::kAsync;
    return o;
}

// The card of a run names the script the runner will run, found as the runner finds it, and
// shows its text when the model wrote or changed it in this chat. The approval is bound to the
// bytes read here: the run starts these or nothing.
ToolCallReview ReviewPythonRunScript(const std::string& args, const ToolContext& ctx)
{
    ToolCallReview review;
    std::string error;
    const std::string path = RunnableScript(args, ctx, error);
    // The reason takes the place of the script text, so the card tells the user why no script was
    // found; target and digest stay unset.
    if (path.empty()) {
        review.preview = error;
        return review;
    }
    review.target = path;
    // Read once, and used for digest, module binding and preview alike, so all three describe the
    // same bytes. A second read could show the user one text and bind another.
    std::string bytes = tool_approval::ReadScriptForApproval(path);
    review.digest = vt_sha256::HexDigestOf(bytes);
    // Imports are looked up beside the real file: for a link in Scripts pointing into another
    // folder, that other folder is the one that counts.
    review.bound = tool_approval::BindLocalModules(bytes, tool_path_safety::ParentDir(FollowLinks(path)));
    // Has to come last, as the move empties the bytes the digest and the binding need. For a file
    // the model did not write, the preview stays empty and the card names only the path.
    if (tool_approval::ModelWroteFile(ctx, path))
        review.preview = std::move(bytes);
    return review;
}

bool ValPythonInstallPackage(const std::string& args, std::string& error)
{
    if (TrimAsciiView(args).empty()) {
        error = "python_install_package requires one Python package name";
        return false;
    }
    // Tests the untrimmed text, so a package name with a trailing line feed is refused as well.
    if (args.find_first_of("\r\n") != std::string::npos) {
        error = "python_install_package accepts one package name only; no multi-line args";
        return false;
    }
    // The normalised name is dropped here; only the verdict and the error text count.
    std::string package;
    return python_arg_policy::NormalizeAllowedPythonPackage(args, package, error);
}

DispatchOutcome DoPythonInstallPackage(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps& deps)
{
    DispatchOutcome o = PreFill(inv, "python_install_package", "Install Python Package");
    o.result.icon = kSnake;
    std::string package;
    std::string error;
    // Normalises again, because the validator has no way to pass its result on. Installer and echo
    // both get this form, so the user sees the name that is really installed; the raw text is
    // echoed only when normalising fails.
    if (!python_arg_policy::NormalizeAllowedPythonPackage(inv.args, package, error)) {
        o.result.command_echo = MakeCommandEcho("python_install_package", inv.args);
        return Refused(std::move(o), error);
    }
    o.result.command_echo = MakeCommandEcho("python_install_package", package);
    o.result.output_language.clear();
    if (!deps.python)
        return Refused(std::move(o), "Python runner not available in this context.");
    // Five minutes unless the context sets a limit, ten times the default for a script run, as an
    // install may have to download and build.
    const int64_t timeout = ctx.timeout_ms != 0 ? ctx.timeout_ms : 300000;
    if (!deps.python->StartPythonInstallPackage(package, ctx.cwd, timeout))
        return Refused(std::move(o),
                       "Could not start Python package installer (another Python helper is already running?).");
    o.kind = DispatchOutcome::kAsync;
    return o;
}

bool ValPy(const std::string& args, std::string& error)
{
    const std::string_view code = TrimAsciiView(args);
    if (code.empty()) {
        error = "py requires Python source code as its argument.";
        return false;
    }
    // Measures the trimmed code, so surrounding blank lines do not count towards the limit;
    // exactly 524288 bytes still pass.
    if (code.size() > tool_handlers::kPythonScriptLimit) {
        error = "py code is too large (" + std::to_string(code.size()) + " bytes; limit " +
                std::to_string(tool_handlers::kPythonScriptLimit) +
                "). Write it to a script with python_create_script and run it with python_run_script instead.";
        return false;
    }
    return true;
}

DispatchOutcome DoPy(const ToolInvocation& inv, const ToolContext& ctx, const DispatchDeps& deps)
{
    DispatchOutcome o = PreFill(inv, "py", "Python Session");
    o.result.icon = kSnake;
    o.result.output_language.clear();
    o.result.command_echo = tool_approval::CommandEcho(inv);
    if (!deps.py_session)
        return Refused(std::move(o), "Python session manager not available in this context.");
    const int64_t timeout = ctx.timeout_ms != 0 ? ctx.timeout_ms : 30000;
    // Hands over the untrimmed arguments. A false return is reported as a session that is already
    // busy, and nothing is queued for later.
    if (!deps.py_session->StartExec(inv.args, ctx.cwd, timeout))
        return Refused(std::move(o), "Could not start the py execution (another session execution is already in flight).");
    o.kind = DispatchOutcome::kAsync;
    return o;
}

}  // namespace

namespace tool_handlers {

// Only python_run_script has a review function, in the fifth place; the empty braces keep the
// fourth at its default.
std::vector<ToolEntryPoints> PythonToolEntryPoints()
{
    return {{"python_create_script", ValPythonCreateScript, DoPythonCreateScript},
            {"python_run_script", ValPythonRunScript, DoPythonRunScript, {}, ReviewPythonRunScript},
            {"python_install_package", ValPythonInstallPackage, DoPythonInstallPackage},
            {"py", ValPy, DoPy}};
}

}  // namespace tool_handlers
