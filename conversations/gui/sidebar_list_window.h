// The drawn list of the conversation sidebar: project headers, date headers and chat rows of
// the sidebar's list model, painted only where they are in view. It turns the mouse into
// clicks, menus, header toggles and chat drags, and takes chats dropped on project headers.
#pragma once

#include <wx/scrolwin.h>

class wxDC;

#include <functional>
#include <string>
#include <utility>
#include <vector>

class ConversationSidebar;

class SidebarListWindow : public wxScrolled<wxWindow> {
public:
    static constexpr int kProjectHeaderHeight = 40;
    static constexpr int kDateHeaderHeight = 30;  // 6 above, 24 of label
    static constexpr int kRowHeight = 72;         // 6 above, 66 of row
    static constexpr int kActionsWidth = 32;      // the actions glyph's box, 8 from the right edge
    static constexpr int kActionsHeight = 28;
    // Rows narrower than this draw no marker before their title.
    static constexpr int kMarkerFromWidth = 240;
    static constexpr int kTagTextWidth = 88;  // the widest text a row's project tag holds

    SidebarListWindow(wxWindow* parent, ConversationSidebar& sidebar);

    // The model's items changed: recompute positions and repaint. `keepScroll` keeps the view.
    void ItemsChanged(bool keepScroll);
    // Item index at a point in client coordinates; -1 for none.
    int HitTest(const wxPoint& client) const;
    // The rectangle of an item in client coordinates (scrolled).
    wxRect ItemRect(size_t index) const;
    // The box of a row's actions glyph "..." in client coordinates (empty for other items).
    wxRect ActionsRect(size_t index) const;
    // A chat row's title as the row draws it (shortened with "..." to its room).
    wxString ShownTitle(size_t index) const;
    int ItemIndexOfPath(const std::string& path) const;
    void ScrollPathIntoView(const std::string& path);
    // Number of items painted by the last paint (what "in view" costs).
    size_t LastPaintedItems() const { return lastPainted_; }
    const std::string& HoveredPath() const { return hoveredPath_; }
    // The row whose actions glyph is under the pointer (drawn lit); empty for none.
    const std::string& HoveredActionsPath() const { return hoveredActionsPath_; }
    // Draws the items in view onto `dc` as the window paints them.
    void Draw(wxDC& dc);
    // The group key of the project header at an item index; empty for anything else.
    std::string HeaderGroupAt(int index) const;
    // The project header a drag hovers (drawn in the hover colour); empty for none.
    void SetDropHoverGroup(const std::string& groupKey);
    const std::string& DropHoverGroup() const { return dropHoverGroup_; }
    // Replaces the system drag loop (tests): receives the dragged paths.
    std::function<void(const std::vector<std::string>&)> dragHook;

private:
    // Where a chat row's title starts and ends, in client coordinates.
    std::pair<int, int> TitleSpan(size_t index, bool glyphShown) const;
    void OnPaint(wxPaintEvent& event);
    void OnMouse(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnWheel(wxMouseEvent& event);
    void Click(int index, const wxMouseEvent& event);
    // Selects the row alone unless it is selected, then asks for the chat menu after the event.
    void AskForMenu(const std::string& path);
    void StartDrag(const std::string& path);

    ConversationSidebar& sidebar_;
    double wheelCarry_ = 0;
    std::vector<int> tops_;  // top of each item in list coordinates; one more for the end
    size_t lastPainted_ = 0;
    std::string hoveredPath_;
    std::string hoveredActionsPath_;
    bool dragPending_ = false;
    wxPoint dragStart_;
    std::string dragPath_;
    std::string dropHoverGroup_;
};
