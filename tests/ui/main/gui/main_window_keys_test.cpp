// The menu bar, the window's keys typed through the real toolkit, and the toggles.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <tuple>

#include "tests/support/chat_history_test_access.h"
#include "tests/support/gui/look_checks.h"
#include "tests/support/gui/gtk_toplevels.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/main_window_fixture.h"
#include "ui/main/frame_rules.h"

using vt_main_test::MainWindowTest;

namespace {

// The colours on the screen at the middle of each edge of `window`'s view, inside by one pixel:
// left, top, right, bottom.
std::vector<wxColour> ViewEdges(wxWindow* window)
{
    const wxSize client = window->GetClientSize();
    const wxRect view = vt_look::ScreenPixels(window, wxRect(window->ClientToScreen(wxPoint(0, 0)), client));
    const wxImage shot = vt_test::CaptureScreen(view);
    if (!shot.IsOk() || view.width < 4 || view.height < 4)
        return {};
    const wxPoint at[] = {{1, view.height / 2}, {view.width / 2, 1}, {view.width - 2, view.height / 2},
                          {view.width / 2, view.height - 2}};
    std::vector<wxColour> out;
    for (const wxPoint& p : at)
        out.emplace_back(shot.GetRed(p.x, p.y), shot.GetGreen(p.x, p.y), shot.GetBlue(p.x, p.y));
    return out;
}

bool AllNear(const std::vector<wxColour>& colours, const wxColour& wanted)
{
    if (colours.empty())
        return false;
    for (const wxColour& c : colours)
        if (std::abs(c.Red() - wanted.Red()) + std::abs(c.Green() - wanted.Green()) +
                std::abs(c.Blue() - wanted.Blue()) > 30)
            return false;
    return true;
}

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
        {wxID_HELP, "Vantorell Help\tF1"},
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

// Help › Vantorell Help hands the address to the desktop's opener; when no browser takes it (the
// hook refuses, the opener ends with a failure or is not there at all) the window says so and
// gives the address. Openers that take it say nothing. While an opener works the pointer is busy,
// from the moment Help is chosen until the opener ends.
TEST_F(MainWindowTest, HelpSaysWhereTheHelpIsWhenNoBrowserTakesIt)
{
    MyFrame* f = Open();
    MyFrame::browserHook = nullptr;
    const std::string marker = vt_test::MakeTempDir("opened") + "/opened.txt";
    const char* const previousPath = std::getenv("PATH");
    const std::string savedPath = previousPath ? previousPath : "";
    const struct {
        const char* name;
        const char* script;  // the xdg-open on PATH; null: none at all
        bool hookRefuses;
        bool told;
    } cases[] = {
        {"a browser takes it", "#!/bin/sh\n/bin/sleep 1\nprintf '%s' \"$1\" > '%MARKER%'\nexit 0\n", false, false},
        {"the hook refuses", nullptr, true, true},
        {"no method available", "#!/bin/sh\n/bin/sleep 1\nexit 3\n", false, true},
        {"the browser failed", "#!/bin/sh\n/bin/sleep 1\nexit 4\n", false, true},
        {"the opener is slow to fail", "#!/bin/sh\n/bin/sleep 1\nexit 3\n", false, true},
        {"no opener installed", nullptr, false, true},
    };
    const std::string told =
        "No web browser could be started. Vantorell Help is at:\n" + std::string(frame_rules::kDocumentationUrl);
    boxes.clear();
    size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vt_test::UseOpenerScript(c.script, marker));
        std::vector<std::string> asked;
        VtBrowserHook previous;
        if (c.hookRefuses)
            previous = VtSetBrowserHook([&](const std::string& u) {
                asked.push_back(u);
                return false;
            });
        f->ProcessCommand(wxID_HELP);
        if (c.hookRefuses)
            VtSetBrowserHook(previous);
        // An opener was started: the pointer shows it at work while it runs (the scripted ones take a
        // second, as a real one does; a missing one fails at once and may be over already).
        if (c.hookRefuses)
            EXPECT_FALSE(wxIsBusy());
        else if (c.script)
            EXPECT_TRUE(wxIsBusy());
        if (c.told) {
            ++expected;
            ASSERT_TRUE(vt_test::PumpUntil([&] { return boxes.size() >= expected; }, 15000));
            EXPECT_EQ(boxes.back(), told);
        } else {
            ASSERT_TRUE(vt_test::PumpUntil([&] { return vt_test::ReadFile(marker).size() > 0; }, 15000))
                << (boxes.empty() ? std::string("no box") : boxes.back());
            EXPECT_EQ(vt_test::ReadFile(marker), frame_rules::kDocumentationUrl);
        }
        EXPECT_EQ(asked.size(), c.hookRefuses ? 1u : 0u);
        EXPECT_TRUE(vt_test::PumpUntil([] { return !wxIsBusy(); }, 15000));
    }
    ::setenv("PATH", savedPath.c_str(), 1);
    // The opener that took the address ended long before the failures were told: no box for it.
    EXPECT_EQ(boxes, std::vector<std::string>(expected, told));
}

