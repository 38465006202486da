// The conversation sidebar in a real frame on a folder of saved chats: the list as drawn, the
// mouse on rows and headers, the keys, the search box, the archive bar, dragging, the grip and
// the themed rail that scrolls the list.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/eventfilter.h>
#include <wx/settings.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/base/gui/os_services.h"
#include "conversation/chat_history.h"
#include "conversations/gui/conversation_sidebar.h"
#include "conversations/gui/sidebar_list_window.h"
#include "tests/support/chat_history_test_access.h"
#include "ui/transcript/gui/scroll_rail.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"

using sidebar_list::Item;

namespace {

class SidebarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = ChatHistory::GetConversationsDir();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        oldBell = VtSetBellHook([this] { ++bells; });
        frame = new wxFrame(nullptr, wxID_ANY, "sidebar", wxPoint(20, 20), wxSize(420, 900));
        ConversationSidebar::Callbacks cb;
        cb.open_chat = [this](const std::string& p) { opened.push_back(p); };
        cb.delete_chats = [this](const std::vector<std::string>& p) { deleted.push_back(p); };
        cb.is_busy = [this] { return busy; };
        cb.width_changed = [this](int w) { widths.push_back(w); };
        cb.collapsed_groups_changed = [this](const std::vector<std::string>& ids) { collapsedReports.push_back(ids); };
        cb.chat_context_menu = [this](const std::vector<std::string>& p, wxWindow*, const wxPoint&) { menus.push_back(p); };
        cb.project_header_menu = [this](const std::string& id, wxWindow*) { headerMenus.push_back(id); };
        cb.chats_dropped_on_project = [this](const std::vector<std::string>& p, const std::string& id) {
            drops.push_back({p, id});
        };
        sidebar = std::make_unique<ConversationSidebar>(frame, ThemeManager::GetDarkTheme(), cb, collapsed);
        // The buckets and relative times are measured against a pinned local noon, so chats saved
        // "a few minutes ago" stay under TODAY whenever the test runs.
        sidebar->clock = [this] { return static_cast<int64_t>(now) * 1000; };
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        sizer->Add(sidebar->GetPanel(), 0, wxEXPAND);
        sizer->AddStretchSpacer(1);
        frame->SetSizer(sizer);
        frame->Show();
        frame->Layout();
        vt_test::PumpEvents(30);
    }

    void TearDown() override
    {
        frame->Destroy();
        vt_test::PumpEvents(10);
        sidebar.reset();
        VtSetBellHook(oldBell);
    }

    // Saves a chat through the program's own writer; returns its path.
    std::string Save(const std::string& name, const std::string& title, const std::string& projectId = "",
                     const std::string& projectName = "", bool pinned = false, bool archived = false)
    {
        ChatHistory history;
        history.SetTitle(title);
        if (!projectId.empty())
            history.SetProject(projectId, projectName, dir + "/root-" + projectId);
        ChatHistoryTestAccess::Settings(history).pinned = pinned;
        ChatHistoryTestAccess::Settings(history).archived = archived;
        history.AddUserMessage("hello", "", {});
        // One second apart, later saves newer, all within the last few minutes.
        const time_t when = now - 600 + ++saved;
        char stamp[32];
        std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&when));
        ChatHistoryTestAccess::Settings(history).updated_at = stamp;
        const std::string path = dir + "/" + name + ".json";
        EXPECT_TRUE(history.SaveToFile(path, std::string("m"), true, false));
        return path;
    }

    std::vector<std::string> Outline() const
    {
        std::vector<std::string> out;
        for (const Item& item : sidebar->List().Items())
            out.push_back(item.kind == Item::Kind::ProjectHeader ? "#" + item.label
                          : item.kind == Item::Kind::DateHeader  ? "-" + item.label
                                                                 : item.label);
        return out;
    }

    // Screen centre of the row of `path` (scrolled into view first).
    wxPoint RowCentre(const std::string& path)
    {
        SidebarListWindow* list = sidebar->ListWindow();
        list->ScrollPathIntoView(path);
        vt_test::PumpEvents(10);
        const int index = list->ItemIndexOfPath(path);
        EXPECT_GE(index, 0) << path;
        const wxRect r = list->ItemRect(static_cast<size_t>(index));
        return list->ClientToScreen(wxPoint(r.x + r.width / 3, r.y + r.height / 2));
    }

    // Sees each event before any handler does (and lets it through).
    struct EventWatch : wxEventFilter {
        explicit EventWatch(wxEventType watched) : type(watched) { wxEvtHandler::AddFilter(this); }
        ~EventWatch() override { wxEvtHandler::RemoveFilter(this); }
        int FilterEvent(wxEvent& event) override
        {
            seen = seen || event.GetEventType() == type;
            return Event_Skip;
        }
        const wxEventType type;
        bool seen = false;
    };

    // Returns once the button's release has been handled, wherever it went: the click has had its
    // effect.
    void ClickAt(const wxPoint& at, int modifiers = 0, int button = wxMOUSE_BTN_LEFT)
    {
        EventWatch release(button == wxMOUSE_BTN_RIGHT ? wxEVT_RIGHT_UP : wxEVT_LEFT_UP);
        wxUIActionSimulator sim;
        sim.MouseMove(at);
        vt_test::PumpEvents(10);
        if (modifiers)
            sim.KeyDown(modifiers == wxMOD_CONTROL ? WXK_CONTROL : WXK_SHIFT);
        sim.MouseClick(button);
        if (modifiers)
            sim.KeyUp(modifiers == wxMOD_CONTROL ? WXK_CONTROL : WXK_SHIFT);
        EXPECT_TRUE(vt_test::PumpUntil([&release] { return release.seen; }, 20000)) << "the click never arrived";
        vt_test::PumpEvents(10);
    }

    void Key(int code)
    {
        wxUIActionSimulator sim;
        sim.Char(code);
        vt_test::PumpEvents(30);
    }

    // How far the list is scrolled, in pixels.
    int ListTop() const
    {
        int x = 0, y = 0, unitX = 0, unitY = 0;
        sidebar->ListWindow()->GetViewStart(&x, &y);
        sidebar->ListWindow()->GetScrollPixelsPerUnit(&unitX, &unitY);
        return y * unitY;
    }

    // A mouse event sent straight to the list (drags never enter the system loop here).
    void ListMouse(wxEventType type, const wxPoint& client, bool leftDown)
    {
        wxMouseEvent event(type);
        event.SetPosition(client);
        event.m_leftDown = leftDown;
        event.SetEventObject(sidebar->ListWindow());
        sidebar->ListWindow()->GetEventHandler()->ProcessEvent(event);
    }

    // Whether the list, drawn as it paints itself, has a pixel of about `colour` inside `area`.
    bool DrawnNear(const wxRect& area, const wxColour& colour)
    {
        SidebarListWindow* list = sidebar->ListWindow();
        wxBitmap bitmap(list->GetClientSize());
        {
            wxMemoryDC dc(bitmap);
            list->Draw(dc);
        }
        const wxImage image = bitmap.ConvertToImage();
        const wxRect inside = area.Intersect(wxRect(image.GetSize()));
        for (int y = inside.y; y < inside.GetBottom(); ++y)
            for (int x = inside.x; x < inside.GetRight(); ++x)
                if (std::abs(image.GetRed(x, y) - colour.Red()) <= 24 &&
                    std::abs(image.GetGreen(x, y) - colour.Green()) <= 24 &&
                    std::abs(image.GetBlue(x, y) - colour.Blue()) <= 24)
                    return true;
        return false;
    }

    std::string dir;
    wxFrame* frame = nullptr;
    std::unique_ptr<ConversationSidebar> sidebar;
    std::vector<std::string> collapsed;
    VtBellHook oldBell;
    int bells = 0;
    int saved = 0;
    const time_t now = static_cast<time_t>(vt_test::LocalNoonToday());
    bool busy = false;
    std::vector<std::string> opened, headerMenus;
    std::vector<std::vector<std::string>> deleted, menus, collapsedReports;
    std::vector<int> widths;
    std::vector<std::pair<std::vector<std::string>, std::string>> drops;
};

}  // namespace

