// The sidebar's drawn list: painting of headers and rows in view, the mouse on them, chat
// drags and drops on project headers.
#include "conversations/gui/sidebar_list_window.h"

#include <wx/dcbuffer.h>
#include <wx/dnd.h>
#include <wx/settings.h>
#include <wx/tooltip.h>

#include <algorithm>

#include "app/base/gui/dialog_focus.h"
#include "app/base/wheel_travel.h"
#include "conversation/chat_history.h"
#include "conversations/gui/conversation_sidebar.h"
#include "conversations/sidebar_drag.h"
#include "conversations/sidebar_keys.h"

namespace sk = sidebar_keys;
using sidebar_list::Item;

namespace {

// Draws the chat list and turns mouse input into selection, menus, group toggles and drags. The
// rows themselves live in the sidebar's list model; this window keeps `tops_`, the running pixel
// offsets of the items, which ItemsChanged must bring in step whenever the model's items change.
// Painting, hit tests and scrolling all look positions up there, by binary search where they start
// from a pixel. Mouse events pass through HitTest to an item and then to the sidebar, often
// deferred with CallAfter because the action may rebuild the list. A drag carries chat paths as a
// payload that HeaderDropTarget filters and hands on to the group.
int HeightOf(const Item& item)
{
    switch (item.kind) {
    case Item::Kind::ProjectHeader:
        return SidebarListWindow::kProjectHeaderHeight;
    case Item::Kind::DateHeader:
        return SidebarListWindow::kDateHeaderHeight;
    case Item::Kind::Row:
        break;
    }
    return SidebarListWindow::kRowHeight;
}

// Shortens `text` with "..." until it fits `width` pixels.
wxString Ellipsize(wxDC& dc, const wxString& text, int width)
{
    // Callers pass differences such as titleEnd - textX, which can fall to zero or below in a very
    // narrow window; the result is then empty, without even the dots.
    if (width <= 0)
        return wxString();
    if (dc.GetTextExtent(text).GetWidth() <= width)
        return text;
    // The most characters that fit with the ellipsis: every character the room holds is shown.
    size_t fits = 0;
    // `fits` characters are known to fit with the dots (or it is still 0), `tooMany` are known not
    // to; the full length starts there because the text was too wide even without them. With 10
    // characters of which 6 fit, the middle goes 5 (fits), 7 (too many), 6 (fits), and the gap of
    // 1 ends the search.
    size_t tooMany = text.length();
    while (tooMany - fits > 1) {
        const size_t middle = fits + (tooMany - fits) / 2;
        if (dc.GetTextExtent(text.Left(middle) + "...").GetWidth() <= width)
            fits = middle;
        else
            tooMany = middle;
    }
    // When not even one character fits, `fits` is still 0 and the bare dots are returned; their
    // own width is not measured.
    return text.Left(fits) + "...";
}

// Accepts chats dragged from any sidebar and passes them to the project header under the drop.
class HeaderDropTarget : public wxDropTarget {
public:
    HeaderDropTarget(SidebarListWindow& list, std::function<void(const std::vector<std::string>&, const std::string&)> drop)
        : list_(list), drop_(std::move(drop))
    {
        // SetDataObject takes ownership of the object. `data_` is a second, non-owning pointer
        // that keeps the concrete type, so that OnData can read the bytes.
        auto* data = new wxCustomDataObject(wxDataFormat(sidebar_drag::kChatsFormat));
        SetDataObject(data);
        data_ = data;
    }

    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override { return OnDragOver(x, y, def); }

    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override
    {
        // The header under the pointer is looked up again on each move, so the highlight follows
        // the drag. Off a project header the group is empty and the drop is refused.
        const std::string group = HeaderAt(x, y);
        list_.SetDropHoverGroup(group);
        return group.empty() || def == wxDragNone ? wxDragNone : wxDragMove;
    }