// F1 with a desktop whose opener starts but finds no browser (it exits non-zero afterwards): the
// window still says where the help is.
TEST_F(MainWindowTest, HelpSaysWhereTheHelpIsWhenTheOpenerFindsNoBrowser)
{
    const std::string bin = vt_test::MakeTempDir("opener");
    ASSERT_TRUE(vt_test::WriteFile(bin + "/xdg-open", "#!/bin/sh\nexit 3\n"));
    ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);
    const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + path).c_str(), 1);
    MyFrame* f = Open();
    MyFrame::browserHook = nullptr;
    // The browser hook shares its slot with the launcher hook (one function type): neither is set.
    VtSetLauncherHook(nullptr);
    f->ProcessCommand(wxID_HELP);
    const bool said = vt_test::PumpUntil([this] { return !boxes.empty(); }, 10000);
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(said);
    EXPECT_EQ(boxes[0],
              "No web browser could be started. Vantorell Help is at:\n" + std::string(frame_rules::kDocumentationUrl));
}

// F1 with no browser, in the toolkit's real message box: the help's address reads whole on one
// line of its own (read back from the lines the box laid out), so it is never broken after
// "https://" and selects as one.
TEST_F(MainWindowTest, HelpsAddressStandsWholeOnALineOfItsOwn)
{
    struct GList {
        void* data;
        GList* next;
        GList* prev;
    };
    struct PangoLine {
        void* layout;
        int start;
        int length;
    };
    static const auto listToplevels = reinterpret_cast<GList* (*)()>(::dlsym(RTLD_DEFAULT, "gtk_window_list_toplevels"));
    static const auto titleOf = reinterpret_cast<const char* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_window_get_title"));
    static const auto messageArea =
        reinterpret_cast<void* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_message_dialog_get_message_area"));
    static const auto childrenOf = reinterpret_cast<GList* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_container_get_children"));
    static const auto labelType = reinterpret_cast<size_t (*)()>(::dlsym(RTLD_DEFAULT, "gtk_label_get_type"));
    static const auto isA = reinterpret_cast<int (*)(void*, size_t)>(::dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
    static const auto layoutOf = reinterpret_cast<void* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_label_get_layout"));
    static const auto textOf = reinterpret_cast<const char* (*)(void*)>(::dlsym(RTLD_DEFAULT, "pango_layout_get_text"));
    static const auto lineCount = reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "pango_layout_get_line_count"));
    static const auto lineAt =
        reinterpret_cast<PangoLine* (*)(void*, int)>(::dlsym(RTLD_DEFAULT, "pango_layout_get_line_readonly"));
    static const auto mapped = reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
    static const auto respond = reinterpret_cast<void (*)(void*, int)>(::dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    static const auto freeList = reinterpret_cast<void (*)(GList*)>(::dlsym(RTLD_DEFAULT, "g_list_free"));
    ASSERT_TRUE(listToplevels && titleOf && messageArea && childrenOf && labelType && isA && layoutOf && textOf &&
                lineCount && lineAt && mapped && respond && freeList);

    const std::string url = frame_rules::kDocumentationUrl;
    const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
    ASSERT_TRUE(vt_test::UseOpenerScript("#!/bin/sh\nexit 3\n", ""));
    MyFrame* f = Open();
    MyFrame::browserHook = nullptr;
    VtSetLauncherHook(nullptr);
    VtSetMessageBoxHook(nullptr);
    // The lines of the box's text that hold a part of the address.
    std::vector<std::string> addressLines;
    bool answered = false;
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        GList* all = listToplevels();
        for (GList* item = all; item; item = item->next) {
            const char* title = titleOf(item->data);
            if (!title || std::string(title) != "Vantorell Help" || !mapped(item->data) || answered)
                continue;
            GList* labels = childrenOf(messageArea(item->data));
            for (GList* label = labels; label; label = label->next) {
                if (!isA(label->data, labelType()))
                    continue;
                void* layout = layoutOf(label->data);
                const std::string text = textOf(layout);
                const size_t at = text.find("https://");
                for (int i = 0; at != std::string::npos && i < lineCount(layout); ++i) {
                    const PangoLine* line = lineAt(layout, i);
                    const size_t from = static_cast<size_t>(line->start);
                    const size_t to = from + static_cast<size_t>(line->length);
                    if (to > at && from < at + url.size())
                        addressLines.push_back(text.substr(from, to - from));
                }
            }
            freeList(labels);
            answered = true;
            respond(item->data, -5);  // GTK_RESPONSE_OK
        }
        freeList(all);
    });
    watch.Start(100);
    wxUIActionSimulator sim;
    Internals(f).inputWidgets.input->SetFocus();
    sim.Char(WXK_F1);
    const bool shown = vt_test::PumpUntil([&] { return answered; }, 10000);
    watch.Stop();
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(shown) << "no message box";
    ASSERT_EQ(addressLines.size(), 1u) << (addressLines.empty() ? std::string() : addressLines[0]);
    EXPECT_EQ(addressLines[0], url);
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

