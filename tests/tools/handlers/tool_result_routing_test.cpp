// Completion events that no running turn claims: the notice, the end of the busy state and the
// save, and nothing at all while the window closes.
#include <filesystem>

#include "tests/agent/agent_fixture.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/test_env.h"
#include "tests/tools/handlers/handler_fixture.h"
#include "conversation/records/tool_records.h"
#include "tools/handlers/tool_result_controller.h"
#include "conversation/records/tool_block.h"
#include "tools/core/wait_executor.h"
#include "tools/files/grep_executor.h"
#include "tools/shell_web/cmd_executor.h"

namespace {

// Keeps what the router shows, in call order, so a test can check the newest notice with
// `lines.back()` and count how often the persistence context was cleared.
class RecordingView : public ToolResultView {
public:
    void DisplaySystemMessage(const std::string& text) override { lines.push_back(text); }
    void ClearFilePersistenceContext() override { ++cleared; }
    void DisplayToolBlock(const ToolBlock& block, bool expanded) override { blocks.emplace_back(block, expanded); }
    std::vector<std::string> lines;
    int cleared = 0;
    std::vector<std::pair<ToolBlock, bool>> blocks;
};

// Member order matters: `view` is built before `router`, which takes its address, and outlives it
// on destruction. The flags and counters are reached through `this` by the callbacks set in the
// constructor.
struct Routing : vt_test::InstalledTools, vt_test::AgentTurnTest {
    RecordingView view;
    ToolResultController router{&view, *history, controller};
    std::vector<bool> busy_calls;
    int saves = 0;
    bool closing = false;

    Routing()
    {
        // The closing callback reads `closing` each time it is asked, so a test can start the
        // shutdown halfway through by setting the flag.
        router.SetCallbacks({[this](bool busy) { busy_calls.push_back(busy); }, [this] { return closing; },
                             [this] { ++saves; }});
    }