    void OnLeave() override { list_.SetDropHoverGroup(std::string()); }

    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override
    {
        const std::string group = HeaderAt(x, y);
        list_.SetDropHoverGroup(std::string());
        // GetData() copies the dropped bytes into the object behind `data_`, so it has to succeed
        // before `data_` is read. It is not called when the drop missed a header.
        if (group.empty() || !GetData())
            return wxDragNone;
        // Built with an explicit size, because the payload is a block of bytes and need not end in
        // a zero.
        const std::string payload(static_cast<const char*>(data_->GetData()), data_->GetSize());
        // The payload comes from outside this window, so its paths are filtered against the
        // conversations folder first. If none remains, the drop is reported as refused.
        const std::vector<std::string> paths =
            sidebar_drag::AcceptedPaths(sidebar_drag::SplitPayload(payload), ChatHistory::GetConversationsDir());
        if (paths.empty())
            return wxDragNone;
        drop_(paths, group);
        return def;
    }

private:
    std::string HeaderAt(wxCoord x, wxCoord y) const;

    // The window owns its drop target, so the target does not outlive the list it refers to.
    SidebarListWindow& list_;
    std::function<void(const std::vector<std::string>&, const std::string&)> drop_;
    wxCustomDataObject* data_ = nullptr;
};

}  // namespace

SidebarListWindow::SidebarListWindow(wxWindow* parent, ConversationSidebar& sidebar)
    : wxScrolled<wxWindow>(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxVSCROLL | wxBORDER_NONE | wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE),
      sidebar_(sidebar)
{
    // wxAutoBufferedPaintDC requires this style. Draw then has to fill the whole background
    // itself, which it does with Clear().
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // One vertical scroll unit is 8 pixels and there is no horizontal scrolling.
    // ScrollPathIntoView has the 8 written into its arithmetic, so the two must change together.
    SetScrollRate(0, 8);
    // The native bar stays hidden in the vertical direction; the sidebar has its own themed rail
    // beside the list.
    ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_DEFAULT);
    // `tops_` holds one entry more than there are items, the last being the total height. The
    // single 0 stands for an empty list, so `tops_.back()` is valid before the first ItemsChanged.
    tops_.push_back(0);
    Bind(wxEVT_PAINT, &SidebarListWindow::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &SidebarListWindow::OnMouse, this);
    Bind(wxEVT_LEFT_UP, &SidebarListWindow::OnMouse, this);
    Bind(wxEVT_LEFT_DCLICK, &SidebarListWindow::OnMouse, this);
    Bind(wxEVT_RIGHT_UP, &SidebarListWindow::OnMouse, this);
    Bind(wxEVT_MOTION, &SidebarListWindow::OnMouse, this);
    Bind(wxEVT_LEAVE_WINDOW, &SidebarListWindow::OnLeave, this);
    Bind(wxEVT_MOUSEWHEEL, &SidebarListWindow::OnWheel, this);
    // The keyboard walks the rows from here: the list shows it has the focus with a ring.
    VtRepaintOnFocusChange(this, false);
    // SetDropTarget takes ownership of the new object. The lambda may capture `this` because the
    // target belongs to this window.
    SetDropTarget(new HeaderDropTarget(*this, [this](const std::vector<std::string>& paths, const std::string& group) {
        sidebar_.DropChatsOnGroup(paths, group);
    }));
}

// As native lists scroll: a notch moves three rows, a smooth-scroll delta its share.
void SidebarListWindow::OnWheel(wxMouseEvent& event)
{
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL) {
        event.Skip();
        return;
    }
    // The travel is in pixels, while the window scrolls in whole units. `wheelCarry_` keeps what
    // is left over between events, so that small smooth-scroll deltas add up instead of being
    // lost.
    const int travel = vt::WheelTravel(wheelCarry_, event.GetWheelRotation(), event.GetWheelDelta(),
                                       event.GetLinesPerAction(), kRowHeight);
    int unitX = 0;
    int unitY = 0;
    GetScrollPixelsPerUnit(&unitX, &unitY);
    unitY = std::max(unitY, 1);
    const int units = travel / unitY;
    // The part that makes no whole unit goes back into the carry. With units of 8 pixels, a travel
    // of 20 scrolls 2 units and returns 4; a travel of -20 gives -2 and -4, since the division
    // rounds toward zero.
    wheelCarry_ += travel - units * unitY;
    if (units == 0)
        return;
    int x = 0;
    int y = 0;
    GetViewStart(&x, &y);
    // -1 leaves the horizontal position as it is, and the lower bound keeps an upward turn at the
    // top from asking for a negative position.
    Scroll(-1, std::max(0, y + units));
}

