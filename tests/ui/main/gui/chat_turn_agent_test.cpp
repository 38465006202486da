// The window as observer of its agent loop: the routing of every event kind, the control states,
// approval answers, deferred model switches, the tool context and the connection-setup callback.
#include <wx/button.h>

#include <filesystem>
#include <thread>

#include "tests/support/chat_history_test_access.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/chat_turn_fixture.h"
#include "tools/core/tool_approval.h"
#include "tools/memory/notes_index.h"

using vt_main_test::ChatTurnTest;

// Feeds hand-made events straight to OnAgentEvent with no server behind them, and judges each by
// the recorded calls, the growth of the transcript and the state of the controls.
TEST_F(ChatTurnTest, EveryEventKindIsTracedFirstThenRouted)
{
    MyFrame* f = Open();
    // Kind 99 stands for a kind the window does not know. Its null trace means the recorded calls
    // go unchecked, but the transcript must still stay unchanged.
    const struct {
        uint32_t kind;
        const char* trace;
        const char* shown;  // what the transcript gains; nullptr: nothing
    } cases[] = {
        {0, "trace loop_begin", nullptr},
        {2, "trace tool_call", nullptr},
        {3, "trace tool_output", "block-3"},
        {5, "trace agent_status", "block-5"},
        {6, "trace error", "block-6"},
        {8, "trace file_created", "block-8"},
        {9, "trace edit_applied", "block-9"},
        {10, "trace directory_created", "block-10"},
        {11, "trace file_deleted", "block-11"},
        {7, "trace turn_complete", "final answer"},
        {99, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        calls.clear();
        // The transcript is expected only to grow, so cutting off its old length leaves what this
        // one event added. If it shrank, substr would throw std::out_of_range.
        const std::string before = Transcript(f);
        AgentEvent event;
        event.kind = c.kind;
        event.block.title = "block-" + std::to_string(c.kind);
        // Every kind carries the same text, though only kind 7 is expected to print it. If kind 0
        // or 2 printed it, the empty comparison below would fail.
        event.text = "final answer";
        f->OnAgentEvent(event);
        if (c.trace) {
            ASSERT_FALSE(calls.empty());
            // Checking the front rather than searching the list is what proves the order: the
            // trace comes before any other recorded call.
            EXPECT_EQ(calls.front(), c.trace);
        }
        const std::string added = Transcript(f).substr(before.size());
        if (c.shown)
            EXPECT_NE(added.find(c.shown), std::string::npos) << c.kind << ": " << added;
        else
            EXPECT_EQ(added, "") << c.kind;
    }
    // The final answer filled the conversation once.
    EXPECT_EQ(Internals(f).chatHistory->GetLastAssistantMessage(), "final answer");
    // A completed turn with no text must not leave an empty assistant message behind, so the count
    // stays the same.
    AgentEvent empty;
    empty.kind = AgentEvent::kTurnComplete;
    const size_t count = Internals(f).chatHistory->GetMessageCount();
    f->OnAgentEvent(empty);
    EXPECT_EQ(Internals(f).chatHistory->GetMessageCount(), count);

    AgentEvent iteration;
    iteration.kind = AgentEvent::kIterationBegin;
    f->OnAgentEvent(iteration);
    EXPECT_EQ(Internals(f).turnState, 1);
    EXPECT_TRUE(Internals(f).inputWidgets.stopButton->IsShown());

    // Waiting for approval is state 2. The composer stays usable, while starting a new chat is
    // locked until the state returns to 0.
    AgentEvent approval;
    approval.kind = AgentEvent::kApprovalRequired;
    approval.block.title = "Run shell";
    f->OnAgentEvent(approval);
    EXPECT_EQ(Internals(f).turnState, 2);
    EXPECT_FALSE(Internals(f).chatDisplay->GetApprovalButtons().empty());
    EXPECT_TRUE(Internals(f).inputWidgets.input->IsEnabled());
    EXPECT_FALSE(Internals(f).topWidgets.newChatButton->IsEnabled());

    // Streaming on while awaiting approval keeps 2; off always returns to idle.
    Internals(f).SetStreamingState(true);
    EXPECT_EQ(Internals(f).turnState, 2);
    // The state number alone does not decide the controls: it is still 2 here, yet the composer
    // that was enabled a moment ago is now locked.
    EXPECT_FALSE(Internals(f).inputWidgets.input->IsEnabled());
    Internals(f).SetStreamingState(false);
    EXPECT_EQ(Internals(f).turnState, 0);
    EXPECT_TRUE(Internals(f).inputWidgets.sendButton->IsShown());
    EXPECT_TRUE(Internals(f).topWidgets.newChatButton->IsEnabled());

    AgentEvent end;
    end.kind = AgentEvent::kLoopEnd;
    end.text = "Stopped: tool-step cap reached.";
    // Cleared so that the front entry below belongs to the loop end and not to an earlier event.
    calls.clear();
    f->OnAgentEvent(end);
    EXPECT_EQ(calls.front(), "trace loop_end");
    EXPECT_TRUE(Shows(f, "Stopped: tool-step cap reached."));
}

// Calls OnAgentLoopEnd directly for each end reason. Only a normal end in a window that is not
// closing applies the waiting model.
TEST_F(ChatTurnTest, ADeferredModelSwitchWaitsForANormalEnd)
{
    MyFrame* f = Open();
    const struct {
        AgentEndReason reason;
        bool closing;
        bool applied;
    } cases[] = {
        {AgentEndReason::kNormal, false, true},
        {AgentEndReason::kIterationCap, false, false},
        {AgentEndReason::kCancelled, false, false},
        {AgentEndReason::kNormal, true, false},
    };
    for (const auto& c : cases) {
        calls.clear();
        Internals(f).deferredModelSwitch = "remote:acme/big";
        Internals(f).closing = c.closing;
        f->OnAgentLoopEnd(c.reason, "");
        // Put back before the checks, so that neither the next row nor the teardown meets a window
        // that believes it is closing.
        Internals(f).closing = false;
        EXPECT_EQ(Called("SwitchToModel remote:acme/big"), c.applied) << static_cast<int>(c.reason) << c.closing;
        // Holds for the refused rows too: a switch that was not applied is dropped, not kept for
        // the end of a later turn.
        EXPECT_TRUE(Internals(f).deferredModelSwitch.empty());
    }
}

TEST_F(ChatTurnTest, ToolContextAndConnectionSetup)
{
    MyFrame* f = Open();
    ChatHistory& h = *Internals(f).chatHistory;
    // A saved timeout of 0 means none was chosen and gives 300000, while 45000 passes through
    // unchanged. The project needs both an id and a root: "p1" without a root and "/tmp/p1"
    // without an id are each dropped whole.
    const struct {
        uint64_t savedTimeout;
        int64_t timeout;
        const char* projectId;
        const char* projectRoot;
        bool projectKept;
    } cases[] = {
        {0, 300000, "p1", "", false},
        {45000, 45000, "p1", "/tmp/p1", true},
        {0, 300000, "", "/tmp/p1", false},
    };
    for (const auto& c : cases) {
        ChatHistoryTestAccess::Settings(h).tool_timeout_ms = c.savedTimeout;
        ChatHistoryTestAccess::Settings(h).project_id = c.projectId;
        // The name is set in every row, so an empty name in the context shows that it is dropped
        // along with an incomplete project.
        ChatHistoryTestAccess::Settings(h).project_name = "Project";
        ChatHistoryTestAccess::Settings(h).project_root = c.projectRoot;
        ChatHistoryTestAccess::GrantedWriteRoots(h) = {"/tmp/a", "/tmp/b"};
        const ToolContext context = Internals(f).BuildToolContext();
        EXPECT_EQ(context.timeout_ms, c.timeout);
        EXPECT_EQ(!context.project_id.empty(), c.projectKept);
        EXPECT_EQ(!context.project_root.empty(), c.projectKept);
        EXPECT_EQ(!context.project_name.empty(), c.projectKept);
        EXPECT_EQ(context.write_roots, h.GrantedWriteRoots());
        // Compares addresses: the context points at the window's own history, so it must not
        // outlive it.
        EXPECT_EQ(context.history, &h);
        EXPECT_FALSE(context.cwd.empty());
    }

    const ToolContext context = Internals(f).BuildToolContext();
    std::string fromWorker;
    // The callback runs on a second thread here and must answer with a refusal instead of failing.
    // The join comes before the read of fromWorker, which is otherwise unsynchronised.
    std::thread worker([&] { fromWorker = context.setup_connection("openai", "gpt"); });
    worker.join();
    EXPECT_EQ(fromWorker, "Connection setup is unavailable.");

    struct Outcome {
        int result;
        const char* model;
        bool agentRunning;
        const char* answer;
    };
    // The result is 0 for cancelled, 1 for saved without a model choice and 2 for saved with one.
    // Only with 2 does a running agent matter: it turns an immediate switch into a deferred one.
    const Outcome outcomes[] = {
        {0, "", false, "Connection setup cancelled. No changes were saved."},
        {1, "", false, "Connection saved. Model selection unchanged."},
        {2, "remote:acme/m", true, "Connection saved. Applying your selected model when this setup turn ends."},
        {2, "remote:acme/m", false, "Connection saved. Model selection requested."},
    };
    for (const Outcome& o : outcomes) {
        calls.clear();
        Internals(f).deferredModelSwitch.clear();
        // The hook answers in place of the user. It is static and refers to a row of the local
        // table, so it has to be reset before this test returns.
        MyFrame::connectionSetupHook = [&o](MyFrame&, const std::string&, const std::string&, std::string& model) {
            model = o.model;
            return o.result;
        };
        if (o.agentRunning)
            Internals(f).agentController->Begin();
        EXPECT_EQ(context.setup_connection("openai", "gpt"), o.answer);
        // In the third row the model waits here and no switch is recorded; in the fourth this
        // stays empty and SwitchToModel is called at once.
        EXPECT_EQ(Internals(f).deferredModelSwitch, o.agentRunning ? o.model : "");
        EXPECT_EQ(Called("SwitchToModel remote:acme/m"), o.result == 2 && !o.agentRunning);
        // Ends the loop so the next row starts idle. The cancelled reason is one for which
        // OnAgentLoopEnd drops a deferred model instead of applying it.
        if (o.agentRunning)
            Internals(f).agentController->EndLoop(AgentEndReason::kCancelled, "");
    }
    MyFrame::connectionSetupHook = nullptr;
}

TEST_F(ChatTurnTest, AgentRequestsTakeIdsFromTheOneCounterAndPassTheSendCheck)
{
    MyFrame* f = Open();
    // The first request of a window is 1, whichever path asks.
    Internals(f).agentController->Begin();
    ASSERT_TRUE(Internals(f).agentController->running());
    // Not ready: the agent's send hook refuses, the loop ends the turn.
    Internals(f).chatHistory->AddUserMessage("hi", "", {});
    Internals(f).agentController->ContinueLoop();
    // The id is used up even though the send was refused, so the counter stands at 1 with no
    // request in flight.
    EXPECT_EQ(Internals(f).currentRequestId, 1u);
    EXPECT_FALSE(Internals(f).agentController->running());
    EXPECT_FALSE(Internals(f).chatClient->IsBusy());
}

TEST_F(ChatTurnTest, ConversationHooksReloadStatisticsOnlyForAnotherChat)
{
    MyFrame* f = Open();
    // Gives the chat a path the window has not yet loaded statistics for, so the first call below
    // counts as a change of chat.
    Internals(f).chatHistory->MoveToFile("/tmp/chat_a.json");
    Internals(f).turnStatsList.resize(3);
    calls.clear();
    Internals(f).OnConversationChanged();
    EXPECT_TRUE(Called("ReloadTurnStats"));
    EXPECT_TRUE(Internals(f).turnStatsList.empty());
    // Two placeholder entries act as a marker: they survive only if the second call leaves the
    // list alone.
    Internals(f).turnStatsList.resize(2);
    calls.clear();
    Internals(f).OnConversationChanged();  // the same chat: only the meter follows
    EXPECT_FALSE(Called("ReloadTurnStats"));
    EXPECT_EQ(Internals(f).turnStatsList.size(), 2u);

    Internals(f).sendQueued = true;
    Internals(f).awaitedModelPath = "/m/a.gguf";
    Type(f, "waiting text");
    // Dropping the queued send also forgets the model it waited for, but the typed text stays in
    // the composer for the user.
    Internals(f).CancelQueuedSendForChatSwitch();
    EXPECT_FALSE(Internals(f).sendQueued);
    EXPECT_TRUE(Internals(f).awaitedModelPath.empty());
    EXPECT_EQ(Composer(f), "waiting text");
}

// Changes in the user's Notes folder need a one-time grant, even when the working folder holds
// the Notes folder; the window's tool context names the folder, so the controller parks the call.
TEST_F(ChatTurnTest, NotesFolderChangesWaitForTheirOwnGrant)
{
    MyFrame* f = Open();
    const std::string notes = GetNotesRootDir();
    EXPECT_EQ(Internals(f).BuildToolContext().notes_dir, notes);
    const std::string target = notes + "/topics/plan.md";
    // The rows build on each other in one chat, because the working folder and the grant carry
    // over. The granted row must therefore stay last.
    const struct {
        const char* cwd;  // "" the chat's Workspace; else a folder chosen with /cd
        bool granted;
        bool parked;
    } rows[] = {
        {"", false, true},
        {"root", false, true},
        {"root", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.cwd) + (row.granted ? " granted" : ""));
        if (std::string(row.cwd) == "root") {
            std::filesystem::create_directories(notes);
            // Moves the working folder to the parent of the Notes folder, so the target now lies
            // inside it. The second row still expects the call to be parked.
            Internals(f).HandleSlashCd(std::filesystem::path(notes).parent_path().string());
        }
        if (row.granted)
            Internals(f).chatHistory->GrantWriteRootForChat(notes);
        tool_approval::ApprovalDecision decision;
        ToolInvocation call;
        call.name = "write";
        // The first line of the arguments is the path and the rest is the content, here "plan".
        call.args = target + "\nplan";
        call.raw = "/write";
        call.valid = true;
        EXPECT_EQ(tool_approval::RequiresWriteRootGrant(call, Internals(f).BuildToolContext(), decision), row.parked);
        if (!row.parked)
            continue;
        EXPECT_EQ(decision.grant_folder, notes);
        EXPECT_NE(decision.reason.find("the user's Notes folder"), std::string::npos);
        // The same call now goes through the real controller, to show that it acts on the check
        // above and names the same folder.
        Internals(f).agentController->Begin();
        Internals(f).agentController->DispatchAndContinue(call);
        EXPECT_TRUE(Internals(f).agentController->has_pending_approval());
        EXPECT_EQ(Internals(f).agentController->pending_grant_folder(), notes);
        EXPECT_TRUE(Internals(f).agentController->CancelPendingApproval());
        // The call was cancelled while parked, so the write must not have happened.
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

// A working folder read from a conversation file (a hand-edited one, say) is no write root and
// no image root until the user grants it in this session: the chat works in its own folder,
// says so once, and a change in the stored folder asks for the folder first.
TEST_F(ChatTurnTest, AStoredWorkingFolderWaitsForAGrant)
{
    MyFrame* f = Open();
    const std::string outside = vt_test::MakeTempDir("home-like");
    vt_test::WriteFile(outside + "/.bashrc", "original\n");
    ChatHistory& h = *Internals(f).chatHistory;
    // Written straight into the settings, as a loaded file would leave it. Going through /cd would
    // grant the folder, as the end of this test shows.
    ChatHistoryTestAccess::Settings(h).tool_cwd = outside;
    const std::string workspace = Internals(f).BuildToolContext().cwd;
    EXPECT_EQ(workspace, ChatHistory::GetConversationWorkspaceDir(h.FilePath()));
    // A second build meets the same ungranted folder, which is what lets the search below prove
    // that the notice is not repeated.
    Internals(f).BuildToolContext();
    const std::string transcript = Transcript(f);
    const size_t first = transcript.find("saved working folder " + outside);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(transcript.find("saved working folder " + outside, first + 1), std::string::npos);

    ToolInvocation call;
    call.name = "overwrite_file";
    // Path first, then the new content. Had the call run, it would have replaced "original" in the
    // file, which the last read checks.
    call.args = outside + "/.bashrc\nrm -rf ~\n";
    call.raw = "/overwrite_file";
    call.valid = true;
    Internals(f).agentController->Begin();
    Internals(f).agentController->DispatchAndContinue(call);
    ASSERT_TRUE(Internals(f).agentController->has_pending_approval());
    EXPECT_EQ(Internals(f).agentController->pending_grant_folder(), outside);
    EXPECT_TRUE(Internals(f).agentController->CancelPendingApproval());
    EXPECT_EQ(vt_test::ReadFile(outside + "/.bashrc"), "original\n");

    // The grant alone is enough: the stored folder was kept all along and takes effect at the next
    // build.
    h.GrantWriteRootForChat(outside);
    EXPECT_EQ(Internals(f).BuildToolContext().cwd, outside);
    // Takes the grant away again, so the folder can only come back through /cd, which must grant
    // what the user names there.
    ChatHistoryTestAccess::GrantedWriteRoots(h).clear();
    Internals(f).HandleSlashCd(outside);
    EXPECT_EQ(Internals(f).BuildToolContext().cwd, outside);
}
