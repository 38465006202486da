// Composer sizing in the real window, New Chat, New Window and closing.
#include <wx/button.h>
#include <wx/uiaction.h>

#include <future>
#include <thread>

#include "app/base/settings_file.h"
#include "conversation/chat_history.h"
#include "conversations/gui/conversation_controller.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/support/test_env.h"
#include "tests/ui/main/gui/main_window_fixture.h"

using vt_main_test::MainWindowTest;

namespace {

int LineHeight(MyFrame* f)
{
    return Internals(f).inputWidgets.input->GetCharHeight() + 4;
}

int StoredInputHeight()
{
    long value = -1;
    VtOpenSettingsFile()->Read("InputAreaHeight", &value);
    return static_cast<int>(value);
}

}  // namespace

TEST_F(MainWindowTest, ComposerGrowsWithItsLinesAndHonoursTheOverride)
{
    MyFrame* f = Open();
    f->SetClientSize(1000, 700);
    const int line = LineHeight(f);
    Internals(f).inputWidgets.input->ChangeValue("one line");
    Internals(f).NotifyComposerChanged();
    EXPECT_EQ(Internals(f).inputWidgets.input->GetMinSize().y, std::max(line, 30));
    EXPECT_FALSE(Internals(f).inputWidgets.resizeGrip->IsShown());

    Internals(f).inputWidgets.input->ChangeValue("1\n2\n3\n4\n5\n6\n7\n8");
    Internals(f).NotifyComposerChanged();
    EXPECT_EQ(Internals(f).inputWidgets.input->GetMinSize().y, 5 * line);
    EXPECT_TRUE(Internals(f).inputWidgets.resizeGrip->IsShown());

    // An override above the cap stops at half the client height.
    Internals(f).ApplyInputHeightOverride(5000);
    EXPECT_EQ(Internals(f).inputWidgets.input->GetMinSize().y, f->GetClientSize().y / 2);

    // Dragging: below the natural height the composer stays natural while the override drops.
    Internals(f).dragStartNatural = 5 * line;
    Internals(f).ApplyInputDragHeight(31);
    EXPECT_EQ(Internals(f).inputHeightOverride, 31);
    EXPECT_EQ(Internals(f).inputWidgets.input->GetMinSize().y, 5 * line);
    Internals(f).ApplyInputDragHeight(30);
    EXPECT_EQ(Internals(f).inputHeightOverride, 0);

    // A double click on the handle resets and stores 0.
    Internals(f).ApplyInputHeightOverride(300);
    state->SetInputAreaHeight(300);
    wxMouseEvent dclick(wxEVT_LEFT_DCLICK);
    dclick.SetEventObject(Internals(f).inputWidgets.resizeGrip);
    Internals(f).inputWidgets.resizeGrip->ProcessWindowEvent(dclick);
    EXPECT_EQ(Internals(f).inputHeightOverride, 0);
    EXPECT_EQ(StoredInputHeight(), 0);
    EXPECT_EQ(Internals(f).inputWidgets.input->GetMinSize().y, 5 * line);

    // Sending a multi-line message empties the composer: the override goes and 0 is stored.
    Internals(f).ApplyInputHeightOverride(250);
    state->SetInputAreaHeight(250);
    Internals(f).inputWidgets.input->Clear();  // its text event reaches the window
    EXPECT_EQ(Internals(f).inputHeightOverride, 0);
    EXPECT_EQ(StoredInputHeight(), 0);
    EXPECT_FALSE(Internals(f).inputWidgets.resizeGrip->IsShown());
}

