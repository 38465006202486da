// The project and Skill store on disk: project folders (project.json, PROJECT.md, Sources,
// Workflows, Outputs), the user's Skills folder, workflows and Skills with their Python helpers,
// and the resolution of loose references to exactly one of them. Every operation is static,
// reads the disk afresh, never throws, logs or shows anything; failures come back as false with
// one error text. Paths and texts are UTF-8 byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct ProjectInfo {
    std::string id;
    std::string name;
    std::string root_path;
    std::string created_at;
    std::string updated_at;
};

// One file directly in a project's Sources folder.
struct ProjectSourceInfo {
    std::string name;
    std::string path;
    std::uint64_t size_bytes = 0;
};

// One workflow or Skill: `name` is the folder name + ".workflow.md", `path` its contract file.
struct ProjectWorkflowInfo {
    std::string name;
    std::string path;
    std::uint64_t size_bytes = 0;
    // The contract's last-write time in nanoseconds, read with its size by the listers; 0 when
    // not read.
    std::int64_t mtime_ns = 0;
};

// One Python script of a Workflows or Skills folder: `name` is the bare file name.
struct ProjectWorkflowScriptInfo {
    std::string name;
    std::string path;
    std::uint64_t size_bytes = 0;
};

class ProjectManager {
public:
    // Folders and files. The path functions only join strings and may be called from any thread.
    static std::string GetProjectsDir();
    static bool EnsureProjectsRoot();
    static std::string GetSkillsDir();
    static std::string ProjectJsonPath(const std::string& root);
    static std::string ProjectInstructionsPath(const std::string& root);
    static std::string ProjectSourcesPath(const std::string& root);
    static std::string ProjectWorkflowsPath(const std::string& root);

    // Projects.
    static std::string SanitizeId(const std::string& text);
    static bool CreateProject(const std::string& name, ProjectInfo& info, std::string& error);
    // `info.root_path` is always `root` as given: the folder that was read, never the path stored
    // in the file (a copied folder or an edited file must not redirect deletes or attaches).
    static bool LoadProjectByRoot(const std::string& root, ProjectInfo& info);
    static std::vector<ProjectInfo> ListProjects();
    static bool LoadProjectById(const std::string& id, ProjectInfo& info);
    static bool DeleteProject(const ProjectInfo& info, std::string& error);
    // The trimmed PROJECT.md, cut to `max_bytes` (0 means 8000) at a character boundary.
    static bool ReadProjectInstructions(const std::string& root, std::string& text, std::string& note,
                                        std::size_t max_bytes = 0);

    // Sources.
    static bool CopyFilesToProjectSources(const std::string& root, const std::vector<std::string>& files,
                                          std::vector<ProjectSourceInfo>& copied,
                                          std::vector<std::string>& skipped, std::string& error);
    static std::vector<ProjectSourceInfo> ListProjectSources(const std::string& root, std::size_t limit = 0);
    static bool ResolveProjectSource(const std::string& root, const std::string& reference,
                                     ProjectSourceInfo& info, std::string& error);

    // Skills folder; moves legacy flat files into folders the first time in a run.
    static bool EnsureSkillsRoot();

    // Workflows and Skills.
    static bool CreateProjectWorkflow(const std::string& root, const std::string& name, ProjectWorkflowInfo& info,
                                      std::string& error);
    static bool CreateProjectWorkflowWithScript(const std::string& root, const std::string& name,
                                                ProjectWorkflowInfo& info, ProjectWorkflowScriptInfo& script,
                                                std::string& error);
    static bool CreateSkill(const std::string& name, ProjectWorkflowInfo& info, std::string& error);
    static std::vector<ProjectWorkflowInfo> ListProjectWorkflows(const std::string& root, std::size_t limit = 0);
    static std::vector<ProjectWorkflowScriptInfo> ListProjectWorkflowScripts(const std::string& root,
                                                                             std::size_t limit = 0);
    static std::vector<ProjectWorkflowInfo> ListSkills(std::size_t limit = 0);
    static std::vector<ProjectWorkflowScriptInfo> ListSkillScripts(std::size_t limit = 0);

    // References: exactly one entry, or one sentence for the model in `error`.
    static bool ResolveProjectWorkflow(const std::string& root, const std::string& reference,
                                       ProjectWorkflowInfo& info, std::string& error);
    static bool ResolveProjectWorkflowScript(const std::string& root, const std::string& reference,
                                             ProjectWorkflowScriptInfo& info, std::string& error);
    static bool ResolveSkill(const std::string& reference, ProjectWorkflowInfo& info, std::string& error);
    static bool ResolveSkillScript(const std::string& reference, ProjectWorkflowScriptInfo& info,
                                   std::string& error);
    static bool ResolveQualifiedSkillScript(const std::string& reference, ProjectWorkflowScriptInfo& info,
                                            std::string& error);
    // Starts reading the Skill scripts for the look-ups above on a thread of low priority (at
    // start-up, long before a model can ask); returns at once. A look-up that comes meanwhile
    // takes part in the reading rather than reading anything twice.
    static void WarmSkillScriptIndex();

    // Skill import from a folder, a lone SKILL.md or an archive, and export to an archive.
    struct SkillImportProbe {
        std::string proposed_name;
        std::string unique_name;
        std::string description;
        std::uint64_t file_count = 0;
        std::uint64_t total_bytes = 0;
        bool has_name_or_description = false;
    };
    static bool ProbeSkillImportFolder(const std::string& folder, SkillImportProbe& probe, std::string& error);
    // Copies the Skill into a staging folder beside the Skills folder and renames it into place
    // whole: a crash or a failure at any moment leaves nothing in the Skills folder.
    static bool ImportSkillFolder(const std::string& folder, ProjectWorkflowInfo& info, std::string& error);
    // True when the folder holds entries a Skill folder would not; `text` counts and names them.
    static bool DescribeNonSkillEntries(const std::string& folder, std::string& text);
    // Copies one SKILL.md into "imported-skill" of a new temporary root that the caller removes.
    static bool StageSkillDocOnlyToTemp(const std::string& skill_md, std::string& temp_root,
                                        std::string& staged_folder, std::string& error);
    // Unpacks a Skill archive into a new temporary root that the caller removes; on failure
    // nothing is left behind and both outputs are empty.
    static bool ExtractSkillZipToTemp(const std::string& archive, std::string& temp_root,
                                      std::string& skill_folder, std::string& error);
    // Removes the staging folders of imports whose process is gone (start-up clean-up, once
    // this is the program's only instance); how many went.
    static std::size_t RemoveAbandonedSkillImports(std::time_t program_start);
    // Writes the Skill folder holding `contract_path` as a .zip; the destination changes only
    // when the whole archive was written.
    static bool ExportSkillToZip(const std::string& contract_path, const std::string& destination,
                                 std::string& error);
};
