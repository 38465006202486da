// The real main window's conversation sidebar: saved chats are listed, a click opens one in the
// transcript, and the chat menu renames, pins, archives and deletes; with two windows on one
// registry, a chat open in one is refused or skipped by the other.
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <set>

#include "app/base/gui/themed_dialogs.h"
#include "bench/conversation_fixture.h"
#include "conversations/gui/sidebar_list_window.h"
#include "conversations/sidebar_keys.h"
#include "conversations/sidebar_list.h"
#include "conversations/sidebar_scan.h"
#include "projects/gui/project_controller.h"
#include "projects/project_manager.h"
#include "tests/support/my_frame_test_access.h"
#include "ui/transcript/gui/chat_display.h"
#include "tests/support/test_env.h"
#include "tests/ui/main/gui/main_window_fixture.h"

namespace {

// Fixture for the sidebar tests. Its hooks stand in for the user: a popup menu is answered with
// the item named in menuChoice and a text entry dialog with the text in typed, so neither blocks
// the test. What each menu held and where it was asked for is kept for later checks.
class SidebarWindowTest : public vt_main_test::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // Removed after the base setup and before a window opens, so a test's list holds just the
        // chats that the test saves itself.
        std::filesystem::remove_all(ChatHistory::GetConversationsDir());
        // Records the menu first, then returns the id of the item to act on. A label that the menu
        // lacks yields wxID_NONE, though the menu still counts as shown.
        oldMenu = VtSetPopupMenuHook([this](wxWindow* window, wxMenu& menu, const wxPoint& at) {
            menusShown.push_back(Labels(menu));
            menuWindow = window;
            menuAt = at;
            return FindItem(menu, menuChoice);
        });
        // Only the themed text entry dialog is filled in and accepted; another modal dialog is
        // cancelled, so an unexpected one cannot stall the test.
        oldModal = VtSetShowModalHook([this](wxDialog& dialog) {
            auto* entry = dynamic_cast<VtThemedTextEntryDialog*>(&dialog);
            if (!entry)
                return wxID_CANCEL;
            entry->Field()->SetValue(wxString::FromUTF8(typed));
            return wxID_OK;
        });
    }
    void TearDown() override
    {
        // Both hooks capture this fixture, so the earlier ones must be back before it is
        // destroyed.
        VtSetPopupMenuHook(oldMenu);
        VtSetShowModalHook(oldModal);
        MainWindowTest::TearDown();
    }

    // Top-level labels in menu order, with "-" for a separator. A submenu adds its own label but
    // not its items.
    static std::vector<std::string> Labels(wxMenu& menu)
    {
        std::vector<std::string> out;
        for (wxMenuItem* item : menu.GetMenuItems())
            out.push_back(item->IsSeparator() ? "-" : item->GetItemLabelText().utf8_string());
        return out;
    }
    // Depth-first search that returns the id of the first item with this label. A submenu is
    // searched but its own label is not compared, so "Alpha" is found inside a submenu, while the
    // submenu's title yields wxID_NONE.
    static int FindItem(wxMenu& menu, const std::string& label)
    {
        for (wxMenuItem* item : menu.GetMenuItems()) {
            if (item->GetSubMenu()) {
                const int inner = FindItem(*item->GetSubMenu(), label);
                if (inner != wxID_NONE)
                    return inner;
            } else if (!item->IsSeparator() && item->GetItemLabelText().utf8_string() == label) {
                return item->GetId();
            }
        }
        return wxID_NONE;
    }

    // Writes a chat of one question and one answer straight to the conversations folder, without
    // going through a window. The returned path is how the tests identify the chat in the list and
    // on disk.
    static std::string SaveChat(const std::string& question, const std::string& answer)
    {
        ChatHistory chat;
        chat.AddUserMessage(question, "", {});
        chat.AddAssistantMessage(answer, "");
        const std::string path = ChatHistory::GenerateFilePath();
        ChatHistory::EnsureChatFolder(path, chat.GetChatFolderTitle());
        EXPECT_TRUE(chat.SaveToFile(path, std::vector<std::string>{}, true, true));
        return path;
    }
    // Reads the file anew, so a check on the result covers what was written to disk and not what a
    // window holds in memory. A failed read marks the test as failed but still returns the chat
    // object.
    static ChatHistory Load(const std::string& path)
    {
        ChatHistory chat;
        std::vector<std::string> models;
        EXPECT_TRUE(chat.LoadFromFile(path, models));
        return chat;
    }

    static void ClickRow(MyFrame* f, const std::string& path, int button = wxMOUSE_BTN_LEFT)
    {
        ClickSidebarRow(f, path, button);
    }

    // Right-clicks the row and picks `label` from the chat menu.
    void Choose(MyFrame* f, const std::string& path, const std::string& label)
    {
        // Must be set before the click, because the menu hook reads it while the click is being
        // handled.
        menuChoice = label;
        ClickRow(f, path, wxMOUSE_BTN_RIGHT);
    }

    // The hooks that were installed before SetUp, put back by TearDown.
    VtPopupMenuHook oldMenu;
    VtShowModalHook oldModal;
    // One entry per popup menu, oldest first, each holding that menu's labels. Tests clear it or
    // note its size to tell which action opened a menu.
    std::vector<std::vector<std::string>> menusShown;
    // The window and position of the latest menu; a later menu overwrites them.
    wxWindow* menuWindow = nullptr;
    wxPoint menuAt;
    // Label to pick from the next menu. It stays set until a test changes it.
    std::string menuChoice;
    // Text for the next text entry dialog.
    std::string typed;
};

}  // namespace

