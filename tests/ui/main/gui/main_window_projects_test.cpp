// The window's projects: the strip under the top bar, its menus for both states, every project
// command reaching the controller, the eject button, and the block in the system prompts.
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "projects/gui/project_status_strip.h"
#include "projects/project_context_builder.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/main_window_fixture.h"

using vt_main_test::MainWindowTest;

namespace {

// Drives a real main window through its project strip and project commands and checks what each
// one brings about. Popup menus and modal dialogs are replaced by recorders: a popup leaves its
// items, window and position in the fixture and is answered with menuChoice, while a dialog leaves
// its title and is cancelled. The tests attach a project straight to the chat, send events,
// keystrokes or posted commands, and then compare those records with the strip, the transcript or
// the system prompts. The records pile up during a test, so a check either counts entries or
// clears them first.
class MainWindowProjectsTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // An item is kept as its id, a space and its label without mnemonic or accelerator, such
        // as "8099 New Project...", and a separator as "-". The lambda holds this fixture's
        // address, so it must not outlive the fixture.
        VtSetPopupMenuHook([this](wxWindow* window, wxMenu& menu, const wxPoint& at) {
            std::vector<std::string> items;
            for (wxMenuItem* item : menu.GetMenuItems())
                items.push_back(item->IsSeparator() ? "-" : std::to_string(item->GetId()) + " " +
                                                                item->GetItemLabelText().utf8_string());
            menus.push_back(items);
            menuWindow = window;
            menuPoint = at;
            // The answer stands for the picked item's id; the default wxID_NONE means the menu was
            // closed without a choice.
            return menuChoice;
        });
        // Cancelling lets a test see that a command got as far as its dialog without going through
        // with it.
        modalAnswer = [this](wxDialog& dialog) {
            dialogs.push_back(dialog.GetTitle().utf8_string());
            return static_cast<int>(wxID_CANCEL);
        };
    }
    void TearDown() override
    {
        // Left in place, the hook would call into a destroyed fixture at the next popup.
        VtSetPopupMenuHook(nullptr);
        MainWindowTest::TearDown();
    }
    // Goes around the dialogs: the project is created through ProjectManager and written into the
    // chat's settings. The context is invalidated before the strip is refreshed, so the strip is
    // not drawn from what was held earlier. Creation is checked with EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    ProjectInfo Attach(MyFrame* f, const std::string& name)
    {
        ProjectInfo info;
        std::string error;
        EXPECT_TRUE(ProjectManager::CreateProject(name, info, error)) << error;
        Internals(f).chatHistory->SetProject(info.id, info.name, info.root_path);
        Internals(f).projectContext->Invalidate();
        Internals(f).RefreshProjectStrip();
        return info;
    }
    // Looks anywhere in the transcript, so a message left by an earlier step matches too.
    static bool Shows(MyFrame* f, const std::string& text)
    {
        return CopiedTranscript(f).Find(wxString::FromUTF8(text)) != wxNOT_FOUND;
    }
    // Hands the event straight to the window's handler, with no pointer movement; the handler has
    // run by the time this returns.
    static void Click(wxWindow* window, wxEventType type)
    {
        wxMouseEvent event(type);
        event.SetEventObject(window);
        window->GetEventHandler()->ProcessEvent(event);
    }

    std::vector<std::vector<std::string>> menus;
    wxWindow* menuWindow = nullptr;
    wxPoint menuPoint;
    // Set it before the click or key that opens the menu.
    int menuChoice = wxID_NONE;
    std::vector<std::string> dialogs;
};

TEST_F(MainWindowProjectsTest, StripSitsUnderTheTopBarAndFollowsTheChatsProject)
{
    MyFrame* f = Open();
    ASSERT_NE(Internals(f).projectStrip, nullptr);
    wxPanel* panel = Internals(f).projectStrip->GetPanel();
    EXPECT_TRUE(panel->IsShown());
    // The strip lies between its neighbours without overlap: its top is at or below the top bar's
    // lower edge, and its bottom at or above the main column's top.
    EXPECT_GE(panel->GetPosition().y,
              Internals(f).topWidgets.panel->GetPosition().y + Internals(f).topWidgets.panel->GetSize().GetHeight());
    EXPECT_LE(panel->GetPosition().y + panel->GetSize().GetHeight(), Internals(f).mainColumn->GetPosition().y);
    EXPECT_FALSE(Internals(f).projectStrip->Summary()->IsShown());

    const ProjectInfo acme = Attach(f, "Acme");
    // Attach has already refreshed the strip, so a file put on disk afterwards needs another
    // Invalidate and refresh to be counted.
    vt_test::WriteFile(acme.root_path + "/Sources/a.txt", "a");
    Internals(f).projectContext->Invalidate();
    Internals(f).RefreshProjectStrip();
    // The bytes C2 B7 are a middle dot in UTF-8. One source takes the singular and zero workflows
    // the plural.
    EXPECT_EQ(Internals(f).projectStrip->Summary()->GetLabel().utf8_string(),
              "Project: Acme \xC2\xB7 1 source \xC2\xB7 0 workflows");
    EXPECT_FALSE(Internals(f).projectStrip->EjectButton()->IsShown());
}