TEST_F(SidebarTest, ListsGroupsInOrderAndKeepsPaintingToTheView)
{
    Save("u1", "Loose");
    Save("b1", "Beta older", "b", "Beta old name");
    Save("a1", "Alpha one", "a", "alpha");
    Save("b2", "Beta newest", "b", "Beta");
    Save("n1", "Nameless", "n", "");
    Save("p1", "Pinned", "b", "Beta", true);
    sidebar->Refresh("");
    EXPECT_EQ(Outline(), std::vector<std::string>({"#(unnamed project)", "-TODAY", "Nameless", "#alpha", "-TODAY",
                                                   "Alpha one", "#Beta", "-PINNED", "Pinned", "-TODAY",
                                                   "Beta newest", "Beta older", "#Unassigned", "-TODAY", "Loose"}));
    // A header click collapses its group and reports the sorted set.
    const wxRect header = sidebar->ListWindow()->ItemRect(6);
    ClickAt(sidebar->ListWindow()->ClientToScreen(header.GetPosition() + wxPoint(30, header.height / 2)));
    ASSERT_EQ(collapsedReports.size(), 1u);
    EXPECT_EQ(collapsedReports.back(), std::vector<std::string>({"b"}));
    EXPECT_EQ(Outline()[6], "#Beta");
    EXPECT_EQ(Outline()[7], "#Unassigned");
    // The open chat's collapsed group shows expanded.
    sidebar->Refresh(dir + "/b1.json");
    EXPECT_EQ(Outline()[7], "-PINNED");
    sidebar->Refresh("");
    EXPECT_EQ(Outline()[7], "#Unassigned");

    // Many chats: only what is in view is painted.
    for (int i = 0; i < 200; ++i)
        Save("many" + std::to_string(i), "Chat " + std::to_string(i));
    sidebar->Refresh("");
    sidebar->ListWindow()->Refresh();
    sidebar->ListWindow()->Update();
    vt_test::PumpEvents(30);
    EXPECT_GT(sidebar->List().Items().size(), 200u);
    EXPECT_GT(sidebar->ListWindow()->LastPaintedItems(), 0u);
    EXPECT_LT(sidebar->ListWindow()->LastPaintedItems(), 30u);
}