// No action fills the list: a window opens with every saved chat listed, and so does a window
// opened with Ctrl+Shift+N; saving with Ctrl+S and attaching a project show at once.
TEST_F(SidebarWindowTest, TheListIsFilledAtStartInEachNewWindowAndAfterSaveAndProjectAttach)
{
    std::vector<std::string> saved;
    for (int i = 0; i < 30; ++i)
        saved.push_back(SaveChat("Question " + std::to_string(i), "Answer"));
    // True when each saved chat has an item and the number of visible chats is exact. With 30
    // saved chats and extra 1 it wants 31 paths, so a duplicate or a stray chat fails as well as a
    // missing one.
    const auto listsAll = [&saved](MyFrame* frame, size_t extra) {
        const SidebarListWindow* list = Internals(frame).sidebar->ListWindow();
        for (const std::string& path : saved)
            if (list->ItemIndexOfPath(path) < 0)
                return false;
        return Internals(frame).sidebar->List().VisiblePaths().size() == saved.size() + extra;
    };
    MyFrame* f = Open();
    ASSERT_TRUE(Internals(f).sidebar->IsVisible());
    EXPECT_TRUE(listsAll(f, 0));

    wxUIActionSimulator sim;
    // Simulated keys go to whatever has the keyboard focus, so the input field gets it first.
    Internals(f).inputWidgets.input->SetFocus();
    sim.Char('N', wxMOD_CONTROL | wxMOD_SHIFT);
    ASSERT_TRUE(vt_test::PumpUntil([] { return wxTopLevelWindows.size() >= 2; }));
    // The count of top-level windows rises as soon as the new frame exists; these turns of the
    // event loop let it finish starting before its list is checked.
    vt_test::PumpEvents(60);
    MyFrame* second = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
        if (w != f && dynamic_cast<MyFrame*>(w))
            second = static_cast<MyFrame*>(w);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(listsAll(second, 0));

    // Ctrl+S saves the new chat under the name the dialog gives: it is listed and marked.
    f->Raise();
    // A second window is open now, and the Ctrl+S must reach this one.
    Internals(f).inputWidgets.input->SetFocus();
    vt_test::PumpEvents(30);
    // The messages go directly into the window's history, which gives Ctrl+S something to save
    // without asking a model.
    Internals(f).chatHistory->AddUserMessage("Saved by hand", "", {});
    Internals(f).chatHistory->AddAssistantMessage("Yes", "");
    fileAnswer = ChatHistory::GetConversationsDir() + "/by_hand.json";
    sim.Char('S', wxMOD_CONTROL);
    // The key is handled by the event loop, so the file appears some time after Char returns.
    ASSERT_TRUE(vt_test::PumpUntil([this] { return wxFileExists(wxString::FromUTF8(fileAnswer)); }));
    vt_test::PumpEvents(30);
    // The 30 chats from before plus the one just saved.
    EXPECT_TRUE(listsAll(f, 1));
    EXPECT_GE(Internals(f).sidebar->ListWindow()->ItemIndexOfPath(fileAnswer), 0);
    EXPECT_EQ(Internals(f).sidebar->MarkedPath(), fileAnswer);

    // Attaching a project moves the chat into the project's group without any other step.
    ProjectInfo beta;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Beta", beta, error)) << error;
    Internals(f).projectController->AttachProjectToCurrentChat(beta, false);
    // No refresh is requested between attaching and this lookup, so the project id is here only if
    // attaching updated the list by itself.
    const sidebar_scan::ConversationEntry* entry = Internals(f).sidebar->List().EntryFor(fileAnswer);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->projectId, beta.id);
}

