// What the sidebar's right-click menus hold, as plain lists the window turns into menus: the
// chat menu for one or several chats and the menu of a project header.
#pragma once

#include <string>
#include <vector>

namespace sidebar_menus {

enum class Action {
    None,
    Rename,
    Pin,
    Unpin,
    MoveToProject,
    Export,
    ExportWithMetrics,
    Archive,
    Restore,
    Delete,
    AttachProject,
    OpenProjectFolder,
    OpenInstructions,
    OpenSourcesFolder,
    OpenWorkflowsFolder,
    DeleteProject,
};

struct Entry {
    enum class Kind { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string label;
    bool enabled = true;
    Action action = Action::None;
    // Move items: the target project ("" detaches from any project).
    std::string projectId;
    std::vector<Entry> children;
};

struct ProjectChoice {
    std::string id;
    std::string name;
};

// The chat menu for `count` chats (at least 1).
std::vector<Entry> ChatMenu(size_t count, bool allPinned, bool archiveMode, bool busy,
                            std::vector<ProjectChoice> projects);
// The header menu of a project; `attachedToOpenChat` drops the attach item.
std::vector<Entry> ProjectHeaderMenu(const std::string& projectName, bool attachedToOpenChat, bool busy);

}  // namespace sidebar_menus
