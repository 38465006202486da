/*
 * Supplies the parts tool handlers are built from: an argument check, a pre-filled result, the
 * transfer of a file tool's answer into it, and the lookup that turns a reference into a full
 * path. The lookups share one convention: when nothing matches, they return the argument exactly
 * as it came, so an unchanged text means "not found". Existing paths take precedence over
 * references to project sources, workflows, skills and scripts.
 */
#include "tools/handlers/handler_helpers.h"

#include "app/base/ascii_trim.h"
#include "projects/project_manager.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "tools/core/tool_registry.h"

namespace tool_handlers {

namespace {

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The trimmed argument when a reference lookup may be tried for it, else empty.
std::string LookupCandidate(const std::string& arg, const ToolContext& context)
{
    std::string t = TrimAsciiWhitespace(arg);
    if (t.empty() || HasLineBreak(t) || ExistingPathAsGivenOrCwdRelative(t, context))
        return {};
    return t;
}

}  // namespace

ToolValidator RequiresText(std::string message)
{
    return [message = std::move(message)](const std::string& args, std::string& error) {
        if (!TrimAsciiView(args).empty())
            return true;
        error = message;
        return false;
    };
}

DispatchOutcome PreFill(const ToolInvocation& invocation, const std::string& tool_name,
                        const std::string& fallback_title)
{
    DispatchOutcome outcome;
    outcome.kind = DispatchOutcome::kCompleted;
    ToolInvocationResult& r = outcome.result;
    r.tool_kind = tool_name;
    r.raw_call = invocation.raw;
    const ToolSpec* spec = GetGlobalRouter().Find(tool_name);
    // A tool the router does not know still gets a usable result, with the fallback title and no
    // icon set here.
    r.title = spec && !spec->display_title.empty() ? spec->display_title : fallback_title;
    if (spec)
        r.icon = spec->icon;
    return outcome;
}

void TakeBody(FileToolResult&& body, ToolInvocationResult& result)
{
    // Only the result is filled, not the outcome's kind: after PreFill, a body that carries an
    // error still belongs to a Completed outcome.
    result.chips = std::move(body.chips);
    result.output = std::move(body.body);
    result.error = std::move(body.error);
    result.output_language = std::move(body.body_language);
}

std::string BeforeLineBreak(std::string_view text)
{
    return std::string(text.substr(0, text.find_first_of("\r\n")));
}

std::string ReplaceFirstLine(const std::string& text, const std::string& line)
{
    const size_t at = text.find_first_of("\r\n");
    if (at == std::string::npos)
        return line;
    // The tail starts at the break itself, so the line ending is kept: "a\r\nb" with the new line
    // "x" becomes "x\r\nb".
    return line + text.substr(at);
}

bool ExistingPathAsGivenOrCwdRelative(const std::string& path, const ToolContext& context)
{
    std::string candidate;
    if (!context.project_root.empty() && tool_path_safety::IsKnownProjectRelativePath(path)) {
        candidate = ResolveToolPath(path, context.project_root);
        // The working directory is tried only when no path can be formed in the project, not when
        // the formed path does not exist. ResolveWriteTarget follows the same order.
        if (candidate.empty())
            candidate = ResolveToolPath(path, context.cwd);
    } else {
        candidate = ResolveToolPath(path, context.cwd);
    }
    return !candidate.empty() && (IsFile(candidate) || IsDirectory(candidate));
}

std::string ResolveProjectSourceArgForSinglePathTool(const std::string& arg, const ToolContext& context)
{
    const std::string t = TrimAsciiWhitespace(arg);
    if (t.empty() || HasLineBreak(t))
        return arg;
    bool lane = false;
    const std::string lane_path = tool_path_safety::ResolveReadOnlyToolPath(t, context.cwd, context.project_root, &lane);
    if (lane && !lane_path.empty())
        return lane_path;
    if (!context.project_root.empty() && !ExistingPathAsGivenOrCwdRelative(t, context)) {
        ProjectSourceInfo source;
        std::string error;
        // A failed lookup is not reported: its error text is dropped and the argument goes on
        // unchanged.
        if (ProjectManager::ResolveProjectSource(context.project_root, t, source, error))
            return source.path;
    }
    return arg;
}

std::string ResolveProjectFileArgForSinglePathTool(const std::string& arg, const ToolContext& context)
{
    // A differing text means a lane path or project source was found, which ends the search before
    // workflows and skills are tried.
    if (std::string r = ResolveProjectSourceArgForSinglePathTool(arg, context); r != arg)
        return r;
    const std::string t = LookupCandidate(arg, context);
    if (t.empty())
        return arg;
    std::string error;
    // The project's workflow is tried before its workflow script, and both before skills. Skills
    // need no project, so they are looked up even when the project root is empty.
    if (!context.project_root.empty()) {
        ProjectWorkflowInfo workflow;
        if (ProjectManager::ResolveProjectWorkflow(context.project_root, t, workflow, error) &&
            workflow.path != arg)
            return workflow.path;
        ProjectWorkflowScriptInfo script;
        if (ProjectManager::ResolveProjectWorkflowScript(context.project_root, t, script, error) &&
            script.path != arg)
            return script.path;
    }
    ProjectWorkflowInfo skill;
    if (ProjectManager::ResolveSkill(t, skill, error) && skill.path != arg)
        return skill.path;
    ProjectWorkflowScriptInfo skill_script;
    if (ProjectManager::ResolveSkillScript(t, skill_script, error))
        return skill_script.path;
    return arg;
}

ToolPathArguments WholeTextPath(std::string (*rewrite)(const std::string& arg, const ToolContext& context))
{
    return [rewrite](const std::string& args, const ToolContext& context) {
        return std::vector<std::string>{rewrite(args, context)};
    };
}

}  // namespace tool_handlers
