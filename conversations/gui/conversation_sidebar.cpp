// The conversation sidebar's frame: its widgets, the grip, the keys of the whole panel, the
// search box and the archive bar.
#include "conversations/gui/conversation_sidebar.h"

#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "app/base/gui/accessible_name.h"
#include "app/base/gui/no_focus_panel.h"
#include "app/base/gui/os_services.h"
#include "conversation/chat_history.h"
#include "conversations/gui/sidebar_list_window.h"
#include "conversations/sidebar_keys.h"
#include "ui/transcript/gui/scroll_rail.h"

namespace sk = sidebar_keys;

namespace {

// These bounds apply to the width the user chooses, by SetWidth or by dragging the grip; the width
// shown can fall below them, because ApplyWidth also heeds the room left by the window.
constexpr int kMinWidth = 300;
constexpr int kMaxWidth = 600;
// How narrow the sidebar gets when the window is too narrow for it and the composer.
constexpr int kNarrowestWidth = 220;
// The search box's own padding round its text, on each side.
constexpr int kSearchPadding = 10;

}  // namespace

// The size is four thirds of the nominal one, rounded to the nearest whole number in integer
// arithmetic: 11 gives 45 / 3 = 15, 10 gives 41 / 3 = 13 and 8 gives 33 / 3 = 11. The teletype
// family stands in where the named face is not installed.
wxFont SidebarMonoFont(int nominal, wxFontWeight weight)
{
    return wxFont(wxFontInfo((4 * nominal + 1) / 3)
                      .Family(wxFONTFAMILY_TELETYPE)
                      .FaceName("DejaVu Sans Mono")
                      .Weight(weight));
}

// The widgets are all created before anything is coloured or filled, since ApplyTheme,
// UpdateArchiveBar and Refresh use the grip, the list, the rail and the bar without testing for
// null. The callbacks are optional, so each one is tested before it is called.
ConversationSidebar::ConversationSidebar(wxWindow* parent, const ThemeData& theme, Callbacks callbacks,
                                         std::vector<std::string> collapsedProjectIds)
    : theme_(theme), callbacks_(std::move(callbacks)), list_(std::move(collapsedProjectIds))
{
    panel_ = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(360, -1), wxBORDER_NONE | wxTAB_TRAVERSAL);
    // The minimum size is what the parent's sizer honours and what ShownWidth reads back, so it
    // carries the sidebar's real width from here on.
    panel_->SetMinSize(wxSize(360, -1));
    auto* outer = new wxBoxSizer(wxHORIZONTAL);
    content_ = new wxPanel(panel_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    auto* column = new wxBoxSizer(wxVERTICAL);

    newChatButton_ = new wxButton(content_, wxID_ANY, "+ New Chat", wxDefaultPosition, wxSize(-1, 42), wxBORDER_NONE);
    newChatButton_->SetFont(SidebarMonoFont(11, wxFONTWEIGHT_MEDIUM));
    column->Add(newChatButton_, 0, wxEXPAND | wxALL, 8);
    newWindowButton_ =
        new wxButton(content_, wxID_ANY, "+ New Window", wxDefaultPosition, wxSize(-1, 34), wxBORDER_NONE);
    newWindowButton_->SetFont(SidebarMonoFont(10, wxFONTWEIGHT_NORMAL));
    column->Add(newWindowButton_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    // The three builders for the search box, the list and the archive bar only create their
    // widgets; adding them to the column stays here. Tab follows the order of creation, so moving
    // these calls changes the keyboard order as well.
    BuildSearchBox();
    column->Add(searchBox_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    BuildList();
    column->Add(listRow_, 1, wxEXPAND);
    BuildArchiveBar();
    column->Add(archiveBar_, 0, wxEXPAND | wxALL, 8);
    content_->SetSizer(column);
    outer->Add(content_, 1, wxEXPAND);
    BuildGrip();
    outer->Add(grip_, 0, wxEXPAND);
    panel_->SetSizer(outer);

    bound_.Bind(newChatButton_, wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (callbacks_.new_chat)
            callbacks_.new_chat();
    });
    // The flat button shows the pointer over it as the other rows of the sidebar do.
    bound_.Bind(newWindowButton_, wxEVT_ENTER_WINDOW, [this](wxMouseEvent& event) {
        newWindowButton_->SetBackgroundColour(theme_.hoverBackground);
        newWindowButton_->Refresh();
        event.Skip();
    });
    bound_.Bind(newWindowButton_, wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& event) {
        newWindowButton_->SetBackgroundColour(theme_.surfaceBackground);
        newWindowButton_->Refresh();
        event.Skip();
    });
    bound_.Bind(newWindowButton_, wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (callbacks_.new_window)
            callbacks_.new_window();
    });
    // The hook sees a key before the focused child handles it. A key that OnCharHook does not Skip
    // goes no further, so every key it leaves alone must be skipped.
    bound_.Bind(panel_, wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) { OnCharHook(event); });
    ApplyTheme(theme);
    ShowSearchHint();
    UpdateArchiveBar();
    // A window opens with its list already filled: nothing else asks before the first change.
    Refresh(std::string());
}