// The composer's hint rides on the Send button: the pointer resting where one types brings up no
// tooltip over the transcript, resting on Send brings up the hint, and the hint goes while another
// window takes over.
TEST_F(MainWindowTest, TheComposersHintShowsOverSendNotOverTheComposer)
{
    MyFrame* f = Open();
    f->Raise();
    wxWindow* input = Internals(f).inputWidgets.input;
    wxWindow* send = Internals(f).inputWidgets.sendButton;
    EXPECT_EQ(input->GetToolTip(), nullptr);
    EXPECT_EQ(send->GetToolTipText().utf8_string(), frame_rules::kComposerTooltip);
    const auto tipShown = [] {
        for (const vt_test::GtkToplevel& top : vt_test::GtkToplevels())
            if (top.mapped && top.title.empty())
                return true;
        return false;
    };
    for (const auto& [under, shows] : {std::pair{input, false}, std::pair{send, true}}) {
        SCOPED_TRACE(shows ? "Send" : "the composer");
        const wxRect r = under->GetScreenRect();
        vt_test::MovePointer(r.x + r.width / 2, r.y + r.height / 2);
        EXPECT_EQ(vt_test::PumpUntil(tipShown, shows ? 5000 : 2000), shows);
    }
    const auto activate = [f](bool active) {
        wxActivateEvent event(wxEVT_ACTIVATE, active, f->GetId());
        event.SetEventObject(f);
        f->GetEventHandler()->ProcessEvent(event);
    };
    activate(false);  // a dialog or another window takes over
    EXPECT_EQ(send->GetToolTip(), nullptr);
    activate(true);
    EXPECT_EQ(send->GetToolTipText().utf8_string(), frame_rules::kComposerTooltip);
}

// The same for the tooltip under the pointer when a dialog takes over (the search box's over
// Connections, the Settings button's over Settings): it goes, and comes back with the window.
TEST_F(MainWindowTest, TheTooltipUnderThePointerGoesWhileAnotherWindowTakesOver)
{
    MyFrame* f = Open();
    const auto activate = [f](bool active) {
        wxActivateEvent event(wxEVT_ACTIVATE, active, f->GetId());
        event.SetEventObject(f);
        f->GetEventHandler()->ProcessEvent(event);
    };
    for (wxWindow* under : {static_cast<wxWindow*>(Internals(f).sidebar->SearchBox()),
                            static_cast<wxWindow*>(Internals(f).topWidgets.settingsButton)}) {
        ASSERT_NE(under->GetToolTip(), nullptr);
        const wxString tip = under->GetToolTipText();
        const wxRect r = under->GetScreenRect();
        vt_test::MovePointer(r.x + r.width / 2, r.y + r.height / 2);
        activate(false);
        EXPECT_EQ(under->GetToolTip(), nullptr) << tip;
        activate(true);
        EXPECT_EQ(under->GetToolTipText(), tip);
    }
}