namespace {

// What the window's sidebar shows, item by item, beside what a list built from a fresh scan of
// the folder shows for the same open chat and folded groups.
std::vector<std::string> SidebarOutline(const sidebar_list::SidebarList& list)
{
    std::vector<std::string> out;
    for (const sidebar_list::Item& item : list.Items()) {
        // Each item becomes one line of kind number, group key, label and count, so a failed
        // comparison shows which item differs.
        std::string line = std::to_string(static_cast<int>(item.kind)) + "|" + item.groupKey + "|" + item.label +
                           "|" + std::to_string(item.count);
        // The entry index is read for rows only; headers are compared by the fields above. The
        // path and time catch a row that is in the right place but carries stale data.
        if (item.kind == sidebar_list::Item::Kind::Row)
            line += "|" + list.Entries()[item.entry].path + "|" + std::to_string(list.Entries()[item.entry].updatedAtMs);
        out.push_back(line);
    }
    // The visible paths are compared apart from the items, since the list reports them through a
    // method of its own.
    for (const std::string& path : list.VisiblePaths())
        out.push_back("visible " + path);
    out.push_back("current " + list.CurrentPath() + ", archived " + std::to_string(list.ArchivedCount()));
    return out;
}

// Compares the list that the window has kept up to date with one built from nothing by a new
// scanner, then checks the archive bar and the item positions against it. The text in what names
// the step in a failure message.
void ExpectAsAFreshRescan(MyFrame* f, const std::string& what)
{
    const sidebar_list::SidebarList& shown = Internals(f).sidebar->List();
    sidebar_scan::ConversationScanner scanner;
    // The fresh list starts with the same folded groups; otherwise a group folded in the window
    // would show up as a difference.
    sidebar_list::SidebarList fresh(shown.CollapsedGroups());
    fresh.Rebuild(scanner.Scan(ChatHistory::GetConversationsDir()), shown.CurrentPath(), sidebar_keys::NowMs());
    EXPECT_EQ(SidebarOutline(shown), SidebarOutline(fresh)) << what;
    // The label is expected to begin with the count: for a text starting "2 " the first space is
    // at index 1, so substr gives "2".
    const std::string bar = Internals(f).sidebar->ArchiveRightLabel()->GetLabel().utf8_string();
    EXPECT_EQ(bar.substr(0, bar.find(' ')), std::to_string(fresh.ArchivedCount())) << what;
    EXPECT_EQ(Internals(f).sidebar->ArchiveBar()->IsShown(), fresh.ArchivedCount() > 0) << what;
    // Each item is drawn where a layout of the whole list puts it: right under the one before.
    const SidebarListWindow* window = Internals(f).sidebar->ListWindow();
    // Measured from where the first item is drawn now, so the check does not depend on the list
    // being scrolled to its top.
    int expectedTop = window->ItemRect(0).y;
    for (size_t i = 0; i < shown.Items().size(); ++i) {
        const sidebar_list::Item::Kind kind = shown.Items()[i].kind;
        // Rows and date headers are drawn 6 pixels below the top of their slot, project headers at
        // the top. For a row whose slot starts at 100, the rectangle starts at 106 and is
        // kRowHeight - 6 high, and the next slot starts at 100 + kRowHeight.
        const int inset = kind == sidebar_list::Item::Kind::ProjectHeader ? 0 : 6;
        const int height = kind == sidebar_list::Item::Kind::ProjectHeader ? SidebarListWindow::kProjectHeaderHeight
                           : kind == sidebar_list::Item::Kind::DateHeader  ? SidebarListWindow::kDateHeaderHeight
                                                                            : SidebarListWindow::kRowHeight;
        const wxRect r = window->ItemRect(i);
        // For the first item expectedTop is the top of its rectangle and not of its slot, so the
        // inset comes off both sides. From the second item on, expectedTop is the end of the slot
        // before.
        ASSERT_EQ(r.y - inset, expectedTop - (i == 0 ? inset : 0)) << what << ", item " << i;
        ASSERT_EQ(r.height, height - inset) << what << ", item " << i;
        expectedTop = r.y - inset + height;
    }
}

}  // namespace