TEST_F(MainWindowTest, ResizeHandleDragFollowsThePointer)
{
    MyFrame* f = Open();
    f->SetClientSize(1000, 700);
    Internals(f).inputWidgets.input->ChangeValue("a\nb");
    Internals(f).NotifyComposerChanged();
    vt_test::PumpUntil([&] { return Internals(f).inputWidgets.resizeGrip->IsShownOnScreen(); }, 10000);
    ASSERT_TRUE(Internals(f).inputWidgets.resizeGrip->IsShown());
    const wxPoint grip = Internals(f).inputWidgets.resizeGrip->GetScreenRect().GetPosition() + wxPoint(50, 2);
    wxUIActionSimulator sim;
    sim.MouseMove(grip);
    vt_test::PumpEvents(30);
    sim.MouseDown();
    vt_test::PumpEvents(30);
    sim.MouseMove(grip - wxPoint(0, 120));
    vt_test::PumpEvents(30);
    sim.MouseUp();
    vt_test::PumpEvents(50);
    EXPECT_GT(Internals(f).inputHeightOverride, 100);
    EXPECT_EQ(StoredInputHeight(), Internals(f).inputHeightOverride);
    EXPECT_EQ(Internals(f).inputWidgets.input->GetMinSize().y, Internals(f).inputHeightOverride);
}

class RestoredHeightTest : public MainWindowTest {
    void PrepareSettings() override
    {
        auto config = VtOpenSettingsFile();
        config->Write("InputAreaHeight", 200L);
        config->Flush();
    }
};

TEST_F(RestoredHeightTest, SavedHeightWaitsForTheFirstMultiLineText)
{
    MyFrame* f = Open();
    f->SetClientSize(1000, 700);
    EXPECT_EQ(Internals(f).inputHeightOverride, 200);
    EXPECT_EQ(StoredInputHeight(), 200);
    EXPECT_EQ(Internals(f).inputWidgets.input->GetMinSize().y, std::max(LineHeight(f), 30));  // empty: one line
    Internals(f).inputWidgets.input->ChangeValue("x");
    Internals(f).NotifyComposerChanged();
    EXPECT_EQ(Internals(f).inputHeightOverride, 200);
    Internals(f).inputWidgets.input->ChangeValue("x\ny");
    Internals(f).NotifyComposerChanged();
    EXPECT_EQ(Internals(f).inputWidgets.input->GetMinSize().y, 200);
    Internals(f).inputWidgets.input->Clear();
    EXPECT_EQ(Internals(f).inputHeightOverride, 0);
    EXPECT_EQ(StoredInputHeight(), 0);
}

TEST_F(MainWindowTest, NewChatGuardsAndResets)
{
    MyFrame* f = Open();
    Internals(f).chatHistory->AddUserMessage("hello", "", {});
    ChatHistoryTestAccess::Changed(*Internals(f).chatHistory) = true;

    Internals(f).turnState = 1;  // busy: nothing happens
    wxCommandEvent none;
    Internals(f).OnNewChat(none);
    EXPECT_FALSE(Internals(f).chatHistory->IsEmpty());
    Internals(f).turnState = 0;

    // A failed save keeps the old chat.
    Internals(f).conversationController->saveForTesting = [](ChatHistory&, const std::string&) { return false; };
    Internals(f).OnNewChat(none);
    EXPECT_FALSE(Internals(f).chatHistory->IsEmpty());
    EXPECT_EQ(boxes.size(), 1u);

    // A saved chat, a queued send and a changed agent default.
    std::string savedPath;
    Internals(f).conversationController->saveForTesting = [&savedPath](ChatHistory&, const std::string& path) {
        savedPath = path;
        return true;
    };
    Internals(f).sendQueued = true;
    Internals(f).sendWaitsForProtocol = true;
    Internals(f).awaitedModelPath = "/m/a.gguf";
    Internals(f).inputWidgets.sendButton->SetLabel("Queued");
    state->SetAgentDefaultOn(true);
    calls.clear();
    Internals(f).OnNewChat(none);
    EXPECT_FALSE(savedPath.empty());
    EXPECT_TRUE(Internals(f).chatHistory->IsEmpty());
    EXPECT_FALSE(Internals(f).sendQueued);
    EXPECT_FALSE(Internals(f).sendWaitsForProtocol);
    EXPECT_TRUE(Internals(f).awaitedModelPath.empty());
    EXPECT_EQ(Internals(f).inputWidgets.sendButton->GetLabel(), "Send");
    EXPECT_TRUE(Internals(f).agentMode);
    EXPECT_EQ(Internals(f).pendingPrewarmReason, "new chat");
    EXPECT_TRUE(Internals(f).prewarmTimer.IsRunning());
    EXPECT_TRUE(services.registry.Has(f));
}