namespace {
std::string HeaderDropTarget::HeaderAt(wxCoord x, wxCoord y) const
{
    // A miss gives -1, which HeaderGroupAt accepts and turns into an empty key.
    const int index = list_.HitTest(wxPoint(x, y));
    return list_.HeaderGroupAt(index);
}
}  // namespace

std::string SidebarListWindow::HeaderGroupAt(int index) const
{
    const auto& items = sidebar_.list_.Items();
    // Takes any index, -1 included. The sign is tested before the cast, which would turn -1 into a
    // huge number. Rows and date headers also give an empty key, so they are no drop targets.
    if (index < 0 || static_cast<size_t>(index) >= items.size() || items[index].kind != Item::Kind::ProjectHeader)
        return {};
    return items[index].groupKey;
}

void SidebarListWindow::SetDropHoverGroup(const std::string& groupKey)
{
    // OnDragOver calls this for each move of the pointer; returning early repaints the list when
    // the header changes and not with every event.
    if (groupKey == dropHoverGroup_)
        return;
    dropHoverGroup_ = groupKey;
    Refresh();
}

void SidebarListWindow::ItemsChanged(bool keepScroll)
{
    const auto& items = sidebar_.list_.Items();
    // Takes the model's pending changes. `tops_` must follow them before anything is painted or
    // hit-tested, because both use an index found in `tops_` to read Items().
    const sidebar_list::SidebarList::ItemChanges changes = sidebar_.list_.TakeItemChanges();
    if (changes.relaid || tops_.empty()) {
        // Built again from nothing: the list starts with 0 and gains each item's bottom edge, so
        // that item i spans from tops_[i] to tops_[i + 1].
        tops_.assign(1, 0);
        tops_.reserve(items.size() + 1);
        for (const Item& item : items)
            tops_.push_back(tops_.back() + HeightOf(item));
    } else {
        // A few rows came or went: the items after them move by their height.
        for (const auto& edit : changes.edits) {
            // Edits are applied one after another, so a later edit's position counts in the list
            // as the earlier ones left it. The height of the removed items is read before the
            // erase takes their edges away.
            const auto at = tops_.begin() + static_cast<long>(edit.at);
            const int removedHeight = at[static_cast<long>(edit.removed)] - at[0];
            // The edge at `edit.at` stays, as it is also the bottom of the item before; the bottom
            // edges of the removed items go.
            tops_.erase(at + 1, at + 1 + static_cast<long>(edit.removed));
            int top = tops_[edit.at];
            std::vector<int> added;
            // Two inserted items mean a date header followed by its row, one means a row alone.
            // `top` runs on through both and ends at the bottom edge of the last item added.
            if (edit.inserted == 2)
                added.push_back(top += kDateHeaderHeight);
            if (edit.inserted >= 1)
                added.push_back(top += kRowHeight);
            tops_.insert(tops_.begin() + static_cast<long>(edit.at) + 1, added.begin(), added.end());
            // Added height less removed height. With tops 0, 30, 80, 130 and the item at 1
            // removed, the removed height is 50, the erase leaves 0, 30, 130, and the shift of -50
            // moves the last edge to 80.
            const int shift = (top - tops_[edit.at]) - removedHeight;
            for (auto it = tops_.begin() + static_cast<long>(edit.at + edit.inserted) + 1; it != tops_.end(); ++it)
                *it += shift;
        }
    }
    int x = 0, y = 0;
    // The position is read before the virtual size changes, as a new size can itself move the
    // view; the Scroll below then puts it back or goes to the top.
    GetViewStart(&x, &y);
    SetVirtualSize(-1, tops_.back() + 6);
    if (!keepScroll)
        y = 0;
    Scroll(0, y);
    // A chat that left the list can no longer be under the pointer. Its path is forgotten, so the
    // hover look does not return should the same path be listed again.
    if (!hoveredPath_.empty() && !sidebar_.list_.EntryFor(hoveredPath_)) {
        hoveredPath_.clear();
        hoveredActionsPath_.clear();
    }
    Refresh();
}