TEST_F(SidebarTest, MouseOpensTogglesSelectsRangesAndAsksForMenus)
{
    const std::string a = Save("a", "First"), b = Save("b", "Second"), c = Save("c", "Third");
    sidebar->Refresh("");
    const std::vector<std::string> visible = sidebar->List().VisiblePaths();
    ASSERT_EQ(visible.size(), 3u);

    ClickAt(RowCentre(visible[0]));
    EXPECT_EQ(opened, std::vector<std::string>({visible[0]}));
    EXPECT_EQ(sidebar->List().Selected(), std::set<std::string>({visible[0]}));

    ClickAt(RowCentre(visible[2]), wxMOD_CONTROL);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(sidebar->List().Selected(), std::set<std::string>({visible[0], visible[2]}));
    ClickAt(RowCentre(visible[0]), wxMOD_CONTROL);
    EXPECT_EQ(sidebar->List().Selected(), std::set<std::string>({visible[2]}));

    ClickAt(RowCentre(visible[2]), wxMOD_SHIFT);  // from the anchor, the first row
    EXPECT_EQ(sidebar->List().Selected().size(), 3u);
    EXPECT_EQ(opened.size(), 1u);

    ClickAt(RowCentre(visible[1]), 0, wxMOUSE_BTN_RIGHT);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].size(), 3u);
    sidebar->ClearSelection();
    ClickAt(RowCentre(visible[1]), 0, wxMOUSE_BTN_RIGHT);
    EXPECT_EQ(menus.back(), std::vector<std::string>({visible[1]}));

    // The chat open in this window is only selected by a click, never opened again.
    sidebar->Refresh(visible[1]);
    ClickAt(RowCentre(visible[1]));
    EXPECT_EQ(opened.size(), 1u);
    (void)a, (void)b, (void)c;
}

TEST_F(SidebarTest, ActionsGlyphShowsOnHoverLightsUnderThePointerAndAsksForTheMenu)
{
    Save("a", "First");
    Save("b", "Second");
    sidebar->Refresh("");
    const std::vector<std::string> visible = sidebar->List().VisiblePaths();
    ASSERT_EQ(visible.size(), 2u);
    SidebarListWindow* list = sidebar->ListWindow();
    std::vector<std::vector<std::string>> dragged;
    list->dragHook = [&](const std::vector<std::string>& paths) { dragged.push_back(paths); };
    const ThemeData theme = ThemeManager::GetDarkTheme();
    ASSERT_NE(theme.text, theme.IconAccent());
    const wxRect glyph = list->ActionsRect(static_cast<size_t>(list->ItemIndexOfPath(visible[1])));
    ASSERT_FALSE(glyph.IsEmpty());

    // A plain row hides its glyph; the pointer on the row shows it; on the glyph it lights up.
    EXPECT_FALSE(DrawnNear(glyph, theme.text));
    EXPECT_FALSE(DrawnNear(glyph, theme.IconAccent()));
    wxUIActionSimulator sim;
    sim.MouseMove(RowCentre(visible[1]));
    vt_test::PumpEvents(20);
    EXPECT_EQ(list->HoveredPath(), visible[1]);
    EXPECT_TRUE(list->HoveredActionsPath().empty());
    EXPECT_TRUE(DrawnNear(glyph, theme.text));
    EXPECT_FALSE(DrawnNear(glyph, theme.IconAccent()));
    const wxPoint onGlyph = list->ClientToScreen(glyph.GetPosition() + wxPoint(glyph.width / 2, glyph.height / 2));
    sim.MouseMove(onGlyph);
    vt_test::PumpEvents(20);
    EXPECT_EQ(list->HoveredActionsPath(), visible[1]);
    EXPECT_TRUE(DrawnNear(glyph, theme.IconAccent()));
    ASSERT_NE(list->GetToolTip(), nullptr);
    EXPECT_EQ(list->GetToolTip()->GetTip(), "Conversation actions");

    // A click on the glyph selects the row alone and asks for its menu; it neither opens nor drags.
    ClickAt(onGlyph);
    EXPECT_EQ(menus, std::vector<std::vector<std::string>>({{visible[1]}}));
    EXPECT_EQ(sidebar->List().Selected(), std::set<std::string>({visible[1]}));
    EXPECT_TRUE(opened.empty());
    sim.MouseDown();
    vt_test::PumpEvents(10);
    sim.MouseMove(onGlyph + wxPoint(-10, 10));
    vt_test::PumpEvents(10);
    sim.MouseUp();
    vt_test::PumpEvents(20);
    EXPECT_TRUE(dragged.empty());

    // On one of several selected rows the menu is for all of them.
    ClickAt(RowCentre(visible[0]), wxMOD_CONTROL);
    menus.clear();
    ClickAt(onGlyph);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].size(), 2u);

    // Leaving the list puts the glyph out.
    sim.MouseMove(frame->GetScreenRect().GetBottomRight() - wxPoint(5, 5));
    vt_test::PumpEvents(20);
    EXPECT_TRUE(list->HoveredActionsPath().empty());
}