// Saves in the window keep its list as a fresh scan of the folder would show it, with what other
// windows and programs did to the folder in between: a new chat, a save, a new title, a chat
// brought to today, one deleted, a new project.
TEST_F(SidebarWindowTest, SavesKeepTheListAsAFreshRescanShowsIt)
{
    ProjectInfo alpha;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Alpha", alpha, error)) << error;
    std::vector<std::string> saved;
    for (int i = 0; i < 12; ++i)
        saved.push_back(SaveChat("Question " + std::to_string(i), "Answer"));
    // Changes a chat's file behind the window's back: load, change, save. Even a change that does
    // nothing writes the file again, which the "saved elsewhere" step relies on.
    const auto rewrite = [](const std::string& path, const std::function<void(ChatHistory&)>& change) {
        ChatHistory chat = Load(path);
        change(chat);
        ASSERT_TRUE(chat.SaveToFile(path, std::vector<std::string>{}, true, true));
    };
    MyFrame* f = Open();
    ASSERT_TRUE(Internals(f).sidebar->IsVisible());
    ExpectAsAFreshRescan(f, "opened");

    // Ctrl+S in the window: the first time under the name the dialog gives, then in place.
    wxUIActionSimulator sim;
    // Adds an exchange to the open chat and saves it with a real Ctrl+S, returning once the
    // sidebar has refreshed.
    const auto saveInWindow = [&](const std::string& question) {
        f->Raise();
        Internals(f).inputWidgets.input->SetFocus();
        vt_test::PumpEvents(20);
        Internals(f).chatHistory->AddUserMessage(question, "", {});
        Internals(f).chatHistory->AddAssistantMessage("Yes", "");
        // Taken before the key is sent, so that the wait below ends on a refresh caused by this
        // save and not on an earlier one.
        const int refreshes = Internals(f).sidebar->RefreshCount();
        sim.Char('S', wxMOD_CONTROL);
        ASSERT_TRUE(vt_test::PumpUntil([&] { return Internals(f).sidebar->RefreshCount() > refreshes; }));
        vt_test::PumpEvents(10);
    };
    // Answers the file dialog of the first save. From then on the chat has a path, and later saves
    // go to the same file.
    fileAnswer = ChatHistory::GetConversationsDir() + "/kept.json";
    saveInWindow("A new chat");
    ASSERT_EQ(Internals(f).chatHistory->FilePath(), fileAnswer);
    ExpectAsAFreshRescan(f, "a new chat saved");
    saveInWindow("One more question");
    ExpectAsAFreshRescan(f, "the open chat saved again");

    // Changes made on disk without telling the window. The steps build on each other, and those
    // that alter an earlier chat each take a different one, so none undoes another; saved[2] is
    // left alone because it is opened at the end.
    const std::vector<std::pair<std::string, std::function<void()>>> elsewhere = {
        {"another chat retitled", [&] { rewrite(saved[3], [](ChatHistory& c) { c.SetTitle("Renamed elsewhere"); }); }},
        {"an old chat saved elsewhere", [&] { rewrite(saved[0], [](ChatHistory&) {}); }},
        {"a chat pinned elsewhere", [&] { rewrite(saved[5], [](ChatHistory& c) { c.SetPinned(true); }); }},
        {"a chat deleted by another window", [&] { ASSERT_TRUE(std::filesystem::remove(saved[7])); }},
        {"a chat given a project elsewhere",
         [&] { rewrite(saved[8], [&](ChatHistory& c) { c.SetProject(alpha.id, alpha.name, alpha.root_path); }); }},
        {"a chat written by another program", [&] { saved.push_back(SaveChat("From elsewhere", "x")); }},
        {"a chat archived elsewhere", [&] { rewrite(saved[9], [](ChatHistory& c) { c.SetArchived(true); }); }},
        {"an archived chat written by another program",
         [&] {
             // Two writes before the window looks again: the chat is created and then archived, so
             // the window's next save meets a new file that is already archived.
             const std::string path = SaveChat("Archived elsewhere", "x");
             rewrite(path, [](ChatHistory& c) { c.SetArchived(true); });
         }},
    };
    for (const auto& [what, change] : elsewhere) {
        change();
        // The window is not asked to refresh; its own save has to pick up the outside change as
        // well.
        saveInWindow("After: " + what);
        ExpectAsAFreshRescan(f, what);
    }

    // Opening another chat from the list marks it, as a fresh listing does.
    ClickRow(f, saved[2]);
    // The click only starts the opening; the history takes the new path later.
    ASSERT_TRUE(vt_test::PumpUntil([&] { return Internals(f).chatHistory->FilePath() == saved[2]; }));
    ExpectAsAFreshRescan(f, "another chat opened");
    // The window now holds saved[2], so this save writes into that file and no longer into
    // kept.json.
    saveInWindow("A question in the opened chat");
    ExpectAsAFreshRescan(f, "the opened chat saved");
}

