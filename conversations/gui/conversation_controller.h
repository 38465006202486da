// The window's owner of its open conversation as a file: the window title, autosave after every
// turn through a background writer (which also writes the chat's statistics rows), the durable
// save before the window leaves a chat (with Retry, a recovery copy or staying; on the writer
// when an idle window closes), the Save and Open commands, loading a chat with the
// session's trust, write roots and model, deleting chats and the Markdown export. One class
// over several files: conversation_controller.cpp (title, autosave, background results),
// conversation_leaving.cpp, conversation_open_save.cpp, conversation_delete.cpp and
// conversation_export.cpp. It reaches the rest of the window through the narrow ports of
// conversations/conversation_ports.h and every dialog through the hooks of os_services.h.
#pragma once

#include <wx/colour.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conversations/async_save_state.h"
#include "app/base/themes.h"
#include "conversations/conversation_ports.h"
#include "conversations/conversation_replay.h"

class AppState;
class AttachmentManager;
class ChatDisplay;
class ChatHistory;
struct ChatLoadReport;
class ConversationRegistry;
class ConversationSidebar;
class ModelService;
class ModelSwitcher;
class ReplayDisplay;
class ServerManager;
class StatusDot;
class WindowConversationPorts;
class wxFrame;
class wxWindow;
namespace vt {
class WorkerRequests;
}
namespace Poco {
class Logger;
}

class ConversationController {
public:
    struct Callbacks {
        // True while a reply streams, an approval waits or the window is otherwise busy.
        std::function<bool()> is_busy;
        // After every window-title update.
        std::function<void()> conversation_changed;
        // A loaded or deleted chat replaces the open one.
        std::function<void()> cancel_for_chat_switch;
        // Puts a loaded chat in the window in place of the open one, tells everyone who works on
        // the open chat (this controller too) and hands back the chat it replaced.
        std::function<std::unique_ptr<ChatHistory>(std::unique_ptr<ChatHistory>)> switch_chat;
        // Moves streamed reply text still buffered into the conversation (before durable saves).
        std::function<void()> flush_buffered_reply;
    };

    // Everything the controller reaches besides the window and its conversation; any may be
    // null and is then skipped.
    struct Ports {
        ConversationRegistry* registry = nullptr;
        ReplayDisplay* transcript = nullptr;
        ConversationListPort* list = nullptr;
        ConversationModelPort* model = nullptr;
        ConversationSlotPort* slots = nullptr;
        ConversationAttachmentsPort* attachments = nullptr;
        Poco::Logger* logger = nullptr;
        // Speaker colour of replayed replies when no theme is given.
        vt::Rgb assistantColour;
        // The colours of the window's own prompts; empty: the dark theme.
        std::function<ThemeData()> theme;
        // The background writer's write (tests); empty: ChatHistory::WriteSaveSnapshot.
        AsyncSaveState::WriteFunction backgroundWrite;
    };

    // The window's form: adapters over its real parts. The registry and the model service come
    // with AttachApplication.
    ConversationController(wxFrame* frame, AppState* appState, ChatHistory& history,
                           ChatDisplay* display, AttachmentManager* attachments, ConversationSidebar* sidebar,
                           ServerManager* server, ModelSwitcher* switcher, StatusDot* dot,
                           std::weak_ptr<std::atomic<bool>> alive);
    ConversationController(wxFrame* frame, ChatHistory& history, Ports ports,
                           std::weak_ptr<std::atomic<bool>> alive);
    // Waits until every queued save is written.
    ~ConversationController();
    ConversationController(const ConversationController&) = delete;
    ConversationController& operator=(const ConversationController&) = delete;

