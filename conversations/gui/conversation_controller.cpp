// The controller object, the window title, autosave and the results of background saves.
#include "conversations/gui/conversation_controller.h"

#include <Poco/Logger.h>
#include <wx/frame.h>

#include <cstring>

#include "app/app_state.h"
#include "app/base/gui/os_services.h"
#include "app/base/themes.h"
#include "app/base/worker_requests.h"
#include "attachments/attachment_manager.h"
#include "conversation/chat_history.h"
#include "conversations/conversation_names.h"
#include "conversations/conversation_registry.h"
#include "conversations/conversation_replay.h"
#include "conversations/gui/window_ports.h"

namespace {

// The window's pending attachments, emptied whenever another conversation takes the window.
class ManagerAttachments : public ConversationAttachmentsPort {
public:
    // The manager is not owned and Clear() does not test it; the controller builds this adapter
    // only for a non-null manager.
    explicit ManagerAttachments(AttachmentManager* manager) : manager_(manager) {}
    void Clear() override { manager_->Clear(); }

private:
    AttachmentManager* manager_;
};

}  // namespace

// Builds the ports from the window's real parts. The registry and the slots stay null until
// AttachApplication, so code that runs before then has to cope without them.
ConversationController::ConversationController(wxFrame* frame, AppState* appState,
                                               ChatHistory& history, ChatDisplay* display,
                                               AttachmentManager* attachments, ConversationSidebar* sidebar,
                                               ServerManager*,
                                               ModelSwitcher* switcher, StatusDot* dot,
                                               std::weak_ptr<std::atomic<bool>> alive)
    : frame_(frame), history_(&history),
      windowPorts_(std::make_unique<WindowConversationPorts>(display, sidebar, switcher, dot, appState))
{
    // These are raw pointers into windowPorts_, which is declared before ports_ and so is
    // destroyed after it.
    ports_.transcript = windowPorts_->Transcript();
    ports_.list = windowPorts_->List();
    ports_.model = windowPorts_->Model();
    if (attachments) {
        attachmentsPort_ = std::make_unique<ManagerAttachments>(attachments);
        ports_.attachments = attachmentsPort_.get();
    }
    // Without an AppState there is no logger and no theme function. With one, the speaker colour
    // is read once here, while the theme function asks again at each call and so needs the
    // AppState to stay alive.
    if (appState) {
        ports_.logger = appState->GetLog();
        ports_.assistantColour = appState->GetTheme().assistantAccent;
        ports_.theme = [appState] { return appState->GetTheme(); };
    }
    // Copied before the next line moves `alive` away; swapping the two would leave alive_ empty.
    alive_ = alive;
    asyncSave_ = std::make_unique<AsyncSaveState>(frame_, std::move(alive));
    Bind();
}

ConversationController::ConversationController(wxFrame* frame, ChatHistory& history, Ports ports,
                                               std::weak_ptr<std::atomic<bool>> alive)
    : frame_(frame), history_(&history), ports_(std::move(ports)), alive_(alive)
{
    // The write function is read from ports_, because the `ports` parameter has already been moved
    // from. An empty one selects the writer's normal write.
    asyncSave_ = std::make_unique<AsyncSaveState>(frame_, std::move(alive), ports_.backgroundWrite);
    Bind();
}

// The order matters: first the running open is withdrawn, then the writer is drained while the
// other members still exist, and only then is the handler unbound.
ConversationController::~ConversationController()
{
    WithdrawOpening();
    asyncSave_.reset();  // writes everything still queued
    if (frame_)
        frame_->Unbind(wxEVT_VT_CONVERSATION_SAVE_COMPLETE, &ConversationController::OnAsyncSaveComplete, this);
}

// Shared by both constructors. The destructor's Unbind has to name the same event, method and
// object, or wxWidgets does not find the handler to remove. Without a frame no save results arrive
// here.
void ConversationController::Bind()
{
    if (frame_)
        frame_->Bind(wxEVT_VT_CONVERSATION_SAVE_COMPLETE, &ConversationController::OnAsyncSaveComplete, this);
}

