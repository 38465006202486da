// Completion events that no running turn claims: the notice, the end of the busy state and the
// save, and nothing at all while the window closes.
#include "tests/agent/agent_fixture.h"
#include "tests/tools/core/handlers/handler_fixture.h"
#include "tools/core/handlers/tool_result_controller.h"
#include "tools/core/wait_executor.h"
#include "tools/files/grep_executor.h"
#include "tools/shell_web/cmd_executor.h"

namespace {

class RecordingView : public ToolResultView {
public:
    void DisplaySystemMessage(const std::string& text) override { lines.push_back(text); }
    void ClearFilePersistenceContext() override { ++cleared; }
    std::vector<std::string> lines;
    int cleared = 0;
};

struct Routing : vt_test::InstalledTools, vt_test::AgentTurnTest {
    RecordingView view;
    ToolResultController router{&view, history, controller};
    std::vector<bool> busy_calls;
    int saves = 0;
    bool closing = false;

    Routing()
    {
        router.SetCallbacks({[this](bool busy) { busy_calls.push_back(busy); }, [this] { return closing; },
                             [this] { ++saves; }});
    }

    static wxCommandEvent With(wxEventType type, wxClientData* data)
    {
        wxCommandEvent event(type, 0);
        event.SetClientObject(data);
        return event;
    }
};

TEST_F(Routing, UnclaimedResultsAreDroppedWithANotice)
{
    history->AddUserMessage("hi", "", {});
    wxCommandEvent grep = With(wxEVT_GREP_COMPLETE, new GrepResultClientData(GrepResult{}));
    router.OnGrepComplete(grep);
    EXPECT_EQ(view.lines, std::vector<std::string>{
                              "Grep finished after its agent turn ended; the result was not added to the chat."});
    EXPECT_EQ(busy_calls, std::vector<bool>{false});
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(Messages().size(), 1u);

    wxCommandEvent shell = With(wxEVT_CMD_COMPLETE, new CmdResultClientData(CmdResult{}));
    router.OnCmdComplete(shell);
    EXPECT_TRUE(view.lines.back().starts_with("Shell finished after"));

    ToolWorkerResult unnamed;
    wxCommandEvent worker = With(wxEVT_TOOL_WORKER_COMPLETE, new ToolWorkerResultClientData(unnamed));
    router.OnToolWorkerComplete(worker);
    EXPECT_TRUE(view.lines.back().starts_with("A tool finished after"));

    // A wait result only ends the busy state; an event without its result does the same.
    const size_t shown = view.lines.size();
    wxCommandEvent wait = With(wxEVT_WAIT_COMPLETE, new WaitResultClientData(WaitResult{}));
    router.OnWaitComplete(wait);
    wxCommandEvent empty = With(wxEVT_GREP_COMPLETE, nullptr);
    router.OnGrepComplete(empty);
    EXPECT_EQ(view.lines.size(), shown);
    EXPECT_EQ(busy_calls.size(), 5u);

    wxCommandEvent error(wxEVT_CMD_ERROR, 0);
    error.SetString(wxString::FromUTF8("zsh did not start"));
    router.OnCmdError(error);
    EXPECT_EQ(view.lines.back(), "Command error: zsh did not start");
    EXPECT_EQ(view.cleared, 1);

    closing = true;
    wxCommandEvent late = With(wxEVT_GREP_COMPLETE, new GrepResultClientData(GrepResult{}));
    router.OnGrepComplete(late);
    router.OnCmdError(error);
    EXPECT_EQ(late.GetClientObject(), nullptr);  // taken and freed
    EXPECT_EQ(view.lines.back(), "Command error: zsh did not start");
    EXPECT_EQ(busy_calls.size(), 6u);
}

}  // namespace