    void SetCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }
    // The window opened another chat (through `switch_chat`): it is the one saved from now on.
    void OnChatSwitched(ChatHistory& history) { history_ = &history; }
    // The application's registry and model service (the window's form only).
    void AttachApplication(ConversationRegistry* registry, ModelService* service);

    void UpdateWindowTitle();
    // Saves the open conversation: in the background, or durably and at once. True when it was
    // saved, queued or had nothing to save.
    bool AutoSaveConversation(bool refreshSidebar, bool durable, bool stampUpdateTime);
    // Records the message just added (the user's, about to be sent) in the conversation's
    // journal, flushed to storage, so that it outlives a crash before the next full save.
    void JournalSentMessage();
    // Blocks until the background writer has nothing queued or running.
    void WaitForPendingSaves();
    // Runs `work` (a write of the chat's other files) on the background writer's thread after the
    // saves queued before it, so that a slow disk holds no turn of the window; the window's close
    // and the program's end wait for it as for the saves.
    void QueueChatFileWork(std::function<void()> work);
    // The program ends and the conversation could not be saved: a copy goes to the recovery
    // folder of the data folder, or where the data folder cannot take it to the first fallback
    // that can (see recovery_copies.h), offered at the next start. Its path, or empty when no
    // folder took it.
    std::string KeepRecoveryCopyForExit();
    // The program has begun to end and may be forced out before this window closes: a recovery
    // copy of the unsaved conversation, taken now; the work returned writes it from any thread
    // unless the window's close has settled the conversation first, and answers false when no
    // folder took the copy. Empty when nothing is unsaved.
    std::function<bool()> PrepareForcedExitCopy();
    // The window's close saved the conversation or kept its own recovery copy.
    void SettledForExit();
    // The recovery copies a previous run left, newest first.
    static std::vector<std::string> RecoveryCopies();
    // Offers the recovery copies of an earlier run: a chosen one is moved back among the
    // conversations (or opened where it is) in this window; when its conversation file was
    // written after the copy was made, the copy becomes a conversation of its own beside it.
    void OfferRecoveryCopies();
    // Durably saves before the window leaves the conversation; true when the window may go on.
    bool SaveBeforeLeaving(bool interactive);
    // The window's close: the durable save it needs, written by the background writer while the
    // window's thread, and every other window, goes on. `done` runs on the GUI thread with true
    // once a durable save of the conversation as it stands is on disk, with false when the write
    // failed or the chat changed meanwhile (the close then saves as SaveBeforeLeaving does).
    // False, with nothing started, when there is nothing to save or the save cannot go to the
    // writer: the close saves at once.
    bool SaveBeforeClosingInBackground(std::function<void(bool saved)> done);
    // The Save and Open commands.
    void OnSaveConversation();
    void OnLoadConversation();
    // Opens a conversation file in this window; true when it is now the window's conversation.
    bool LoadConversationFromPath(const std::string& path);
    // Deletes the conversations with their chat folders; `onDeleted` runs for each one about to
    // be deleted (the window closes its Python session there).
    void DeleteConversations(const std::vector<std::string>& paths,
                             const std::function<void(const std::string&)>& onDeleted);
    // Renames, pins or archives saved conversations from the sidebar. A chat open in another
    // window is refused (rename) or skipped and counted (pin, archive).
    void RenameConversation(const std::string& path);
    void SetConversationsPinned(const std::vector<std::string>& paths, bool pinned);
    void SetConversationsArchived(const std::vector<std::string>& paths, bool archived);
    // Writes a saved conversation as Markdown to a file the user picks.
    void ExportConversation(const std::string& path, bool withMetrics);

    // True while SaveBeforeLeaving runs: the window counts as busy.
    bool IsSavingBeforeLeaving() const { return leaving_; }
    // The folder of the last export, shared by every window of the process.
    static std::string& RememberedExportFolder();

    // Tests make the window's durable saves fail (or record them).
    std::function<bool(ChatHistory&, const std::string& path)> saveForTesting;
    // Files at least this long are opened on a worker thread (tests lower it).
    uint64_t openInBackgroundBytes = 1024 * 1024;
    // True while a file is being opened in the background.
    bool IsOpening() const { return opening_ != nullptr; }