int SidebarListWindow::HitTest(const wxPoint& client) const
{
    const wxPoint at = CalcUnscrolledPosition(client);
    // These bounds keep the search below inside the items: at or past the last edge there is no
    // item, and fewer than two edges mean an empty list.
    if (at.y < 0 || tops_.size() < 2 || at.y >= tops_.back())
        return -1;
    // Finds the first edge below the point; the item before it contains the point. With tops 0,
    // 30, 80 a y of 30 finds the 80 at place 2 and gives item 1, so a shared edge belongs to the
    // lower item.
    const auto next = std::upper_bound(tops_.begin(), tops_.end(), at.y);
    const int index = static_cast<int>(next - tops_.begin()) - 1;
    const auto& items = sidebar_.list_.Items();
    // The 6-pixel gap above a date header or row belongs to no item.
    if (items[index].kind != Item::Kind::ProjectHeader && at.y < tops_[index] + 6)
        return -1;
    return index;
}

wxRect SidebarListWindow::ItemRect(size_t index) const
{
    // The last entry of `tops_` is the end of the list and starts no item, so an index needs an
    // edge after it as well.
    if (index + 1 >= tops_.size())
        return {};
    const wxPoint top = CalcScrolledPosition(wxPoint(0, tops_[index]));
    const bool gap = sidebar_.list_.Items()[index].kind != Item::Kind::ProjectHeader;
    // For rows and date headers the 6 pixels come off the top, the left and the right but not the
    // bottom, where the next item's own gap follows. Project headers fill the full width.
    const int inset = gap ? 6 : 0;
    return wxRect(inset, top.y + inset, GetClientSize().GetWidth() - 2 * inset, tops_[index + 1] - tops_[index] - inset);
}

std::pair<int, int> SidebarListWindow::TitleSpan(size_t index, bool glyphShown) const
{
    const wxRect r = ItemRect(index);
    // A narrow sidebar gives its marker's room to the title, which keeps clear of the actions
    // glyph only where the glyph shows.
    const int start = r.width >= kMarkerFromWidth ? r.x + 14 + 34 + 11 : r.x + 14;
    return {start, glyphShown ? ActionsRect(index).x - 6 : r.GetRight() - 8};
}

wxString SidebarListWindow::ShownTitle(size_t index) const
{
    const auto& items = sidebar_.list_.Items();
    if (index >= items.size() || items[index].kind != Item::Kind::Row)
        return {};
    const sidebar_scan::ConversationEntry& entry = sidebar_.list_.Entries()[items[index].entry];
    // The same condition as in Draw, with the same font below, so the result is the title as it is
    // painted: the current, a selected or the hovered row loses the glyph's room.
    const bool glyphShown = entry.path == sidebar_.list_.CurrentPath() || sidebar_.list_.IsSelected(entry.path) ||
                            entry.path == hoveredPath_;
    const auto [start, end] = TitleSpan(index, glyphShown);
    wxClientDC dc(const_cast<SidebarListWindow*>(this));
    dc.SetFont(SidebarMonoFont(11, wxFONTWEIGHT_BOLD));
    return Ellipsize(dc, wxString::FromUTF8(entry.title), end - start);
}

wxRect SidebarListWindow::ActionsRect(size_t index) const
{
    if (index >= sidebar_.list_.Items().size() || sidebar_.list_.Items()[index].kind != Item::Kind::Row)
        return {};
    const wxRect r = ItemRect(index);
    // The rectangle is given whether or not the glyph is drawn, because the mouse test and the
    // place of the project tag depend on it too.
    return wxRect(r.GetRight() - 8 - kActionsWidth, r.y + (r.height - kActionsHeight) / 2, kActionsWidth,
                  kActionsHeight);
}

int SidebarListWindow::ItemIndexOfPath(const std::string& path) const
{
    return static_cast<int>(sidebar_.list_.RowIndexOf(path));
}

