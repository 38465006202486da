#include "tools/handlers/tool_result_controller.h"

#include "agent/agent_controller.h"
#include "agent/agent_events.h"
#include "conversation/records/tool_records.h"
#include "conversation/chat_history.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/tool_registry.h"
#include "tools/core/wait_executor.h"
#include "tools/files/grep_executor.h"
#include "tools/memory/var_store.h"
#include "tools/python/py_session_result.h"
#include "tools/python/python_run_result.h"
#include "tools/shell_web/cmd_executor.h"
#include "tools/shell_web/web_fetch_executor.h"

ToolResultController::ToolResultController(ToolResultView* display, ChatHistory& history, AgentController& agent)
    : display_(display), history_(&history), agent_(agent)
{
}

void ToolResultController::BindTo(wxEvtHandler& target)
{
    target.Bind(wxEVT_TOOL_WORKER_COMPLETE, &ToolResultController::OnToolWorkerComplete, this);
    target.Bind(wxEVT_WAIT_COMPLETE, &ToolResultController::OnWaitComplete, this);
    target.Bind(wxEVT_CMD_COMPLETE, &ToolResultController::OnCmdComplete, this);
    target.Bind(wxEVT_CMD_ERROR, &ToolResultController::OnCmdError, this);
    target.Bind(wxEVT_GREP_COMPLETE, &ToolResultController::OnGrepComplete, this);
    target.Bind(wxEVT_PYTHON_COMPLETE, &ToolResultController::OnPythonComplete, this);
    target.Bind(wxEVT_PYTHON_ERROR, &ToolResultController::OnPythonError, this);
    target.Bind(wxEVT_PY_SESSION_COMPLETE, &ToolResultController::OnPySessionComplete, this);
    target.Bind(wxEVT_WEB_FETCH_COMPLETE, &ToolResultController::OnWebFetchComplete, this);
    target.Bind(wxEVT_WEB_FETCH_ERROR, &ToolResultController::OnWebFetchError, this);
}

void ToolResultController::UnbindFrom(wxEvtHandler& target)
{
    target.Unbind(wxEVT_TOOL_WORKER_COMPLETE, &ToolResultController::OnToolWorkerComplete, this);
    target.Unbind(wxEVT_WAIT_COMPLETE, &ToolResultController::OnWaitComplete, this);
    target.Unbind(wxEVT_CMD_COMPLETE, &ToolResultController::OnCmdComplete, this);
    target.Unbind(wxEVT_CMD_ERROR, &ToolResultController::OnCmdError, this);
    target.Unbind(wxEVT_GREP_COMPLETE, &ToolResultController::OnGrepComplete, this);
    target.Unbind(wxEVT_PYTHON_COMPLETE, &ToolResultController::OnPythonComplete, this);
    target.Unbind(wxEVT_PYTHON_ERROR, &ToolResultController::OnPythonError, this);
    target.Unbind(wxEVT_PY_SESSION_COMPLETE, &ToolResultController::OnPySessionComplete, this);
    target.Unbind(wxEVT_WEB_FETCH_COMPLETE, &ToolResultController::OnWebFetchComplete, this);
    target.Unbind(wxEVT_WEB_FETCH_ERROR, &ToolResultController::OnWebFetchError, this);
}

void ToolResultController::EndBusy() const
{
    if (callbacks_.set_streaming_state)
        callbacks_.set_streaming_state(false);
}

void ToolResultController::SaveIfNotEmpty() const
{
    if (callbacks_.autosave && history_ && !history_->GetMessages().empty())
        callbacks_.autosave();
}

template <typename Data>
std::unique_ptr<Data> ToolResultController::TakePayload(vt::WorkerEvent& event)
{
    std::unique_ptr<Data> data = event.TakeClientObject<Data>();
    if (Closing())
        return nullptr;
    if (!data)
        EndBusy();
    return data;
}

