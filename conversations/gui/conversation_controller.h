// The window's conversation management: saving the open conversation (in the background and
// before the window leaves it), opening and deleting saved ones, and the window title. For now
// it saves through the conversation's crash-safe save; dialogs and the background writer come
// later.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class AppState;
class AttachmentManager;
class ChatDisplay;
class ChatHistory;
class ConversationSidebar;
class ModelSwitcher;
class ServerManager;
class StatusDot;
class wxFrame;

class ConversationController {
public:
    struct Callbacks {
        std::function<bool()> is_busy;
        std::function<void()> conversation_changed;
        std::function<bool()> cancel_for_chat_switch;
        std::function<void()> flush_buffered_reply;
    };

    ConversationController(wxFrame* frame, AppState* appState, std::unique_ptr<ChatHistory>& history,
                           ChatDisplay* display, AttachmentManager* attachments, ConversationSidebar* sidebar,
                           ServerManager* server, ModelSwitcher* switcher, StatusDot* dot,
                           std::weak_ptr<std::atomic<bool>> alive);
    ConversationController(const ConversationController&) = delete;
    ConversationController& operator=(const ConversationController&) = delete;

    void SetCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

    // Saves the open conversation unless it is empty or unchanged; false when a save failed.
    bool AutoSaveConversation(bool refreshSidebar, bool durable, bool save);
    // Durably saves before the window leaves the conversation; true when the window may go on.
    bool SaveBeforeLeaving(bool interactive);
    void UpdateWindowTitle();
    bool LoadConversationFromPath(const std::string& path);
    void OnSaveConversation();
    void OnLoadConversation();
    // Deletes the conversations; `onDeleted` runs for each one actually deleted.
    void DeleteConversations(const std::vector<std::string>& paths,
                             const std::function<void(const std::string&)>& onDeleted);

    // True while SaveBeforeLeaving runs: the window counts as busy.
    bool IsSavingBeforeLeaving() const { return savingBeforeLeaving_; }

    // Tests make the save fail.
    std::function<bool(ChatHistory&, const std::string& path)> saveForTesting;

private:
    bool SaveNow(bool durable);

    wxFrame* frame_;
    AppState* appState_;
    std::unique_ptr<ChatHistory>& history_;
    ConversationSidebar* sidebar_;
    Callbacks callbacks_;
    bool savingBeforeLeaving_ = false;
};