TEST_F(MainWindowTest, ShiftReturnInsertsANewLineAndReturnSends)
{
    MyFrame* f = Open();
    wxUIActionSimulator sim;
    Internals(f).inputWidgets.input->SetFocus();
    sim.Text("ab");
    sim.Char(WXK_RETURN, wxMOD_SHIFT);
    sim.Text("cd");
    vt_test::PumpUntil([f] { return Internals(f).inputWidgets.input->GetValue() == "ab\ncd"; }, 2000);
    EXPECT_EQ(Internals(f).inputWidgets.input->GetValue(), "ab\ncd");
    EXPECT_FALSE(Called("OnSendMessage"));
    EXPECT_TRUE(Internals(f).inputWidgets.resizeGrip->IsShown());
    sim.Char(WXK_RETURN);
    vt_test::PumpUntil([this] { return Called("OnSendMessage"); }, 2000);
    EXPECT_TRUE(Called("OnSendMessage"));
    EXPECT_EQ(Internals(f).inputWidgets.input->GetValue(), "ab\ncd");  // Return adds no line
}

// A click on the composer's margins (above or below the message box, left of the attach button)
// and then typing
// writes into the message box; the space does not press the attach button.
TEST_F(MainWindowTest, AClickBesideTheMessageBoxTypesIntoIt)
{
    MyFrame* f = Open();
    int chooserOpened = 0;
    VtSetFileDialogHook([&](const VtFileDialogRequest&) {
        ++chooserOpened;
        return std::vector<wxString>();
    });
    const InputAreaWidgets& w = Internals(f).inputWidgets;
    const wxRect box = w.inputFrame->GetRect();
    const wxRect attach = w.attachButton->GetRect();
    struct Margin {
        const char* where;
        wxPoint at;  // in the composer panel
    };
    const Margin margins[] = {
        {"above", wxPoint(box.x + 40, box.y - 3)},
        {"below", wxPoint(box.x + 40, box.GetBottom() + 3)},
        {"left of the attach button", wxPoint(attach.x - 3, attach.y + attach.height / 2)},
    };
    wxUIActionSimulator sim;
    for (const Margin& margin : margins) {
        SCOPED_TRACE(margin.where);
        w.input->Clear();
        Internals(f).transcriptCtrl->SetFocus();
        vt_test::PumpEvents(10);
        sim.MouseMove(w.panel->ClientToScreen(margin.at));
        vt_test::PumpEvents(10);
        sim.MouseClick();
        vt_test::PumpEvents(10);
        sim.Text("a b");
        EXPECT_TRUE(vt_test::PumpUntil([&] { return w.input->GetValue() == "a b"; }, 3000)) << w.input->GetValue();
    }
    EXPECT_EQ(chooserOpened, 0);
}

