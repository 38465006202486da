/*
 * Offers each executor's answer to the running agent turn and decides what happens when the turn
 * does not take it. The handlers share one shape: leave while the window closes, call the matching
 * agent method if a turn is running, and read a false from it as "not claimed". Unclaimed errors
 * go to ShowError and most unclaimed results to DropUnclaimedResult; both can end the busy state
 * and autosave. RenderAndPersistSlashResult takes a path of its own, past the agent and straight
 * into the chat history.
 */
#include "tools/handlers/tool_result_controller.h"

#include "agent/agent_controller.h"
#include "agent/agent_events.h"
#include "conversation/records/tool_records.h"
#include "conversation/chat_history.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/tool_registry.h"
#include "tools/core/wait_executor.h"
#include "tools/files/tool_grep.h"
#include "tools/memory/var_store.h"
#include "tools/python/py_session_result.h"
#include "tools/python/python_run_result.h"
#include "tools/shell_web/cmd_executor.h"
#include "tools/shell_web/tool_web_fetch.h"

ToolResultController::ToolResultController(ToolResultView* display, ChatHistory& history, AgentController& agent)
    : display_(display), history_(&history), agent_(agent)
{
}

void ToolResultController::BindTo(wxEvtHandler& target)
{
    target.Bind(wxEVT_CMD_COMPLETE, &ToolResultController::OnCmdComplete, this);
    target.Bind(wxEVT_CMD_ERROR, &ToolResultController::OnCmdError, this);
}

// Names the same event, method and object triples as BindTo, because wxWidgets removes a handler
// only on an exact match. The bindings hold a plain `this`, so they must be gone before the
// controller is destroyed.
void ToolResultController::UnbindFrom(wxEvtHandler& target)
{
    target.Unbind(wxEVT_CMD_COMPLETE, &ToolResultController::OnCmdComplete, this);
    target.Unbind(wxEVT_CMD_ERROR, &ToolResultController::OnCmdError, this);
}

void ToolResultController::EndBusy() const
{
    if (callbacks_.set_streaming_state)
        callbacks_.set_streaming_state(false);
}

// A chat without messages does not trigger the autosave hook, so a late notice alone causes no
// save.
void ToolResultController::SaveIfNotEmpty() const
{
    if (callbacks_.autosave && history_ && !history_->GetMessages().empty())
        callbacks_.autosave();
}

void ToolResultController::OnToolWorkerComplete(const ToolWorkerResult& result)
{
    if (Closing())
        return;
    if (!(agent_.running() && agent_.HandleToolWorkerComplete(result)))
        DropUnclaimedResult(result.tool_name);
}

void ToolResultController::OnWaitComplete(const WaitResult& result)
{
    if (Closing())
        return;
    // Unlike the other results, an unclaimed wait leaves no notice and triggers no save; just the
    // busy state ends.
    if (!(agent_.running() && agent_.HandleWaitComplete(result)))
        EndBusy();
}

void ToolResultController::OnCmdComplete(vt::WorkerEvent& event)
{
    // Taken even while closing, so that it is freed here.
    const std::unique_ptr<CmdResultClientData> data = event.TakeClientObject<CmdResultClientData>();
    if (Closing())
        return;
    // An event without its payload has nothing to route, but the busy state must still end or the
    // window would go on looking occupied.
    if (!data) {
        EndBusy();
        return;
    }
    if (!(agent_.running() && agent_.HandleCmdComplete(data->result)))
        DropUnclaimedResult("shell");
}

void ToolResultController::OnGrepComplete(const GrepResult& result)
{
    if (Closing())
        return;
    if (!(agent_.running() && agent_.HandleGrepComplete(result)))
        DropUnclaimedResult("grep");
}

void ToolResultController::OnPythonComplete(const PythonRunResult& result)
{
    if (Closing())
        return;
    // The label falls back from the tool name to the run's kind; if both are empty,
    // DropUnclaimedResult says "A tool".
    if (!(agent_.running() && agent_.HandlePythonComplete(result)))
        DropUnclaimedResult(!result.tool_name.empty() ? result.tool_name : result.kind);
}

