// The project picker as a real dialog, shown without a modal loop and driven by events.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>

#include "app/base/gui/os_services.h"
#include "projects/gui/project_attach_dialog.h"
#include "tests/support/gui_test.h"

namespace {

// Opens a project picker without a modal loop and feeds it key, mouse, context menu and button
// events through its own event handlers. Projects have to be created before Open, which hands the
// dialog the list as it stands at that moment. Popup menus end up in the menus field and delete
// requests in deleteAsked, so a test acts on the dialog and then compares those records with the
// state of its widgets.
class ProjectPickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hook stands in for the popup: it keeps the item labels, with "-" for a separator,
        // and returns wxID_NONE so that no command is chosen. It captures this, so TearDown has to
        // clear it before the fixture goes.
        VtSetPopupMenuHook([this](wxWindow*, wxMenu& menu, const wxPoint&) {
            std::vector<std::string> items;
            for (wxMenuItem* item : menu.GetMenuItems())
                items.push_back(item->IsSeparator() ? "-" : item->GetItemLabelText().utf8_string());
            menus.push_back(items);
            return static_cast<int>(wxID_NONE);
        });
    }
    void TearDown() override
    {
        if (dialog)
            dialog->Destroy();
        // Destroy only schedules a top-level window for deletion, so events are pumped while the
        // members its callbacks capture still exist.
        vt_test::PumpEvents(10);
        VtSetPopupMenuHook(nullptr);
    }
    ProjectInfo Create(const std::string& name)
    {
        ProjectInfo info;
        std::string error;
        // A fatal ASSERT needs a function returning void, so a failed creation is reported here
        // and the test goes on.
        EXPECT_TRUE(ProjectManager::CreateProject(name, info, error)) << error;
        return info;
    }
    void Open(bool withCreate = true)
    {
        ProjectAttachDialog::CreateOperation create;
        if (withCreate)
            create = [this](wxWindow* parent, ProjectInfo& out) {
                // The member is read when New is pressed, by which time the constructor has
                // returned and dialog is set.
                EXPECT_EQ(parent, dialog);
                out = Create("Created " + std::to_string(++created));
                return true;
            };
        dialog = new ProjectAttachDialog(nullptr, ThemeManager::GetThemeByName("dark"), ProjectManager::ListProjects(),
                                         create, [this](const ProjectInfo& p) {
                                             // The name is recorded even when reallyDelete is
                                             // false, so a test can tell a request from a
                                             // deletion.
                                             deleteAsked.push_back(p.name);
                                             std::string error;
                                             if (reallyDelete)
                                                 ProjectManager::DeleteProject(p, error);
                                         });
        dialog->Show();
        vt_test::PumpEvents(20);
    }
    void PressDelete()
    {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_DELETE;
        key.SetEventObject(dialog);
        dialog->GetEventHandler()->ProcessEvent(key);
    }
    void RightClick(const wxPoint& listPoint)
    {
        // A context menu event carries screen coordinates, hence the conversion; the mouse event
        // in Hover carries client coordinates and takes the point as it is.
        wxContextMenuEvent event(wxEVT_CONTEXT_MENU, dialog->List()->GetId(), dialog->List()->ClientToScreen(listPoint));
        event.SetEventObject(dialog->List());
        dialog->List()->GetEventHandler()->ProcessEvent(event);
    }
    void Hover(const wxPoint& listPoint)
    {
        wxMouseEvent motion(wxEVT_MOTION);
        motion.m_x = listPoint.x;
        motion.m_y = listPoint.y;
        motion.SetEventObject(dialog->List());
        dialog->List()->GetEventHandler()->ProcessEvent(motion);
    }
    wxPoint Row(int index) const
    {
        // The row height is estimated from the font: with a character height of 16 the step is 22,
        // and Row(1) lies at y = 4 + 22 = 26.
        const int step = dialog->List()->GetCharHeight() + 6;
        return wxPoint(8, 4 + index * step);
    }
    // This point is over empty space only while the rows do not fill the list.
    wxPoint BelowLast() const { return wxPoint(8, dialog->List()->GetClientSize().GetHeight() - 3); }

    ProjectAttachDialog* dialog = nullptr;
    std::vector<std::vector<std::string>> menus;
    std::vector<std::string> deleteAsked;
    bool reallyDelete = true;
    int created = 0;
};

