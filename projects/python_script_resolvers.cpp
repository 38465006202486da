/*
 * Answers the script runner's path and script questions by forwarding each one to a static
 * ProjectManager function. The three script lookups share one path: the manager fills a local
 * ProjectWorkflowScriptInfo, and Fill copies its name and path into the runner's PythonScriptInfo
 * on success. Error text goes straight from the manager to the caller, and the class keeps no
 * state of its own.
 */
#include "projects/python_script_resolvers.h"

#include "projects/project_manager.h"

namespace {

// On failure `info` is left as the caller passed it, so only the return value tells whether it
// holds a script.
bool Fill(bool ok, const ProjectWorkflowScriptInfo& found, PythonScriptInfo& info)
{
    if (ok)
        info = PythonScriptInfo{found.name, found.path};
    return ok;
}

}  // namespace

std::string ProjectPythonScriptResolvers::SkillsDir() const { return ProjectManager::GetSkillsDir(); }

std::string ProjectPythonScriptResolvers::ProjectWorkflowsPath(const std::string& project_root) const
{
    return ProjectManager::ProjectWorkflowsPath(project_root);
}

bool ProjectPythonScriptResolvers::ResolveProjectWorkflowScript(const std::string& project_root,
                                                                const std::string& reference, PythonScriptInfo& info,
                                                                std::string& error) const
{
    ProjectWorkflowScriptInfo found;
    // Fill takes `found` by reference, so it reads what the lookup has just written, whatever
    // order the arguments are evaluated in.
    return Fill(ProjectManager::ResolveProjectWorkflowScript(project_root, reference, found, error), found, info);
}

bool ProjectPythonScriptResolvers::ResolveSkillScript(const std::string& file_name, PythonScriptInfo& info,
                                                      std::string& error) const
{
    ProjectWorkflowScriptInfo found;
    return Fill(ProjectManager::ResolveSkillScript(file_name, found, error), found, info);
}

bool ProjectPythonScriptResolvers::ResolveQualifiedSkillScript(const std::string& reference, PythonScriptInfo& info,
                                                               std::string& error) const
{
    ProjectWorkflowScriptInfo found;
    return Fill(ProjectManager::ResolveQualifiedSkillScript(reference, found, error), found, info);
}
