// The menu bar, the window-wide keys, the agent-mode and sidebar toggles, focus on activation and
// the hover colours of the top bar's glyph buttons.
#include <wx/accel.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/textentry.h>
#include <wx/weakref.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "app/app_state.h"
#include "app/base/gui/icons.h"
#include "app/base/gui/native_windows.h"
#include "app/base/gui/os_services.h"
#include "app/base/window_cascade.h"
#include "conversation/chat_history.h"
#include "conversations/gui/conversation_controller.h"
#include "conversations/gui/conversation_sidebar.h"
#include "server/gui/model_switcher.h"
#include "server/model_service.h"
#include "ui/main/frame_rules.h"
#include "ui/main/gui/hover_tile.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"
#include "ui/transcript/gui/chat_display.h"

namespace {

// File › Quit: closes every main window as closing it does, and stops at one that stays open (its
// chat could not be saved), leaving the rest open too.
void CloseEveryWindow()
{
    // A copy: each close changes the toolkit's list.
    std::vector<MyFrame*> frames;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* frame = dynamic_cast<MyFrame*>(w); frame && !frame->IsClosing())
            frames.push_back(frame);
    for (MyFrame* frame : frames)
        if (!frame->CloseNow())
            return;
}

bool IsEditCommand(int id)
{
    return id == wxID_UNDO || id == wxID_REDO || id == wxID_CUT || id == wxID_COPY || id == wxID_PASTE ||
           id == wxID_SELECTALL;
}

}  // namespace

void MyFrame::BuildMacMenuBar()
{
    const int newChatId = wxWindow::NewControlId();
    const int newWindowId = wxWindow::NewControlId();
    const int sidebarId = wxWindow::NewControlId();

    auto* file = new wxMenu;
    file->Append(newChatId, "New Chat\tCtrl+N");
    file->Append(newWindowId, "New Window\tCtrl+Shift+N");
    file->AppendSeparator();
    file->Append(wxID_OPEN, wxString::FromUTF8("Open Conversation\xE2\x80\xA6\tCtrl+O"));
    file->Append(wxID_SAVE, "Save Conversation\tCtrl+S");
    file->AppendSeparator();
    file->Append(wxID_CLOSE, "Close Window\tCtrl+W");
    file->Append(wxID_ABOUT, "About Vantorell");
    file->Append(wxID_PREFERENCES, wxString::FromUTF8("Settings\xE2\x80\xA6\tCtrl+,"));
    const int providersId = wxWindow::NewControlId();
    file->Append(providersId, wxString::FromUTF8("AI Providers\xE2\x80\xA6"));
    file->AppendSeparator();
    file->Append(wxID_EXIT, "Quit\tCtrl+Q");

    auto* edit = new wxMenu;
    edit->Append(wxID_UNDO, "Undo\tCtrl+Z");
    edit->Append(wxID_REDO, "Redo\tCtrl+Shift+Z");
    edit->AppendSeparator();
    edit->Append(wxID_CUT, "Cut\tCtrl+X");
    edit->Append(wxID_COPY, "Copy\tCtrl+C");
    edit->Append(wxID_PASTE, "Paste\tCtrl+V");
    edit->Append(wxID_SELECTALL, "Select All\tCtrl+A");

    auto* view = new wxMenu;
    view->Append(sidebarId, "Show or Hide Sidebar\tF9");

    auto* help = new wxMenu;
    help->Append(wxID_HELP, "Vantorell Help\tF1");

    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(edit, "&Edit");
    bar->Append(view, "&View");
    bar->Append(help, "&Help");
    placement.pendingMenuBar = bar;
    Bind(wxEVT_SIZE, &MyFrame::AttachMenuBarWhenSized, this);

    Bind(wxEVT_MENU, &MyFrame::OnNewChat, this, newChatId);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OpenNewWindow(); }, newWindowId);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        if (!IsBusy())
            conversationController->OnLoadConversation();
    }, wxID_OPEN);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        if (!IsBusy())
            conversationController->OnSaveConversation();
    }, wxID_SAVE);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(false); }, wxID_CLOSE);
    Bind(wxEVT_MENU, [](wxCommandEvent&) { CloseEveryWindow(); }, wxID_EXIT);
    Bind(wxEVT_MENU, &MyFrame::OnAbout, this, wxID_ABOUT);
    Bind(wxEVT_MENU, &MyFrame::OnOpenSettings, this, wxID_PREFERENCES);
    Bind(wxEVT_MENU, &MyFrame::OnOpenProviders, this, providersId);
    Bind(wxEVT_MENU, &MyFrame::OnToggleSidebar, this, sidebarId);
    // The toolkit sends the Edit commands to the window, not to the control with the focus.
    Bind(wxEVT_MENU, &MyFrame::OnEditCommand, this, wxID_UNDO);
    Bind(wxEVT_MENU, &MyFrame::OnEditCommand, this, wxID_REDO);
    Bind(wxEVT_MENU, &MyFrame::OnEditCommand, this, wxID_CUT);
    Bind(wxEVT_MENU, &MyFrame::OnEditCommand, this, wxID_COPY);
    Bind(wxEVT_MENU, &MyFrame::OnEditCommand, this, wxID_PASTE);
    Bind(wxEVT_MENU, &MyFrame::OnEditCommand, this, wxID_SELECTALL);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        const std::string url = frame_rules::kDocumentationUrl;
        if (browserHook) {
            browserHook(url);
            return;
        }
        // Said at once when no opener starts, or when the opener ends without a browser taking it.
        // The address stands on a line of its own, so it is never broken and selects as one.
        const auto tell = [window = wxWeakRef<MyFrame>(this), url] {
            if (window && !window->closing)
                VtShowMessageBox(wxString::FromUTF8("No web browser could be started. Vantorell Help is at:\n" + url),
                                 "Vantorell Help", wxOK | wxICON_INFORMATION, window.get());
        };
        if (!VtOpenInBrowser(url, tell))
            tell();
    }, wxID_HELP);
}

