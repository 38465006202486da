// The Skills commands of a main window: import a Skill from a folder, a lone SKILL.md or a .zip,
// export one as a .zip, open (or delete) one, and open the Skills folder. Every dialog goes
// through the platform hooks; successes are reported through the window's transcript.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "app/base/themes.h"
#include "projects/project_manager.h"

class SkillDraftController;
class wxWindow;

// What a command needs of its window.
struct SkillCommandContext {
    wxWindow* window = nullptr;
    ThemeData theme;
    std::function<bool()> isBusy;
    std::function<void(const std::string&)> displaySystemMessage;
    // The Skills list of the system prompt must be rebuilt, and the project strip refreshed.
    std::function<void()> invalidateProjectContext;
    std::function<void()> refreshProjectStrip;
    // The window's Skill design session (may be null).
    SkillDraftController* designSession = nullptr;
};

void VtRunSkillImport(const SkillCommandContext& context);
void VtRunSkillExport(const SkillCommandContext& context);
void VtRunSkillOpen(const SkillCommandContext& context);
void VtRunSkillOpenFolder(const SkillCommandContext& context);
// "New Skill...": asks for a name, creates the Skill and starts its design session.
void VtRunSkillNew(const SkillCommandContext& context);

// The Open picker's Delete: deletes skills[index]'s folder after the user confirms, only when it
// lies strictly inside the Skills folder with links resolved; erases the entry on success.
bool VtDeleteSkillFromPicker(const SkillCommandContext& context, wxWindow* picker,
                             std::vector<ProjectWorkflowInfo>& skills, int index, const wxString& text);