ConversationSidebar::~ConversationSidebar() = default;

// A drag runs from button down, through motion, to button up or a lost capture. gripDragging_
// marks it, and the width follows from the start position and start width rather than from the
// previous motion, so rounding or clamping cannot add up.
void ConversationSidebar::BuildGrip()
{
    grip_ = new VtNoFocusPanel(panel_, wxSize(5, -1));
    grip_->SetCursor(wxCursor(wxCURSOR_SIZEWE));
    bound_.Bind(grip_, wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        gripDragging_ = true;
        // Screen coordinates are needed because the grip itself moves as the panel grows; a
        // position relative to the grip would shift under the pointer.
        gripStartX_ = grip_->ClientToScreen(event.GetPosition()).x;
        // The drag starts from the width on screen, not the preferred one. With 500 preferred but
        // 400 shown, pulling 10 px gives 410 instead of a jump to 510.
        gripStartWidth_ = ShownWidth();
        if (!grip_->HasCapture())
            grip_->CaptureMouse();
    });
    bound_.Bind(grip_, wxEVT_MOTION, [this](wxMouseEvent& event) {
        if (!gripDragging_)
            return;
        const int x = grip_->ClientToScreen(event.GetPosition()).x;
        // From a width of 360 grabbed at x 800, the pointer at 900 gives 460, while 1200 would
        // give 760 and is held at 600.
        const int width = std::clamp(gripStartWidth_ + x - gripStartX_, kMinWidth, kMaxWidth);
        if (width == GetWidth())
            return;
        // A drag is the user's width, also past the room the window had left it.
        preferredWidth_ = width;
        // A room far above kMaxWidth takes the window's limit out of ApplyWidth until the next
        // FitInto sets a real one.
        room_ = 1 << 20;
        ApplyWidth();
        // A new minimum size moves nothing by itself; the sizer that holds the panel has to lay
        // out again, or the parent when there is no such sizer.
        if (panel_->GetContainingSizer())
            panel_->GetContainingSizer()->Layout();
        else if (panel_->GetParent())
            panel_->GetParent()->Layout();
    });
    bound_.Bind(grip_, wxEVT_LEFT_UP, [this](wxMouseEvent&) {
        if (!gripDragging_)
            return;
        // The flag is cleared before the capture is released, so whatever the release sets off no
        // longer counts as dragging. The new width is reported once here and not on each motion.
        gripDragging_ = false;
        if (grip_->HasCapture())
            grip_->ReleaseMouse();
        if (callbacks_.width_changed)
            callbacks_.width_changed(GetWidth());
    });
    // The toolkit requires a window that captures the mouse to handle losing it. The capture is
    // already gone at this point, so only the flag is reset and ReleaseMouse must not be called.
    bound_.Bind(grip_, wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { gripDragging_ = false; });
}