TEST_F(ProjectPickerTest, EmptyStateOffersOnlyNew)
{
    Open();
    EXPECT_FALSE(dialog->List()->IsShown());
    EXPECT_TRUE(dialog->EmptyText()->IsShown());
    EXPECT_FALSE(dialog->SelectButton()->IsEnabled());
    EXPECT_TRUE(dialog->NewButton()->IsEnabled());
    RightClick(wxPoint(5, 5));
    EXPECT_TRUE(menus.empty());
    // Open overwrites the pointer, so the first dialog must be destroyed here; TearDown sees only
    // the second.
    dialog->Destroy();
    Open(false);
    EXPECT_FALSE(dialog->NewButton()->IsEnabled());
}

TEST_F(ProjectPickerTest, FirstProjectIsSelectedAndNewKeepsTheDialogOpen)
{
    Create("Alpha");
    Create("Beta");
    Open();
    EXPECT_EQ(dialog->SelectedIndex(), 0);
    EXPECT_TRUE(dialog->SelectButton()->IsEnabled());
    ProjectInfo chosen;
    ASSERT_TRUE(dialog->GetSelectedProject(chosen));
    EXPECT_EQ(chosen.name, "Alpha");

    wxCommandEvent press(wxEVT_BUTTON, kProjectAttachNewId);
    press.SetEventObject(dialog->NewButton());
    dialog->NewButton()->GetEventHandler()->ProcessEvent(press);
    EXPECT_TRUE(dialog->IsShown());
    // Alpha and Beta plus the project made by the create callback, which also becomes the
    // selection.
    ASSERT_EQ(dialog->List()->GetCount(), 3u);
    ASSERT_TRUE(dialog->GetSelectedProject(chosen));
    EXPECT_EQ(chosen.name, "Created 1");
}

TEST_F(ProjectPickerTest, DeleteKeySelectsTheNearestRemainingEntry)
{
    Create("A");
    Create("B");
    Create("C");
    Open();
    // With nothing selected, the key must not reach the delete callback.
    dialog->List()->SetSelection(wxNOT_FOUND);
    PressDelete();
    EXPECT_TRUE(deleteAsked.empty());

    // Deleting index 2 of three leaves indices 0 and 1, so the nearest remaining entry is 1.
    dialog->List()->SetSelection(2);
    PressDelete();
    EXPECT_EQ(deleteAsked, std::vector<std::string>{"C"});
    EXPECT_EQ(dialog->List()->GetCount(), 2u);
    EXPECT_EQ(dialog->SelectedIndex(), 1);

    // A declined delete re-reads the list and keeps the position.
    reallyDelete = false;
    dialog->List()->SetSelection(1);
    PressDelete();
    EXPECT_EQ(dialog->List()->GetCount(), 2u);
    EXPECT_EQ(dialog->SelectedIndex(), 1);
}

TEST_F(ProjectPickerTest, ContextMenuOnlyOverAnEntryAndHoverShowsTheRoot)
{
    const ProjectInfo a = Create("A");
    const ProjectInfo b = Create("B");
    Open();
    RightClick(BelowLast());
    EXPECT_TRUE(menus.empty());
    RightClick(Row(1));
    // The right click also moves the selection to the row under the pointer.
    EXPECT_EQ(dialog->SelectedIndex(), 1);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0], (std::vector<std::string>{"Open Folder in File Manager", "-", "Delete project"}));

    // Row 1 is still selected, so the tip has to come from the hovered row and not from the
    // selection.
    Hover(Row(0));
    ASSERT_NE(dialog->List()->GetToolTip(), nullptr);
    EXPECT_EQ(dialog->List()->GetToolTip()->GetTip().utf8_string(), a.root_path);
    Hover(BelowLast());
    EXPECT_EQ(dialog->List()->GetToolTip(), nullptr);
    (void)b;
}

}  // namespace