TEST_F(SidebarTest, NewWindowLightsUnderThePointer)
{
    wxButton* button = nullptr;
    for (wxWindow* child : sidebar->GetPanel()->GetChildren())
        for (wxWindow* inner : child->GetChildren())
            if (auto* b = dynamic_cast<wxButton*>(inner); b && b->GetLabel() == "+ New Window")
                button = b;
    ASSERT_NE(button, nullptr);
    const ThemeData theme = ThemeManager::GetDarkTheme();
    ASSERT_NE(theme.hoverBackground, theme.surfaceBackground);
    EXPECT_EQ(button->GetBackgroundColour(), theme.surfaceBackground);
    wxUIActionSimulator sim;
    sim.MouseMove(button->GetScreenRect().GetPosition() + button->GetSize() / 2);
    vt_test::PumpUntil([&] { return button->GetBackgroundColour() == theme.hoverBackground; }, 2000);
    EXPECT_EQ(button->GetBackgroundColour(), theme.hoverBackground);
    sim.MouseMove(frame->GetScreenRect().GetBottomRight() - wxPoint(5, 5));
    vt_test::PumpUntil([&] { return button->GetBackgroundColour() == theme.surfaceBackground; }, 2000);
    EXPECT_EQ(button->GetBackgroundColour(), theme.surfaceBackground);
}

TEST_F(SidebarTest, KeysWalkOpenDeleteAndBeep)
{
    Save("a", "First");
    Save("b", "Second");
    sidebar->Refresh("");
    const std::vector<std::string> visible = sidebar->List().VisiblePaths();
    sidebar->ListWindow()->SetFocus();
    vt_test::PumpEvents(20);

    Key(WXK_DELETE);  // nothing selected
    EXPECT_EQ(bells, 1);
    Key(WXK_DOWN);
    EXPECT_EQ(sidebar->List().Selected(), std::set<std::string>({visible[0]}));
    Key(WXK_UP);
    EXPECT_EQ(sidebar->List().Selected(), std::set<std::string>({visible[0]}));
    Key(WXK_END);
    EXPECT_EQ(sidebar->List().Selected(), std::set<std::string>({visible[1]}));
    Key(WXK_DOWN);
    EXPECT_EQ(sidebar->List().Selected(), std::set<std::string>({visible[1]}));
    Key(WXK_HOME);
    EXPECT_EQ(sidebar->List().Selected(), std::set<std::string>({visible[0]}));
    EXPECT_TRUE(opened.empty());
    Key(WXK_RETURN);
    EXPECT_EQ(opened, std::vector<std::string>({visible[0]}));

    Key(WXK_DELETE);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0], std::vector<std::string>({visible[0]}));
    busy = true;
    Key(WXK_DELETE);
    EXPECT_EQ(deleted.size(), 1u);
    EXPECT_EQ(bells, 2);
    busy = false;
    Key(WXK_BACK);  // Backspace never deletes chats
    EXPECT_EQ(deleted.size(), 1u);

    Key(WXK_ESCAPE);
    EXPECT_TRUE(sidebar->List().Selected().empty());

    // Enter with nothing selected: the first row.
    Key(WXK_RETURN);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), visible[0]);
}

// The list shows it has the keyboard focus with a ring in the accent, in a dark and the light
// theme, and drops it with the focus.
TEST_F(SidebarTest, TheListShowsItHasTheFocus)
{
    Save("a", "First");
    sidebar->Refresh("");
    SidebarListWindow* list = sidebar->ListWindow();
    for (const ThemeData& theme : {ThemeManager::GetDarkTheme(), ThemeManager::GetThemeByName("light")}) {
        SCOPED_TRACE(theme.id);
        sidebar->ApplyTheme(theme);
        const wxRect edge(0, list->GetClientSize().y / 2, 3, 40);  // beside no row's own colours
        sidebar->SearchBox()->SetFocus();
        vt_test::PumpUntil([&] { return !list->HasFocus(); }, 2000);
        EXPECT_FALSE(DrawnNear(edge, theme.accent));
        list->SetFocus();
        ASSERT_TRUE(vt_test::PumpUntil([&] { return list->HasFocus(); }, 2000));
        EXPECT_TRUE(DrawnNear(edge, theme.accent));
    }
}