    // Passing nullptr as `data` gives a completion event that carries no result.
    static vt::WorkerEvent With(wxEventType type, wxClientData* data)
    {
        vt::WorkerEvent event(type, 0);
        event.SetClientObject(data);
        return event;
    }
};

TEST_F(Routing, UnclaimedResultsAreDroppedWithANotice)
{
    // This single message is the baseline: no turn is begun, and the history must still hold
    // exactly one message after the grep result has been dropped.
    history->AddUserMessage("hi", "", {});
    router.OnGrepComplete(GrepResult{});
    EXPECT_EQ(view.lines, std::vector<std::string>{
                              "Grep finished after its agent turn ended; the result was not added to the chat."});
    EXPECT_EQ(busy_calls, std::vector<bool>{false});
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(Messages().size(), 1u);

    vt::WorkerEvent shell = With(wxEVT_CMD_COMPLETE, new CmdResultClientData(CmdResult{}));
    router.OnCmdComplete(shell);
    // Stops the test here if no notice arrived, because `back()` on an empty vector is undefined
    // behaviour.
    ASSERT_FALSE(view.lines.empty());
    EXPECT_TRUE(view.lines.back().starts_with("Shell finished after"));

    // A default result gets the general wording "A tool" instead of a tool's own label.
    router.OnToolWorkerComplete(ToolWorkerResult{});
    EXPECT_TRUE(view.lines.back().starts_with("A tool finished after"));

    // A wait result only ends the busy state; an event without its result does the same.
    const size_t shown = view.lines.size();
    router.OnWaitComplete(WaitResult{});
    vt::WorkerEvent empty = With(wxEVT_CMD_COMPLETE, nullptr);
    router.OnCmdComplete(empty);
    ASSERT_EQ(view.lines.size(), shown);
    // One busy call for each event so far: grep, shell, generic worker, wait and the empty shell
    // event make five.
    EXPECT_EQ(busy_calls.size(), 5u);

    vt::WorkerEvent error(wxEVT_CMD_ERROR, 0);
    error.SetString(wxString::FromUTF8("zsh did not start"));
    router.OnCmdError(error);
    EXPECT_EQ(view.lines.back(), "Command error: zsh did not start");
    // Six events have been handled by now, yet the context was cleared just once.
    EXPECT_EQ(view.cleared, 1);

    // From here on the three handlers must neither show a notice nor report the busy state, but a
    // result attached to an event still has to be released.
    closing = true;
    router.OnGrepComplete(GrepResult{});
    vt::WorkerEvent late = With(wxEVT_CMD_COMPLETE, new CmdResultClientData(CmdResult{}));
    router.OnCmdComplete(late);
    router.OnCmdError(error);
    EXPECT_EQ(late.GetClientObject(), nullptr);  // taken and freed
    EXPECT_EQ(view.lines.back(), "Command error: zsh did not start");
    // Five calls plus the one for the command error make six. Sending that same error again would
    // give the same text, so this count is what shows that it was ignored while closing.
    EXPECT_EQ(busy_calls.size(), 6u);
}

// A typed tool command's result: shown expanded in full, stored with its tool kind; a body above
// the inline limit is stored as a variable file in the chat's working folder, its card in the chat.
TEST_F(Routing, TypedCommandResultsAreShownExpandedAndStored)
{
    // Choosing the folder through the history makes it this session's own working folder, so
    // variable files may be written there.
    const std::string folder = vt_test::MakeTempDir("slash-vars");
    history->ChooseToolCwd(folder);
    // An `inline_limit` of 0 leaves the default limit in force instead of allowing nothing: the
    // 12-byte text stays inline under it while the 13,001-byte one is demoted. The last case sets
    // its own limit, and 600 bytes is above 512.
    const struct {
        const char* name;
        std::string output;
        uint64_t inline_limit;
        bool demoted;
    } cases[] = {{"short", "2 reminders\n", 0, false},
                 {"long", std::string(13000, 'r') + "\n", 0, true},
                 {"own limit", std::string(600, 'x'), 512, true}};
    for (const auto& c : cases) {
        ToolInvocationResult result;
        result.tool_kind = "reminder_list";
        result.title = "Reminders";
        result.command_echo = "/reminder_list";
        result.output = c.output;
        result.inline_limit_bytes = c.inline_limit;
        result.images = {{folder + "/pic.png", "image/png"}};
        // The view is shared by the three cases, so it is emptied to let the size check below
        // count this case's block alone.
        view.blocks.clear();
        router.RenderAndPersistSlashResult(result);
        ASSERT_EQ(view.blocks.size(), 1u) << c.name;
        EXPECT_TRUE(view.blocks[0].second) << c.name;
        // The view gets the whole output even when the stored message does not, so demotion
        // affects the history and not what is shown.
        EXPECT_EQ(view.blocks[0].first.output, c.output) << c.name;
        // Messages pile up over the cases, so the one just stored is found as the last in the
        // history.
        const std::string stored = Content(Messages().size() - 1);
        EXPECT_EQ(Role(Messages().size() - 1), "user");
        EXPECT_TRUE(stored.starts_with("[tool: reminder_list]\n> /reminder_list\n")) << stored.substr(0, 80);
        // Checked in both directions: a demoted body must be absent and replaced by a `Vars/`
        // reference, while an inline body must be present without one.
        EXPECT_EQ(stored.find(c.output) == std::string::npos, c.demoted) << c.name;
        EXPECT_EQ(stored.find("Vars/") != std::string::npos, c.demoted) << c.name;
        ASSERT_FALSE(Messages().empty()) << c.name;
        EXPECT_TRUE(Messages().back()->has("tool_images")) << c.name;
    }
}

// A chat file's saved working folder that this session neither chose nor granted never receives
// the variable file of a long typed-command result: the chat's own workspace does.
TEST_F(Routing, TypedCommandResultsNeverWriteIntoAnUngrantedSavedFolder)
{
    const std::string elsewhere = vt_test::MakeTempDir("saved-elsewhere");
    history->MoveToFile(vt_test::MakeTempDir("chats") + "/chat_1.json");
    // Setting the field directly skips `ChooseToolCwd`, which leaves the folder as a saved setting
    // that this session has not chosen.
    ChatHistoryTestAccess::Settings(*history).tool_cwd = elsewhere;
    ToolInvocationResult result;
    result.tool_kind = "reminder_list";
    result.command_echo = "/reminder_list";
    // At 13,001 bytes the body is long enough to be demoted, so a variable file has to be written
    // somewhere.
    result.output = std::string(13000, 'r') + "\n";
    router.RenderAndPersistSlashResult(result);
    const std::string stored = Content(Messages().size() - 1);
    EXPECT_NE(stored.find("Vars/"), std::string::npos) << stored.substr(0, 200);
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/Vars"));
    // The workspace is derived from the chat's file path, which is why the chat is moved to a file
    // before the result is rendered.
    const std::string workspace = ChatHistory::GetConversationWorkspaceDir(history->FilePath());
    EXPECT_TRUE(std::filesystem::exists(workspace + "/Vars")) << workspace;
}

}  // namespace
