// The window's model binding: which model the open conversation uses (a local GGUF file or a
// connection's model), compared with the application-wide selection of the model service; the
// model pill with its picker and manager; the first window's model start-up; and the window's
// reactions to the service's events. One class over several files: binding
// (model_switcher.cpp), pill and menus (model_switcher_pill.cpp), start-up and events
// (model_switcher_startup.cpp). GUI thread only. The window-free rules are in
// server/model_selection.h.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inference/endpoint_store.h"
#include "inference/inference_target.h"
#include "server/server_manager.h"

class AppState;
class AttachmentManager;
class ChatHistory;
class ModelService;
class ServerManager;
class StatusDot;
class ModelPillLabel;
struct ThemeData;
class wxMenu;
class wxStaticText;
class wxWindow;

class ModelSwitcher {
public:
    struct Callbacks {
        std::function<bool()> isBusy;
        std::function<void()> autosaveConversation;
        std::function<void()> updateWindowTitle;
        std::function<void(ToolProtocol)> setToolProtocol;
        std::function<void(wxMenu&)> appendThinkingMenu;
        // Opens "Add AI provider" (offered by a picker without local models).
        std::function<void()> addProvider;
        // Opens the model downloader (offered by a picker without local models).
        std::function<void()> downloadModels;
    };
    // Where the switcher's lines go in the chat's transcript: a system message, a notice that
    // stands out, a folded block of details (what the server said), and emptying it. The window
    // that shows the transcript sets it once.
    struct TranscriptLines {
        std::function<void(const std::string&)> message;
        std::function<void(const std::string&)> notice;
        std::function<void(const std::string& title, const std::string& text)> details;
        std::function<void()> clear;
    };

    // The model dialogs, replaceable so that the real dialogs plug in and tests never block.
    // The first-run downloader answers the downloaded model's path, empty when it was dismissed.
    using DownloaderFactory = std::function<std::string(wxWindow* parent, const ThemeData& theme)>;
    // The manager gets the loaded and the configured model and an eject action (error text out).
    using EjectAction = std::function<bool(std::string& error)>;
    using ManagerFactory = std::function<void(wxWindow* parent, const ThemeData& theme, const std::string& loaded,
                                              const std::string& configured, const EjectAction& eject)>;
    static DownloaderFactory downloaderFactory;
    static ManagerFactory managerFactory;

    // The picker's items, built apart from showing them: item id -> local path or remote key.
    struct Picker {
        std::unique_ptr<wxMenu> menu;
        std::map<int, std::string> localPaths;
        std::map<int, std::string> remoteKeys;
        int addProviderId = 0;  // the "Add AI provider..." item, 0 when there is none
        int downloadId = 0;     // the "Download a model..." item, 0 when there is none
    };

    ModelSwitcher(ModelService& service, AppState& appState, ServerManager& server,
                  ChatHistory& chatHistory, AttachmentManager* attachments, StatusDot* statusDot,
                  ModelPillLabel* modelLabel, wxWindow* parent);
    ~ModelSwitcher();
    ModelSwitcher(const ModelSwitcher&) = delete;
    ModelSwitcher& operator=(const ModelSwitcher&) = delete;

    // The window opened another chat: models are chosen for that one from now on.
    void OnChatSwitched(ChatHistory& chatHistory) { m_chatHistory = &chatHistory; }
    void SetCallbacks(Callbacks callbacks) { m_cb = std::move(callbacks); }
    void SetTranscriptLines(TranscriptLines lines) { m_transcript = std::move(lines); }

    // ----- keys -----
    static std::string RemoteModelKey(const std::string& connectionId, const std::string& modelId);
    static bool ParseRemoteModelKey(const std::string& key, std::string& connectionId, std::string& modelId);
    static bool SameSelectionKey(const std::string& a, const std::string& b);
    static bool ModelFileExists(const std::string& path);