// Takes two chats through the chat menu in one window. The steps depend on their order: the trail
// chat is the open one, the soup chat is only listed, and most results are checked both in the
// file and in the list.
TEST_F(SidebarWindowTest, SavedChatsAreListedOpenedRenamedPinnedArchivedAndDeleted)
{
    const std::string trail = SaveChat("Which trail is shortest?", "The river trail.");
    const std::string soup = SaveChat("A soup for winter?", "Lentil soup.");
    MyFrame* f = Open();
    ASSERT_TRUE(Internals(f).sidebar->IsVisible());
    Internals(f).sidebar->Refresh(Internals(f).chatHistory->FilePath());
    ASSERT_EQ(Internals(f).sidebar->List().VisiblePaths().size(), 2u);

    ClickRow(f, trail);
    ASSERT_TRUE(vt_test::PumpUntil([f, &trail] { return Internals(f).chatHistory->FilePath() == trail; }));
    EXPECT_NE(Internals(f).transcriptCtrl->GetValue().Find("The river trail."), wxNOT_FOUND);
    EXPECT_EQ(Internals(f).sidebar->MarkedPath(), trail);

    // The spaces around the name must be gone from the stored title, as the checks below expect
    // "Hiking".
    typed = "  Hiking  ";
    Choose(f, soup, "Rename conversation...");
    EXPECT_EQ(Load(soup).Settings().title, "Hiking");
    // Looks the entry up anew at each use, because the list changes with each action. It gives
    // null for a chat that the list no longer holds.
    const auto entry = [f](const std::string& p) { return Internals(f).sidebar->List().EntryFor(p); };
    ASSERT_NE(entry(soup), nullptr);
    EXPECT_EQ(entry(soup)->title, "Hiking");

    Choose(f, soup, "Pin conversation");
    EXPECT_TRUE(Load(soup).Settings().pinned);
    EXPECT_TRUE(entry(soup)->pinned);
    // The menu names the opposite of the chat's present state, so this label can be found only
    // after the pin above has worked.
    Choose(f, soup, "Unpin conversation");
    EXPECT_FALSE(Load(soup).Settings().pinned);

    Choose(f, soup, "Archive conversation");
    EXPECT_TRUE(Load(soup).Settings().archived);
    // An archived chat leaves the list's entries altogether; its file remains and the archive bar
    // appears.
    EXPECT_EQ(entry(soup), nullptr);
    EXPECT_TRUE(Internals(f).sidebar->ArchiveBar()->IsShown());

    // Deleting the open chat leaves an empty new chat.
    confirmAnswer = wxYES;
    Choose(f, trail, "Delete conversation");
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(trail)));
    EXPECT_TRUE(Internals(f).chatHistory->FilePath().empty());
    EXPECT_TRUE(Internals(f).chatHistory->IsEmpty());
    // The trail chat is deleted and the soup chat archived, so no visible chat is left.
    EXPECT_TRUE(Internals(f).sidebar->List().VisiblePaths().empty());
    ASSERT_FALSE(menusShown.empty());
    EXPECT_EQ(menusShown.front().front(), "Rename conversation...");
}

