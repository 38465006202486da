/*
 * Supplies the fallback answers of the resolver interface: the two folder paths are built by
 * joining text, and each script lookup returns false without touching its output arguments, so the
 * caller's error text stays as it was.
 */
#include "tools/python/script_resolvers.h"

#include "server/server_manager.h"
#include "tools/python/python_resources.h"
#include "app/base/path_text.h"

std::string PythonScriptResolvers::SkillsDir() const { return vt_path::Join(ServerManager::GetVantorellRootDir(), "Skills"); }

std::string PythonScriptResolvers::ProjectWorkflowsPath(const std::string& project_root) const
{
    return vt_path::Join(project_root, "Workflows");
}

bool PythonScriptResolvers::ResolveProjectWorkflowScript(const std::string&, const std::string&, PythonScriptInfo&,
                                                         std::string&) const
{
    return false;
}

bool PythonScriptResolvers::ResolveSkillScript(const std::string&, PythonScriptInfo&, std::string&) const
{
    return false;
}

bool PythonScriptResolvers::ResolveQualifiedSkillScript(const std::string&, PythonScriptInfo&, std::string&) const
{
    return false;
}

const PythonScriptResolvers& DefaultPythonScriptResolvers()
{
    // Created on the first call and never deleted, so the reference stays valid even during static
    // destruction.
    static const PythonScriptResolvers* resolvers = new PythonScriptResolvers;
    return *resolvers;
}