// The list sits in a host that clips its native scrollbar away; the themed rail beside it shows
// and moves the scroll position (wheel turns over the rail scroll the list as over the list).
void ConversationSidebar::BuildList()
{
    listHost_ = new wxPanel(content_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    listWindow_ = new SidebarListWindow(listHost_, *this);
    VtSetAccessibleName(listWindow_, "Chats", VtAccessibleRole::kList);
    // The rail gets the theme through a function, so each call returns the current theme_ and not
    // a copy from the time of building.
    rail_ = new VtScrollRail(content_, listHost_, listWindow_, listWindow_, [this] { return theme_; });
    rail_->wheelTarget = listWindow_;
    listRow_ = new wxBoxSizer(wxHORIZONTAL);
    listRow_->Add(listHost_, 1, wxEXPAND);
    listRow_->Add(rail_, 0, wxEXPAND);
}

void ConversationSidebar::BuildSearchBox()
{
    searchBox_ = new wxTextCtrl(content_, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, 32),
                                wxBORDER_SIMPLE | wxTE_PROCESS_ENTER);
    searchBox_->SetFont(SidebarMonoFont(10, wxFONTWEIGHT_NORMAL));
    searchBox_->SetToolTip("Search conversations. Use Up/Down to choose a result and Enter to open.");
    VtSetAccessibleName(searchBox_, "Search chats", VtAccessibleRole::kText);
    // The hint is real text in the control, and searchHintShown_ is what tells it from a query.
    // The code writes with ChangeValue, which sends no text event, so this handler runs for the
    // user's edits.
    bound_.Bind(searchBox_, wxEVT_TEXT, [this](wxCommandEvent&) {
        if (!searchHintShown_)
            FilterRows();
    });
    // The native control needs its focus events too, hence the Skip here and in the handler for
    // losing focus.
    bound_.Bind(searchBox_, wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        HideSearchHint();
        event.Skip();
    });
    bound_.Bind(searchBox_, wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        if (searchBox_->GetValue().empty())
            ShowSearchHint();
        event.Skip();
    });
    bound_.Bind(searchBox_, wxEVT_KEY_DOWN, [this](wxKeyEvent& event) { OnSearchKey(event); });
    // A narrower sidebar takes a shorter hint, a wider one the whole again.
    bound_.Bind(searchBox_, wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        // The text is replaced only when the fitting wording differs, so a resize that keeps the
        // same wording leaves the control alone.
        if (searchHintShown_ && searchBox_->GetValue() != SearchHintText())
            searchBox_->ChangeValue(SearchHintText());
    });
}

void ConversationSidebar::BuildArchiveBar()
{
    // A plain window, not a panel: the toolkit's Tab walks into a panel and past one without a
    // control inside, while a window is one stop of its own.
    archiveBar_ = new wxWindow(content_, wxID_ANY, wxDefaultPosition, wxSize(-1, 40), wxBORDER_NONE);
    archiveBar_->SetMinSize(wxSize(-1, 40));
    // Its strip and labels take no focus; the keys the bar answers are in OnCharHook, and a ring
    // in the accent colour shows the focus, as round the list.
    archiveAccent_ = new VtNoFocusPanel(archiveBar_, wxSize(3, -1));
    archiveLeft_ = new wxStaticText(archiveBar_, wxID_ANY, "Archived chats");
    archiveLeft_->SetFont(SidebarMonoFont(10, wxFONTWEIGHT_BOLD));
    archiveRight_ = new wxStaticText(archiveBar_, wxID_ANY, wxEmptyString);
    archiveRight_->SetFont(SidebarMonoFont(8, wxFONTWEIGHT_BOLD));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(archiveAccent_, 0, wxEXPAND);
    row->Add(archiveLeft_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
    row->AddStretchSpacer(1);
    row->Add(archiveRight_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 12);
    archiveBar_->SetSizer(row);
    // Mouse events do not travel from a child to its parent, so the strip and both labels need the
    // same cursor and handlers as the bar for the whole area to act as one button.
    for (wxWindow* w : {static_cast<wxWindow*>(archiveBar_), static_cast<wxWindow*>(archiveAccent_),
                        static_cast<wxWindow*>(archiveLeft_), static_cast<wxWindow*>(archiveRight_)}) {
        w->SetCursor(wxCursor(wxCURSOR_HAND));
        bound_.Bind(w, wxEVT_LEFT_UP, [this](wxMouseEvent&) {
            // The switch waits until the click has been handled, because leaving the archive with
            // no archived chats hides the very window that is handling it.
            panel_->CallAfter([this] { SetArchiveMode(!list_.ArchiveMode()); });
        });
        bound_.Bind(w, wxEVT_ENTER_WINDOW, [this](wxMouseEvent& event) {
            ApplyArchiveBarLook(true);
            event.Skip();
        });
        bound_.Bind(w, wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& event) {
            // Moving from the bar onto one of its labels also counts as leaving the bar. The look
            // goes back to resting only when the pointer is outside the bar's whole rectangle.
            const wxPoint pointer = wxGetMousePosition();
            if (!archiveBar_->GetScreenRect().Contains(pointer))
                ApplyArchiveBarLook(false);
            event.Skip();
        });
    }
    bound_.Bind(archiveBar_, wxEVT_SIZE, [this](wxSizeEvent& event) {
        FitArchiveCount();
        event.Skip();
    });
    bound_.Bind(archiveBar_, wxEVT_PAINT, [this](wxPaintEvent&) {
        // A paint handler has to create its wxPaintDC even when it draws nothing, so this stands
        // before the early return.
        wxPaintDC dc(archiveBar_);
        if (!archiveBar_->HasFocus())
            return;
        dc.SetPen(wxPen(wxColour(theme_.accent), 2));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        // The pen is 2 px wide and centred on the outline; pulling the rectangle in by 1 px keeps
        // the stroke inside the window.
        dc.DrawRectangle(wxRect(archiveBar_->GetClientSize()).Deflate(1));
    });
    // Gaining or losing the focus recolours the bar and repaints its ring. The pointer is looked
    // up again so that a bar losing the focus under the pointer stays highlighted.
    const auto focusChanged = [this](wxFocusEvent& event) {
        event.Skip();
        ApplyArchiveBarLook(archiveBar_->GetScreenRect().Contains(wxGetMousePosition()));
    };
    bound_.Bind(archiveBar_, wxEVT_SET_FOCUS, focusChanged);
    bound_.Bind(archiveBar_, wxEVT_KILL_FOCUS, focusChanged);
    // The bar starts hidden, and UpdateArchiveBar shows it once there is something to browse or
    // return from.
    archiveBar_->Hide();
}