TEST_F(MainWindowTest, NewWindowOpensBelowAndRightOfTheCurrentOne)
{
    MyFrame* f = Open();
    f->Move(100, 80);
    vt_test::PumpUntil([&] { return f->GetPosition() == wxPoint(100, 80); }, 10000);
    const wxPoint origin = f->GetPosition();
    MyFrame* second = NewWindowByKeys(f);
    ASSERT_NE(second, nullptr);
    vt_test::PumpUntil(
        [&] { return second->GetPosition() == origin + wxPoint(48, 48) && second->GetSize() == wxSize(1100, 700); },
        10000);
    EXPECT_EQ(second->GetPosition(), origin + wxPoint(48, 48));
    EXPECT_EQ(second->GetSize(), wxSize(1100, 700));
}

// A window manager that keeps a new window at another size than it asked for: the window still
// gets its menu bar and runs its start-up step (the composer takes the keyboard).
TEST_F(MainWindowTest, AWindowKeptAtAnotherSizeStillFinishesItsStart)
{
    MyFrame* f = CreateMainFrame();
    f->Show();
    f->SetSize(f->GetSize() - wxSize(60, 40));
    ASSERT_TRUE(vt_test::PumpUntil([f] { return f->GetMenuBar() != nullptr; }, 10000));
    EXPECT_TRUE(
        vt_test::PumpUntil([f] { return wxWindow::FindFocus() == Internals(f).inputWidgets.input; }, 5000));
}

TEST_F(MainWindowTest, ClosingSavesOrStaysOpen)
{
    MyFrame* f = Open();
    Internals(f).chatHistory->AddUserMessage("keep me", "", {});
    ChatHistoryTestAccess::Changed(*Internals(f).chatHistory) = true;
    Internals(f).conversationController->saveForTesting = [](ChatHistory&, const std::string&) { return false; };
    std::weak_ptr<std::atomic<bool>> weak = Internals(f).alive;
    EXPECT_FALSE(f->Close(false));  // vetoed: stays open and unchanged
    vt_test::PumpEvents(20);
    EXPECT_FALSE(Internals(f).closing);
    EXPECT_TRUE(weak.lock()->load());
    EXPECT_EQ(service->GetFrameSinks().size(), 1u);

    EXPECT_TRUE(f->Close(true));  // forced: logs and closes
    EXPECT_TRUE(Internals(f).closing);
    EXPECT_FALSE(weak.lock() && weak.lock()->load());
    EXPECT_TRUE(service->GetFrameSinks().empty());
    EXPECT_FALSE(services.registry.Has(f));
    EXPECT_FALSE(Internals(f).reminderTimer.IsRunning());
    EXPECT_FALSE(Internals(f).pySessionReapTimer.IsRunning());
    vt_test::PumpEvents(20);
    const std::string log = vt_test::ReadFile(vt_test::HomeDir() + "/.local/share/Vantorell/logs/vantorell.log");
    EXPECT_NE(log.find("Forced close after conversation save failure."), std::string::npos);
}

namespace {

// Holds the window's background writer in a task until Open: what the writer is given after it
// waits behind it.
class HeldWriter {
public:
    explicit HeldWriter(MyFrame* f)
    {
        Internals(f).conversationController->QueueChatFileWork([future = open_.get_future().share()] { future.wait(); });
    }
    ~HeldWriter() { Open(); }
    void Open()
    {
        if (!opened_)
            open_.set_value();
        opened_ = true;
    }

private:
    std::promise<void> open_;
    bool opened_ = false;
};

bool IsOpen(const std::weak_ptr<std::atomic<bool>>& weak)
{
    const auto flag = weak.lock();
    return flag && flag->load();
}

void PressCtrlW(MyFrame* f)
{
    Internals(f).inputWidgets.input->SetFocus();
    vt_test::PumpUntil([f] { return wxWindow::FindFocus() == Internals(f).inputWidgets.input; }, 1000);
    wxUIActionSimulator().Char('W', wxMOD_CONTROL);
}

}  // namespace