private:
    enum class Recovery { Written, Declined, Retry };
    struct Opening;

    void Bind();
    void OnAsyncSaveComplete(ConversationSaveCompleteEvent& event);
    // Tells the window's close the outcome of its save, when `result` is that save's.
    void SettleClosingSave(const ConversationSaveResultData& result, bool current);
    bool IsBusy() const;
    // Gives the open conversation its path (a new one when it has none) and chat folder and
    // records what goes into its saves; the path.
    std::string PrepareForSave();
    // Snapshots the open conversation to `path` and queues it on the background writer; the
    // snapshot's sequence, 0 when nothing was queued.
    uint64_t QueueSave(const std::string& path, bool refreshSidebar, bool stampUpdateTime, bool durable);
    bool WriteDurably(const std::string& path, bool stampUpdateTime);
    // The window's model for the open chat, as its sent messages record it.
    std::vector<std::string> CurrentModels() const;
    // What a save of the open chat records as its model: nothing (the file's own model and
    // selection key stay) until the user picks another model for the chat; then the window's
    // model, whose selection key goes into the history.
    std::vector<std::string> ModelsForSave();
    // The window's model and selection key are those the open chat's file last recorded (or was
    // opened with); also true without a model binding.
    bool ModelIsRecorded() const;
    void RecordModel();
    // The open chat's file holds it as it stands (nothing changed, its model neither) and is
    // forced to storage; false when it must be written.
    bool SavedAsItStands();
    // A chat read from a file of a newer format moves to a file of its own before anything is
    // written, and the user is told.
    void LeaveNewerFormatFile();
    void RememberGrants(const std::string& path);
    void SetCurrent(const std::string& path);
    void RefreshList(const std::string& currentPath);
    // Sets "pinned" (`pinFlag`) or "archived" on each chat.
    void SetConversationsFlag(const std::vector<std::string>& paths, bool value, bool pinFlag);
    void SystemMessage(const std::string& text);
    Recovery SaveRecoveryCopy(const std::string& folder);
    // Writes the open conversation, durably, to `path` (not its own file); true when written.
    bool WriteCopyTo(const std::string& path);
    // Shows a failed save once per streak of failures, and its end.
    void NoteSaveOutcome(bool saved, const std::string& path);
    // Takes the saved model back; true when the chat waits for the user to pick a model.
    bool RestoreModel(const std::vector<std::string>& models, const std::string& path);
    // Makes a loaded chat the window's; `items` are what its transcript draws, read beforehand
    // (null: read now).
    void AdoptLoaded(std::unique_ptr<ChatHistory> loaded, const std::vector<std::string>& models,
                     const std::string& path, const ReplayItems* items, const ChatLoadReport& report);
    // A file that could not be opened: named with the reason, on screen and in the log.
    void ReportFailedLoad(const std::string& path, const ChatLoadReport& report);
    // Opening in the background (conversation_opening.cpp).
    // Opens `path` on a worker; false, with nothing started, when no thread could be made.
    bool StartOpening(const std::string& path);
    void OnConversationOpened(std::shared_ptr<Opening> job);
    // Withdraws the open still running, if any (a later open replaces it): its thread stops
    // early and its answer is dropped.
    void WithdrawOpening();
    // A chat's worth of memory the window lets go of (a replaced chat, what a transcript was drawn
    // from) is freed on a worker: freeing a long one holds the GUI thread as long as reading it.
    void FreeOnWorker(std::shared_ptr<void> doomed);
    bool OpensInBackground(const std::string& path) const;
    void LogDebug(const std::string& text) const;
    void LogWarning(const std::string& text) const;
    void LogInformation(const std::string& text) const;

    wxFrame* frame_;
    ChatHistory* history_;
    std::unique_ptr<WindowConversationPorts> windowPorts_;
    std::unique_ptr<ConversationAttachmentsPort> attachmentsPort_;
    Ports ports_;
    Callbacks callbacks_;
    std::unique_ptr<AsyncSaveState> asyncSave_;
    bool leaving_ = false;
    // The save the window's close waits for: the first result of its path from this snapshot on.
    struct ClosingSave {
        std::string path;
        uint64_t sequence = 0;
        std::function<void(bool saved)> done;
    };
    std::unique_ptr<ClosingSave> closingSave_;
    // A failed save was shown and no save has succeeded since.
    bool saveFailureShown_ = false;
    std::weak_ptr<std::atomic<bool>> alive_;
    // Set once the window's close settled the conversation: a prepared forced-exit copy is dropped.
    std::shared_ptr<std::atomic<bool>> settledForExit_;
    std::shared_ptr<Opening> opening_;
    // Made with the first background open.
    std::unique_ptr<vt::WorkerRequests> openings_;
    // The window's model and selection key when the open chat's file last recorded them (or when
    // it was opened), for which history and path.
    struct RecordedModel {
        const ChatHistory* history = nullptr;
        std::string path;
        std::string model;
        std::string key;
    };
    RecordedModel recordedModel_;
};

// Brings `window` forward (when `raise`) and asks for the user's attention on it.
void VtAttentionOn(wxWindow* window, bool raise);