// Without a mouse: Down selects a chat in the list, the Menu key and Shift+F10 give its menu under
// its row (whose items act on it), and F2 renames it.
TEST_F(SidebarWindowTest, TheChatMenuAndRenameAreReachedFromTheKeyboard)
{
    SaveChat("Which trail is shortest?", "The river trail.");
    SaveChat("A soup for winter?", "Lentil soup.");
    MyFrame* f = Open();
    Internals(f).sidebar->Refresh(Internals(f).chatHistory->FilePath());
    ClickRow(f, Internals(f).sidebar->List().VisiblePaths().front());
    SidebarListWindow* list = Internals(f).sidebar->ListWindow();
    // The click must have moved the focus to the list before keys are sent, or Down would go to
    // another control.
    ASSERT_TRUE(vt_test::PumpUntil([list] { return wxWindow::FindFocus() == list; }, 3000));
    wxUIActionSimulator keys;
    keys.Char(WXK_DOWN);
    // There are two chats and the first was clicked, so Down is expected to select the last one.
    const std::string second = Internals(f).sidebar->List().VisiblePaths().back();
    ASSERT_TRUE(vt_test::PumpUntil([&] { return Internals(f).sidebar->List().IsSelected(second); }, 3000));
    // The order matters: the Menu key pins the chat, and only then does the menu under Shift+F10
    // offer to unpin it.
    const struct {
        int key;
        int modifiers;
        const char* choice;  // from the menu; null: the key renames
    } cases[] = {
        {WXK_MENU, wxMOD_NONE, "Pin conversation"},
        {WXK_F10, wxMOD_SHIFT, "Unpin conversation"},
        {WXK_F2, wxMOD_NONE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Emptied for each key, so that the checks below count only the menus this key opened.
        menusShown.clear();
        menuChoice = c.choice ? c.choice : "";
        // The key code makes the title different for each case, so a title found on disk can only
        // come from this round.
        typed = "Typed " + std::to_string(c.key);
        const ChatHistory before = Load(second);
        // Taken before the key is sent, since pinning can move the row. The index is looked up by
        // path each time for the same reason.
        const wxRect row = list->ItemRect(static_cast<size_t>(list->ItemIndexOfPath(second)));
        keys.Char(c.key, c.modifiers);
        if (c.choice) {
            // Polls the file until the pin flag differs from its earlier value: false to true for
            // the Menu key, true to false for Shift+F10.
            ASSERT_TRUE(vt_test::PumpUntil(
                [&] { return Load(second).Settings().pinned != before.Settings().pinned; }, 3000));
            ASSERT_EQ(menusShown.size(), 1u);
            EXPECT_EQ(menusShown[0].front(), "Rename conversation...");
            EXPECT_EQ(menuWindow, list);
            // The menu opens directly under the row, so the point one pixel higher must lie in it.
            // A row from y 100 with height 50 covers 100 to 149; a menu at 150 gives 149, which is
            // inside.
            EXPECT_TRUE(row.Contains(wxPoint(menuAt.x, menuAt.y - 1))) << menuAt.x << "," << menuAt.y;
        } else {
            ASSERT_TRUE(vt_test::PumpUntil([&] { return Load(second).Settings().title == typed; }, 3000));
            // F2 goes straight to the rename dialog without a menu.
            EXPECT_TRUE(menusShown.empty());
        }
    }
}

// A long saved chat opens without holding the window: the transcript is written over several
// event-loop turns after the open returns, and ends with the last reply in view.
TEST_F(SidebarWindowTest, ALongChatIsWrittenOverSeveralTurnsAfterItOpens)
{
    ChatHistory chat;
    vt_bench::FillConversation(chat, 2000);
    const std::string path = ChatHistory::GenerateFilePath();
    ChatHistory::EnsureChatFolder(path, chat.GetChatFolderTitle());
    ASSERT_TRUE(chat.SaveToFile(path, std::vector<std::string>{}, true, true));
    MyFrame* f = Open();
    // All of it, as after the earlier messages were asked for.
    Internals(f).chatDisplay->SetShownReplayWeight(0);

    // True means that the opening has started, not that the chat is in the window.
    ASSERT_TRUE(Internals(f).conversationController->LoadConversationFromPath(path));
    // The file is read on a worker; the window writes the transcript once it is in.
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !Internals(f).conversationController->IsOpening(); }, 60000));
    // The file has been read but the transcript is still unfinished, which shows that the opening
    // did not wait for the writing.
    EXPECT_TRUE(Internals(f).chatDisplay->IsReplayPending());
    // Distinct transcript lengths seen between event-loop turns while the writing goes on. Being a
    // set, it does not count a turn that added nothing.
    std::set<long> lengthsWhileWriting;
    ASSERT_TRUE(vt_test::PumpUntil(
        [&] {
            if (!Internals(f).chatDisplay->IsReplayPending())
                return true;
            lengthsWhileWriting.insert(Internals(f).transcriptCtrl->GetLastPosition());
            return false;
        },
        60000));
    // Text written in a single turn would leave just the length from before it, so three lengths
    // show that the writing was split up.
    EXPECT_GE(lengthsWhileWriting.size(), 3u);
    vt_test::PumpEvents(50);
    // The start of the last reply is enough to show that the writing reached the end of the chat.
    const std::string lastReply = chat.GetMessages().back()->getValue<std::string>("content");
    EXPECT_NE(Internals(f).transcriptCtrl->GetValue().Find(wxString::FromUTF8(lastReply.substr(0, 40))), wxNOT_FOUND);
    EXPECT_TRUE(Internals(f).chatDisplay->IsFollowingBottom());
}