void SidebarListWindow::ScrollPathIntoView(const std::string& path)
{
    const int index = ItemIndexOfPath(path);
    // A negative index means the chat has no row to scroll to, for example because it is not
    // listed at the moment.
    if (index < 0)
        return;
    int x = 0, y = 0;
    GetViewStart(&x, &y);
    const int viewTop = y * 8, height = GetClientSize().GetHeight();
    const int top = tops_[index], bottom = tops_[index + 1];
    // Scrolls no further than needed. Going up, the division rounds down, so the row's top is not
    // cut: a top of 100 gives unit 12, which is pixel 96. A row that is already in view moves
    // nothing.
    if (top < viewTop)
        Scroll(0, std::max(0, top / 8));
    else if (bottom > viewTop + height)
        Scroll(0, (std::max(0, bottom - height) + 7) / 8);
}

void SidebarListWindow::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    Draw(dc);
}

void SidebarListWindow::Draw(wxDC& dc)
{
    const ThemeData& t = sidebar_.theme_;
    dc.SetBackground(wxBrush(t.sidebarBackground));
    dc.Clear();
    const auto& list = sidebar_.list_;
    const auto& items = list.Items();
    const wxSize client = GetClientSize();
    const int viewTop = CalcUnscrolledPosition(wxPoint(0, 0)).y;
    // The last item that starts at or above the view's top edge is painted first, so an item that
    // is partly scrolled out still shows its lower part.
    const auto first = std::upper_bound(tops_.begin(), tops_.end(), viewTop);
    size_t index = first == tops_.begin() ? 0 : static_cast<size_t>(first - tops_.begin()) - 1;
    // Counts the items painted in this pass, not those in the list.
    lastPainted_ = 0;
    const wxFont headerFont = SidebarMonoFont(10, wxFONTWEIGHT_BOLD), dateFont = SidebarMonoFont(8, wxFONTWEIGHT_BOLD);
    const wxFont titleFont = SidebarMonoFont(11, wxFONTWEIGHT_BOLD), timeFont = SidebarMonoFont(9, wxFONTWEIGHT_NORMAL);
    const wxFont badgeFont = SidebarMonoFont(9, wxFONTWEIGHT_BOLD), tagFont = SidebarMonoFont(8, wxFONTWEIGHT_MEDIUM);
    const wxFont markerFont = SidebarMonoFont(13, wxFONTWEIGHT_BOLD);
    // Read once per paint, so the relative times of all rows are measured against the same moment.
    // A `clock` that was set takes the place of the system time.
    const int64_t now = sidebar_.clock ? sidebar_.clock() : sk::NowMs();
    if (const std::string empty = list.EmptyMessage(); !empty.empty()) {
        dc.SetFont(timeFont);
        dc.SetTextForeground(t.textSecondary);
        dc.DrawText(Ellipsize(dc, wxString::FromUTF8(empty), client.GetWidth() - 28), 14, 16);
    }
    // Stops at the first item that starts below the view, so the cost depends on the window's
    // height and not on the number of chats.
    for (; index < items.size() && tops_[index] < viewTop + client.GetHeight(); ++index) {
        ++lastPainted_;
        const Item& item = items[index];
        const wxRect r = ItemRect(index);
        dc.SetPen(*wxTRANSPARENT_PEN);
        if (item.kind == Item::Kind::ProjectHeader) {
            if (item.groupKey == dropHoverGroup_) {
                dc.SetBrush(wxBrush(t.hoverBackground));
                dc.DrawRectangle(r);
            }
            dc.SetFont(headerFont);
            dc.SetTextForeground(t.textSecondary);
            const wxString arrow = wxString::FromUTF8(item.collapsed ? "\xE2\x96\xB6" : "\xE2\x96\xBC");
            const int textY = r.y + (r.height - dc.GetCharHeight()) / 2;
            dc.DrawText(arrow, r.x + 14, textY);
            const int nameX = r.x + 14 + dc.GetTextExtent(arrow).GetWidth() + 7;
            const int badgeWidth = sk::CountBadgeWidth(item.count);
            dc.SetTextForeground(t.text);
            // The name ends 8 pixels before the badge, and its width is worked out from the
            // badge's, which is why the badge is measured before it is drawn.
            dc.DrawText(Ellipsize(dc, wxString::FromUTF8(item.label), r.GetRight() - 10 - badgeWidth - 8 - nameX),
                        nameX, textY);
            if (badgeWidth > 0) {
                const wxRect badge(r.GetRight() - 10 - badgeWidth + 1, r.y + (r.height - 22) / 2 + 1, badgeWidth - 2, 20);
                dc.SetBrush(wxBrush(sk::Mix(t.projectHeaderBackground, t.accent, 14)));
                dc.DrawRoundedRectangle(badge, 4);
                dc.SetFont(badgeFont);
                const wxString count = wxString::Format("%d", item.count);
                const wxSize extent = dc.GetTextExtent(count);
                dc.DrawText(count, badge.x + (badge.width - extent.x) / 2, badge.y + (badge.height - extent.y) / 2);
            }
            continue;
        }
        if (item.kind == Item::Kind::DateHeader) {
            dc.SetFont(dateFont);
            dc.SetTextForeground(t.textSecondary);
            dc.DrawText(item.label, r.x + 54, r.y + (r.height - dc.GetCharHeight()) / 2);
            continue;
        }
        const sidebar_scan::ConversationEntry& entry = list.Entries()[item.entry];
        const bool current = entry.path == list.CurrentPath();
        const bool selected = list.IsSelected(entry.path);
        const bool emphasised = current || selected;
        const bool hovered = entry.path == hoveredPath_;
        const bool withProject = !entry.projectId.empty();
        const vt::Rgb accent = sk::ProjectAccent(t, entry.projectId);
        const vt::Rgb base = sk::Mix(t.sidebarBackground, t.surfaceBackground, 72);
        // The open chat's colour wins over that of a selected one. The hover colour below applies
        // to rows that are neither, so pointing at a selected row does not hide its selection.
        vt::Rgb bg = current ? sk::Mix(base, sk::PrimaryButtonBackground(t), 38) : selected ? sk::Mix(base, t.accent, 30) : base;
        if (hovered && !emphasised)
            bg = sk::Mix(t.headerBackground, t.text, 9);
        dc.SetBrush(wxBrush(bg));
        dc.DrawRectangle(r);
        // The 4-pixel stripe at the left is painted on plain rows too, in their own background,
        // where it does not show.
        dc.SetBrush(wxBrush(emphasised ? t.accent : bg));
        dc.DrawRectangle(r.x, r.y, 4, r.height);
        const auto [textX, titleEnd] = TitleSpan(index, hovered || emphasised);
        if (r.width >= kMarkerFromWidth) {
            const int markerPercent =
                withProject ? (emphasised ? 50 : hovered ? 34 : 26) : (emphasised ? 34 : hovered ? 22 : 15);
            const wxRect marker(r.x + 14, r.y + (r.height - 34) / 2, 34, 34);
            dc.SetBrush(wxBrush(sk::Mix(bg, accent, markerPercent)));
            dc.DrawRectangle(marker);
            dc.SetFont(markerFont);
            dc.SetTextForeground(emphasised ? *wxWHITE
                                 : withProject ? sk::Mix(accent, t.text, hovered ? 45 : 16)
                                 : hovered ? (t.id == "dark" ? t.assistantAccent : t.accent)
                                           : t.textSecondary);
            const wxString glyph = wxString::FromUTF8("\xE2\x9D\xAF");
            const wxSize glyphSize = dc.GetTextExtent(glyph);
            dc.DrawText(glyph, marker.x + (34 - glyphSize.x) / 2, marker.y + (34 - glyphSize.y) / 2);
        }
        const wxRect actions = ActionsRect(index);
        const int actionsX = actions.x;
        dc.SetFont(titleFont);
        dc.SetTextForeground(t.text);
        dc.DrawText(Ellipsize(dc, wxString::FromUTF8(entry.title), titleEnd - textX), textX, r.y + 9);
        dc.SetFont(timeFont);
        dc.SetTextForeground(emphasised ? sk::Mix(t.textSecondary, t.text, 34) : t.textSecondary);
        const int metaY = r.y + 9 + dc.GetCharHeight() + 10;
        dc.DrawText(wxString::FromUTF8(sk::RelativeTimeString(entry.updatedAtMs, now)), textX, metaY);
        if (withProject) {
            // Converted to a wide string before it is shortened, so the tag text is handled by
            // characters and not by UTF-8 bytes. A project without a name is shown as "Project".
            const std::wstring full =
                wxString::FromUTF8(entry.projectName.empty() ? "Project" : entry.projectName).ToStdWstring();
            dc.SetFont(tagFont);
            // The tag's text stays inside the tag, clear of the actions glyph beside it.
            const wxString shown = Ellipsize(dc, wxString(sk::ProjectTagDisplayText(full)), kTagTextWidth);
            const wxSize extent = dc.GetTextExtent(shown);
            const int width = sk::ProjectTagWidth(extent.x);
            // The tag is placed from its right edge, 6 pixels before the actions glyph. As the
            // glyph's place is kept even while it is hidden, the tag does not move when the
            // pointer enters the row.
            const wxRect tag(actionsX - 6 - width, metaY - 2, width, 20);
            dc.SetBrush(wxBrush(sk::Mix(bg, accent, emphasised ? 38 : 29)));
            dc.DrawRoundedRectangle(tag, 3);
            dc.SetTextForeground(sk::Mix(accent, t.text, 28));
            dc.DrawText(shown, tag.x + (tag.width - extent.x) / 2, tag.y + (tag.height - extent.y) / 2);
        }
        // The actions glyph cannot be seen on a plain row; it lights up under the pointer.
        if (hovered || emphasised) {
            dc.SetFont(markerFont);
            dc.SetTextForeground(entry.path == hoveredActionsPath_ ? t.IconAccent() : t.text);
            const wxSize dots = dc.GetTextExtent("...");
            dc.DrawText("...", actions.x + (actions.width - dots.x) / 2, actions.y + (actions.height - dots.y) / 2);
        }
    }
    // Drawn last, so the rows do not cover the ring. The rectangle is drawn in by 1 pixel because
    // a pen 2 wide straddles its line and would be clipped at the window's edge.
    if (HasFocus()) {
        dc.SetPen(wxPen(wxColour(t.accent), 2));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(wxRect(client).Deflate(1));
    }
}

