// Routes the answers of a window's executors (generic tool worker, wait timer, grep, Python
// runner and session, web fetch), and the shell's completion events, back into its agent loop on
// the GUI thread. A result that no running turn claims is dropped with a notice in the transcript
// and never reaches the conversation; nothing is routed while the window closes. Reaches the
// transcript and autosave through small hooks, so it runs without a window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "inference/worker_event.h"

class AgentController;
class ChatHistory;
struct GrepResult;
struct PySessionResult;
struct PythonRunResult;
struct WebFetchResult;
struct ToolBlock;
struct ToolInvocationResult;
struct ToolWorkerResult;
struct WaitResult;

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
    // Binds the shell's handlers below to the events `target` receives: the shell streams its
    // output as events, and its result must not overtake them. The other executors are given the
    // answer functions below.
    void BindTo(wxEvtHandler& target);
    void UnbindFrom(wxEvtHandler& target);

    void OnToolWorkerComplete(const ToolWorkerResult& result);
    void OnWaitComplete(const WaitResult& result);
    void OnCmdComplete(vt::WorkerEvent& event);
    void OnCmdError(vt::WorkerEvent& event);
    void OnGrepComplete(const GrepResult& result);
    void OnPythonComplete(const PythonRunResult& result);
    void OnPythonError(const std::string& message);
    void OnPySessionComplete(const PySessionResult& result);
    void OnWebFetchComplete(const WebFetchResult& result);
    void OnWebFetchError(const std::string& message);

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

    ToolResultView* display_;
    ChatHistory* history_;
    AgentController& agent_;
    Callbacks callbacks_;
};