TEST_F(MainWindowProjectsTest, MenusOpenUnderTheLabelAndTheirItemsReachTheController)
{
    MyFrame* f = Open();
    Click(Internals(f).projectStrip->ProjectLabel(), wxEVT_LEFT_UP);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0], (std::vector<std::string>{"8099 New Project...",
                                                  "8100 Load / Attach Project to Current Chat...",
                                                  "8102 Open Projects Folder"}));
    EXPECT_EQ(menuWindow, f);
    wxWindow* label = Internals(f).projectStrip->ProjectLabel();
    // The menu belongs to the frame, not the label, so the label's lower left corner is converted
    // to screen and then to frame coordinates. A label 20 pixels high starts from its own point
    // (0, 20).
    EXPECT_EQ(menuPoint, f->ScreenToClient(label->ClientToScreen(wxPoint(0, label->GetSize().GetHeight()))));

    Attach(f, "Acme");
    // Picks "Clear from This Chat", the last item of the menu the next click opens.
    menuChoice = 8110;
    Click(Internals(f).projectStrip->Summary(), wxEVT_RIGHT_UP);
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[1], (std::vector<std::string>{"8101 Open Project Folder", "8103 Open PROJECT.md", "-",
                                                  "8104 Add Source Files...", "8105 Open Sources Folder", "-",
                                                  "8106 New Workflow...", "8108 Open a Workflow...",
                                                  "8109 Open Workflows Folder", "-", "8100 Switch Project...",
                                                  "8110 Clear from This Chat"}));
    EXPECT_TRUE(Shows(f, "Cleared project from this chat: Acme"));
    EXPECT_TRUE(Internals(f).chatHistory->Settings().project_id.empty());
    EXPECT_FALSE(Internals(f).projectStrip->Summary()->IsShown());

    menuChoice = wxID_NONE;
    Click(Internals(f).projectStrip->SkillsLabel(), wxEVT_LEFT_UP);
    ASSERT_EQ(menus.size(), 3u);
    EXPECT_EQ(menus[2], (std::vector<std::string>{"8112 New Skill...", "8113 Import a Skill...", "-",
                                                  "8115 Open a Skill...", "8114 Export a Skill...",
                                                  "8116 Open Skills Folder"}));
}