void SidebarListWindow::OnMouse(wxMouseEvent& event)
{
    const int index = HitTest(event.GetPosition());
    const auto& list = sidebar_.list_;
    const auto& items = list.Items();
    const Item* item = index >= 0 ? &items[index] : nullptr;
    // Copied, not referenced: the path stays valid when a later step changes the list. It is empty
    // over headers and gaps, which the tests below use to mean "no row".
    const std::string path = item && item->kind == Item::Kind::Row ? list.Entries()[item->entry].path : std::string();
    const bool onActions = !path.empty() && ActionsRect(static_cast<size_t>(index)).Contains(event.GetPosition());
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_MOTION) {
        if (dragPending_ && event.LeftIsDown()) {
            const wxPoint d = event.GetPosition() - dragStart_;
            // A press becomes a drag beyond a squared distance of 24: a move of (3, 4) gives 25
            // and starts it, (4, 2) gives 20 and does not. Small tremors thus remain clicks.
            if (d.x * d.x + d.y * d.y > 24) {
                // Cleared before the call, as the drag runs an event loop of its own and a further
                // move must not start a second one.
                dragPending_ = false;
                StartDrag(dragPath_);
            }
            return;
        }
        // A move without the button ends a pending drag, even if the release happened outside the
        // window and was not seen here.
        dragPending_ = false;
        const std::string actionsPath = onActions ? path : std::string();
        // Repaints when the row or the glyph under the pointer changes, not with every move inside
        // the same row.
        if (path != hoveredPath_ || actionsPath != hoveredActionsPath_) {
            hoveredPath_ = path;
            hoveredActionsPath_ = actionsPath;
            SetCursor(wxCursor(item ? wxCURSOR_HAND : wxCURSOR_ARROW));
            UnsetToolTip();
            if (onActions)
                SetToolTip("Conversation actions");
            else if (!path.empty())
                SetToolTip(wxString::FromUTF8(list.Entries()[item->entry].title));
            Refresh();
        }
        return;
    }
    if (type == wxEVT_LEFT_DOWN) {
        // The event is not skipped, so the default handling that would set the focus does not run;
        // it is set here by hand.
        SetFocus();
        dragPending_ = !path.empty() && !onActions;  // the glyph is a button, not a handle
        dragPath_ = path;
        dragStart_ = event.GetPosition();
        return;
    }
    if (type == wxEVT_LEFT_DCLICK)
        return;  // each release of a double click is a click of its own
    if (type == wxEVT_LEFT_UP) {
        dragPending_ = false;
        if (!item)
            return;
        if (item->kind == Item::Kind::ProjectHeader) {
            // The key is copied into the deferred call because toggling the group rebuilds the
            // items, after which `item` would point into the old ones.
            const std::string group = item->groupKey;
            CallAfter([this, group] { sidebar_.ToggleGroup(group); });
            return;
        }
        if (onActions)
            AskForMenu(path);
        else if (!path.empty())
            Click(index, event);
        return;
    }
    if (type == wxEVT_RIGHT_UP && item) {
        if (item->kind == Item::Kind::ProjectHeader) {
            // The menu callback gets an empty id for the group of chats without a project, whose
            // internal key means nothing outside the list.
            const std::string id = item->groupKey == sidebar_list::kUnassignedKey ? std::string() : item->groupKey;
            if (sidebar_.callbacks_.project_header_menu)
                sidebar_.callbacks_.project_header_menu(id, this);
            return;
        }
        if (!path.empty())
            AskForMenu(path);
    }
}