// Only the window's form has windowPorts_; with the other constructor the slots given in Ports
// stay as they were. The slots are fetched after the model service is attached.
void ConversationController::AttachApplication(ConversationRegistry* registry, ModelService* service)
{
    ports_.registry = registry;
    if (windowPorts_) {
        windowPorts_->AttachModelService(service, frame_);
        ports_.slots = windowPorts_->Slots();
    }
}

bool ConversationController::IsBusy() const
{
    return callbacks_.is_busy && callbacks_.is_busy();
}

// The callback runs even when there is no frame to title, so listeners hear of the change either
// way.
void ConversationController::UpdateWindowTitle()
{
    if (frame_ && history_)
        frame_->SetTitle(wxString::FromUTF8(ConversationWindowTitle(*history_)));
    if (callbacks_.conversation_changed)
        callbacks_.conversation_changed();
}

void ConversationController::WaitForPendingSaves()
{
    if (asyncSave_)
        asyncSave_->WaitUntilIdle();
}

// Without a writer the work runs at once on the caller's thread, and an empty function is skipped.
void ConversationController::QueueChatFileWork(std::function<void()> work)
{
    if (asyncSave_)
        asyncSave_->QueueTask(std::move(work));
    else if (work)
        work();
}

// Holds one name at most; it is empty when there is no model port or the port reports no model.
std::vector<std::string> ConversationController::CurrentModels() const
{
    if (!ports_.model)
        return {};
    std::string model = ports_.model->ModelForSave();
    return model.empty() ? std::vector<std::string>() : std::vector<std::string>{std::move(model)};
}

// Compares history, path, model and key together. The history pointer alone would not do, since a
// new chat can be allocated at a freed one's address. A chat that has just been given its first
// path no longer matches a record made without one, so its first save names the model.
bool ConversationController::ModelIsRecorded() const
{
    // A model put in place of one this machine lacks, or the one the file names, is not the
    // user's choice: the file keeps its own.
    return !ports_.model || (recordedModel_.history == history_ && recordedModel_.path == history_->FilePath() &&
                             recordedModel_.model == ports_.model->ModelForSave() &&
                             recordedModel_.key == ports_.model->SelectionKeyForSave());
}

void ConversationController::RecordModel()
{
    if (ports_.model)
        recordedModel_ = RecordedModel{history_, history_->FilePath(), ports_.model->ModelForSave(),
                                       ports_.model->SelectionKeyForSave()};
}

// Asking changes the answer, so call it once for each save. If the record holds model A and the
// window now has B, the first call records B, puts its key in the history and returns {B}; the
// next call returns an empty list.
std::vector<std::string> ConversationController::ModelsForSave()
{
    if (ModelIsRecorded())
        return {};
    RecordModel();
    history_->SetModelSelection(recordedModel_.key);
    return CurrentModels();
}

// A failed sync also answers false, so the caller falls back to a full write.
bool ConversationController::SavedAsItStands()
{
    const ChatHistory& history = *history_;
    if (history.HasUnsavedChanges() || history.FilePath().empty() || !ModelIsRecorded())
        return false;
    // A newer version's file is never written; an earlier autosave may not have reached storage
    // yet, and flushing it writes nothing.
    return history.FileIsNewerFormat() || ChatHistory::SyncSavedFile(history.FilePath());
}

// The test hook replaces the whole write: ModelsForSave is not called then, and the recorded model
// stays as it was.
bool ConversationController::WriteDurably(const std::string& path, bool stampUpdateTime)
{
    if (saveForTesting)
        return saveForTesting(*history_, path);
    return history_->SaveToFile(path, ModelsForSave(), true, stampUpdateTime);
}

// The registry keeps grants by path, so this must run once the chat's final path is known. It only
// adds grants; a chat without trust withdraws nothing.
void ConversationController::RememberGrants(const std::string& path)
{
    if (!ports_.registry)
        return;
    if (history_->TrustsAllTools())
        ports_.registry->RememberSessionTrust(path);
    for (const std::string& root : history_->GrantedWriteRoots())
        ports_.registry->RememberSessionWriteRoot(path, root);
}

void ConversationController::SetCurrent(const std::string& path)
{
    if (ports_.registry)
        ports_.registry->SetCurrent(frame_, path);
}

