// What the project strip shows and offers, without a window: its summary text, and the items of
// its project and Skills menus with the window command ids they send.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The window's project and Skills commands.
enum ProjectCommandId : int {
    kCmdProjectNew = 8099,
    kCmdProjectAttach = 8100,
    kCmdProjectOpenFolder = 8101,
    kCmdProjectsOpenRootFolder = 8102,
    kCmdProjectOpenInstructions = 8103,
    kCmdProjectAddSources = 8104,
    kCmdProjectOpenSourcesFolder = 8105,
    kCmdProjectNewWorkflow = 8106,
    kCmdProjectNewWorkflowWithScript = 8107,
    kCmdProjectOpenWorkflow = 8108,
    kCmdProjectOpenWorkflowsFolder = 8109,
    kCmdProjectClear = 8110,
    kCmdProjectDelete = 8111,
    kCmdSkillNew = 8112,
    kCmdSkillImport = 8113,
    kCmdSkillExport = 8114,
    kCmdSkillOpen = 8115,
    kCmdSkillOpenFolder = 8116,
};

// What the strip shows.
struct ProjectStripState {
    bool has_project = false;
    std::string project_name;
    int32_t source_count = 0;
    int32_t workflow_count = 0;
    int32_t script_count = 0;
};

// "Project: <name> · N sources · N workflows[ · N scripts]"; empty without a project.
std::string ProjectStripSummaryText(const ProjectStripState& state);

// The texts of the two menu labels.
extern const char kProjectMenuLabel[];
extern const char kSkillsMenuLabel[];

// One menu line: a command, or a separator (id 0, empty label).
struct ProjectMenuItem {
    int id = 0;
    std::string label;
    bool operator==(const ProjectMenuItem&) const = default;
};

// The project menu for a chat with or without a project.
std::vector<ProjectMenuItem> ProjectMenuItems(bool hasProject);
// The Skills menu (always the same).
std::vector<ProjectMenuItem> SkillsMenuItems();