void ToolResultController::OnToolWorkerComplete(vt::WorkerEvent& event)
{
    auto data = TakePayload<ToolWorkerResultClientData>(event);
    if (!data)
        return;
    if (!(agent_.running() && agent_.HandleToolWorkerComplete(data->result)))
        DropUnclaimedResult(data->result.tool_name);
}

void ToolResultController::OnWaitComplete(vt::WorkerEvent& event)
{
    auto data = TakePayload<WaitResultClientData>(event);
    if (!data)
        return;
    if (!(agent_.running() && agent_.HandleWaitComplete(data->result)))
        EndBusy();
}

void ToolResultController::OnCmdComplete(vt::WorkerEvent& event)
{
    auto data = TakePayload<CmdResultClientData>(event);
    if (!data)
        return;
    if (!(agent_.running() && agent_.HandleCmdComplete(data->result)))
        DropUnclaimedResult("shell");
}

void ToolResultController::OnGrepComplete(vt::WorkerEvent& event)
{
    auto data = TakePayload<GrepResultClientData>(event);
    if (!data)
        return;
    if (!(agent_.running() && agent_.HandleGrepComplete(data->result)))
        DropUnclaimedResult("grep");
}

void ToolResultController::OnPythonComplete(vt::WorkerEvent& event)
{
    auto data = TakePayload<PythonRunResultClientData>(event);
    if (!data)
        return;
    if (!(agent_.running() && agent_.HandlePythonComplete(data->result)))
        DropUnclaimedResult(!data->result.tool_name.empty() ? data->result.tool_name : data->result.kind);
}

void ToolResultController::OnPySessionComplete(vt::WorkerEvent& event)
{
    auto data = TakePayload<PySessionResultClientData>(event);
    if (!data)
        return;
    if (!(agent_.running() && agent_.HandlePySessionComplete(data->result)))
        DropUnclaimedResult("py");
}

void ToolResultController::OnWebFetchComplete(vt::WorkerEvent& event)
{
    auto data = TakePayload<WebFetchResultClientData>(event);
    if (!data)
        return;
    if (!(agent_.running() && agent_.HandleWebFetchComplete(data->result)))
        DropUnclaimedResult("web_fetch_url");
}

void ToolResultController::OnPythonError(vt::WorkerEvent& event)
{
    if (Closing())
        return;
    const std::string message = event.GetString().utf8_string();
    if (agent_.running() && agent_.HandlePythonError(message))
        return;
    ShowError("Python runner error: ", message);
}

void ToolResultController::OnWebFetchError(vt::WorkerEvent& event)
{
    if (Closing())
        return;
    const std::string message = event.GetString().utf8_string();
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
    const ToolSpec* spec = tool_name.empty() ? nullptr : GetGlobalRouter().Find(tool_name);
    const std::string label = spec && !spec->display_title.empty() ? spec->display_title
                              : !tool_name.empty()                 ? tool_name
                                                                   : std::string("A tool");
    if (display_)
        display_->DisplaySystemMessage(label +
                                       " finished after its agent turn ended; the result was not added to the chat.");
    if (agent_.running())
        return;
    EndBusy();
    SaveIfNotEmpty();
}

void ToolResultController::RenderAndPersistSlashResult(const ToolInvocationResult& result)
{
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
    if (result.inline_limit_bytes != 0)
        config.size_threshold_bytes = result.inline_limit_bytes;
    const varstore::DemoteOutcome outcome =
        varstore::MaybeDemoteToolBody(result.tool_kind, result.command_echo, result.output, folder, config,
                                      result.output_is_whole_file);
    history.AddUserMessage(ChatHistory::FormatToolBlockAsUserMessage(
                               result.tool_kind, result.command_echo, outcome.demoted ? outcome.card : result.output,
                               result.error, result.chips, result.output_language, result.presented_files),
                           std::string(), {});
    history.SetLastMessageToolImages(result.images);
}
