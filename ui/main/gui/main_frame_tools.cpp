// The window's tool executors (the generic tool worker, grep, the shell and the wait timer) and
// the routing of their completion events back into this window's agent loop.
#include "ui/main/gui/main_frame.h"

#include "conversations/gui/conversation_controller.h"
#include "ui/main/gui/main_frame_tools.h"
#include "ui/transcript/gui/chat_display.h"

namespace {

// Results that no running turn claims are reported in this window's transcript.
class TranscriptResultView : public ToolResultView {
public:
    explicit TranscriptResultView(ChatDisplay& display) : display_(display) {}
    void DisplaySystemMessage(const std::string& text) override { display_.DisplaySystemMessage(text); }
    void ClearFilePersistenceContext() override { display_.ClearFilePersistenceContext(); }
    void DisplayToolBlock(const ToolBlock& block, bool expanded) override { display_.DisplayToolBlock(block, expanded); }

private:
    ChatDisplay& display_;
};

}  // namespace

AgentExecutors MyFrame::CreateToolExecutors()
{
    const WindowResults results = [this] { return toolResults.get(); };
    toolWorker = std::make_unique<ToolWorkerExecutor>(this, alive,
                                                      AnswerTo(results, &ToolResultController::OnToolWorkerComplete));
    grepExecutor =
        std::make_unique<GrepExecutor>(this, alive, AnswerTo(results, &ToolResultController::OnGrepComplete));
    cmdExecutor = std::make_unique<CmdExecutor>(this, alive);
    // The running command's live line (its last output line, percentages) feeds the activity strip.
    Bind(wxEVT_CMD_OUTPUT, &MyFrame::OnCommandOutput, this);
    waitExecutor =
        std::make_unique<WaitExecutor>(this, alive, AnswerTo(results, &ToolResultController::OnWaitComplete));
    AgentExecutors executors;
    executors.handlers.grep = grepExecutor.get();
    executors.handlers.cmd = cmdExecutor.get();
    executors.tool_worker = toolWorker.get();
    executors.wait = waitExecutor.get();
    return executors;
}

void MyFrame::RouteToolResults()
{
    toolResultView = std::make_unique<TranscriptResultView>(*chatDisplay);
    toolResults = std::make_unique<ToolResultController>(toolResultView.get(), *chatHistory, *agentController);
    ToolResultController::Callbacks callbacks;
    callbacks.set_streaming_state = [this](bool on) { SetStreamingState(on); };
    callbacks.is_closing = [this] { return closing; };
    callbacks.autosave = [this] {
        if (conversationController)
            conversationController->AutoSaveConversation(true, false, true);
    };
    toolResults->SetCallbacks(std::move(callbacks));
    toolResults->BindTo(*this);
}