TEST_F(SidebarTest, SearchFiltersAndArchiveBarSwitchesViews)
{
    Save("a", "Budget review");
    Save("b", "Trip plan");
    for (int i = 0; i < 3; ++i)
        Save("arch" + std::to_string(i), "Old " + std::to_string(i), "", "", false, true);
    sidebar->Refresh("");
    EXPECT_TRUE(sidebar->ArchiveBar()->IsShown());
    EXPECT_EQ(sidebar->ArchiveLeftLabel()->GetLabel(), "Archived chats");
    EXPECT_EQ(sidebar->ArchiveRightLabel()->GetLabel().utf8_string(), "3  \xE2\x86\x92");
    EXPECT_EQ(sidebar->SearchBox()->GetValue(), "Search conversations...");

    const int before = sidebar->RefreshCount();
    sidebar->SearchBox()->SetFocus();
    vt_test::PumpEvents(20);
    EXPECT_TRUE(sidebar->SearchBox()->GetValue().empty());
    sidebar->SearchBox()->SetValue("b");
    EXPECT_EQ(sidebar->RefreshCount(), before + 1);  // the first character rescans
    sidebar->SearchBox()->SetValue("bu");
    EXPECT_EQ(sidebar->RefreshCount(), before + 1);  // the next ones filter in place
    EXPECT_EQ(sidebar->List().VisiblePaths(), std::vector<std::string>({dir + "/a.json"}));
    const wxRect top(0, 0, sidebar->ListWindow()->GetClientSize().x, 48);
    const wxColour secondary = ThemeManager::GetDarkTheme().textSecondary;
    sidebar->SearchBox()->SetValue("zz");
    EXPECT_TRUE(sidebar->List().Items().empty());
    // A search that finds nothing says so where the rows would be.
    EXPECT_EQ(sidebar->List().EmptyMessage(), "No conversations match.");
    EXPECT_TRUE(DrawnNear(top, secondary));
    sidebar->SearchBox()->SetValue(" ");
    EXPECT_EQ(sidebar->List().VisiblePaths().size(), 2u);
    sidebar->SearchBox()->SetValue("");
    EXPECT_EQ(sidebar->RefreshCount(), before + 2);
    EXPECT_EQ(sidebar->List().VisiblePaths().size(), 2u);

    ClickAt(sidebar->ArchiveLeftLabel()->GetScreenRect().GetPosition() + wxPoint(5, 5));
    ASSERT_TRUE(sidebar->IsArchiveMode());
    EXPECT_EQ(sidebar->List().VisiblePaths().size(), 3u);
    EXPECT_EQ(sidebar->ArchiveLeftLabel()->GetLabel().utf8_string(), "\xE2\x86\x90  Back to chats");
    EXPECT_EQ(sidebar->ArchiveRightLabel()->GetLabel().utf8_string(), "ARCHIVED \xC2\xB7 3");
    sidebar->ListWindow()->SetFocus();
    Key(WXK_ESCAPE);
    EXPECT_FALSE(sidebar->IsArchiveMode());

    // Restoring the last archived chat while the archive shows leaves the archive view.
    sidebar->SetArchiveMode(true);
    for (int i = 0; i < 3; ++i) {
        ChatHistory h;
        std::vector<std::string> models;
        const std::string path = dir + "/arch" + std::to_string(i) + ".json";
        ASSERT_TRUE(h.LoadFromFile(path, models));
        ChatHistoryTestAccess::Settings(h).archived = false;
        ASSERT_TRUE(h.SaveToFile(path, models, true, false));
    }
    sidebar->Refresh("");
    EXPECT_FALSE(sidebar->IsArchiveMode());
    EXPECT_FALSE(sidebar->ArchiveBar()->IsShown());
}

TEST_F(SidebarTest, DragsStartPastFourPixelsAndDropsOnHeaders)
{
    const std::string a = Save("a", "First", "p", "Proj"), b = Save("b", "Second");
    sidebar->Refresh("");
    std::vector<std::vector<std::string>> dragged;
    sidebar->ListWindow()->dragHook = [&](const std::vector<std::string>& paths) { dragged.push_back(paths); };
    SidebarListWindow* list = sidebar->ListWindow();
    const wxRect row = list->ItemRect(static_cast<size_t>(list->ItemIndexOfPath(b)));
    const wxPoint start(row.x + 40, row.y + 20);
    ListMouse(wxEVT_LEFT_DOWN, start, true);
    ListMouse(wxEVT_MOTION, start + wxPoint(4, 0), true);
    EXPECT_TRUE(dragged.empty());
    ListMouse(wxEVT_MOTION, start + wxPoint(3, 4), true);
    ASSERT_EQ(dragged.size(), 1u);
    EXPECT_EQ(dragged[0], std::vector<std::string>({b}));
    ListMouse(wxEVT_LEFT_UP, start + wxPoint(3, 4), false);

    // The payload as the drop sees it: only conversation files of this folder get through.
    wxDropTarget* target = list->GetDropTarget();
    ASSERT_NE(target, nullptr);
    const int unassigned = 3;  // "#Proj", "-TODAY", "First", "#Unassigned"
    ASSERT_EQ(list->HeaderGroupAt(unassigned), sidebar_list::kUnassignedKey);
    const wxRect header = list->ItemRect(unassigned);
    EXPECT_EQ(target->OnDragOver(header.x + 5, header.y + 5, wxDragCopy), wxDragMove);
    EXPECT_EQ(list->DropHoverGroup(), sidebar_list::kUnassignedKey);
    target->OnLeave();
    EXPECT_TRUE(list->DropHoverGroup().empty());
    EXPECT_EQ(target->OnDragOver(row.x + 5, row.y + 20, wxDragMove), wxDragNone);
}