int ConversationSidebar::ShownWidth() const
{
    return panel_->GetMinSize().GetWidth();
}

// Only the preference and the panel's minimum size change here and in FitInto; laying out the
// parent is left to the caller.
void ConversationSidebar::SetWidth(int width)
{
    preferredWidth_ = std::clamp(width, kMinWidth, kMaxWidth);
    ApplyWidth();
}

// The room limits what is shown without touching preferredWidth_, so the user's width comes back
// when the window grows again.
void ConversationSidebar::FitInto(int room)
{
    room_ = room;
    ApplyWidth();
}

void ConversationSidebar::ApplyWidth()
{
    // With 500 preferred, a room of 400 shows 400, a room of 150 shows kNarrowestWidth, 220, and a
    // room of 900 shows 500. The lower limit wins over the room.
    panel_->SetMinSize(wxSize(std::max(kNarrowestWidth, std::min(preferredWidth_, room_)), -1));
}

void ConversationSidebar::Toggle()
{
    panel_->Show(!panel_->IsShown());
}

bool ConversationSidebar::IsVisible() const
{
    return panel_->IsShown();
}

void ConversationSidebar::Refresh(const std::string& currentPath)
{
    ++refreshCount_;
    // This comparison has to come before the list is given the new path below.
    const bool pathChanged = currentPath != list_.CurrentPath();
    const std::string folder = ChatHistory::GetConversationsDir();
    // A clock that has been set replaces the system time, which makes the time passed to the list
    // controllable.
    const int64_t now = clock ? clock() : sk::NowMs();
    // After a save usually only the saved chat changed: the folder's watch names it, and only
    // its row moves. Anything more, or a watch that lost track, lists and groups every chat.
    std::vector<sidebar_scan::ScanChange> changes;
    const size_t archived = list_.ArchivedCount();
    // ApplyChanges runs only when the scan could name its changes. If either call returns false,
    // the changes are dropped and the list is rebuilt from a full scan.
    if (scanner_.ScanChanges(folder, changes) && list_.ApplyChanges(changes, currentPath, now)) {
        // The bar tells the view and the archived count, which rarely change with a save.
        if (list_.ArchivedCount() != archived)
            UpdateArchiveBar();
    } else {
        list_.Rebuild(scanner_.Scan(folder), currentPath, now);
        UpdateArchiveBar();
    }
    for (const std::string& leftOut : scanner_.TakeLeftOut())
        Poco::Logger::get("Vantorell").warning("Left out of the conversation list, not a chat file: " + leftOut);
    // The scroll position is given up only when another chat has become current and no search is
    // active. The same path, an empty path or a search keeps it.
    listWindow_->ItemsChanged(!pathChanged || currentPath.empty() || !list_.SearchKey().empty());
    if (pathChanged && !currentPath.empty())
        listWindow_->ScrollPathIntoView(currentPath);
}

void ConversationSidebar::RelayoutList(bool keepScroll)
{
    listWindow_->ItemsChanged(keepScroll);
}

// Only the scanner is told here; the rows stay as they are until the next Refresh.
void ConversationSidebar::InvalidateMetadata(const std::vector<std::string>& paths)
{
    scanner_.Invalidate(paths);
}