void ToolResultController::OnPySessionComplete(const PySessionResult& result)
{
    if (Closing())
        return;
    if (!(agent_.running() && agent_.HandlePySessionComplete(result)))
        DropUnclaimedResult("py");
}

void ToolResultController::OnWebFetchComplete(const WebFetchResult& result)
{
    if (Closing())
        return;
    if (!(agent_.running() && agent_.HandleWebFetchComplete(result)))
        DropUnclaimedResult("web_fetch_url");
}

void ToolResultController::OnPythonError(const std::string& message)
{
    if (Closing())
        return;
    if (agent_.running() && agent_.HandlePythonError(message))
        return;
    ShowError("Python runner error: ", message);
}

void ToolResultController::OnWebFetchError(const std::string& message)
{
    if (Closing())
        return;
    if (agent_.running() && agent_.HandleWebFetchError(message))
        return;
    ShowError("Web fetch error: ", message);
}

void ToolResultController::OnCmdError(vt::WorkerEvent& event)
{
    if (Closing())
        return;
    const std::string message = event.GetString().utf8_string();
    if (agent_.running() && agent_.HandleCmdError(message))
        return;
    ShowError("Command error: ", message);
}

// Reached without a turn and also when a running turn declines the error. The text is displayed
// before the file-card context is cleared, and saving comes last.
void ToolResultController::ShowError(const std::string& prefix, const std::string& message)
{
    if (display_)
        display_->DisplaySystemMessage(prefix + message);
    EndBusy();
    if (display_)
        display_->ClearFilePersistenceContext();
    SaveIfNotEmpty();
}

void ToolResultController::DropUnclaimedResult(const std::string& tool_name)
{
    // The router is asked for a display title; a name it does not know, such as a Python run's
    // kind, is shown as it stands.
    const ToolSpec* spec = tool_name.empty() ? nullptr : GetGlobalRouter().Find(tool_name);
    const std::string label = spec && !spec->display_title.empty() ? spec->display_title
                              : !tool_name.empty()                 ? tool_name
                                                                   : std::string("A tool");
    if (display_)
        display_->DisplaySystemMessage(label +
                                       " finished after its agent turn ended; the result was not added to the chat.");
    // A running turn keeps its busy state: the stray result is not its own, and ending busy here
    // would make the window look idle in the middle of the turn.
    if (agent_.running())
        return;
    EndBusy();
    SaveIfNotEmpty();
}

void ToolResultController::RenderAndPersistSlashResult(const ToolInvocationResult& result)
{
    // Drawn from the full result before any demotion, so the transcript gets the whole output even
    // when the message below holds just a card.
    if (display_)
        display_->DisplayToolBlock(ToolBlockFromResult(result), true);
    if (!history_)
        return;
    ChatHistory& history = *history_;
    // A saved working folder this session has not chosen or granted is not written to: a chat
    // file could name any folder. The chat's own workspace takes the variable file instead.
    std::string folder = history.UsableToolCwd();
    if (folder.empty() && !history.FilePath().empty())
        folder = ChatHistory::GetConversationWorkspaceDir(history.FilePath());
    varstore::DemotionConfig config;
    // A zero limit means the tool set none, and the default threshold of DemotionConfig stays in
    // force.
    if (result.inline_limit_bytes != 0)
        config.size_threshold_bytes = result.inline_limit_bytes;
    const varstore::DemoteOutcome outcome =
        varstore::MaybeDemoteToolBody(result.tool_kind, result.command_echo, result.output, folder, config,
                                      result.output_is_whole_file);
    // Demotion replaces the body alone; error, chips, language and presented files go into the
    // message either way.
    history.AddUserMessage(ChatHistory::FormatToolBlockAsUserMessage(
                               result.tool_kind, result.command_echo, outcome.demoted ? outcome.card : result.output,
                               result.error, result.chips, result.output_language, result.presented_files),
                           std::string(), {});
    // Must follow AddUserMessage, since it attaches the images to whichever message is last.
    history.SetLastMessageToolImages(result.images);
}