// Ctrl+W on an idle window whose chat needs saving: the window leaves the screen at once while its
// background writer saves the chat, and the other window goes on meanwhile; the window closes
// once the chat is on disk. A change made while it was hidden is saved with it, and a chat that
// cannot be written brings the window back with the question of a failed save. A window with a
// turn running closes at once, as before, its turn stopped.
TEST_F(MainWindowTest, ClosingSavesTheChatInTheBackgroundOrComesBackWhenItCannot)
{
    MyFrame* other = Open();
    const struct {
        const char* name;
        bool blocked;      // the chat's file cannot be written
        bool changedMeanwhile;    // the chat changed while the window was hidden
    } rows[] = {
        {"saved", false, false},
        {"the chat changed meanwhile", false, true},
        {"the file cannot be written", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MyFrame* f = Open();
        const std::weak_ptr<std::atomic<bool>> alive = Internals(f).alive;
        ChatHistory& chat = *Internals(f).chatHistory;
        chat.AddUserMessage(std::string("question of ") + row.name, "", {});
        chat.AddAssistantMessage("the answer", "m");
        std::string path = ChatHistory::GenerateFilePath();
        if (row.blocked) {
            const std::string blocker = vt_test::MakeTempDir("blocked") + "/not-a-folder";
            ASSERT_TRUE(vt_test::WriteFile(blocker, "x"));
            path = blocker + "/chat.json";
        }
        chat.MoveToFile(path);
        boxes.clear();

        auto held = std::make_unique<HeldWriter>(f);
        PressCtrlW(f);
        ASSERT_TRUE(vt_test::PumpUntil([f] { return !f->IsShown(); }, 3000));
        EXPECT_TRUE(Internals(f).IsClosingInBackground());
        EXPECT_TRUE(IsOpen(alive));
        // The other window takes typing while the save waits.
        Internals(other).inputWidgets.input->SetFocus();
        vt_test::PumpEvents(20);
        wxUIActionSimulator().Text("still here");
        EXPECT_TRUE(vt_test::PumpUntil(
            [other] { return Internals(other).inputWidgets.input->GetValue() == "still here"; }, 3000));
        Internals(other).inputWidgets.input->Clear();
        if (row.changedMeanwhile)
            chat.AddAssistantMessage("a late change", "m");
        held->Open();

        if (row.blocked) {
            ASSERT_TRUE(
                vt_test::PumpUntil([f] { return f->IsShown() && !Internals(f).IsClosingInBackground(); }, 10000));
            vt_test::PumpEvents(20);
            EXPECT_TRUE(IsOpen(alive));
            ASSERT_FALSE(boxes.empty());
            EXPECT_NE(boxes.back().find("The conversation could not be saved."), std::string::npos) << boxes.back();
            EXPECT_EQ(Internals(f).chatHistory->GetMessageCount(), 2u);
            f->Destroy();
            vt_test::PumpEvents(20);
            continue;
        }
        ASSERT_TRUE(vt_test::PumpUntil([&] { return !IsOpen(alive); }, 10000));
        const std::string saved = vt_test::ReadFile(path);
        EXPECT_NE(saved.find(std::string("question of ") + row.name), std::string::npos);
        EXPECT_EQ(saved.find("a late change") != std::string::npos, row.changedMeanwhile);
        EXPECT_TRUE(boxes.empty()) << boxes.front();
    }
    EXPECT_TRUE(IsOpen(Internals(other).alive));

    // A turn running: the close saves and stops it before it returns.
    MyFrame* busy = Open();
    const std::weak_ptr<std::atomic<bool>> alive = Internals(busy).alive;
    Internals(busy).chatHistory->AddUserMessage("asked while busy", "", {});
    const std::string path = ChatHistory::GenerateFilePath();
    Internals(busy).chatHistory->MoveToFile(path);
    Internals(busy).turnState = 1;
    EXPECT_TRUE(busy->Close(false));
    EXPECT_FALSE(Internals(busy).IsClosingInBackground());
    EXPECT_FALSE(IsOpen(alive));
    EXPECT_NE(vt_test::ReadFile(path).find("asked while busy"), std::string::npos);
}

// Quit while a closed window still waits for its background save: the save is waited for and the
// program's windows all close.
TEST_F(MainWindowTest, QuitWaitsForAWindowClosingInTheBackground)
{
    MyFrame* first = Open();
    MyFrame* second = Open();
    const std::weak_ptr<std::atomic<bool>> one = Internals(first).alive, two = Internals(second).alive;
    Internals(second).chatHistory->AddUserMessage("saved on the way out", "", {});
    const std::string path = ChatHistory::GenerateFilePath();
    Internals(second).chatHistory->MoveToFile(path);
    HeldWriter held(second);
    PressCtrlW(second);
    ASSERT_TRUE(vt_test::PumpUntil([second] { return !second->IsShown(); }, 3000));
    std::thread release([&held] { held.Open(); });
    first->ProcessCommand(wxID_EXIT);
    release.join();
    vt_test::PumpEvents(50);
    EXPECT_FALSE(IsOpen(one));
    EXPECT_FALSE(IsOpen(two));
    EXPECT_NE(vt_test::ReadFile(path).find("saved on the way out"), std::string::npos);
}

TEST_F(MainWindowTest, CtrlQClosesEveryWindowAsClosingThemDoes)
{
    MyFrame* first = Open();
    MyFrame* second = Open();
    MyFrame* third = Open();
    // A window is open while its alive flag stands (a closed one is deleted soon after).
    const auto isOpen = [](const std::weak_ptr<std::atomic<bool>>& weak) {
        const auto flag = weak.lock();
        return flag && flag->load();
    };
    const std::weak_ptr<std::atomic<bool>> one = Internals(first).alive, two = Internals(second).alive,
                                           three = Internals(third).alive;
    // The second window's chat cannot be saved: Quit stops there and that window stays.
    Internals(second).chatHistory->AddUserMessage("keep me", "", {});
    ChatHistoryTestAccess::Changed(*Internals(second).chatHistory) = true;
    Internals(second).conversationController->saveForTesting = [](ChatHistory&, const std::string&) { return false; };
    wxUIActionSimulator sim;
    first->Raise();
    Internals(first).inputWidgets.input->SetFocus();
    vt_test::PumpEvents(20);
    sim.Char('Q', wxMOD_CONTROL);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !isOpen(one); }));
    vt_test::PumpEvents(20);
    EXPECT_TRUE(isOpen(two));
    EXPECT_TRUE(isOpen(three));
    EXPECT_EQ(service->GetFrameSinks().size(), 2u);

    // Once the chat saves, Quit closes the rest, each as its own close would.
    Internals(second).conversationController->saveForTesting = [](ChatHistory&, const std::string&) { return true; };
    second->ProcessCommand(wxID_EXIT);
    vt_test::PumpEvents(20);
    EXPECT_FALSE(isOpen(two));
    EXPECT_FALSE(isOpen(three));
    EXPECT_TRUE(service->GetFrameSinks().empty());
}

TEST_F(MainWindowTest, SidebarDeleteClosesThePythonSessionOfEachDeletedChat)
{
    MyFrame* f = Open();
    const std::string dir = vt_test::MakeTempDir("chats");
    const std::string kept = dir + "/a.json", gone = dir + "/missing.json";
    ASSERT_TRUE(vt_test::WriteFile(kept, "{}"));
    calls.clear();
    Internals(f).sidebar->GetCallbacks().delete_chats({kept, gone});
    const std::string expected = "ClosePythonSessionFor " + ChatHistory::GetConversationWorkspaceDir(kept);
    EXPECT_TRUE(Called(expected));
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("ClosePythonSessionFor", 0) == 0; }),
              1);
    EXPECT_FALSE(vt_test::ReadFile(kept).size());
    // Declined: nothing is closed or deleted.
    ASSERT_TRUE(vt_test::WriteFile(kept, "{}"));
    confirmAnswer = wxNO;
    calls.clear();
    Internals(f).sidebar->GetCallbacks().delete_chats({kept});
    EXPECT_FALSE(Called(expected));
    EXPECT_EQ(vt_test::ReadFile(kept), "{}");
}