bool ConversationSidebar::AreAllPinned(const std::vector<std::string>& paths) const
{
    // all_of is true for an empty range, so without this test an empty selection would count as
    // pinned.
    if (paths.empty())
        return false;
    return std::all_of(paths.begin(), paths.end(), [this](const std::string& path) {
        const sidebar_scan::ConversationEntry* entry = list_.EntryFor(path);
        // A path the list has no entry for is answered from the scanner's cache.
        return entry ? entry->pinned : scanner_.CachedPinned(path);
    });
}

void ConversationSidebar::ApplyTheme(const ThemeData& theme)
{
    // theme_ is set first because the rail and ApplyArchiveBarLook read it and not the parameter.
    theme_ = theme;
    panel_->SetBackgroundColour(theme.sidebarBackground);
    content_->SetBackgroundColour(theme.sidebarBackground);
    newChatButton_->SetBackgroundColour(sk::PrimaryButtonBackground(theme));
    newChatButton_->SetForegroundColour(*wxWHITE);
    newWindowButton_->SetBackgroundColour(theme.surfaceBackground);
    newWindowButton_->SetForegroundColour(theme.text);
    searchBox_->SetBackgroundColour(sk::Mix(theme.inputBackground, theme.surfaceBackground, 24));
    searchBox_->SetForegroundColour(searchHintShown_ ? theme.textSecondary : theme.text);
    grip_->SetBackgroundColour(theme.border);
    listWindow_->SetBackgroundColour(theme.sidebarBackground);
    rail_->ApplyTheme();
    ApplyArchiveBarLook(false);
    panel_->Refresh();
}

// ---- keys ----

void ConversationSidebar::OnCharHook(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    const bool ctrl = event.ControlDown();
    // The search shortcuts come before the test for text boxes and buttons, so they work wherever
    // the focus is within the sidebar.
    if (ctrl && (key == 'F' || key == 'K' || key == 'f' || key == 'k')) {
        FocusSearchBox();
        return;
    }
    wxWindow* focus = wxWindow::FindFocus();
    // A text box or button keeps its own keys, such as arrows and Enter; those of the search box
    // go on to OnSearchKey.
    if (dynamic_cast<wxTextCtrl*>(focus) || dynamic_cast<wxButton*>(focus)) {
        event.Skip();
        return;
    }
    if (focus == archiveBar_) {
        // Space or Enter on the bar switches the view as a click does; the list's keys are not its.
        const bool plain = !ctrl && !event.AltDown() && !event.ShiftDown();
        if (plain && (key == WXK_SPACE || key == WXK_NUMPAD_SPACE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER))
            SetArchiveMode(!list_.ArchiveMode());
        else if (plain && key == WXK_ESCAPE && list_.ArchiveMode())
            SetArchiveMode(false);
        else
            event.Skip();
        return;
    }
    // The chat menu from the keyboard (the Menu key, Shift+F10) and Rename (F2), on the selection.
    const bool menuKey = ((key == WXK_MENU || key == WXK_WINDOWS_MENU) && !event.HasAnyModifiers()) ||
                         (key == WXK_F10 && event.GetModifiers() == wxMOD_SHIFT);
    if (menuKey || (key == WXK_F2 && !event.HasAnyModifiers())) {
        const std::string& anchor = list_.Anchor();
        // The last anchor counts only while it is still selected. Otherwise the first selected
        // path is taken, and with nothing selected the path is empty, which ends in the bell
        // below.
        const std::string path = list_.IsSelected(anchor) ? anchor
                                 : list_.Selected().empty() ? std::string()
                                                            : *list_.Selected().begin();
        if (path.empty() || list_.RowIndexOf(path) < 0)
            VtBell();
        else if (menuKey)
            panel_->CallAfter([this, path] { ShowChatMenu(path, true); });
        else
            RenameSelectedChat();
        return;
    }
    const bool isDelete = key == WXK_DELETE || key == WXK_NUMPAD_DELETE;
    // A modified key is passed on, so Ctrl+Home or Shift+Down does nothing here. Delete is the
    // exception and acts with or without modifiers.
    if ((event.ShiftDown() || event.AltDown() || ctrl) && !isDelete) {
        event.Skip();
        return;
    }
    if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
        NavigateVisibleRows(0, true);
    } else if (key == WXK_ESCAPE) {
        // Escape undoes one level at a time: first the archive view, then the selection. With
        // neither left, the key passes on.
        if (list_.ArchiveMode())
            SetArchiveMode(false);
        else if (!list_.Selected().empty())
            ClearSelection();
        else
            event.Skip();
    } else if (isDelete) {
        if ((callbacks_.is_busy && callbacks_.is_busy()) || list_.Selected().empty()) {
            VtBell();
            return;
        }
        // The paths are copied because the deferred call runs later, when the selection may have
        // changed.
        std::vector<std::string> paths(list_.Selected().begin(), list_.Selected().end());
        panel_->CallAfter([this, paths] {
            if (callbacks_.delete_chats)
                callbacks_.delete_chats(paths);
        });
    } else if (key == WXK_HOME || key == WXK_END) {
        if (list_.VisiblePaths().empty())
            VtBell();
        else
            SelectVisiblePath(key == WXK_HOME ? list_.VisiblePaths().front() : list_.VisiblePaths().back(), false);
    } else if (key == WXK_UP || key == WXK_DOWN) {
        NavigateVisibleRows(key == WXK_UP ? -1 : 1, false);
    } else if (key == WXK_PAGEUP || key == WXK_PAGEDOWN) {
        // A page of rows, as a native list moves: the rows that fit in the view, less one.
        const int page = std::max(1, listWindow_->GetClientSize().y / SidebarListWindow::kRowHeight - 1);
        // A view ten rows high moves by nine, so one row stays in sight as a reference; a view
        // lower than two rows still moves by one.
        NavigateVisibleRows(key == WXK_PAGEUP ? -page : page, false);
    } else {
        event.Skip();
    }
}

