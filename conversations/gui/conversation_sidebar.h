// The window's list of saved conversations beside the transcript: "+ New Chat" and "+ New
// Window", a live search box, the chats grouped by project and date, and the archive bar, with a
// resize grip at the right edge. The list is one drawn window over the GUI-free list model of
// conversations/sidebar_list.h: only the headers and rows in view are painted, so thousands of
// chats cost no toolkit widgets. Split over conversation_sidebar.cpp (frame, keys, search,
// archive bar) and conversation_sidebar_list.cpp (the drawn list, mouse, selection, dragging).
#pragma once

#include <wx/colour.h>
#include <wx/font.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/gui/bound_handlers.h"
#include "app/base/themes.h"
#include "conversations/sidebar_list.h"
#include "conversations/sidebar_scan.h"

class wxButton;
class wxKeyEvent;
class wxMouseEvent;
class wxPanel;
class wxPoint;
class wxStaticText;
class wxTextCtrl;
class wxWindow;
class SidebarListWindow;
class VtScrollRail;
class wxBoxSizer;

// The sidebar's monospaced face at a nominal size (the point size is a third larger).
wxFont SidebarMonoFont(int nominal, wxFontWeight weight);

class ConversationSidebar {
public:
    struct Callbacks {
        std::function<void(const std::string&)> open_chat;
        std::function<void()> new_chat;
        std::function<void()> new_window;
        std::function<void(const std::vector<std::string>&)> delete_chats;
        std::function<bool()> is_busy;
        std::function<void(int)> width_changed;
        std::function<void(const std::vector<std::string>&)> collapsed_groups_changed;
        std::function<void(const std::string&)> rename_chat;
        // The chat menu over `anchor`: at `at` (its client coordinates) when asked from the
        // keyboard, at the pointer when `at` is wxDefaultPosition.
        std::function<void(const std::vector<std::string>&, wxWindow* anchor, const wxPoint& at)> chat_context_menu;
        std::function<void(const std::string&, wxWindow*)> project_header_menu;
        std::function<void(const std::vector<std::string>&, const std::string&)> chats_dropped_on_project;
    };

    ConversationSidebar(wxWindow* parent, const ThemeData& theme, Callbacks callbacks,
                        std::vector<std::string> collapsedProjectIds);
    ~ConversationSidebar();
    ConversationSidebar(const ConversationSidebar&) = delete;
    ConversationSidebar& operator=(const ConversationSidebar&) = delete;

    wxPanel* GetPanel() const { return panel_; }
    // The width the user gave the sidebar.
    int GetWidth() const { return preferredWidth_; }
    // The width clamped to 300..600.
    void SetWidth(int width);
    // Gives way to the rest of the window: at most `room` wide (never under 220), back to the
    // user's width when there is room again.
    void FitInto(int room);
    int ShownWidth() const;
    void Toggle();
    bool IsVisible() const;
    // Brings the list up to date with the conversations folder and marks `currentPath` as the
    // open chat: only the files the folder's watch named since the last refresh are read, and
    // only their rows move unless more changed (then every chat is listed and grouped again).
    void Refresh(const std::string& currentPath);
    void ApplyTheme(const ThemeData& theme);
    // Drops the cached listing values of these files (they changed in place).
    void InvalidateMetadata(const std::vector<std::string>& paths);

    // Selection, as the chat menu and the operations use it.
    bool AreAllPinned(const std::vector<std::string>& paths) const;
    bool IsArchiveMode() const { return list_.ArchiveMode(); }
    void SetArchiveMode(bool archive);
    void ClearSelection();

    const Callbacks& GetCallbacks() const { return callbacks_; }
    const std::string& MarkedPath() const { return list_.CurrentPath(); }
    int RefreshCount() const { return refreshCount_; }

    // For tests and the window's own wiring.
    const sidebar_list::SidebarList& List() const { return list_; }
    SidebarListWindow* ListWindow() const { return listWindow_; }
    // The clipping host of the list and the themed rail beside it.
    wxWindow* ListHost() const { return listHost_; }
    VtScrollRail* Rail() const { return rail_; }
    wxTextCtrl* SearchBox() const { return searchBox_; }
    wxWindow* ArchiveBar() const { return archiveBar_; }
    wxStaticText* ArchiveLeftLabel() const { return archiveLeft_; }
    wxStaticText* ArchiveRightLabel() const { return archiveRight_; }
    wxWindow* Grip() const { return grip_; }
    // The time the buckets and relative times are measured against (tests pin it).
    std::function<int64_t()> clock;

private:
    void ApplyWidth();
    int preferredWidth_ = 300;
    int room_ = 1 << 20;
    friend class SidebarListWindow;

    void BuildGrip();
    void BuildSearchBox();
    void BuildList();
    void BuildArchiveBar();
    void OnCharHook(wxKeyEvent& event);
    void OnSearchKey(wxKeyEvent& event);
    void ShowSearchHint();
    void HideSearchHint();
    // The hint that fits the search box whole: a shorter wording in a narrow sidebar.
    wxString SearchHintText() const;
    void ClearSearch();
    void FocusSearchBox();
    void FilterRows();
    void UpdateArchiveBar();
    // The count on the right gives way, its words first, before the bar's name would be
    // overlapped: the longest of its forms that fits beside the name.
    void FitArchiveCount();
    void ApplyArchiveBarLook(bool hovered);
    void RelayoutList(bool keepScroll);
    // Selection changes coming from the list or the keys.
    void SelectVisiblePath(const std::string& path, bool open);
    void NavigateVisibleRows(int step, bool open);
    void OpenLater(const std::string& path);
    void ToggleGroup(const std::string& groupKey);
    // The chat menu of `path` (of the selection when it is one of them); from the keyboard it
    // opens under the row of `path`, else at the pointer.
    void ShowChatMenu(const std::string& path, bool fromKeyboard = false);
    void RenameSelectedChat();
    void DropChatsOnGroup(const std::vector<std::string>& paths, const std::string& groupKey);

    wxPanel* panel_ = nullptr;
    wxPanel* content_ = nullptr;
    wxPanel* grip_ = nullptr;
    wxButton* newChatButton_ = nullptr;
    wxButton* newWindowButton_ = nullptr;
    wxTextCtrl* searchBox_ = nullptr;
    SidebarListWindow* listWindow_ = nullptr;
    wxPanel* listHost_ = nullptr;
    VtScrollRail* rail_ = nullptr;
    wxBoxSizer* listRow_ = nullptr;
    wxWindow* archiveBar_ = nullptr;
    wxPanel* archiveAccent_ = nullptr;
    wxStaticText* archiveLeft_ = nullptr;
    wxStaticText* archiveRight_ = nullptr;
    bool searchHintShown_ = false;
    bool gripDragging_ = false;
    int gripStartX_ = 0;
    int gripStartWidth_ = 0;

    ThemeData theme_;
    Callbacks callbacks_;
    sidebar_scan::ConversationScanner scanner_;
    sidebar_list::SidebarList list_;
    int refreshCount_ = 0;
    // The sidebar's windows belong to its parent and may outlive it; declared last, so unbound first.
    VtBoundHandlers bound_;
};