TEST_F(SidebarTest, GripClampsAndReportsOnce)
{
    sidebar->SetWidth(100);
    EXPECT_EQ(sidebar->GetWidth(), 300);
    sidebar->SetWidth(900);
    EXPECT_EQ(sidebar->GetWidth(), 600);
    sidebar->SetWidth(360);
    frame->Layout();
    vt_test::PumpUntil([&] { return sidebar->GetPanel()->GetSize().x == 360 && sidebar->Grip()->IsShownOnScreen(); },
                       10000);
    const wxRect grip = sidebar->Grip()->GetScreenRect();
    const wxPoint start(grip.x + 2, grip.y + grip.height / 2);
    wxUIActionSimulator sim;
    sim.MouseMove(start);
    vt_test::PumpEvents(10);
    sim.MouseDown();
    vt_test::PumpEvents(10);
    sim.MouseMove(start + wxPoint(400, 0));
    vt_test::PumpEvents(20);
    EXPECT_EQ(sidebar->GetWidth(), 600);
    sim.MouseMove(start + wxPoint(-200, 0));
    vt_test::PumpEvents(20);
    EXPECT_EQ(sidebar->GetWidth(), 300);
    sim.MouseUp();
    vt_test::PumpEvents(20);
    EXPECT_EQ(widths, std::vector<int>({300}));
}

// The wheel scrolls the list as native lists scroll: three rows a notch, a touchpad's smooth
// delta its share, and back up by as much.
TEST_F(SidebarTest, WheelScrollsThreeRowsANotch)
{
    for (int i = 0; i < 60; ++i)
        Save("w" + std::to_string(i), "Chat " + std::to_string(i));
    sidebar->Refresh("");
    SidebarListWindow* list = sidebar->ListWindow();
    const auto top = [this] { return ListTop(); };
    const auto wheel = [list](int rotation) {
        wxMouseEvent e(wxEVT_MOUSEWHEEL);
        e.m_wheelRotation = rotation;
        e.m_wheelDelta = 120;
        e.m_linesPerAction = 3;
        e.SetEventObject(list);
        list->GetEventHandler()->ProcessEvent(e);
    };
    const int row = SidebarListWindow::kRowHeight;
    wheel(-120);
    EXPECT_EQ(top(), 3 * row);
    wheel(-40);
    EXPECT_EQ(top(), 4 * row);
    wheel(120);
    EXPECT_EQ(top(), row);
}

