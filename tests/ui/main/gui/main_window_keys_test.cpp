// The menu bar, the window's keys typed through the real toolkit, and the toggles.
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "tests/ui/main/gui/main_window_fixture.h"

using vt_main_test::MainWindowTest;

namespace {

void PutTextOnClipboard(const wxString& text)
{
    if (wxTheClipboard->Open()) {
        wxTheClipboard->SetData(new wxTextDataObject(text));
        wxTheClipboard->Close();
    }
}

}  // namespace

TEST_F(MainWindowTest, MenuBarTitlesIdsAndAccelerators)
{
    MyFrame* f = Open();
    wxMenuBar* bar = f->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 4u);
    const char* titles[] = {"&File", "&Edit", "&View", "&Help"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(bar->GetMenuLabel(i), titles[i]);

    const std::pair<int, const char*> standard[] = {
        {wxID_OPEN, "Open Conversation\xE2\x80\xA6\tCtrl+O"},
        {wxID_SAVE, "Save Conversation\tCtrl+S"},
        {wxID_CLOSE, "Close Window\tCtrl+W"},
        {wxID_ABOUT, "About Vantorell"},
        {wxID_PREFERENCES, "Settings\xE2\x80\xA6\tCtrl+,"},
        {wxID_UNDO, "Undo\tCtrl+Z"},
        {wxID_REDO, "Redo\tCtrl+Shift+Z"},
        {wxID_CUT, "Cut\tCtrl+X"},
        {wxID_COPY, "Copy\tCtrl+C"},
        {wxID_PASTE, "Paste\tCtrl+V"},
        {wxID_SELECTALL, "Select All\tCtrl+A"},
        {wxID_HELP, "Vantorell Help"},
        {wxID_EXIT, "Quit\tCtrl+Q"},
    };
    for (const auto& [id, label] : standard) {
        wxMenuItem* item = bar->FindItem(id);
        ASSERT_NE(item, nullptr) << label;
        EXPECT_EQ(item->GetItemLabel(), wxString::FromUTF8(label));
    }
    wxMenu* file = bar->GetMenu(0);
    EXPECT_EQ(file->FindItemByPosition(0)->GetItemLabel(), "New Chat\tCtrl+N");
    EXPECT_EQ(file->FindItemByPosition(1)->GetItemLabel(), "New Window\tCtrl+Shift+N");
    EXPECT_EQ(bar->GetMenu(2)->FindItemByPosition(0)->GetItemLabel(), "Show or Hide Sidebar\tF9");

    // Help goes to the documentation page through the browser hook.
    f->ProcessCommand(wxID_HELP);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind("https://", 0), 0u);
    // About and Settings from the File menu.
    f->ProcessCommand(wxID_ABOUT);
    f->ProcessCommand(wxID_PREFERENCES);
    EXPECT_TRUE(Called("OnAbout"));
    EXPECT_TRUE(Called("OnOpenSettings"));
}

TEST_F(MainWindowTest, HelpSaysWhereTheHelpIsWhenNoBrowserStarts)
{
    MyFrame* f = Open();
    MyFrame::browserHook = nullptr;
    std::vector<std::string> asked;
    const VtBrowserHook previous = VtSetBrowserHook([&](const std::string& url) {
        asked.push_back(url);
        return false;
    });
    f->ProcessCommand(wxID_HELP);
    VtSetBrowserHook(previous);
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "No web browser could be started. Vantorell Help is at " + asked[0] + ".");
}

TEST_F(MainWindowTest, AboutShowsThePortTheLocalServerUses)
{
    ::setenv("VANTORELL_LOCAL_SERVER_PORT", "18765", 1);
    MyFrame* f = Open();
    std::vector<std::string> labels;
    modalAnswer = [&](wxDialog& dialog) {
        for (wxWindow* child : dialog.GetChildren())
            if (auto* text = dynamic_cast<wxStaticText*>(child))
                labels.push_back(text->GetLabel().utf8_string());
        return int(wxID_CANCEL);
    };
    f->ProcessCommand(wxID_ABOUT);
    ::unsetenv("VANTORELL_LOCAL_SERVER_PORT");
    EXPECT_NE(std::find(labels.begin(), labels.end(), "http://127.0.0.1:18765"), labels.end());
    EXPECT_EQ(std::find(labels.begin(), labels.end(), state->GetApiBaseUrl()), labels.end());
}