void ConversationController::RefreshList(const std::string& currentPath)
{
    if (!ports_.list || !ports_.list->IsShown())
        return;
    // A save within the same millisecond and size would pass the listing cache unseen.
    if (!currentPath.empty())
        ports_.list->InvalidateMetadata({currentPath});
    ports_.list->Refresh(currentPath);
}

void ConversationController::SystemMessage(const std::string& text)
{
    if (ports_.transcript)
        ports_.transcript->DisplaySystemMessage(text);
}

// Both routes share the preparation but differ in what they skip. The durable one also compares
// the model and syncs the file, and reports the result of the write itself; the background one
// returns true as soon as the snapshot is queued.
bool ConversationController::AutoSaveConversation(bool refreshSidebar, bool durable, bool stampUpdateTime)
{
    if (!history_)
        return true;
    ChatHistory& history = *history_;
    if (durable) {
        // Comes before the content check, so that a reply still in the buffer counts as content
        // and is part of the save.
        if (callbacks_.flush_buffered_reply)
            callbacks_.flush_buffered_reply();
        if (!history.HasPersistableContent())
            return true;
        // Queued snapshots are older than the chat as it stands; one written after the durable
        // save would put old content over it.
        WaitForPendingSaves();
        if (SavedAsItStands())
            return true;
    } else if (!history.HasPersistableContent() || (!history.HasUnsavedChanges() && !history.FilePath().empty())) {
        // An unchanged chat is skipped only once it has a path; one with content but no file yet
        // is still saved.
        return true;
    }
    // Reached only past the early returns, so a chat with nothing to save gets no path and no
    // folder.
    const std::string path = PrepareForSave();
    if (durable) {
        if (!WriteDurably(path, stampUpdateTime)) {
            LogWarning("Durable conversation save failed: " + path);
            return false;
        }
        NoteSaveOutcome(true, path);
        SetCurrent(path);
        UpdateWindowTitle();
        if (refreshSidebar)
            RefreshList(path);
        LogDebug("Durably saved conversation: " + path);
        return true;
    }

    return QueueSave(path, refreshSidebar, stampUpdateTime, false) != 0;
}

// The move away from a newer format's file comes first because it changes the path; the folder and
// the grants must then go with the new one.
std::string ConversationController::PrepareForSave()
{
    ChatHistory& history = *history_;
    LeaveNewerFormatFile();
    history.EnsureFilePath();
    const std::string path = history.FilePath();
    ChatHistory::EnsureChatFolder(path, history.GetChatFolderTitle());
    RememberGrants(path);
    return path;
}

uint64_t ConversationController::QueueSave(const std::string& path, bool refreshSidebar, bool stampUpdateTime,
                                           bool durable)
{
    ChatHistory::SaveSnapshot snapshot;
    // ModelsForSave runs before the snapshot is taken, so a new selection key is already in the
    // history. Without a writer the test stops early and the model is not marked as recorded.
    if (!asyncSave_ || !history_->CreateSaveSnapshot(path, ModelsForSave(), snapshot, stampUpdateTime))
        return 0;
    // Read before the snapshot is moved into the queue.
    const uint64_t sequence = snapshot.sequence;
    SetCurrent(path);
    UpdateWindowTitle();
    asyncSave_->Queue(std::move(snapshot), refreshSidebar, false, durable);
    return sequence;
}

