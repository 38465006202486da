// Small path rules shared by the tool handlers, the approval policy and the file tools: project
// references, the chat's lane folders, containment in write roots and the texts that explain a
// refusal. Pure text functions unless a comment says otherwise; "/" and "\" count alike.
#pragma once

#include <string>
#include <vector>

namespace tool_path_safety {

// A relative path without ".." that names one of the attached project's own files or folders
// (project.md, project.json, requirements.txt, inputs/, outputs/, ...), optionally under "project/".
bool IsKnownProjectRelativePath(const std::string& path);

// The path inside one of the chat's lane folders (Documents, Scripts, ToolOutputs, ...) that the
// text names by its first component, or empty. The lanes sit beside the "Workspace" folder `cwd`.
std::string TryResolveConversationLanePath(const std::string& path, const std::string& cwd);

// The project root for a known project reference, else `cwd` (touches nothing).
std::string ResolveProjectAwareToolPath(const std::string& path, const std::string& cwd,
                                        const std::string& project_root);

// The path a reading tool uses: the project-aware resolution when it names something, else an
// existing lane item (setting `*lane`), else the project-aware resolution as it is. Asks the
// file system.
std::string ResolveReadOnlyToolPath(const std::string& path, const std::string& cwd, const std::string& project_root,
                                    bool* lane = nullptr);

// True when `path` equals `folder` or lies below it, compared byte for byte after the symbolic
// links of both are followed (asks the file system).
bool IsUnderCwd(const std::string& path, const std::string& folder);

// The folders the tools reach from `cwd`: the chat's folder (its Workspace and the lanes beside
// it) when `cwd` is a chat's Workspace, else `cwd`; then each of `others` that is not empty.
std::vector<std::string> ReachedFolders(const std::string& cwd, const std::vector<std::string>& others);

// The text before the last separator ("X:\" kept whole); empty without one or for "/x".
std::string ParentDir(const std::string& path);

// The file-system root or a mount point (asks the file system).
bool IsDriveRoot(const std::string& path);

// The lines that list the write roots, for refusals of the changing tools.
std::string AllowedWriteRootsDiagnostic(const std::string& cwd, const std::string& project_root,
                                        const std::string& skills_dir, const std::vector<std::string>& granted);

// A note for an error text when `raw` names an existing lane item, which only reading tools
// resolve; empty otherwise. Asks the file system.
std::string ConversationLaneWriteHint(const std::string& raw, const std::string& cwd);

// Byte for byte equal once trailing "/" are removed ("/" itself stays); lexical only, never
// equal when either is empty.
bool SamePath(const std::string& a, const std::string& b);

// The text after the last separator; empty when the path ends with one.
std::string Basename(const std::string& path);

}  // namespace tool_path_safety