TEST_F(MainWindowTest, TheComposersTooltipGoesWhileAnotherWindowTakesOver)
{
    MyFrame* f = Open();
    const auto activate = [f](bool active) {
        wxActivateEvent event(wxEVT_ACTIVATE, active, f->GetId());
        event.SetEventObject(f);
        f->GetEventHandler()->ProcessEvent(event);
    };
    ASSERT_NE(f->inputWidgets.input->GetToolTip(), nullptr);
    const wxString tip = f->inputWidgets.input->GetToolTipText();
    activate(false);  // a dialog or another window takes over
    EXPECT_EQ(f->inputWidgets.input->GetToolTip(), nullptr);
    activate(true);
    EXPECT_EQ(f->inputWidgets.input->GetToolTipText(), tip);
}

TEST_F(MainWindowTest, ShiftReturnInsertsANewLineAndReturnSends)
{
    MyFrame* f = Open();
    wxUIActionSimulator sim;
    f->inputWidgets.input->SetFocus();
    sim.Text("ab");
    sim.Char(WXK_RETURN, wxMOD_SHIFT);
    sim.Text("cd");
    vt_test::PumpUntil([f] { return f->inputWidgets.input->GetValue() == "ab\ncd"; }, 2000);
    EXPECT_EQ(f->inputWidgets.input->GetValue(), "ab\ncd");
    EXPECT_FALSE(Called("OnSendMessage"));
    EXPECT_TRUE(f->inputWidgets.resizeGrip->IsShown());
    sim.Char(WXK_RETURN);
    vt_test::PumpUntil([this] { return Called("OnSendMessage"); }, 2000);
    EXPECT_TRUE(Called("OnSendMessage"));
    EXPECT_EQ(f->inputWidgets.input->GetValue(), "ab\ncd");  // Return adds no line
}

TEST_F(MainWindowTest, PasteKeysReachTheComposersHooksOrBypassThem)
{
    MyFrame* f = Open();
    wxUIActionSimulator sim;
    f->inputWidgets.input->SetFocus();
    PutTextOnClipboard("pasted");
    vt_test::PumpEvents(30);

    // Ctrl+V: the composer's hooks are asked first (the Edit menu's Ctrl+V does not take it),
    // then the control pastes the text itself.
    sim.Char('V', wxMOD_CONTROL);
    vt_test::PumpUntil([f] { return f->inputWidgets.input->GetValue() == "pasted"; }, 2000);
    EXPECT_TRUE(Called("TryPasteImageFromClipboard"));
    EXPECT_TRUE(Called("TryPasteLargeTextFromClipboard"));
    EXPECT_EQ(f->inputWidgets.input->GetValue(), "pasted");

    // Ctrl+Shift+V pastes directly, without the hooks.
    calls.clear();
    sim.Char('V', wxMOD_CONTROL | wxMOD_SHIFT);
    vt_test::PumpUntil([f] { return f->inputWidgets.input->GetValue() == "pastedpasted"; }, 2000);
    EXPECT_EQ(f->inputWidgets.input->GetValue(), "pastedpasted");
    EXPECT_FALSE(Called("TryPasteImageFromClipboard"));
    EXPECT_FALSE(f->inputWidgets.input->bypassPasteHooks);

    // While busy the hooks answer no and the control pastes.
    f->turnState = 1;
    calls.clear();
    f->inputWidgets.input->Clear();
    sim.Char('V', wxMOD_CONTROL);
    vt_test::PumpUntil([f] { return f->inputWidgets.input->GetValue() == "pasted"; }, 2000);
    EXPECT_FALSE(Called("TryPasteImageFromClipboard"));
    EXPECT_EQ(f->inputWidgets.input->GetValue(), "pasted");
    f->turnState = 0;
}

TEST_F(MainWindowTest, EditCommandsReachTheFocusedComposer)
{
    MyFrame* f = Open();
    f->inputWidgets.input->SetFocus();
    f->inputWidgets.input->ChangeValue("hello world");
    f->ProcessCommand(wxID_SELECTALL);
    long from = 0, to = 0;
    f->inputWidgets.input->GetSelection(&from, &to);
    EXPECT_EQ(to - from, 11);
    f->ProcessCommand(wxID_COPY);
    f->ProcessCommand(wxID_CUT);
    vt_test::PumpEvents(30);
    EXPECT_EQ(f->inputWidgets.input->GetValue(), "");
    f->ProcessCommand(wxID_PASTE);
    vt_test::PumpUntil([f] { return !f->inputWidgets.input->GetValue().empty(); }, 2000);
    EXPECT_EQ(f->inputWidgets.input->GetValue(), "hello world");
}

