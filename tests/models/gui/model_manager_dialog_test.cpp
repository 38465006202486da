// The Manage Models window on a real display: the list, sizes, the loaded mark, eject, delete
// with its confirmations, the keys, the context menu and the row tooltip.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "tests/models/gui/model_manager_fixture.h"

namespace {


// Drives the model window with simulated mouse and keyboard input, plus a few hand-built events,
// and checks its rows, status text, buttons and the files on disk. Tests put model files in place
// before they build the dialog, then pump events so it is laid out before any gesture. The static
// helpers perform one gesture each and keep the event loop running, so handlers have run when a
// check reads the result. Prompts and menus are answered by the fixture's hooks, so tests set an
// answer field before the gesture and read the recorded text after it.
class ModelManagerTest : public vt_models_test::ModelManagerFixture {
protected:
    static wxString Cell(ModelManagerDialog& d, long row, int column) { return d.List()->GetItemText(row, column); }
    static long Selected(ModelManagerDialog& d)
    {
        // The search starts at -1, before the first row, and also gives -1 when no row is
        // selected, so comparing with a row number fails in that case.
        return d.List()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    }
    static void Select(ModelManagerDialog& d, long row)
    {
        d.List()->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                               wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }
    static void Click(wxWindow* window)
    {
        wxUIActionSimulator sim;
        // The simulator takes screen coordinates, so the centre is the screen position plus half
        // the size: an 80 by 30 button at (100, 200) is clicked at (140, 215).
        sim.MouseMove(window->GetScreenRect().GetPosition() + window->GetSize() / 2);
        sim.MouseClick();
        // The click comes back through the display's event queue, so its handler runs only while
        // events are pumped.
        vt_test::PumpEvents(100);
    }
    static void Key(wxWindow* focus, int key)
    {
        // A simulated key goes to whichever window has the focus, so the focus must have arrived
        // before the key is sent.
        Focus(focus);
        wxUIActionSimulator sim;
        sim.Char(key);
        vt_test::PumpEvents(100);
    }
    static void Focus(wxWindow* focus)
    {
        focus->SetFocus();
        vt_test::PumpUntil([&] {
            const wxWindow* now = wxWindow::FindFocus();
            return now && (now == focus || now->GetParent() == focus);  // a list's body takes its focus
        }, 2000);
    }
    static wxPoint RowCentre(ModelManagerDialog& d, long row)
    {
        wxRect rect;
        d.List()->GetItemRect(row, rect, wxLIST_RECT_LABEL);
        // The point is relative to the list, so callers convert it with ClientToScreen. Ten pixels
        // from the left edge keeps it on the label even in a wide column.
        return rect.GetPosition() + wxPoint(10, rect.height / 2);
    }
};

TEST_F(ModelManagerTest, ListsSizesAndTheLoadedModelThenEjects)
{
    // The sizes sit on the unit boundaries: 1023 stays in bytes, 1024 becomes 1.0 KB, and
    // 5368709120 is 5 * 1024^3, so 5.0 GB.
    Model("Alpha/Alpha-Q4.gguf", 1023);
    Model("Alpha/mmproj-Alpha.gguf", 10);  // not a model: not listed
    const std::string beta = Model("Beta.gguf", 1024);
    Model("Gamma.gguf", 5368709120LL);
    int ejects = 0;
    // The callback counts its calls and reports success in one expression, since the incremented
    // count is above zero from the first call on.
    ModelManagerDialog dialog(nullptr, &theme, beta, "", [&](std::string&) { return ++ejects > 0; });
    dialog.Show();
    vt_test::PumpEvents();

    EXPECT_EQ(dialog.GetTitle(), "Manage Models");
    // An assertion, because the checks below read rows 0 to 2 by number.
    ASSERT_EQ(dialog.List()->GetItemCount(), 3);
    EXPECT_EQ(Cell(dialog, 0, 0), "Alpha");  // as the model pill names it: by its folder
    EXPECT_EQ(Cell(dialog, 0, 0).utf8_string(), ServerManager::ModelDisplayName(ServerManager::GetModelsDir() +
                                                                                 "/Alpha/Alpha-Q4.gguf"));
    EXPECT_EQ(Cell(dialog, 0, 1), "1023 B");
    EXPECT_EQ(Cell(dialog, 1, 0), wxString::FromUTF8("Beta   \u25CF loaded"));
    EXPECT_EQ(Cell(dialog, 1, 1), "1.0 KB");
    EXPECT_EQ(Cell(dialog, 2, 0), "Gamma");
    EXPECT_EQ(Cell(dialog, 2, 1), "5.0 GB");
    EXPECT_EQ(dialog.StatusText()->GetLabel(), wxString::FromUTF8("3 models found \u00B7 Beta is loaded in memory"));
    EXPECT_EQ(dialog.Hint()->GetLabel(), "Press Delete or right-click to delete");
    ASSERT_NE(dialog.EjectButton(), nullptr);
    EXPECT_TRUE(dialog.EjectButton()->IsEnabled());
    EXPECT_EQ(dialog.EjectButton()->GetToolTipText(), "Unload the model from memory. It reloads on your next message.");

    Click(dialog.EjectButton());
    EXPECT_EQ(ejects, 1);
    EXPECT_EQ(Cell(dialog, 1, 0), "Beta");
    EXPECT_EQ(dialog.StatusText()->GetLabel(), "Model unloaded. Memory freed. It reloads on your next message.");
    EXPECT_FALSE(dialog.EjectButton()->IsEnabled());
    EXPECT_EQ(dialog.EjectButton()->GetToolTipText(), "No local model is loaded.");

    Click(dialog.OpenFolderButton());
    EXPECT_EQ(launched, std::vector<std::string>{models});
}

TEST_F(ModelManagerTest, EjectFailureAndALoadedModelOutsideTheList)
{
    Model("Here.gguf");
    // No file is created at this path: the dialog is only told that it is loaded, and must name it
    // although no row matches.
    const std::string elsewhere = vt_test::MakeTempDir("other") + "/Elsewhere.gguf";
    ModelManagerDialog dialog(nullptr, &theme, elsewhere, "", [](std::string& error) {
        error = "The server did not stop.";
        return false;
    });
    dialog.Show();
    vt_test::PumpEvents();
    EXPECT_EQ(dialog.StatusLine(), wxString::FromUTF8("1 model found \u00B7 " +
                                                                   ServerManager::ModelDisplayName(elsewhere) +
                                                                   " is loaded in memory"));
    Click(dialog.EjectButton());
    EXPECT_EQ(dialog.StatusText()->GetLabel(), "The server did not stop.");
    // A failed eject leaves the loaded path and the button as they were, so the user can try
    // again.
    EXPECT_EQ(dialog.LoadedModelPath(), elsewhere);
    EXPECT_TRUE(dialog.EjectButton()->IsEnabled());
}

TEST_F(ModelManagerTest, OpenedFromSettingsHasNoEjectButton)
{
    // A null eject callback leaves the button out altogether, rather than disabled, and a null
    // theme is accepted.
    ModelManagerDialog dialog(nullptr, nullptr, "", "", nullptr);
    EXPECT_EQ(dialog.EjectButton(), nullptr);
    EXPECT_EQ(dialog.StatusText()->GetLabel(), "0 models found");
    // This is the command id that the context menu's delete item returns in a later test. With no
    // row to act on, it ends in a hint.
    wxCommandEvent menu(wxEVT_MENU, 6199);
    dialog.ProcessWindowEvent(menu);
    EXPECT_EQ(dialog.StatusText()->GetLabel(), "Select a model to delete");
}

// A models folder that cannot be listed is named with the reason, not counted as empty (a file
// in its place fails the same way for every user, the super-user included).
TEST_F(ModelManagerTest, AnUnreadableModelsFolderSaysWhy)
{
    std::filesystem::remove_all(models);
    ASSERT_TRUE(vt_test::WriteFile(models, "not a folder"));
    ModelManagerDialog dialog(nullptr, nullptr, "", "", nullptr);
    EXPECT_EQ(dialog.StatusLine().utf8_string(),
              "The models folder " + models + " could not be read: Not a directory.");
    // The file has to go first, because no directory can be created while a file holds its path.
    std::filesystem::remove(models);
    ServerManager::EnsureDataDirs();
}

TEST_F(ModelManagerTest, DeletingAsksFirstAndKeepsTheFolder)
{
    const std::string loaded = Model("Loose.gguf");
    const std::string qwen = Model("Qwen/Qwen-Q4.gguf");
    Model("Qwen/mmproj-Qwen.gguf");
    ModelManagerDialog dialog(nullptr, &theme, loaded, qwen, [](std::string&) { return true; });
    dialog.Show();
    vt_test::PumpEvents();
    // The order is pinned here because the steps below select rows by number.
    ASSERT_EQ(dialog.RowPaths(), (std::vector<std::string>{loaded, qwen}));

    // The loaded model is refused.
    Select(dialog, 0);
    Key(dialog.List(), WXK_DELETE);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Model In Use: This model is currently loaded by llama-server.\n\nEject it or switch to another "
                        "model before deleting it.");
    // No confirmation was recorded, so the loaded model is refused before the user is asked
    // anything.
    EXPECT_TRUE(confirms.empty());
    EXPECT_EQ(dialog.StatusText()->GetLabel(), "Cannot delete loaded model: Loose");