// Many chats overflow the list: the native scrollbar lies clipped outside the list's host, none
// of its light trough shows on screen, and the themed rail beside the list scrolls it by drag,
// page click and wheel and follows the keys, in both themes.
TEST_F(SidebarTest, OverflowingListScrollsByTheThemedRail)
{
    for (int i = 0; i < 60; ++i)
        Save("r" + std::to_string(i), "Chat " + std::to_string(i));
    sidebar->Refresh("");
    SidebarListWindow* list = sidebar->ListWindow();
    VtScrollRail* rail = sidebar->Rail();
    wxWindow* host = sidebar->ListHost();
    const int bar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list);
    const auto top = [this] { return ListTop(); };
    struct Case {
        const char* name;
        ThemeData theme;
    };
    for (const Case& c : {Case{"dark", ThemeManager::GetDarkTheme()}, Case{"light", ThemeManager::GetLightTheme()}}) {
        SCOPED_TRACE(c.name);
        sidebar->ApplyTheme(c.theme);
        list->Scroll(0, 0);
        ASSERT_TRUE(vt_test::PumpUntil([&] {
            return rail->Measure().Overflows() && list->GetSize().x == host->GetClientSize().x + bar;
        }));
        vt_test::PumpUntil(
            [&] {
                return list->GetClientSize().x == host->GetClientSize().x &&
                       rail->GetScreenRect().x == host->GetScreenRect().GetRight() + 1;
            },
            10000);
        // The list's client area fills the host: its scrollbar stands beyond the host's edge.
        EXPECT_EQ(list->GetClientSize().x, host->GetClientSize().x);
        EXPECT_EQ(rail->GetScreenRect().x, host->GetScreenRect().GetRight() + 1);

        // On screen, the strip where a native scrollbar would stand and the rail show only the
        // sidebar's background and the rail's thumb (a muted blend of the theme's own colours).
        const wxRect strip(host->GetScreenRect().GetRight() - bar, host->GetScreenPosition().y, bar + rail->GetSize().x,
                           host->GetSize().y);
        const wxColour back = c.theme.sidebarBackground;
        const wxColour muted = c.theme.textSecondary;
        const auto between = [](int v, int a, int b) { return v >= std::min(a, b) - 12 && v <= std::max(a, b) + 12; };
        const auto foreignPixels = [&] {
            const wxImage image = vt_test::CaptureScreen(strip);
            int foreign = 0;
            for (int y = 0; y < image.GetHeight(); ++y)
                for (int x = bar - 4; x < image.GetWidth(); ++x)
                    if (!between(image.GetRed(x, y), back.Red(), muted.Red()) ||
                        !between(image.GetGreen(x, y), back.Green(), muted.Green()) ||
                        !between(image.GetBlue(x, y), back.Blue(), muted.Blue()))
                        ++foreign;
            return foreign;
        };
        // The list's focus ring (tested on its own) stands on its edge: the focus goes elsewhere.
        sidebar->SearchBox()->SetFocus();
        // The theme's repaint reaches the screen a moment after it is asked for.
        vt_test::PumpUntil([&] { return foreignPixels() == 0; }, 5000);
        const int foreign = foreignPixels();
        EXPECT_EQ(foreign, 0);

        // Dragging the thumb down scrolls the list down.
        const RailMetrics before = rail->Measure();
        const scroll_rail::Thumb thumb = scroll_rail::ThumbGeometry(rail->GetClientSize().y, before);
        const wxPoint grab = rail->ClientToScreen(wxPoint(rail->GetClientSize().x / 2, thumb.top + thumb.length / 2));
        wxUIActionSimulator sim;
        sim.MouseMove(grab);
        vt_test::PumpEvents(10);
        sim.MouseDown();
        vt_test::PumpEvents(10);
        sim.MouseMove(grab + wxPoint(0, 150));
        vt_test::PumpEvents(20);
        sim.MouseUp();
        EXPECT_TRUE(vt_test::PumpUntil([&] { return !rail->IsDragging() && top() > 0; }, 5000)) << top();
        const int dragged = top();

        // A click in the track below the thumb scrolls a page down.
        const scroll_rail::Thumb after = scroll_rail::ThumbGeometry(rail->GetClientSize().y, rail->Measure());
        const int below = after.top + after.length + 10;
        if (below < rail->GetClientSize().y - 4) {
            ClickAt(rail->ClientToScreen(wxPoint(rail->GetClientSize().x / 2, below)));
            EXPECT_GT(top(), dragged);
        }

        // A wheel notch over the rail scrolls three rows back up, as over the list.
        const int beforeWheel = top();
        wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
        wheel.m_wheelRotation = 120;
        wheel.m_wheelDelta = 120;
        wheel.m_linesPerAction = 3;
        wheel.SetEventObject(rail);
        rail->GetEventHandler()->ProcessEvent(wheel);
        EXPECT_EQ(top(), std::max(0, beforeWheel - 3 * SidebarListWindow::kRowHeight));

        // The keys move the selection; the list and the rail's thumb follow it to the end.
        list->SetFocus();
        Key(WXK_END);
        EXPECT_TRUE(vt_test::PumpUntil([&] {
            const RailMetrics m = rail->Measure();
            return m.Range() - m.position < m.unit && rail->IsThumbShown();
        }, 5000));
        Key(WXK_PAGEUP);
        EXPECT_LT(rail->Measure().position, rail->Measure().Range());
    }
}

// The archive bar from the keyboard: Tab from the list lands on the bar itself (not on its accent
// strip), a ring in the accent colour shows it on the screen, Space and Enter switch the views as
// a click does (the list's own keys do nothing there: Enter opens no chat), and Escape goes back.
TEST_F(SidebarTest, TheArchiveBarWorksFromTheKeyboard)
{
    const std::string kept = Save("a", "Budget review");
    Save("arch", "Old plan", "", "", false, true);
    sidebar->Refresh("");
    vt_test::PumpEvents(20);
    ASSERT_TRUE(sidebar->ArchiveBar()->IsShown());
    SidebarListWindow* list = sidebar->ListWindow();
    list->SetFocus();
    ASSERT_TRUE(vt_test::PumpUntil([&] { return list->HasFocus(); }, 2000));
    Key(WXK_DOWN);  // a chat selected: Enter in the list would open it
    ASSERT_EQ(sidebar->List().Selected().size(), 1u);
    wxWindow* bar = sidebar->ArchiveBar();
    // The bar's top edge, on the screen, as a person sees it.
    const auto edgeIsAccent = [&] {
        const wxRect r = bar->GetScreenRect();
        const wxImage shot = vt_test::CaptureScreen(wxRect(r.x + r.width / 2, r.y, 1, 2));
        const wxColour accent = ThemeManager::GetDarkTheme().accent;
        return shot.IsOk() && std::abs(shot.GetRed(0, 0) - accent.Red()) <= 24 &&
               std::abs(shot.GetGreen(0, 0) - accent.Green()) <= 24 &&
               std::abs(shot.GetBlue(0, 0) - accent.Blue()) <= 24;
    };
    EXPECT_FALSE(edgeIsAccent());
    Key(WXK_TAB);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return wxWindow::FindFocus() == bar; }, 2000))
        << "focus on " << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetLabel() : wxString("nothing"));
    EXPECT_TRUE(vt_test::PumpUntil(edgeIsAccent, 2000)) << "no focus ring on the bar";
    const struct {
        int key;
        bool archive;  // the view after the key
    } presses[] = {{WXK_SPACE, true}, {WXK_RETURN, false}, {WXK_RETURN, true}, {WXK_ESCAPE, false}};
    for (const auto& press : presses) {
        SCOPED_TRACE(press.key);
        Key(press.key);
        EXPECT_EQ(sidebar->IsArchiveMode(), press.archive);
        EXPECT_EQ(wxWindow::FindFocus(), bar);
    }
    EXPECT_EQ(opened, std::vector<std::string>{});
}