// Window A holds the open chats, first X and later Z, while B tries to change or open them. B
// itself opens no chat, and its path at the end must be the one it had.
TEST_F(SidebarWindowTest, TwoWindowsKeepAChatOpenInOneAwayFromTheOther)
{
    const std::string x = SaveChat("Chat X", "x"), y = SaveChat("Chat Y", "y");
    const std::string w = SaveChat("Chat W", "w"), z = SaveChat("Chat Z", "z");
    MyFrame* a = Open();
    MyFrame* b = Open();
    Internals(a).sidebar->Refresh(Internals(a).chatHistory->FilePath());
    ClickRow(a, x);
    ASSERT_TRUE(vt_test::PumpUntil([a, &x] { return Internals(a).chatHistory->FilePath() == x; }));
    Internals(b).sidebar->Refresh(Internals(b).chatHistory->FilePath());

    // Renaming X from B is refused.
    boxes.clear();
    typed = "Stolen";
    Choose(b, x, "Rename conversation...");
    // Stops the test here if no message came, because back() needs a vector that is not empty.
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "That conversation is open in another Vantorell window. Rename it from that window instead.");

    // Pinning {X, Y} from B pins Y and reports X skipped.
    menuChoice = "Pin 2 conversations";
    // Calls the menu for several chats directly with both paths instead of selecting the rows; the
    // hook still picks menuChoice from it.
    Internals(b).ShowSidebarChatContextMenu({x, y}, Internals(b).sidebar->GetPanel());
    EXPECT_TRUE(Load(y).Settings().pinned);
    EXPECT_FALSE(Load(x).Settings().pinned);
    // Of the two chats Y is the one updated and X the one skipped, since A has X open.
    EXPECT_EQ(boxes.back(),
              "1 conversation was updated. 1 conversation was skipped because it is open elsewhere or unreadable.");

    // Deleting {X, Y} from B notes X, asks about one conversation and deletes Y with its folder.
    const std::string yFolder = ChatHistory::GetChatFolder(y);
    std::vector<std::string> asked;
    // Answers yes and keeps each question, so the test can check how many were asked and how they
    // were worded.
    VtSetConfirmHook([&asked](const VtConfirmRequest& r) {
        asked.push_back(r.message.utf8_string());
        return wxYES;
    });
    menuChoice = "Delete 2 conversations";
    Internals(b).ShowSidebarChatContextMenu({x, y}, Internals(b).sidebar->GetPanel());
    EXPECT_NE(Internals(b).transcriptCtrl->GetValue().Find(
                  "1 conversation was skipped because it is open in another window."),
              wxNOT_FOUND);
    ASSERT_EQ(asked.size(), 1u);
    // rfind from position 0 matches only at the start of the text. The question speaks of one
    // conversation because X was dropped before asking, leaving Y alone.
    EXPECT_EQ(asked[0].rfind("Delete this conversation?", 0), 0u);
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(y)));
    EXPECT_FALSE(wxDirExists(wxString::FromUTF8(yFolder)));
    EXPECT_TRUE(wxFileExists(wxString::FromUTF8(x)));

    // While B's confirmation for {W, Z} shows, A opens Z: only W goes.
    VtSetConfirmHook([a, &z](const VtConfirmRequest&) {
        // Z was open nowhere when B built the question, so it survives only if B checks again
        // after the answer.
        Internals(a).conversationController->LoadConversationFromPath(z);
        return wxYES;
    });
    menuChoice = "Delete 2 conversations";
    Internals(b).ShowSidebarChatContextMenu({w, z}, Internals(b).sidebar->GetPanel());
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(w)));
    EXPECT_TRUE(wxFileExists(wxString::FromUTF8(z)));
    EXPECT_EQ(Internals(a).chatHistory->FilePath(), z);

    // Opening A's chat from B leaves B as it was.
    const std::string bPath = Internals(b).chatHistory->FilePath();
    Internals(b).sidebar->Refresh(bPath);
    ClickRow(b, z);
    // Nothing is meant to happen, so there is no condition to wait for; a fixed time gives a wrong
    // opening the chance to show.
    vt_test::PumpEvents(60);
    EXPECT_EQ(Internals(b).chatHistory->FilePath(), bPath);
    EXPECT_EQ(Internals(a).chatHistory->FilePath(), z);
}