void SidebarListWindow::AskForMenu(const std::string& path)
{
    // A row that is part of the selection keeps it, so the menu acts on all selected chats. A row
    // outside it becomes the sole selection first, which shows what the menu will act on.
    if (!sidebar_.list_.IsSelected(path)) {
        sidebar_.list_.SelectOnly(path);
        Refresh();
    }
    SetFocus();
    // Deferred so that the mouse event is finished before the menu opens; `path` is captured by
    // value because the caller's string is gone by then.
    CallAfter([this, path] { sidebar_.ShowChatMenu(path); });
}

void SidebarListWindow::Click(int index, const wxMouseEvent& event)
{
    auto& list = sidebar_.list_;
    const std::string path = list.Entries()[list.Items()[index].entry].path;
    // Ctrl is tested first, so Ctrl with Shift toggles a single row. Shift without an anchor has
    // no range to extend and counts as a plain click, the one case that also opens the chat.
    if (event.ControlDown()) {
        list.Toggle(path);
    } else if (event.ShiftDown() && !list.Anchor().empty()) {
        list.SelectRangeTo(path);
    } else {
        list.SelectOnly(path);
        sidebar_.OpenLater(path);
    }
    Refresh();
    SetFocus();
}

void SidebarListWindow::OnLeave(wxMouseEvent& event)
{
    // Both paths are cleared together; a glyph left marked would light up again on the next hover
    // of its row.
    if (!hoveredPath_.empty() || !hoveredActionsPath_.empty()) {
        hoveredPath_.clear();
        hoveredActionsPath_.clear();
        Refresh();
    }
    event.Skip();
}

void SidebarListWindow::StartDrag(const std::string& path)
{
    auto& list = sidebar_.list_;
    if (path.empty())
        return;
    // A selected row drags the whole selection; another row drags itself alone.
    const std::vector<std::string> paths =
        list.IsSelected(path) ? std::vector<std::string>(list.Selected().begin(), list.Selected().end())
                              : std::vector<std::string>{path};
    const std::string payload = sidebar_drag::JoinPayload(paths);
    wxCustomDataObject data(wxDataFormat(sidebar_drag::kChatsFormat));
    data.SetData(payload.size(), payload.data());
    // A set hook receives the paths in place of a real drag, and the blocking loop below is not
    // entered.
    if (dragHook) {
        dragHook(paths);
        return;
    }
    wxDropSource source(data, this);
    // Blocks until the drop or its cancellation. The result is not used: moving the chats is the
    // job of the drop target that receives the payload. `data` is a local and has to live through
    // this call.
    source.DoDragDrop(wxDrag_DefaultMove);
}
