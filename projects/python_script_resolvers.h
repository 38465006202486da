// The project manager's answers to the Python runner's questions: where Skills and a project's
// workflows live, and which workflow or Skill script a python_run_script reference names.
#pragma once

#include "tools/python/script_resolvers.h"

class ProjectPythonScriptResolvers : public PythonScriptResolvers {
public:
    std::string SkillsDir() const override;
    std::string ProjectWorkflowsPath(const std::string& project_root) const override;
    bool ResolveProjectWorkflowScript(const std::string& project_root, const std::string& reference,
                                      PythonScriptInfo& info, std::string& error) const override;
    bool ResolveSkillScript(const std::string& file_name, PythonScriptInfo& info, std::string& error) const override;
    bool ResolveQualifiedSkillScript(const std::string& reference, PythonScriptInfo& info,
                                     std::string& error) const override;
};