TEST_F(MainWindowTest, PasteKeysReachTheComposersHooksOrBypassThem)
{
    MyFrame* f = Open();
    wxUIActionSimulator sim;
    Internals(f).inputWidgets.input->SetFocus();
    PutTextOnClipboard("pasted");
    vt_test::PumpEvents(30);

    // Ctrl+V: the composer's hooks are asked first (the Edit menu's Ctrl+V does not take it),
    // then the control pastes the text itself.
    sim.Char('V', wxMOD_CONTROL);
    vt_test::PumpUntil([f] { return Internals(f).inputWidgets.input->GetValue() == "pasted"; }, 2000);
    EXPECT_TRUE(Called("TryPasteImageFromClipboard"));
    EXPECT_TRUE(Called("TryPasteLargeTextFromClipboard"));
    EXPECT_EQ(Internals(f).inputWidgets.input->GetValue(), "pasted");

    // Ctrl+Shift+V pastes directly, without the hooks.
    calls.clear();
    sim.Char('V', wxMOD_CONTROL | wxMOD_SHIFT);
    vt_test::PumpUntil([f] { return Internals(f).inputWidgets.input->GetValue() == "pastedpasted"; }, 2000);
    EXPECT_EQ(Internals(f).inputWidgets.input->GetValue(), "pastedpasted");
    EXPECT_FALSE(Called("TryPasteImageFromClipboard"));
    EXPECT_FALSE(Internals(f).inputWidgets.input->bypassPasteHooks);

    // While busy the hooks answer no and the control pastes.
    Internals(f).turnState = 1;
    calls.clear();
    Internals(f).inputWidgets.input->Clear();
    sim.Char('V', wxMOD_CONTROL);
    vt_test::PumpUntil([f] { return Internals(f).inputWidgets.input->GetValue() == "pasted"; }, 2000);
    EXPECT_FALSE(Called("TryPasteImageFromClipboard"));
    EXPECT_EQ(Internals(f).inputWidgets.input->GetValue(), "pasted");
    Internals(f).turnState = 0;
}

TEST_F(MainWindowTest, EditCommandsReachTheFocusedComposer)
{
    MyFrame* f = Open();
    Internals(f).inputWidgets.input->SetFocus();
    Internals(f).inputWidgets.input->ChangeValue("hello world");
    f->ProcessCommand(wxID_SELECTALL);
    long from = 0, to = 0;
    Internals(f).inputWidgets.input->GetSelection(&from, &to);
    EXPECT_EQ(to - from, 11);
    f->ProcessCommand(wxID_COPY);
    f->ProcessCommand(wxID_CUT);
    vt_test::PumpEvents(30);
    EXPECT_EQ(Internals(f).inputWidgets.input->GetValue(), "");
    f->ProcessCommand(wxID_PASTE);
    vt_test::PumpUntil([f] { return !Internals(f).inputWidgets.input->GetValue().empty(); }, 2000);
    EXPECT_EQ(Internals(f).inputWidgets.input->GetValue(), "hello world");
}

TEST_F(MainWindowTest, SaveAndOpenKeysAreSwallowedWhileBusy)
{
    MyFrame* f = Open();
    int saves = 0;
    Internals(f).conversationController->saveForTesting = [&saves](ChatHistory&, const std::string&) {
        ++saves;
        return true;
    };
    Internals(f).chatHistory->AddUserMessage("hello", "", {});
    Internals(f).chatHistory->MoveToFile(ChatHistory::GenerateFilePath());  // Save writes over it, no dialog
    wxUIActionSimulator sim;
    Internals(f).inputWidgets.input->SetFocus();
    Internals(f).turnState = 1;
    ChatHistoryTestAccess::Changed(*Internals(f).chatHistory) = true;
    for (int mods : {int(wxMOD_CONTROL), wxMOD_CONTROL | wxMOD_SHIFT, wxMOD_CONTROL | wxMOD_ALT})
        sim.Char('S', mods);
    // A plain key typed after them lands once the presses before it have been handled.
    sim.Char('z');
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).inputWidgets.input->GetValue() == "z"; }, 3000));
    EXPECT_EQ(saves, 0);
    Internals(f).inputWidgets.input->Clear();
    Internals(f).turnState = 0;
    sim.Char('S', wxMOD_CONTROL | wxMOD_SHIFT);
    vt_test::PumpUntil([&saves] { return saves == 1; }, 2000);
    EXPECT_EQ(saves, 1);

    // Ctrl+N starts a new chat.
    ChatHistoryTestAccess::Changed(*Internals(f).chatHistory) = true;
    sim.Char('N', wxMOD_CONTROL);
    vt_test::PumpUntil([f] { return Internals(f).chatHistory->IsEmpty(); }, 2000);
    EXPECT_TRUE(Internals(f).chatHistory->IsEmpty());
}

