/*
 * Builds each menu as a vector of Entry values from the arguments alone, with nothing kept between
 * calls, so a menu has to be built again once the selection or the busy state differs. Rows whose
 * action changes a chat or a project are disabled while `busy` holds; exporting and opening
 * folders or files stay enabled.
 */
#include "conversations/sidebar_menus.h"

#include <algorithm>

#include "app/base/ascii_case.h"

namespace sidebar_menus {
namespace {

Entry Item(std::string label, Action action, bool enabled = true)
{
    Entry entry;
    entry.label = std::move(label);
    entry.action = action;
    entry.enabled = enabled;
    return entry;
}

Entry Separator()
{
    Entry entry;
    entry.kind = Entry::Kind::Separator;
    return entry;
}

}  // namespace

// The labels follow `count`: 1 gives "Pin conversation", 3 gives "Pin 3 conversations". `projects`
// is taken by value, so sorting it here leaves the caller's order alone.
std::vector<Entry> ChatMenu(size_t count, bool allPinned, bool archiveMode, bool busy,
                            std::vector<ProjectChoice> projects)
{
    const bool one = count == 1;
    const std::string n = std::to_string(count);
    std::vector<Entry> menu;
    if (one)
        menu.push_back(Item("Rename conversation...", Action::Rename, !busy));
    const std::string pinLabel = allPinned ? "Unpin" : "Pin";
    menu.push_back(Item(one ? pinLabel + " conversation" : pinLabel + " " + n + " conversations",
                        allPinned ? Action::Unpin : Action::Pin, !busy));
    menu.push_back(Separator());

    // The submenu row itself keeps action None; the choice lies in its children. They are built
    // enabled even when busy, so disabling this parent is what withholds them.
    Entry move;
    move.kind = Entry::Kind::Submenu;
    move.label = one ? "Move to project" : "Move " + n + " chats to project";
    move.enabled = !busy;
    // projectId stays empty, which is all that tells this row from the project rows below, as they
    // share its action.
    Entry none = Item("(No project)", Action::MoveToProject);
    move.children.push_back(none);
    move.children.push_back(Separator());
    // Names compare in lower case, so "alpha" precedes "Beta"; names equal but for case keep the
    // order they came in.
    std::stable_sort(projects.begin(), projects.end(), [](const ProjectChoice& a, const ProjectChoice& b) {
        return vt_ascii::Lower(a.name) < vt_ascii::Lower(b.name);
    });
    for (const ProjectChoice& project : projects) {
        Entry item = Item(project.name, Action::MoveToProject);
        item.projectId = project.id;
        move.children.push_back(item);
    }
    if (projects.empty())
        move.children.push_back(Item("(no projects yet - create one from the project strip)", Action::None, false));
    menu.push_back(move);

    if (one) {
        menu.push_back(Item("Export conversation...", Action::Export));
        menu.push_back(Item("Export with metrics...", Action::ExportWithMetrics));
    }
    menu.push_back(Separator());
    const std::string archiveVerb = archiveMode ? "Restore" : "Archive";
    menu.push_back(Item(one ? archiveVerb + " conversation" : archiveVerb + " " + n + " conversations",
                        archiveMode ? Action::Restore : Action::Archive, !busy));
    menu.push_back(Item(one ? "Delete conversation" : "Delete " + n + " conversations", Action::Delete, !busy));
    return menu;
}

std::vector<Entry> ProjectHeaderMenu(const std::string& projectName, bool attachedToOpenChat, bool busy)
{
    std::vector<Entry> menu;
    // The separator is added together with the attach row, so that the menu does not begin with a
    // separator when there is nothing to attach.
    if (!attachedToOpenChat) {
        menu.push_back(Item("Attach this chat to " + projectName, Action::AttachProject, !busy));
        menu.push_back(Separator());
    }
    menu.push_back(Item("Open Project Folder", Action::OpenProjectFolder));
    menu.push_back(Item("Open PROJECT.md", Action::OpenInstructions));
    menu.push_back(Item("Open Project Sources Folder", Action::OpenSourcesFolder));
    menu.push_back(Item("Open Project Workflows Folder", Action::OpenWorkflowsFolder));
    menu.push_back(Separator());
    menu.push_back(Item("Delete Project...", Action::DeleteProject, !busy));
    return menu;
}

}  // namespace sidebar_menus