void MyFrame::OnEditCommand(wxCommandEvent& event)
{
    wxWindow* focus = FindFocus();
    auto* entry = focus ? dynamic_cast<wxTextEntryBase*>(focus) : nullptr;
    if (!entry || wxGetTopLevelParent(focus) != this) {
        event.Skip();
        return;
    }
    switch (event.GetId()) {
    case wxID_UNDO:
        entry->Undo();
        break;
    case wxID_REDO:
        entry->Redo();
        break;
    case wxID_CUT:
        entry->Cut();
        break;
    case wxID_COPY:
        entry->Copy();
        break;
    case wxID_PASTE:
        if (focus == inputWidgets.input)
            ComposerPlainPaste();
        else
            entry->Paste();
        break;
    case wxID_SELECTALL:
        entry->SelectAll();
        break;
    }
}

void MyFrame::ComposerPlainPaste()
{
    const bool previous = inputWidgets.input->bypassPasteHooks;
    inputWidgets.input->bypassPasteHooks = true;
    inputWidgets.input->Paste();
    inputWidgets.input->bypassPasteHooks = previous;
}

bool MyFrame::Show(bool show)
{
    if (show && placement.pendingMenuBar && !IsShown()) {
        placement.askedSize = GetSize();
        // A manager that keeps the window at another size than the one asked for has the last
        // word: the window is finished at the size it has by then.
        // Its own id: bound to any id, its handler would take every other timer of the window.
        placement.sizeWait.SetOwner(this, wxWindow::NewControlId());
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { FinishPlacement(true); }, placement.sizeWait.GetId());
        placement.sizeWait.StartOnce(kSizeWaitMs);
    }
    const bool changed = wxFrame::Show(show);
    if (show)
        VtPlaceBeforeMapping(this);
    return changed;
}

// Under a window manager the toolkit shows a new window only once the manager has told the size
// of its decorations, and lays it out a few pixels wide on the way: a menu bar attached by then is
// squeezed below its items' width (a GTK critical). It joins the window once the window is shown
// at its real size.
void MyFrame::AttachMenuBarWhenSized(wxSizeEvent& event)
{
    event.Skip();
    if (!placement.pendingMenuBar || !IsShown() || event.GetSize().x < kLeastWidth / 2)
        return;
    CallAfter([this] { FinishPlacement(false); });
}