TEST_F(MainWindowTest, AgentToggleWritesItsMessageAndRestartsThePrewarm)
{
    MyFrame* f = Open();
    auto click = [f] {
        wxCommandEvent event(wxEVT_BUTTON, Internals(f).agentButton->GetId());
        event.SetEventObject(Internals(f).agentButton);
        Internals(f).agentButton->ProcessWindowEvent(event);
    };
    click();
    EXPECT_TRUE(Internals(f).agentMode);
    EXPECT_TRUE(CopiedTranscript(f).Contains(
        wxString::FromUTF8("\xF0\x9F\xA4\x96 Agent mode ON. The model can use read/ls/open/grep/pwd/shell.")));
    EXPECT_TRUE(Internals(f).prewarmTimer.IsRunning());
    EXPECT_EQ(Internals(f).pendingPrewarmReason, "agent mode on");
    Internals(f).prewarmTimer.Stop();
    click();
    EXPECT_FALSE(Internals(f).agentMode);
    EXPECT_TRUE(
        CopiedTranscript(f).Contains(wxString::FromUTF8("\xF0\x9F\xA4\x96 Agent mode OFF.")));
    EXPECT_FALSE(Internals(f).prewarmTimer.IsRunning());
    Internals(f).turnState = 1;  // busy: no toggle
    click();
    EXPECT_FALSE(Internals(f).agentMode);
}

TEST_F(MainWindowTest, SidebarToggleRefreshesBeforeLayout)
{
    MyFrame* f = Open();
    ASSERT_TRUE(Internals(f).sidebar->IsVisible());
    wxCommandEvent event;
    Internals(f).OnToggleSidebar(event);
    EXPECT_FALSE(Internals(f).sidebar->IsVisible());
    const int refreshes = Internals(f).sidebar->RefreshCount();
    f->ProcessCommand(f->GetMenuBar()->FindMenuItem("&View", "Show or Hide Sidebar"));
    EXPECT_TRUE(Internals(f).sidebar->IsVisible());
    EXPECT_EQ(Internals(f).sidebar->RefreshCount(), refreshes + 1);
}

TEST_F(MainWindowTest, ReadOnlyComposerPastesNothingThroughTheHooks)
{
    MyFrame* f = Open();
    wxUIActionSimulator sim;
    Internals(f).inputWidgets.input->SetFocus();
    PutTextOnClipboard("pasted");
    Internals(f).inputWidgets.input->SetEditable(false);
    calls.clear();
    sim.Char('V', wxMOD_CONTROL);
    // Tab pressed after it moves the focus once the paste key has been handled.
    sim.Char(WXK_TAB);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return wxWindow::FindFocus() != Internals(f).inputWidgets.input; }, 3000));
    EXPECT_FALSE(Called("TryPasteImageFromClipboard"));
    EXPECT_EQ(Internals(f).inputWidgets.input->GetValue(), "");
}

TEST_F(MainWindowTest, ActivationFocusesTheComposerUnlessBusy)
{
    MyFrame* f = Open();
    Internals(f).transcriptCtrl->SetFocus();
    vt_test::PumpEvents(30);
    Internals(f).turnState = 1;
    wxActivateEvent busy(wxEVT_ACTIVATE, true, f->GetId());
    f->ProcessWindowEvent(busy);
    EXPECT_NE(wxWindow::FindFocus(), Internals(f).inputWidgets.input);
    Internals(f).turnState = 0;
    wxActivateEvent idle(wxEVT_ACTIVATE, true, f->GetId());
    f->ProcessWindowEvent(idle);
    vt_test::PumpEvents(30);
    EXPECT_EQ(wxWindow::FindFocus(), Internals(f).inputWidgets.input);
}