// Keyboard moves and opening end here. A path without a row in the current view rings the bell and
// leaves the selection as it was.
void ConversationSidebar::SelectVisiblePath(const std::string& path, bool open)
{
    if (path.empty() || list_.RowIndexOf(path) < 0) {
        VtBell();
        return;
    }
    list_.SelectOnly(path);
    listWindow_->Refresh();
    listWindow_->ScrollPathIntoView(path);
    // The focus goes to the list even when the key came from the search box, so the next arrow key
    // is handled by OnCharHook.
    listWindow_->SetFocus();
    if (open)
        OpenLater(path);
}

// A negative step goes up and a positive one down; Enter passes 0 together with open. The list
// works out the target, and an empty answer means there is nowhere to go.
void ConversationSidebar::NavigateVisibleRows(int step, bool open)
{
    const std::string target = list_.NavigateTarget(step);
    if (target.empty()) {
        VtBell();
        return;
    }
    SelectVisiblePath(target, open);
}

void ConversationSidebar::OpenLater(const std::string& path)
{
    // The path is captured by value, and the comparison with the current chat is made when the
    // call runs, so it sees a chat opened in the meantime.
    listWindow_->CallAfter([this, path] {
        // The chat already open here only gets selected: re-opening would reload and replay it.
        if (path == list_.CurrentPath())
            return;
        if (callbacks_.open_chat)
            callbacks_.open_chat(path);
    });
}

void ConversationSidebar::ClearSelection()
{
    list_.ClearSelection();
    listWindow_->Refresh();
}

void ConversationSidebar::ToggleGroup(const std::string& groupKey)
{
    const std::vector<std::string> collapsed = list_.ToggleGroup(groupKey);
    if (callbacks_.collapsed_groups_changed)
        callbacks_.collapsed_groups_changed(collapsed);
    // Passing the unchanged current path makes Refresh keep the scroll position, so folding a
    // group does not throw the view elsewhere.
    Refresh(list_.CurrentPath());
}

void ConversationSidebar::ShowChatMenu(const std::string& path, bool fromKeyboard)
{
    const std::vector<std::string> paths = list_.MenuPaths(path);
    if (paths.empty() || !callbacks_.chat_context_menu)
        return;
    const int index = fromKeyboard ? listWindow_->ItemIndexOfPath(path) : -1;
    // A mouse request, or a path without a row, gives no position. A keyboard request has no
    // useful pointer position, so it is placed at the chat's row instead.
    if (index < 0) {
        callbacks_.chat_context_menu(paths, panel_, wxDefaultPosition);
        return;
    }
    // The row is scrolled into view before its rectangle is taken, so the menu belongs to a row on
    // screen.
    listWindow_->ScrollPathIntoView(path);
    const wxRect row = listWindow_->ItemRect(static_cast<size_t>(index));
    callbacks_.chat_context_menu(paths, listWindow_, wxPoint(row.x + 24, row.GetBottom()));
}