// Without a mouse: Tab from the composer comes round to the Project and Skills menus, and Enter,
// Space or Down opens the focused one under its label.
TEST_F(MainWindowProjectsTest, TabReachesTheMenusAndAKeyOpensThem)
{
    MyFrame* f = Open();
    f->Raise();
    wxWindow* project = Internals(f).projectStrip->ProjectLabel();
    wxWindow* skills = Internals(f).projectStrip->SkillsLabel();
    Internals(f).inputWidgets.input->SetFocus();
    ASSERT_TRUE(vt_test::PumpUntil([&] { return wxWindow::FindFocus() == Internals(f).inputWidgets.input; }, 3000));
    wxUIActionSimulator keys;
    std::vector<wxWindow*> walked;
    // The limit of 60 steps ends the walk if Tab never reaches the label. Each Tab waits for the
    // focus to move, so keys do not run ahead of it.
    while (wxWindow::FindFocus() != project && walked.size() < 60) {
        wxWindow* before = wxWindow::FindFocus();
        keys.Char(WXK_TAB);
        ASSERT_TRUE(vt_test::PumpUntil([&] { return wxWindow::FindFocus() != before; }, 2000)) << walked.size();
        walked.push_back(wxWindow::FindFocus());
    }
    ASSERT_EQ(wxWindow::FindFocus(), project);
    // The rows are one sequence: each starts from the focus the row before left. A null first item
    // marks a key that only moves the focus and opens no menu.
    const struct {
        int key;
        int modifiers;
        wxWindow* focus;
        const char* first;  // the menu's first item
    } cases[] = {
        {WXK_RETURN, 0, project, "8099 New Project..."},
        {WXK_TAB, 0, skills, nullptr},
        {WXK_DOWN, 0, skills, "8112 New Skill..."},
        {WXK_SPACE, 0, skills, "8112 New Skill..."},
        {WXK_TAB, wxMOD_SHIFT, project, nullptr},
        {WXK_SPACE, 0, project, "8099 New Project..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        menus.clear();
        keys.Char(c.key, c.modifiers);
        ASSERT_TRUE(vt_test::PumpUntil([&] { return wxWindow::FindFocus() == c.focus && (!c.first || !menus.empty()); },
                                       3000));
        if (!c.first)
            continue;
        ASSERT_EQ(menus.size(), 1u);
        EXPECT_EQ(menus[0].front(), c.first);
        EXPECT_EQ(menuPoint, f->ScreenToClient(c.focus->ClientToScreen(wxPoint(0, c.focus->GetSize().GetHeight()))));
    }
}

TEST_F(MainWindowProjectsTest, EveryProjectCommandReachesItsOperation)
{
    MyFrame* f = Open();
    const std::string none = "No project is attached to the current chat.";
    // Clears the records first, so a check sees only what this command did. The queue takes
    // ownership of the event, and pumping delivers it.
    auto post = [&](int id) {
        boxes.clear();
        launched.clear();
        dialogs.clear();
        static_cast<wxEvtHandler*>(f)->QueueEvent(new wxCommandEvent(wxEVT_MENU, id));
        vt_test::PumpEvents(5);
    };
    // Without a project.
    post(8099);
    EXPECT_EQ(dialogs, std::vector<std::string>{"New Vantorell Project"});
    for (int id : {8100, 8111}) {
        post(id);
        EXPECT_EQ(dialogs, std::vector<std::string>{"Attach / Manage Project"}) << id;
    }
    post(8102);
    EXPECT_EQ(launched, std::vector<std::string>{ProjectManager::GetProjectsDir()});
    // These need a project. Comparing the whole list also proves that only one box came up.
    for (int id : {8101, 8103, 8104, 8105, 8106, 8107, 8108, 8109}) {
        post(id);
        EXPECT_EQ(boxes, std::vector<std::string>{none}) << id;
    }
    // Clearing without a project answers in the transcript, not in a box.
    post(8110);
    EXPECT_TRUE(Shows(f, none));

    // With one.
    const ProjectInfo acme = Attach(f, "Acme");
    const struct {
        int id;
        std::string launched;
    } opens[] = {{8101, acme.root_path},
                 {8103, ProjectManager::ProjectInstructionsPath(acme.root_path)},
                 {8105, ProjectManager::ProjectSourcesPath(acme.root_path)},
                 {8109, ProjectManager::ProjectWorkflowsPath(acme.root_path)}};
    for (const auto& o : opens) {
        post(o.id);
        EXPECT_EQ(launched, std::vector<std::string>{o.launched}) << o.id;
    }
    post(8106);
    EXPECT_EQ(dialogs, std::vector<std::string>{"New Project Workflow"});
    post(8107);
    EXPECT_EQ(dialogs, std::vector<std::string>{"New Project Workflow with Python Script"});
    // The two workflow dialogs above were cancelled, so there is still no workflow to open.
    post(8108);
    EXPECT_EQ(boxes, std::vector<std::string>{"No project workflows found yet. Use Projects > New Project Workflow first."});
    post(8104);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowProjectsTest, EjectWithoutAModelSaysSo)
{
    MyFrame* f = Open();
    Internals(f).UpdateStripEjectIcon();
    EXPECT_FALSE(Internals(f).projectStrip->EjectButton()->IsShown());
    // The button is hidden and cannot be clicked, so its press is built by hand with its id and
    // event object.
    wxCommandEvent press(wxEVT_BUTTON, Internals(f).projectStrip->EjectButton()->GetId());
    press.SetEventObject(Internals(f).projectStrip->EjectButton());
    Internals(f).projectStrip->EjectButton()->GetEventHandler()->ProcessEvent(press);
    EXPECT_TRUE(vt_test::PumpUntil([&] { return Shows(f, "No local model is loaded."); }));
}

TEST_F(MainWindowProjectsTest, SystemPromptsCarryTheProjectBlock)
{
    MyFrame* f = Open();
    const ProjectInfo acme = Attach(f, "Acme");
    const std::string block = Internals(f).projectContext->BuildActiveProjectContextBlock();
    ASSERT_NE(block.find("Active project:\n  Name: Acme\n"), std::string::npos);
    const std::string plain = Internals(f).BuildNormalSystemPrompt();
    // The block must be the very end of the prompt. Were the prompt shorter than the block, the
    // subtraction would wrap and substr would throw.
    EXPECT_EQ(plain.substr(plain.size() - block.size()), block);
    const std::string agent = Internals(f).BuildAgentSystemPrompt(true);
    EXPECT_NE(agent.find("WORKING CONTEXT (this conversation)"), std::string::npos);
    EXPECT_NE(agent.find(block), std::string::npos);
    // A missing block would give npos, which is greater than any position, so this order check
    // relies on the find check before it.
    EXPECT_GT(agent.find(block), agent.find("WORKING CONTEXT (this conversation)"));
}

}  // namespace
