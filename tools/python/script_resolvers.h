// Where user scripts of project workflows and Skills are found. The Python runner asks through
// this interface so that it stays below the projects area; the default knows the two folders
// and finds no script, and the program installs one backed by the project manager.
#pragma once

#include <string>

struct PythonScriptInfo {
    std::string name;  // display name, relative to its root
    std::string path;  // full path
};

class PythonScriptResolvers {
public:
    virtual ~PythonScriptResolvers() = default;

    // "Skills" under the user root.
    virtual std::string SkillsDir() const;
    // `project_root` joined with "Workflows".
    virtual std::string ProjectWorkflowsPath(const std::string& project_root) const;
    // Each: true with `info` filled, or false with an error text that may be empty.
    virtual bool ResolveProjectWorkflowScript(const std::string& project_root, const std::string& reference,
                                              PythonScriptInfo& info, std::string& error) const;
    virtual bool ResolveSkillScript(const std::string& file_name, PythonScriptInfo& info, std::string& error) const;
    // `reference`: the Skill folder, a separator of either kind, then the script file name.
    virtual bool ResolveQualifiedSkillScript(const std::string& reference, PythonScriptInfo& info,
                                             std::string& error) const;
};

// The process's default: the folders above, no script found.
const PythonScriptResolvers& DefaultPythonScriptResolvers();