void ConversationSidebar::RenameSelectedChat()
{
    // One chat at a time, as the menu offers it, and not while a reply is written.
    if (list_.Selected().size() != 1 || (callbacks_.is_busy && callbacks_.is_busy()) || !callbacks_.rename_chat) {
        VtBell();
        return;
    }
    const std::string path = *list_.Selected().begin();
    panel_->CallAfter([this, path] { callbacks_.rename_chat(path); });
}

void ConversationSidebar::DropChatsOnGroup(const std::vector<std::string>& paths, const std::string& groupKey)
{
    if (paths.empty() || !callbacks_.chats_dropped_on_project)
        return;
    // The list's key for unassigned chats is internal to it; the callback gets an empty string for
    // that group instead.
    callbacks_.chats_dropped_on_project(paths, groupKey == sidebar_list::kUnassignedKey ? std::string() : groupKey);
}

// ---- search ----

void ConversationSidebar::ShowSearchHint()
{
    // The hint must never replace a query or appear in a box the user is typing in.
    if (!searchBox_ || wxWindow::FindFocus() == searchBox_ || !searchBox_->GetValue().empty())
        return;
    searchHintShown_ = true;
    searchBox_->ChangeValue(SearchHintText());
    searchBox_->SetForegroundColour(theme_.textSecondary);
}

wxString ConversationSidebar::SearchHintText() const
{
    const std::vector<const char*> wordings =
        list_.ArchiveMode() ? std::vector<const char*>{"Search archived...", "Search..."}
                            : std::vector<const char*>{"Search conversations...", "Search chats...", "Search..."};
    // The box's text area: its client width less the entry's own padding on both sides.
    const int room = searchBox_->GetClientSize().x - 2 * kSearchPadding;
    // The wordings run from longest to shortest and the first that fits is taken. A client width
    // of 200 leaves 180 for text, so a wording 190 wide is passed over. If none fits, the shortest
    // is used anyway.
    for (const char* wording : wordings)
        if (searchBox_->GetTextExtent(wording).x <= room)
            return wording;
    return wordings.back();
}

void ConversationSidebar::HideSearchHint()
{
    // Without a hint the text is the user's query, so returning here keeps it from being erased.
    if (!searchBox_ || !searchHintShown_)
        return;
    searchHintShown_ = false;
    searchBox_->ChangeValue(wxEmptyString);
    searchBox_->SetForegroundColour(theme_.text);
}

void ConversationSidebar::ClearSearch()
{
    // ChangeValue sends no text event, so FilterRows does not run and the list's key has to be
    // cleared by hand. The folder is scanned again only if a search was active.
    const bool hadKey = !list_.SearchKey().empty();
    searchHintShown_ = false;
    searchBox_->ChangeValue(wxEmptyString);
    searchBox_->SetForegroundColour(theme_.text);
    if (hadKey) {
        list_.SetSearch(std::string());
        Refresh(list_.CurrentPath());
    }
    if (wxWindow::FindFocus() != searchBox_)
        ShowSearchHint();
}

void ConversationSidebar::FocusSearchBox()
{
    // The hint goes first, so that SelectAll marks an earlier query for overtyping and never the
    // hint.
    HideSearchHint();
    searchBox_->SetFocus();
    searchBox_->SelectAll();
}

void ConversationSidebar::FilterRows()
{
    const wxString query = searchHintShown_ ? wxString() : searchBox_->GetValue();
    const bool wasEmpty = list_.SearchKey().empty();
    list_.SetSearch(query.utf8_string());
    // Going from nothing to "a" refreshes, "a" to "ab" only filters, and "ab" back to nothing
    // refreshes again.
    if (wasEmpty != list_.SearchKey().empty()) {
        // Entering or leaving a search rescans the folder; keys in between filter what is listed.
        Refresh(list_.CurrentPath());
        if (!list_.SearchKey().empty())
            listWindow_->Scroll(0, 0);
        return;
    }
    listWindow_->ItemsChanged(list_.SearchKey().empty());
    if (!list_.SearchKey().empty())
        listWindow_->Scroll(0, 0);
}