// Tab walks the controls in the order they are laid out (the composer row left to right) and the
// focus shows wherever it lands, in a dark and the light theme: a flat button or the model pill
// takes a tile that stands off the panel behind it, and no bare panel (a separator, a rail, a
// dot) is a stop.
TEST_F(MainWindowTest, TabFollowsTheLayoutAndTheFocusShows)
{
    for (const char* themeId : {"dark", "light"}) {
        SCOPED_TRACE(themeId);
        state->SetTheme(themeId);
        MyFrame* f = Open();
        wxUIActionSimulator sim;
        Internals(f).inputWidgets.input->SetFocus();
        vt_test::PumpEvents(20);
        std::vector<wxWindow*> order;
        std::vector<std::string> unseen;
        // A tile's colour while the stop had the focus, checked against its colour at rest.
        wxWindow* tiledStop = nullptr;
        wxColour tile;
        std::string tiledName;
        wxWindow* ringedStop = nullptr;
        for (int i = 0; i < 40; ++i) {
            wxWindow* before = wxWindow::FindFocus();
            sim.Char(WXK_TAB);
            vt_test::PumpUntil([before] { return wxWindow::FindFocus() != before; }, 1000);
            wxWindow* now = wxWindow::FindFocus();
            if (tiledStop) {
                const wxColour rest = tiledStop->GetBackgroundColour();
                if (std::abs(rest.Red() - tile.Red()) + std::abs(rest.Green() - tile.Green()) +
                        std::abs(rest.Blue() - tile.Blue()) < 60)
                    unseen.push_back(tiledName + " (its tile barely differs)");
                tiledStop = nullptr;
            }
            if (ringedStop) {
                const wxColour back = state->GetTheme().background;
                EXPECT_TRUE(vt_test::PumpUntil([&] { return AllNear(ViewEdges(ringedStop), back); }, 2000))
                    << "the ring stays after the focus left the transcript";
                ringedStop = nullptr;
            }
            if (!now || now == Internals(f).inputWidgets.input)
                break;
            order.push_back(now);
            const wxRect at = now->GetScreenRect();
            const std::string name = wxString(now->GetClassInfo()->GetClassName()).utf8_string() + " '" +
                                     now->GetName().utf8_string() + "' '" + now->GetLabel().utf8_string() + "' " +
                                     std::to_string(at.width) + "x" + std::to_string(at.height) + " at " +
                                     std::to_string(at.x) + "," + std::to_string(at.y);
            // A flat button or a panel shows the focus by a tile of its own colour.
            auto* button = dynamic_cast<wxButton*>(now);
            const bool tiled = (button && button->HasFlag(wxBORDER_NONE)) || now->GetClassInfo() == wxCLASSINFO(wxPanel);
            if (tiled && now->GetBackgroundColour() == now->GetParent()->GetBackgroundColour())
                unseen.push_back(name);
            if (tiled) {
                tiledStop = now;
                tile = now->GetBackgroundColour();
                tiledName = name;
            }
            // The transcript draws its own ring in the text colour round its view, read back from
            // the screen; it goes once the focus moves on.
            if (now == Internals(f).transcriptCtrl) {
                const wxColour text = state->GetTheme().text;
                if (!vt_test::PumpUntil([&] { return AllNear(ViewEdges(now), text); }, 2000))
                    unseen.push_back(name + " (no ring round the view)");
                ringedStop = now;
            }
        }
        EXPECT_EQ(wxWindow::FindFocus(), Internals(f).inputWidgets.input) << "Tab comes back round to the composer";
        EXPECT_EQ(unseen, std::vector<std::string>{});
        const auto place = [&](wxWindow* w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
        ASSERT_LT(place(Internals(f).inputWidgets.attachButton), static_cast<long>(order.size()));
        EXPECT_EQ(place(Internals(f).agentButton), place(Internals(f).inputWidgets.attachButton) + 1);
        EXPECT_EQ(order.back(), Internals(f).agentButton) << "the composer follows the agent button";
        EXPECT_LT(place(Internals(f).topWidgets.newChatButton), place(Internals(f).topWidgets.settingsButton));
        EXPECT_LT(place(Internals(f).topWidgets.settingsButton), place(Internals(f).topWidgets.aboutButton));
        EXPECT_LT(place(Internals(f).sidebar->SearchBox()), static_cast<long>(order.size()));
        EXPECT_LT(place(Internals(f).transcriptCtrl), static_cast<long>(order.size())) << "the transcript is a stop";
        // The model pill is one of the stops; Space on it does what a click does: without a model
        // file it opens the picker of the connections' models (taken here, so that no menu blocks).
        ASSERT_LT(place(Internals(f).topWidgets.modelPill), static_cast<long>(order.size()));
        Internals(f).topWidgets.modelPill->SetFocus();
        vt_test::PumpUntil([f] { return wxWindow::FindFocus() == Internals(f).topWidgets.modelPill; }, 1000);
        wxString firstItem;
        VtSetPopupMenuHook([&firstItem](wxWindow*, wxMenu& menu, const wxPoint&) {
            firstItem = menu.GetMenuItems()[0]->GetItemLabelText();
            return wxID_NONE;
        });
        sim.Char(WXK_SPACE);
        EXPECT_TRUE(vt_test::PumpUntil([&firstItem] { return firstItem == "No local models found"; }, 2000))
            << "the picker shows '" << firstItem.utf8_string() << "'";
        VtSetPopupMenuHook(nullptr);
        f->Destroy();
        vt_test::PumpEvents(30);
    }
}

namespace {

// Takes the window's menu commands before their handlers run and records them.
class MenuRecorder : public wxEvtHandler {
public:
    MenuRecorder() { Bind(wxEVT_MENU, [this](wxCommandEvent& event) { ids.push_back(event.GetId()); }); }
    std::vector<int> ids;
};

}  // namespace

// Every menu shortcut reaches its command from every control the keyboard reaches: the
// composer, the transcript, the sidebar's search box and list, and each button on the way.
TEST_F(MainWindowTest, EveryMenuShortcutWorksWhereverTheFocusIs)
{
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return f->GetMenuBar() != nullptr; }, 3000));
    wxMenuBar* bar = f->GetMenuBar();
    wxUIActionSimulator sim;

    // The focus stops, walked with Tab from the composer.
    std::vector<wxWindow*> stops{Internals(f).inputWidgets.input};
    for (int i = 0; i < 40; ++i) {
        wxWindow* before = wxWindow::FindFocus();
        sim.Char(WXK_TAB);
        vt_test::PumpUntil([before] { return wxWindow::FindFocus() != before; }, 1000);
        wxWindow* now = wxWindow::FindFocus();
        if (!now || now == Internals(f).inputWidgets.input)
            break;
        stops.push_back(now);
    }
    if (std::find(stops.begin(), stops.end(), Internals(f).transcriptCtrl) == stops.end())
        stops.push_back(Internals(f).transcriptCtrl);
    ASSERT_GE(stops.size(), 5u);

    const struct {
        int key;
        int modifiers;
        const char* item;  // the menu item's label up to its tab
    } shortcuts[] = {
        {'N', wxMOD_CONTROL, "New Chat"},
        {'N', wxMOD_CONTROL | wxMOD_SHIFT, "New Window"},
        {'O', wxMOD_CONTROL, "Open Conversation\xE2\x80\xA6"},
        {'S', wxMOD_CONTROL, "Save Conversation"},
        {'W', wxMOD_CONTROL, "Close Window"},
        {',', wxMOD_CONTROL, "Settings\xE2\x80\xA6"},
        {'Q', wxMOD_CONTROL, "Quit"},
        {WXK_F9, wxMOD_NONE, "Show or Hide Sidebar"},
        {WXK_F1, wxMOD_NONE, "Vantorell Help"},
    };
    MenuRecorder recorder;
    f->PushEventHandler(&recorder);
    std::vector<std::string> dead;
    for (wxWindow* stop : stops) {
        const std::string where = wxString(stop->GetClassInfo()->GetClassName()).utf8_string() + " '" +
                                  stop->GetName().utf8_string() + "'";
        for (const auto& shortcut : shortcuts) {
            int expected = wxNOT_FOUND;
            for (size_t m = 0; expected == wxNOT_FOUND && m < bar->GetMenuCount(); ++m)
                expected = bar->FindMenuItem(bar->GetMenuLabelText(m), wxString::FromUTF8(shortcut.item));
            ASSERT_NE(expected, wxNOT_FOUND) << shortcut.item;
            stop->SetFocus();
            vt_test::PumpUntil([stop] { return wxWindow::FindFocus() == stop; }, 1000);
            recorder.ids.clear();
            sim.Char(shortcut.key, shortcut.modifiers);
            if (!vt_test::PumpUntil([&] { return !recorder.ids.empty(); }, 1500) || recorder.ids[0] != expected)
                dead.push_back(std::string(shortcut.item) + " from " + where);
        }
    }
    f->PopEventHandler();
    EXPECT_EQ(dead, std::vector<std::string>{});
}