TEST_F(MainWindowTest, SaveAndOpenKeysAreSwallowedWhileBusy)
{
    MyFrame* f = Open();
    int saves = 0;
    f->conversationController->saveForTesting = [&saves](ChatHistory&, const std::string&) {
        ++saves;
        return true;
    };
    f->chatHistory->AddUserMessage("hello", "", {});
    f->chatHistory->file_path = ChatHistory::GenerateFilePath();  // Save writes over it, no dialog
    wxUIActionSimulator sim;
    f->inputWidgets.input->SetFocus();
    f->turnState = 1;
    for (int mods : {int(wxMOD_CONTROL), wxMOD_CONTROL | wxMOD_SHIFT, wxMOD_CONTROL | wxMOD_ALT}) {
        f->chatHistory->changed = true;
        sim.Char('S', mods);
        vt_test::PumpEvents(50);
    }
    EXPECT_EQ(saves, 0);
    f->turnState = 0;
    sim.Char('S', wxMOD_CONTROL | wxMOD_SHIFT);
    vt_test::PumpUntil([&saves] { return saves == 1; }, 2000);
    EXPECT_EQ(saves, 1);

    // Ctrl+N starts a new chat.
    f->chatHistory->changed = true;
    sim.Char('N', wxMOD_CONTROL);
    vt_test::PumpUntil([f] { return f->chatHistory->IsEmpty(); }, 2000);
    EXPECT_TRUE(f->chatHistory->IsEmpty());
}

TEST_F(MainWindowTest, AgentToggleWritesItsMessageAndRestartsThePrewarm)
{
    MyFrame* f = Open();
    auto click = [f] {
        wxCommandEvent event(wxEVT_BUTTON, f->agentButton->GetId());
        event.SetEventObject(f->agentButton);
        f->agentButton->ProcessWindowEvent(event);
    };
    click();
    EXPECT_TRUE(f->agentMode);
    EXPECT_TRUE(f->transcriptCtrl->GetValue().Contains(
        wxString::FromUTF8("\xF0\x9F\xA4\x96 Agent mode ON. The model can use read/ls/open/grep/pwd/shell.")));
    EXPECT_TRUE(f->prewarmTimer.IsRunning());
    EXPECT_EQ(f->pendingPrewarmReason, "agent mode on");
    f->prewarmTimer.Stop();
    click();
    EXPECT_FALSE(f->agentMode);
    EXPECT_TRUE(f->transcriptCtrl->GetValue().Contains(wxString::FromUTF8("\xF0\x9F\xA4\x96 Agent mode OFF.")));
    EXPECT_FALSE(f->prewarmTimer.IsRunning());
    f->turnState = 1;  // busy: no toggle
    click();
    EXPECT_FALSE(f->agentMode);
}

TEST_F(MainWindowTest, SidebarToggleRefreshesBeforeLayout)
{
    MyFrame* f = Open();
    ASSERT_TRUE(f->sidebar->IsVisible());
    wxCommandEvent event;
    f->OnToggleSidebar(event);
    EXPECT_FALSE(f->sidebar->IsVisible());
    const int refreshes = f->sidebar->RefreshCount();
    f->ProcessCommand(f->GetMenuBar()->FindMenuItem("&View", "Show or Hide Sidebar"));
    EXPECT_TRUE(f->sidebar->IsVisible());
    EXPECT_EQ(f->sidebar->RefreshCount(), refreshes + 1);
}

TEST_F(MainWindowTest, ReadOnlyComposerPastesNothingThroughTheHooks)
{
    MyFrame* f = Open();
    wxUIActionSimulator sim;
    f->inputWidgets.input->SetFocus();
    PutTextOnClipboard("pasted");
    f->inputWidgets.input->SetEditable(false);
    calls.clear();
    sim.Char('V', wxMOD_CONTROL);
    vt_test::PumpEvents(100);
    EXPECT_FALSE(Called("TryPasteImageFromClipboard"));
    EXPECT_EQ(f->inputWidgets.input->GetValue(), "");
}

TEST_F(MainWindowTest, ActivationFocusesTheComposerUnlessBusy)
{
    MyFrame* f = Open();
    f->transcriptCtrl->SetFocus();
    vt_test::PumpEvents(30);
    f->turnState = 1;
    wxActivateEvent busy(wxEVT_ACTIVATE, true, f->GetId());
    f->ProcessWindowEvent(busy);
    EXPECT_NE(wxWindow::FindFocus(), f->inputWidgets.input);
    f->turnState = 0;
    wxActivateEvent idle(wxEVT_ACTIVATE, true, f->GetId());
    f->ProcessWindowEvent(idle);
    vt_test::PumpEvents(30);
    EXPECT_EQ(wxWindow::FindFocus(), f->inputWidgets.input);
}