    // ----- binding -----
    bool IsConversationTargetActive() const;
    bool IsServerReady() const;
    bool SessionUsesLocalServer() const;
    bool NeedsRemoteActivationForConversation() const;
    int ConversationContextTokens() const;
    InferenceTarget ResolveTargetForConversation() const;
    // Whether a request of this window may go out now: a conversation on the local server only
    // while its own model is the loaded, ready one and the resolved target is that server.
    bool MayStartRequest() const;
    std::string ExplicitSelectionMessage() const;
    std::string GetConversationModelForSave() const;
    // The name a reply of `model` is shown under: the display name the conversation's connection
    // gives the model when it is the remote model in use, else the model's own display name.
    std::string SpeakerName(const std::string& model) const;
    std::string GetConversationSelectionKeyForSave() const;
    void SetConversationPreferredLocalModel(const std::string& path);
    void SetConversationPreferredRemoteModel(const std::string& key, const std::string& modelText);
    bool SetConversationPreferredSavedModel(const std::string& savedModel, const std::string& savedKey);
    bool HandleUnresolvedSavedModel(const std::string& savedModel);
    void AdoptActiveTargetForConversation();
    void ClearConversationPreference();
    bool ActivateConversationPreferredRemoteTarget();
    bool ActivateRemoteModel(const std::string& key);
    void MarkServerNotReady();
    void InvalidateKvSlotOwner();

    // ----- the model pill -----
    void UpdateModelLabel();
    void OnModelPillClick(wxWindow* anchor);
    void ShowModelPickerMenu(wxWindow* anchor, const std::vector<std::string>& paths);
    Picker BuildModelPicker(const std::vector<std::string>& paths);
    // What a chosen picker id does; false for an id the picker does not own.
    bool HandlePickerChoice(const Picker& picker, int id);
    void SwitchToModel(const std::string& key);
    void OnModelPillRightClick(wxWindow* anchor);
    bool TryEjectLocalModel(std::string& error);

    // ----- start-up and service events -----
    bool StartInitialServer();
    int InitialServerStarts() const { return m_initialServerStarts; }
    std::string LaunchFirstRunDownloader();
    void ShowFirstRunDismissedMessage();
    void OnServerReady();
    void OnServerError(const std::string& error);
    void OnServiceStateChanged();

    // The settings' launch configuration for a model load of this window.
    ServerConfig LaunchConfig() const;
    // Tests launch on a free port instead of the program's fixed one (0: the settings' port).
    static int launchPortForTesting;

    // ----- state the window reads -----
    const std::string& GetPendingModel() const { return m_pendingModel; }
    // The pending model, emptied here: the window loads it before its next send.
    std::string TakePendingModel();
    const std::string& GetPreferenceKey() const { return m_preferenceKey; }
    const std::string& GetSavedModel() const { return m_savedModel; }
    bool IsUnresolved() const { return m_unresolved; }
    bool IsFirstRunDownloadPending() const { return m_firstRunDownloadPending; }
    // Some connection lists a model for the picker that can answer: its key is saved, it needs
    // none, or it is a signed-in plan.
    bool HasUsableConnection() const;

private:
    ChatHistory* History() const;
    // A "no model yet" help, remembered so that choosing a model takes it away.
    void NoModelNotice(const std::string& text);
    void ClearNoModelNotice();
    // Some connection lists a model for the picker.
    bool HasPickerConnections() const;
    // The connection sends a key and none is saved for it.
    bool NeedsKey(const EndpointStore::Endpoint& endpoint) const;
    // The picker's and the manager's current model text.
    std::string CurrentModelText() const;
    // The conversation is not unresolved and follows or matches the service's selection.
    bool ConversationMatchesService() const;
    void ApplyLocalBinding(const std::string& path);
    void SetDot(bool ready);
    void SystemMessage(const std::string& text);
    void Notice(const std::string& text);
    bool ConfirmInterruptOtherWindow(const std::string& question);
    void Log(int level, const std::string& text) const;

    std::string m_pendingModel;
    ModelService& m_service;
    AppState& m_appState;
    ServerManager& m_serverManager;
    ChatHistory* m_chatHistory;
    AttachmentManager* m_attachments;
    StatusDot* m_statusDot;
    ModelPillLabel* m_modelLabel;
    wxWindow* m_parent;
    Callbacks m_cb;
    TranscriptLines m_transcript;
    std::string m_preferenceKey;
    std::string m_savedModel;
    bool m_unresolved = false;
    bool m_firstRunDownloadPending = false;
    // A "no model yet" help stands in the transcript: it goes once a model is chosen for a chat
    // that has no messages (it would otherwise head the first chat).
    bool m_noModelNoticeShown = false;
    bool m_lastEjectSucceeded = false;
    int m_initialServerStarts = 0;
};