void ConversationSidebar::OnSearchKey(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        NavigateVisibleRows(0, true);
        break;
    case WXK_ESCAPE:
        // The box still has the focus while it is cleared, so ClearSearch shows no hint; it
        // appears when the focus moves to the list and the box is found empty.
        ClearSearch();
        listWindow_->SetFocus();
        break;
    case WXK_UP:
    case WXK_DOWN:
        NavigateVisibleRows(event.GetKeyCode() == WXK_UP ? -1 : 1, false);
        break;
    default:
        event.Skip();
    }
}

// ---- archive ----

void ConversationSidebar::ApplyArchiveBarLook(bool hovered)
{
    hovered = hovered || archiveBar_->HasFocus();  // the focused bar looks as under the pointer
    const vt::Rgb resting =
        sk::Mix(sk::Mix(theme_.sidebarBackground, theme_.surfaceBackground, 72), theme_.accent, 14);
    const vt::Rgb colour = hovered ? sk::Mix(resting, theme_.text, 9) : resting;
    archiveBar_->SetBackgroundColour(colour);
    archiveAccent_->SetBackgroundColour(theme_.accent);
    archiveLeft_->SetBackgroundColour(colour);
    archiveLeft_->SetForegroundColour(hovered ? (theme_.id == "dark" ? theme_.assistantAccent : theme_.accent)
                                              : theme_.text);
    archiveRight_->SetBackgroundColour(colour);
    archiveRight_->SetForegroundColour(theme_.textSecondary);
    archiveBar_->Refresh();
}

void ConversationSidebar::UpdateArchiveBar()
{
    const bool archive = list_.ArchiveMode();
    const size_t count = list_.ArchivedCount();
    archiveLeft_->SetLabel(archive ? wxString::FromUTF8("\xE2\x86\x90  Back to chats") : wxString("Archived chats"));
    const wxString tip = archive ? "Return to your conversations (Esc)" : "Browse archived conversations";
    for (wxWindow* w : {static_cast<wxWindow*>(archiveBar_), static_cast<wxWindow*>(archiveLeft_),
                        static_cast<wxWindow*>(archiveRight_)})
        w->SetToolTip(tip);
    // The archive view keeps the bar even with a count of 0, because the bar is also the way back.
    const bool show = archive || count > 0;
    if (!show && archiveBar_->HasFocus())
        listWindow_->SetFocus();  // the keyboard stays in the sidebar when the bar goes
    if (show != archiveBar_->IsShown()) {
        archiveBar_->Show(show);
        ApplyArchiveBarLook(false);
    }
    // The count is fitted after the left label has changed, since the room left for it depends on
    // that label's width.
    FitArchiveCount();
    // The hint's wording depends on the view, so a hint on display is chosen again.
    if (searchHintShown_)
        searchBox_->ChangeValue(SearchHintText());
    content_->Layout();
}

void ConversationSidebar::FitArchiveCount()
{
    const size_t count = list_.ArchivedCount();
    const wxString number = wxString::Format("%zu", count);
    const wxString whole = list_.ArchiveMode() ? wxString::FromUTF8("ARCHIVED \xC2\xB7 ") + number
                                               : number + wxString::FromUTF8("  \xE2\x86\x92");
    const wxString forms[] = {whole, number};
    // The bar: its accent strip, the name 12 px in, then the count with 12 px on either side.
    const int room = archiveBar_->GetClientSize().x - archiveAccent_->GetSize().x - 36 -
                     archiveLeft_->GetTextExtent(archiveLeft_->GetLabel()).x;
    // A hidden bar keeps the whole form; its size comes with its showing, and the fit with it.
    wxString shown;
    // The whole form is tried before the bare number. If neither fits a visible bar, shown stays
    // empty and the count disappears rather than being cut.
    for (const wxString& form : forms) {
        if (!archiveBar_->IsShown() || archiveRight_->GetTextExtent(form).x <= room) {
            shown = form;
            break;
        }
    }
    if (shown != archiveRight_->GetLabel()) {
        archiveRight_->SetLabel(shown);
        // The label's cached best size belongs to the old text; dropping it lets the layout below
        // measure the new one.
        archiveRight_->InvalidateBestSize();
    }
    archiveBar_->Layout();
}

void ConversationSidebar::SetArchiveMode(bool archive)
{
    // The list reports whether the view really changed, so asking for the current view keeps the
    // search and skips the rescan.
    if (!list_.SetArchiveMode(archive))
        return;
    listWindow_->Refresh();
    ClearSearch();
    ShowSearchHint();
    // ClearSearch refreshes only when a search was active, so the rows of the new view need this
    // call in any case.
    Refresh(list_.CurrentPath());
}
