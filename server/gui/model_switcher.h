// The window's model binding: which model its conversation uses, the model pill's label and
// status dot, and the start of the process's first local server. For now it follows the model
// service's ready flag and names the application's model; choosing models comes later.
#pragma once

#include <functional>
#include <memory>
#include <string>

class AppState;
class AttachmentManager;
class ChatDisplay;
class ChatHistory;
class ModelService;
class ServerManager;
class StatusDot;
class wxFrame;
class wxMenu;
class wxStaticText;
class wxWindow;

class ModelSwitcher {
public:
    struct Callbacks {
        std::function<bool()> is_busy;
        std::function<void()> autosave;
        std::function<void()> update_title;
        std::function<void()> protocol_changed;
        std::function<void(wxMenu&)> fill_thinking_menu;
    };

    ModelSwitcher(ModelService& service, AppState& appState, ServerManager& server, ChatDisplay* display,
                  std::unique_ptr<ChatHistory>& history, AttachmentManager* attachments, StatusDot* dot,
                  wxStaticText* modelLabel, wxFrame* frame);
    ModelSwitcher(const ModelSwitcher&) = delete;
    ModelSwitcher& operator=(const ModelSwitcher&) = delete;

    void SetCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

    // The process's first start of the local server: loads the configured model when there is
    // one; false when nothing was started.
    bool StartInitialServer();
    int InitialServerStarts() const { return initialServerStarts_; }

    void UpdateModelLabel();
    // The dot follows the service's ready flag.
    void OnServiceStateChanged();
    void AdoptActiveTargetForConversation() {}
    // True unless the service's selection names a remote connection.
    bool SessionUsesLocalServer() const;
    void OnModelPillClick(wxWindow*) {}
    void OnModelPillRightClick(wxWindow*) {}

    std::string pendingLocalModel;

private:
    ModelService& service_;
    AppState& appState_;
    ServerManager& server_;
    StatusDot* dot_;
    wxStaticText* label_;
    Callbacks callbacks_;
    int initialServerStarts_ = 0;
};
