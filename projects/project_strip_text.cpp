// The strip's summary text and its menu tables.
#include "projects/project_strip_text.h"

// A hex escape runs on for as long as hex digits follow it, so the space after \xBE matters: a
// digit or a letter from A to F placed there would be read as part of the escape.
const char kProjectMenuLabel[] = "[ Project \xE2\x96\xBE ]";
const char kSkillsMenuLabel[] = "[ Skills \xE2\x96\xBE ]";

namespace {

const char kDot[] = " \xC2\xB7 ";

// Adds a plain "s" for every count but 1, so 0 gives "0 sources" and 1 gives "1 source". It suits
// only words whose plural is formed that way.
std::string Counted(int32_t count, const char* word)
{
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

std::string ProjectStripSummaryText(const ProjectStripState& state)
{
    if (!state.has_project)
        return std::string();
    std::string text = "Project: " + (state.project_name.empty() ? std::string("(unnamed)") : state.project_name);
    text += kDot + Counted(state.source_count, "source");
    text += kDot + Counted(state.workflow_count, "workflow");
    // Sources and workflows are shown even at zero, while scripts appear only above zero: counts
    // of 2, 1 and 0 end in "2 sources · 1 workflow".
    if (state.script_count > 0)
        text += kDot + Counted(state.script_count, "script");
    return text;
}

std::vector<ProjectMenuItem> ProjectMenuItems(bool hasProject)
{
    if (!hasProject) {
        return {{kCmdProjectNew, "New Project..."},
                {kCmdProjectAttach, "Load / Attach Project to Current Chat..."},
                {kCmdProjectsOpenRootFolder, "Open Projects Folder"}};
    }
    // Each {} takes the defaults of ProjectMenuItem, id 0 and an empty label, which makes it a
    // separator. kCmdProjectAttach stands in both lists, worded here as a switch.
    return {{kCmdProjectOpenFolder, "Open Project Folder"},
            {kCmdProjectOpenInstructions, "Open PROJECT.md"},
            {},
            {kCmdProjectAddSources, "Add Source Files..."},
            {kCmdProjectOpenSourcesFolder, "Open Sources Folder"},
            {},
            {kCmdProjectNewWorkflow, "New Workflow..."},
            {kCmdProjectOpenWorkflow, "Open a Workflow..."},
            {kCmdProjectOpenWorkflowsFolder, "Open Workflows Folder"},
            {},
            {kCmdProjectAttach, "Switch Project..."},
            {kCmdProjectClear, "Clear from This Chat"}};
}

std::vector<ProjectMenuItem> SkillsMenuItems()
{
    return {{kCmdSkillNew, "New Skill..."},
            {kCmdSkillImport, "Import a Skill..."},
            {},
            {kCmdSkillOpen, "Open a Skill..."},
            {kCmdSkillExport, "Export a Skill..."},
            {kCmdSkillOpenFolder, "Open Skills Folder"}};
}