void MyFrame::FinishPlacement(bool anySize)
{
    // The manager passes a new window through other sizes before the one it asked for (a few
    // pixels wide, its least size, its size without the manager's frame): the next size event
    // tries again. The window's place, its dialogs and the start-up step wait for the real size.
    if (!placement.pendingMenuBar || closing || GetSize().x < kLeastWidth / 2)
        return;
    if (!anySize && !IsMaximized() && placement.askedSize != wxDefaultSize && GetSize() != placement.askedSize)
        return;
    placement.sizeWait.Stop();
    SetMenuBar(placement.pendingMenuBar);
    placement.pendingMenuBar = nullptr;
    if (!placement.opener.IsEmpty()) {
        CascadeFromOpener();
        placement.opener = wxRect();
    } else {
        KeepInWorkArea();
    }
    Unbind(wxEVT_SIZE, &MyFrame::AttachMenuBarWhenSized, this);
    if (placement.startupWaitsForSize) {
        placement.startupWaitsForSize = false;
        RunDeferredStartup();
    }
}

// The window's place was chosen before the window manager gave it its real size (a small screen
// makes it smaller and its decorations larger): a window that does not lie whole in the work area
// is centred in it again, its top-left corner kept on the screen.
void MyFrame::CascadeFromOpener()
{
    wxRect area = wxDisplay(this).GetClientArea();
    // On a scaled desktop the manager's frame is drawn in device pixels and rounded to scaled
    // ones: a window reaching the work area's edge could come out a pixel over it.
    if (GetContentScaleFactor() > 1.0)
        area.SetSize(area.GetSize() - wxSize(2, 2));
    const wxRect& opener = placement.opener;
    const wxSize size = GetSize();
    const vt::CascadePlace place =
        vt::CascadeFrom({opener.x, opener.y, opener.width, opener.height}, size.x, size.y,
                        {area.x, area.y, area.width, area.height}, kCascadeStep, kLeastWidth, kLeastHeight);
    SetMinSize(wxSize(place.leastWidth, place.leastHeight));
    const wxRect wanted(place.box.x, place.box.y, place.box.width, place.box.height);
    SetSize(wanted);
    // A manager still placing the window as it maps it can put it elsewhere a moment later: for
    // a short while the window goes back to its place.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSizeWaitMs);
    Bind(wxEVT_MOVE, [this, wanted, until](wxMoveEvent& event) {
        event.Skip();
        if (std::chrono::steady_clock::now() > until)
            return;
        CallAfter([this, wanted] {
            if (!closing && !IsMaximized() && VtFramePosition(this) != wanted.GetPosition())
                SetSize(wanted);
        });
    });
}

void MyFrame::KeepInWorkArea()
{
    const wxRect area = wxDisplay(this).GetClientArea();
    const wxRect rect = GetRect();
    if (area.IsEmpty() || area.Contains(rect))
        return;
    Move(area.x + std::max(0, (area.width - rect.width) / 2), area.y + std::max(0, (area.height - rect.height) / 2));
}

void MyFrame::OnCharHook(wxKeyEvent& event)
{
    // The context pop-up takes no focus: Escape reaches it through its window.
    if (event.GetKeyCode() == WXK_ESCAPE && hudState.contextHud && !event.HasAnyModifiers()) {
        CloseContextHud();
        return;
    }
    if (MoveFocusThroughChips(event))
        return;
    frame_rules::KeyPress key;
    key.keyCode = event.GetKeyCode();
    key.cmd = event.CmdDown();
    key.shift = event.ShiftDown();
    key.alt = event.AltDown();
    key.composerFocused = inputWidgets.input && FindFocus() == inputWidgets.input;
    key.composerEditable = inputWidgets.input && inputWidgets.input->IsEnabled() && inputWidgets.input->IsEditable();
    key.busy = IsBusy();
    switch (frame_rules::DecideKey(key)) {
    case frame_rules::KeyAction::PlainPaste:
        ComposerPlainPaste();
        return;
    case frame_rules::KeyAction::Swallow:
        return;
    case frame_rules::KeyAction::InsertNewline:
        inputWidgets.input->WriteText("\n");
        return;
    // Ctrl+S and Ctrl+O with other modifiers too.
    case frame_rules::KeyAction::Save:
        RunMenuShortcut('S', wxMOD_CONTROL);
        return;
    case frame_rules::KeyAction::Open:
        RunMenuShortcut('O', wxMOD_CONTROL);
        return;
    case frame_rules::KeyAction::NewChat:
        RunMenuShortcut('N', wxMOD_CONTROL);
        return;
    case frame_rules::KeyAction::NewWindow:
        RunMenuShortcut('N', wxMOD_CONTROL | wxMOD_SHIFT);
        return;
    case frame_rules::KeyAction::Pass:
        if (RunMenuShortcut(event.GetKeyCode(), event.GetModifiers() & (wxMOD_CONTROL | wxMOD_SHIFT | wxMOD_ALT)))
            return;
        break;
    }
    event.Skip();
}