// The archive bar at every width the sidebar takes, in both views: its name whole and never
// overlapped by the count on its right, which gives up its words, then shows the number alone,
// and at the narrowest, where not even that fits beside "Back to chats", goes.
TEST_F(SidebarTest, TheArchiveBarsCountGivesWayToItsName)
{
    Save("a", "Budget review");
    for (int i = 0; i < 12; ++i)
        Save("arch" + std::to_string(i), "Old " + std::to_string(i), "", "", false, true);
    sidebar->Refresh("");
    frame->SetSize(wxSize(900, 900));
    for (const bool archive : {false, true}) {
        sidebar->SetArchiveMode(archive);
        // The widest the user can drag it, its least width, and the width a narrow window leaves.
        for (const int room : {600, 300, 220}) {
            SCOPED_TRACE(std::to_string(room) + (archive ? " archive" : " chats"));
            sidebar->SetWidth(room);
            sidebar->FitInto(room);
            frame->Layout();
            vt_test::PumpUntil([&] { return sidebar->GetPanel()->GetSize().x == room; }, 2000);
            vt_test::PumpEvents(30);
            const wxStaticText* name = sidebar->ArchiveLeftLabel();
            const wxStaticText* count = sidebar->ArchiveRightLabel();
            const std::string shown = count->GetLabel().utf8_string();
            if (room == 600)
                EXPECT_EQ(shown, archive ? "ARCHIVED \xC2\xB7 12" : "12  \xE2\x86\x92");
            else if (!archive)
                EXPECT_TRUE(shown.starts_with("12")) << shown;
            EXPECT_TRUE(shown.empty() || shown.find("12") != std::string::npos) << shown;
            EXPECT_GE(name->GetSize().x, name->GetTextExtent(name->GetLabel()).x);
            if (!shown.empty()) {
                EXPECT_GE(count->GetPosition().x, name->GetRect().GetRight() + 1) << shown;
                EXPECT_GE(count->GetSize().x, count->GetTextExtent(count->GetLabel()).x);
                EXPECT_LE(count->GetRect().GetRight(), sidebar->ArchiveBar()->GetClientSize().x);
            }
        }
    }
}

// The width a narrow window leaves the sidebar still shows ten characters of a title: the row
// gives its marker's room to the title, and the actions glyph's room too while the glyph is not
// shown. At the usual width the marker stands before the title.
TEST_F(SidebarTest, ANarrowSidebarGivesItsTitlesTheRowsRoom)
{
    const std::string title = "Holiday rota and travel budget";
    const std::string current = Save("a", "Quarterly planning for the design team");
    const std::string plain = Save("b", title);
    sidebar->Refresh(current);
    frame->SetSize(wxSize(900, 900));
    SidebarListWindow* list = sidebar->ListWindow();
    for (const int room : {360, 220}) {
        SCOPED_TRACE(room);
        sidebar->SetWidth(room);
        sidebar->FitInto(room);
        frame->Layout();
        ASSERT_TRUE(vt_test::PumpUntil([&] { return sidebar->GetPanel()->GetSize().x == room; }, 2000));
        const int index = list->ItemIndexOfPath(plain);
        ASSERT_GE(index, 0);
        const wxString shown = list->ShownTitle(static_cast<size_t>(index));
        const wxString kept = shown.EndsWith("...") ? shown.Left(shown.length() - 3) : shown;
        EXPECT_TRUE(wxString::FromUTF8(title).StartsWith(kept)) << shown;
        EXPECT_GE(kept.length(), room == 220 ? 10u : 16u) << shown;
        const wxString ofCurrent = list->ShownTitle(static_cast<size_t>(list->ItemIndexOfPath(current)));
        EXPECT_GE(ofCurrent.length(), room == 220 ? 10u : 16u) << ofCurrent;
    }
}