    // The configured model is asked about with the extra paragraph; declining keeps it.
    Select(dialog, 1);
    // Set before the key is sent, because the hook reads this field at the moment the window asks.
    confirmAnswer = wxNO;
    Key(dialog.List(), WXK_BACK);
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0], "Confirm Delete: Delete \"Qwen\"?\n\nFile: " + qwen +
                               "\n\nThis model is currently selected/configured for Vantorell. If you delete it, "
                               "choose another model before sending your next message.\n\nThis cannot be undone.");
    EXPECT_TRUE(vt_models_test::Exists(qwen));

    confirmAnswer = wxYES;
    // The declined delete left row 1 selected, so the key acts on the same model again.
    Key(dialog.List(), WXK_DELETE);
    EXPECT_FALSE(vt_models_test::Exists(qwen));
    EXPECT_TRUE(vt_models_test::Exists(models + "/Qwen/mmproj-Qwen.gguf"));
    EXPECT_EQ(dialog.StatusText()->GetLabel(), "Deleted: Qwen");
    EXPECT_EQ(dialog.RowPaths(), std::vector<std::string>{loaded});

    // Backspace in the link field edits the text.
    dialog.LinkField()->SetValue("abc");
    Focus(dialog.LinkField());
    dialog.LinkField()->SetInsertionPointEnd();  // focusing selects the whole text
    // Sent directly rather than through Key(), which sets the focus itself and leaves no moment to
    // place the caret before the keystroke.
    wxUIActionSimulator().Char(WXK_BACK);
    vt_test::PumpEvents(100);
    EXPECT_EQ(dialog.LinkField()->GetValue(), "ab");
    // The two confirmations are the declined and the accepted delete. A third would mean that
    // Backspace in the field had reached the list's delete handling.
    EXPECT_EQ(confirms.size(), 2u);
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(ModelManagerTest, ContextMenuAndTooltipFollowThePointer)
{
    Model("A.gguf");
    Model("B/B-Q8.gguf");
    ModelManagerDialog dialog(nullptr, &theme, "", "", nullptr);
    dialog.Show();
    dialog.Raise();
    vt_test::PumpEvents(200);
    // Row 0 is selected first so that finding row 1 selected later proves the right-click moved
    // the selection.
    Select(dialog, 0);
    wxListCtrl* list = dialog.List();
    wxUIActionSimulator sim;

    // Hovering a row shows its file name.
    sim.MouseMove(list->ClientToScreen(RowCentre(dialog, 1)));
    vt_test::PumpUntil([&] { return !list->GetToolTipText().empty(); }, 2000);
    EXPECT_EQ(list->GetToolTipText(), "B-Q8.gguf");

    // A right-click selects the row under the pointer before the menu opens; its item deletes
    // that row.
    menuAnswer = 6199;
    // Declining keeps both files, so the list still has its two rows for the steps below.
    confirmAnswer = wxNO;
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    vt_test::PumpUntil([&] { return !menus.empty(); }, 2000);
    EXPECT_EQ(Selected(dialog), 1);
    EXPECT_EQ(menus, std::vector<wxString>{"Delete model"});
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_NE(confirms[0].find("Delete \"B\"?"), std::string::npos);

    // Below the last row: no tooltip and no menu.
    sim.MouseMove(list->ClientToScreen(wxPoint(20, list->GetClientSize().y - 6)));
    vt_test::PumpUntil([&] { return list->GetToolTipText().empty(); }, 2000);
    EXPECT_EQ(list->GetToolTipText(), "");
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    vt_test::PumpEvents(200);
    EXPECT_EQ(menus.size(), 1u);

    // The menu key opens it at the selected row.
    wxContextMenuEvent key(wxEVT_CONTEXT_MENU, list->GetId(), wxDefaultPosition);
    key.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(key);
    EXPECT_EQ(menus.size(), 2u);
}

}  // namespace
