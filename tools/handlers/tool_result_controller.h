// Routes the completion events of a window's executors (generic tool worker, wait timer, shell,
// grep, Python runner and session, web fetch) back into its agent loop on the GUI thread. A
// result that no running turn claims is dropped with a notice in the transcript and never
// reaches the conversation. Reaches the transcript and autosave through small hooks, so it runs
// without a window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "inference/worker_event.h"

class AgentController;
class ChatHistory;
struct ToolBlock;
struct ToolInvocationResult;

// What the controller shows in the window's transcript.
class ToolResultView {
public:
    virtual ~ToolResultView() = default;
    virtual void DisplaySystemMessage(const std::string& text) = 0;
    // The transcript forgets the file-card context of the turn that ended.
    virtual void ClearFilePersistenceContext() = 0;
    // A finished tool run as a block, its details open when `expanded`.
    virtual void DisplayToolBlock(const ToolBlock& block, bool expanded) = 0;
};

class ToolResultController {
public:
    struct Callbacks {
        // The window's busy state; the controller only ever passes false.
        std::function<void(bool)> set_streaming_state;
        std::function<bool()> is_closing;
        // Saves the open conversation (refreshing the sidebar).
        std::function<void()> autosave;
    };

    // `display` may be null (nothing shown).
    ToolResultController(ToolResultView* display, ChatHistory& history, AgentController& agent);
    ToolResultController(const ToolResultController&) = delete;
    ToolResultController& operator=(const ToolResultController&) = delete;

    // The window opened another chat in place of the one results were stored in.
    void OnChatSwitched(ChatHistory& history) { history_ = &history; }
    void SetCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }
    // Binds the handlers below to the events `target` receives.
    void BindTo(wxEvtHandler& target);
    void UnbindFrom(wxEvtHandler& target);

    void OnToolWorkerComplete(vt::WorkerEvent& event);
    void OnWaitComplete(vt::WorkerEvent& event);
    void OnCmdComplete(vt::WorkerEvent& event);
    void OnCmdError(vt::WorkerEvent& event);
    void OnGrepComplete(vt::WorkerEvent& event);
    void OnPythonComplete(vt::WorkerEvent& event);
    void OnPythonError(vt::WorkerEvent& event);
    void OnPySessionComplete(vt::WorkerEvent& event);
    void OnWebFetchComplete(vt::WorkerEvent& event);
    void OnWebFetchError(vt::WorkerEvent& event);

    // "<label> finished after its agent turn ended; ..." and, outside a turn, the end of busy.
    void DropUnclaimedResult(const std::string& tool_name);
    // The result of a tool the user ran as a typed command: shown expanded, then added to the
    // conversation as a user message (a long body stored as a variable file with its card in the
    // message). The caller saves the conversation.
    void RenderAndPersistSlashResult(const ToolInvocationResult& result);

private:
    bool Closing() const { return callbacks_.is_closing && callbacks_.is_closing(); }
    void EndBusy() const;
    void SaveIfNotEmpty() const;
    void ShowError(const std::string& prefix, const std::string& message);
    // The common steps of every completion: ownership, closing and a missing payload; the
    // payload when the agent loop may be asked to claim it.
    template <typename Data>
    std::unique_ptr<Data> TakePayload(vt::WorkerEvent& event);

    ToolResultView* display_;
    ChatHistory* history_;
    AgentController& agent_;
    Callbacks callbacks_;
};