// The window may have changed chats or content since the snapshot was queued, so the result is
// matched by path and change count before anything on screen follows it.
void ConversationController::OnAsyncSaveComplete(ConversationSaveCompleteEvent& event)
{
    const ConversationSaveResultData* result = event.Result();
    if (result == nullptr)
        return;
    const std::string& path = result->snapshot.path;
    if (!result->success) {
        LogWarning("Background autosave failed: " + path);
        // A failed Save command is reported whichever chat is open now, while a failed autosave is
        // shown only if its chat is still the window's.
        if (result->saveCommand)
            VtShowMessageBox("Failed to save conversation", "Error", wxOK | wxICON_ERROR, nullptr);
        else if (history_ && history_->FilePath() == path)
            NoteSaveOutcome(false, path);
        SettleClosingSave(*result, false);
        return;
    }
    if (!history_)
        return;
    if (history_->FilePath() == path)
        NoteSaveOutcome(true, path);
    // True only if nothing changed after the snapshot: with a count of 7 in the snapshot and 9
    // now, the write succeeded but is stale, so title and list are left alone and a waiting close
    // is told false.
    const bool current =
        history_->FilePath() == path && history_->ChangeCount() == result->snapshot.change_counter;
    history_->CommitSaveSnapshot(result->snapshot);
    if (result->saveCommand && history_->FilePath() == path)
        SystemMessage("Conversation saved.");
    if (current) {
        SetCurrent(path);
        UpdateWindowTitle();
        if (result->refreshSidebar || result->saveCommand)
            RefreshList(path);
    }
    LogDebug((current ? "Auto-saved conversation: " : "Completed stale autosave: ") + path);
    SettleClosingSave(*result, current);
}

void ConversationController::LeaveNewerFormatFile()
{
    ChatHistory& history = *history_;
    if (!history.FileIsNewerFormat())
        return;
    const std::string copy = ChatHistory::GenerateFilePath();
    // Must precede MoveToCopy, while FilePath() still gives the old path. Otherwise the copy would
    // look like a chat with a newly picked model, and its save would record the window's model.
    if (recordedModel_.history == history_ && recordedModel_.path == history.FilePath())
        recordedModel_.path = copy;
    int error = 0;
    // A journal that cannot be moved is only logged; the notice about the copy follows in either
    // case.
    if (!history.MoveToCopy(copy, error))
        LogWarning("Could not move the journal of " + history.NewerFormatFile() + " to " + copy + ": " +
                   std::strerror(error));
    const std::string text = "This chat's file, " + history.NewerFormatFile() +
                             ", was written by a newer version of Vantorell, so it is left as it is. Your changes "
                             "are saved in a copy: " + copy;
    SystemMessage(text);
    LogWarning(text);
}

void ConversationController::JournalSentMessage()
{
    if (!history_)
        return;
    // The message is journaled where it will be saved: a newer version's file is left as it is.
    LeaveNewerFormatFile();
    history_->EnsureFilePath();
    int error = 0;
    // Uses CurrentModels and not ModelsForSave, which would mark the model as recorded and make
    // the next full save leave it out.
    if (history_->JournalLastMessage(CurrentModels(), error))
        return;
    LogWarning("Could not record the sent message in the journal of " + history_->FilePath() + ": " +
               std::strerror(error));
    // Counts as a failed save, so the user is told. A later journal success does not end the
    // streak; only a successful save does.
    NoteSaveOutcome(false, history_->FilePath());
}

// A latch that keeps repeated outcomes quiet: three failures and then two successes give one
// failure notice and one message that saving works again.
void ConversationController::NoteSaveOutcome(bool saved, const std::string& path)
{
    if (saved) {
        if (saveFailureShown_)
            SystemMessage("The conversation is saved again.");
        saveFailureShown_ = false;
        return;
    }
    if (saveFailureShown_)
        return;
    saveFailureShown_ = true;
    SystemMessage(SaveFailureNotice(path));
}

void ConversationController::LogDebug(const std::string& text) const
{
    // Poco's debug() without an argument asks whether that level is enabled; the two methods below
    // test their levels in the same way.
    if (ports_.logger && ports_.logger->debug())
        ports_.logger->debug(text);
}

void ConversationController::LogWarning(const std::string& text) const
{
    if (ports_.logger && ports_.logger->warning())
        ports_.logger->warning(text);
}

void ConversationController::LogInformation(const std::string& text) const
{
    if (ports_.logger && ports_.logger->information())
        ports_.logger->information(text);
}

// Does nothing for a null window or one that is not top-level, since the cast then gives null.
void VtAttentionOn(wxWindow* window, bool raise)
{
    auto* frame = dynamic_cast<wxTopLevelWindow*>(window);
    if (!frame || !frame->IsShown())  // GTK has nothing to flash before the window is shown
        return;
    if (raise)
        frame->Raise();
    frame->RequestUserAttention(wxUSER_ATTENTION_INFO);
}