bool MyFrame::RunMenuShortcut(int key, int modifiers)
{
    wxMenuBar* bar = GetMenuBar() ? GetMenuBar() : placement.pendingMenuBar;
    if (!bar)
        return false;
    for (size_t m = 0; m < bar->GetMenuCount(); ++m) {
        for (wxMenuItem* item : bar->GetMenu(m)->GetMenuItems()) {
            const int id = item->GetId();
            if (IsEditCommand(id))
                continue;  // the focused control's own keys
            const std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
            if (!accel || accel->GetKeyCode() != key ||
                (accel->GetFlags() & (wxACCEL_CTRL | wxACCEL_SHIFT | wxACCEL_ALT)) != modifiers)
                continue;
            if (!item->IsEnabled())
                return false;
            wxCommandEvent command(wxEVT_MENU, id);
            command.SetEventObject(this);
            GetEventHandler()->ProcessEvent(command);
            return true;
        }
    }
    return false;
}

void MyFrame::OnToggleAgentMode(wxCommandEvent&)
{
    if (IsBusy())
        return;
    agentMode = !agentMode;
    VtIcons::ApplyAgentToggle(agentButton, appState->GetTheme(), agentMode);
    chatDisplay->DisplaySystemMessage(agentMode
                                          ? "\xF0\x9F\xA4\x96 Agent mode ON. The model can use read/ls/open/grep/pwd/shell."
                                          : "\xF0\x9F\xA4\x96 Agent mode OFF.");
    if (agentMode) {
        promptPrewarm.Schedule("agent mode on");
    }
    StartRequestWarmup();
}

void MyFrame::OnToggleSidebar(wxCommandEvent&)
{
    sidebar->Toggle();
    if (sidebar->IsVisible())
        sidebar->Refresh(chatHistory->FilePath());
    bodySizer->Layout();
    Layout();
}

void MyFrame::OnFrameActivate(wxActivateEvent& event)
{
    // A tooltip on show when a dialog or another window takes over would stay drawn above it:
    // taking the tooltips under the pointer away hides them, and they come back with the
    // window's turn.
    if (!event.GetActive())
        HideTooltipsUnderPointer();
    else
        RestoreHiddenTooltips();
    if (event.GetActive() && !IsBusy() && inputWidgets.input)
        inputWidgets.input->SetFocus();
    event.Skip();
}

void MyFrame::HideTooltipsUnderPointer()
{
    std::vector<wxWindow*> windows;
    for (wxWindow* w = wxFindWindowAtPoint(wxGetMousePosition()); w && w != this; w = w->GetParent())
        windows.push_back(w);
    for (wxWindow* w : windows) {
        if (wxGetTopLevelParent(w) != this || !w->GetToolTip())
            continue;
        placement.hiddenTooltips.emplace_back(w, w->GetToolTipText());
        w->UnsetToolTip();
    }
}

void MyFrame::RestoreHiddenTooltips()
{
    for (const auto& [window, text] : placement.hiddenTooltips)
        if (window && !window->GetToolTip())
            window->SetToolTip(text);
    placement.hiddenTooltips.clear();
}

void MyFrame::BindIconHover(wxButton* button, vt::Rgb ThemeData::*, bool withColour)
{
    if (!withColour) {
        VtHoverTile::BindGlyph(button, nullptr);
        return;
    }
    VtHoverTile::BindGlyph(button, [this, button](bool hovered) {
        button->SetForegroundColour(hovered ? HoverColour() : appState->GetTheme().textSecondary);
    });
}