// Moves chat A into a project through the menu and chat B through a drag, then takes A out again.
// A goes first, which gives the project a group header in the list for the drop.
TEST_F(SidebarWindowTest, ChatsMoveToAProjectFromTheActionsGlyphAndByADragOntoItsHeader)
{
    ProjectInfo alpha;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Alpha", alpha, error)) << error;
    const std::string a = SaveChat("Chat A", "a"), b = SaveChat("Chat B", "b");
    MyFrame* f = Open();
    Internals(f).sidebar->Refresh(Internals(f).chatHistory->FilePath());
    SidebarListWindow* list = Internals(f).sidebar->ListWindow();

    // A click on the row's "..." glyph opens the chat menu; its project submenu moves the chat.
    auto clickGlyph = [&](const std::string& path) {
        // The simulated pointer acts on whatever lies under it on the screen, so the window has to
        // be in front.
        f->Raise();
        vt_test::PumpEvents(30);
        list->ScrollPathIntoView(path);
        // Waits until the whole glyph lies inside the visible part of the list. The index is
        // looked up on each try, because the row may still be moving.
        vt_test::PumpUntil(
            [&] {
                const wxRect shown = list->ActionsRect(static_cast<size_t>(list->ItemIndexOfPath(path)));
                return !shown.IsEmpty() && list->GetClientRect().Contains(shown);
            },
            10000);
        const wxRect glyph = list->ActionsRect(static_cast<size_t>(list->ItemIndexOfPath(path)));
        ASSERT_FALSE(glyph.IsEmpty());
        wxUIActionSimulator sim;
        // Aims at the middle of the glyph: one at x 200 with width 20 is clicked at 210.
        sim.MouseMove(list->ClientToScreen(glyph.GetPosition() + wxPoint(glyph.width / 2, glyph.height / 2)));
        vt_test::PumpEvents(20);
        // The list must have taken in the pointer move before the click, and must see the glyph of
        // this same chat under it.
        EXPECT_EQ(list->HoveredActionsPath(), path);
        sim.MouseClick();
        vt_test::PumpEvents(60);
    };
    // The project is an item inside a submenu, which FindItem reaches by searching submenus too.
    menuChoice = "Alpha";
    const size_t menusBefore = menusShown.size();
    clickGlyph(a);
    ASSERT_EQ(menusShown.size(), menusBefore + 1);
    EXPECT_EQ(menusShown.back().front(), "Rename conversation...");
    EXPECT_EQ(Load(a).Settings().project_id, alpha.id);
    ASSERT_NE(Internals(f).sidebar->List().EntryFor(a), nullptr);
    EXPECT_EQ(Internals(f).sidebar->List().EntryFor(a)->projectId, alpha.id);
    EXPECT_NE(Internals(f).chatHistory->FilePath(), a);  // the glyph opened nothing

    // Dragging B onto the project's header moves it there too.
    std::vector<std::string> dragged;
    // Captures the paths that the drag carries. The drop is then made further down by calling the
    // sidebar's callback with them.
    list->dragHook = [&dragged](const std::vector<std::string>& paths) { dragged = paths; };
    const wxRect row = list->ItemRect(static_cast<size_t>(list->ItemIndexOfPath(b)));
    wxUIActionSimulator sim;
    // Presses inside the row and then moves 10 pixels each way with the button held, which starts
    // a drag instead of a click. The pauses let the list handle each event before the next.
    sim.MouseMove(list->ClientToScreen(wxPoint(row.x + 40, row.y + 20)));
    vt_test::PumpEvents(20);
    sim.MouseDown();
    vt_test::PumpEvents(20);
    sim.MouseMove(list->ClientToScreen(wxPoint(row.x + 50, row.y + 30)));
    vt_test::PumpEvents(20);
    sim.MouseUp();
    vt_test::PumpEvents(30);
    ASSERT_EQ(dragged, std::vector<std::string>({b}));
    // Looks for the item that is the project's header and stops at the first match; it stays -1
    // when there is none, which the check after the loop catches.
    int header = -1;
    for (size_t i = 0; i < Internals(f).sidebar->List().Items().size() && header < 0; ++i)
        if (list->HeaderGroupAt(static_cast<int>(i)) == alpha.id)
            header = static_cast<int>(i);
    ASSERT_GE(header, 0);
    Internals(f).sidebar->GetCallbacks().chats_dropped_on_project(dragged, list->HeaderGroupAt(header));
    vt_test::PumpEvents(30);
    EXPECT_EQ(Load(b).Settings().project_id, alpha.id);
    EXPECT_EQ(Internals(f).sidebar->List().EntryFor(b)->projectId, alpha.id);

    // "(No project)" takes the chat out again.
    menuChoice = "(No project)";
    // Chat A now sits in the project's group, so its row has moved; clickGlyph finds it again by
    // path.
    clickGlyph(a);
    EXPECT_TRUE(Load(a).Settings().project_id.empty());
    EXPECT_TRUE(Internals(f).sidebar->List().EntryFor(a)->projectId.empty());
}
