// The Save and Open commands and loading a conversation file into the window, with the trust,
// write roots and model it had in this session.
#include <wx/filefn.h>
#include <wx/frame.h>

#include "app/base/gui/os_services.h"
#include "conversation/chat_history.h"
#include "conversations/conversation_names.h"
#include "conversations/conversation_registry.h"
#include "conversations/conversation_replay.h"
#include "conversations/gui/conversation_controller.h"

// Saves the open conversation on command, and replaces it with one read from a file. A save goes
// to the background writer when a snapshot can be queued and is otherwise written before
// returning; a chat without a path gets one from a dialog first. Opening runs through
// LoadConversationFromPath, which settles the current chat before it touches the new file, then
// either hands over to a background load or reads the file itself. AdoptLoaded makes the switch:
// it swaps the history first, since restoring the model and redrawing both read the new one.
void ConversationController::OnSaveConversation()
{
    if (!history_ || !history_->HasPersistableContent())
        return;
    ChatHistory& history = *history_;
    LeaveNewerFormatFile();
    if (!history.FilePath().empty()) {
        ChatHistory::EnsureChatFolder(history.FilePath(), history.GetChatFolderTitle());
        // The background writer saves it durably after what it already holds; its report shows
        // the outcome.
        ChatHistory::SaveSnapshot snapshot;
        // The snapshot is taken only when a background writer and a window are there. If it cannot
        // be made, control falls through to the direct write below.
        if (!saveForTesting && asyncSave_ && frame_ &&
            history.CreateSaveSnapshot(history.FilePath(), ModelsForSave(), snapshot, true)) {
            asyncSave_->Queue(std::move(snapshot), false, true);
            return;
        }
        // Saves already queued must finish first, or an older snapshot could land on top of this
        // newer write.
        WaitForPendingSaves();
        if (WriteDurably(history.FilePath(), true)) {
            RefreshList(history.FilePath());
            SystemMessage("Conversation saved.");
        } else {
            VtShowMessageBox("Failed to save conversation", "Error", wxOK | wxICON_ERROR, nullptr);
        }
        return;
    }

    VtFileDialogRequest request;
    request.parent = frame_;
    request.title = "Save Conversation";
    request.defaultDir = wxString::FromUTF8(ChatHistory::GetConversationsDir());
    request.defaultName = wxString::FromUTF8(SaveDialogDefaultName(history.GenerateTitle()));
    request.wildcard = "JSON files (*.json)|*.json";
    request.save = true;
    const std::vector<wxString> chosen = VtShowFileDialog(request);
    if (chosen.empty())
        return;
    const std::string path = chosen.front().utf8_string();
    WaitForPendingSaves();
    // Checked before the folder, the grants or the file are touched, so choosing a file that
    // another window has open changes nothing of that conversation.
    if (wxWindow* owner = ports_.registry ? ports_.registry->OwnerOf(path, frame_) : nullptr) {
        VtAttentionOn(owner, true);
        VtShowMessageBox("That conversation is open in another window.\nClose it there first, or choose a different name.",
                         "Conversation In Use", wxOK | wxICON_INFORMATION, frame_);
        return;
    }
    ChatHistory::EnsureChatFolder(path, history.GetChatFolderTitle());
    // The file may have held another conversation: its grants must not pass to this one.
    if (ports_.registry)
        ports_.registry->ForgetGrants(path);
    // Leaving here skips the steps that make the path the window's current chat and record its
    // grants.
    if (!WriteDurably(path, true)) {
        VtShowMessageBox("Failed to save conversation", "Error", wxOK | wxICON_ERROR, nullptr);
        return;
    }
    if (history.FilePath().empty())
        history.MoveToFile(path);  // the test seam does not adopt the path itself
    SetCurrent(history.FilePath());
    // Has to come after the ForgetGrants above: that call drops what belonged to the file's former
    // conversation, and this one records what the present chat holds. The other way round, the new
    // entries would be lost.
    RememberGrants(history.FilePath());
    UpdateWindowTitle();
    RefreshList(history.FilePath());
    SystemMessage("Conversation saved.");
}

void ConversationController::OnLoadConversation()
{
    // LoadConversationFromPath tests this again for its other callers; testing here avoids showing
    // a dialog whose choice would be refused.
    if (IsBusy())
        return;
    VtFileDialogRequest request;
    request.parent = frame_;
    request.title = "Open Conversation";
    request.defaultDir = wxString::FromUTF8(ChatHistory::GetConversationsDir());
    request.wildcard = "JSON files (*.json)|*.json|All files (*.*)|*.*";
    const std::vector<wxString> chosen = VtShowFileDialog(request);
    if (!chosen.empty())
        LoadConversationFromPath(chosen.front().utf8_string());
}

// True means the file was adopted or its background opening has started, so the new chat need not
// be in place yet on return. On false the current chat stays open.
bool ConversationController::LoadConversationFromPath(const std::string& path)
{
    if (!history_ || IsBusy())
        return false;
    if (wxWindow* owner = ports_.registry ? ports_.registry->OwnerOf(path, frame_) : nullptr) {
        VtAttentionOn(owner, true);
        return false;
    }
    // May ask the user to retry or save elsewhere. It runs before the new file is read, so the
    // current chat has been dealt with even if that load then fails.
    if (!SaveBeforeLeaving(true))
        return false;
    // Must happen before the switch, while history_ still gives the path of the chat being left.
    if (ports_.slots)
        ports_.slots->SaveSlotFor(history_->FilePath());

    // When StartOpening declines, the file is loaded right here instead.
    if (OpensInBackground(path) && StartOpening(path))
        return true;
    WithdrawOpening();
    // Loading into a separate object keeps history_ untouched if the file turns out to be
    // unreadable.
    auto loaded = std::make_unique<ChatHistory>();
    std::vector<std::string> models;
    ChatLoadReport report;
    if (!loaded->LoadFromFile(path, models, nullptr, &report)) {
        ReportFailedLoad(path, report);
        return false;
    }
    // Trust and write roots come from the registry's record of this session and are put on the
    // history before it is adopted, so the chat never becomes current without them.
    if (ports_.registry) {
        if (ports_.registry->HasSessionTrust(loaded->FilePath()))
            loaded->TrustAllTools();
        for (const std::string& root : ports_.registry->SessionWriteRoots(loaded->FilePath()))
            loaded->GrantWriteRootForChat(root);
    }
    AdoptLoaded(std::move(loaded), models, path, nullptr, report);
    return true;
}

void ConversationController::ReportFailedLoad(const std::string& path, const ChatLoadReport& report)
{
    LogWarning("Failed to load conversation file " + path + ": " + report.error);
    VtShowMessageBox(wxString::FromUTF8("Failed to load conversation file " + path + ": " + report.error +
                                        ".\n\nThe current conversation is still open."),
                     "Load Failed", wxOK | wxICON_ERROR, frame_);
}

// Makes an already loaded history the window's chat. Pass items when the replay has been read
// beforehand; with null it is read here from the new history.
void ConversationController::AdoptLoaded(std::unique_ptr<ChatHistory> loaded, const std::vector<std::string>& models,
                                         const std::string& path, const ReplayItems* items,
                                         const ChatLoadReport& report)
{
    if (callbacks_.cancel_for_chat_switch)
        callbacks_.cancel_for_chat_switch();
    // switch_chat takes the new history and hands back the old one, which goes to FreeOnWorker for
    // release. The reference below is taken only afterwards, because one taken earlier would refer
    // to the chat being discarded.
    FreeOnWorker(std::shared_ptr<ChatHistory>(callbacks_.switch_chat(std::move(loaded))));
    ChatHistory& history = *history_;
    SetCurrent(history.FilePath());
    // Reads the saved model selection through history_, so it depends on the swap above.
    const bool unresolved = RestoreModel(models, path);
    // What the window now runs for the chat is what its file names, until the user picks another.
    RecordModel();
    if (ports_.model)
        ports_.model->UpdateModelLabel();
    const std::string modelText = models.empty() ? std::string() : models.front();
    const auto clearAttachments = [this] {
        if (ports_.attachments)
            ports_.attachments->Clear();
    };
    if (ports_.transcript) {
        const ReplayItems read = items ? ReplayItems() : ReadReplayItems(history, modelText, ports_.logger);
        // The theme of now: a window's theme may have changed since it was built.
        const vt::Rgb speaker = ports_.theme ? ports_.theme().assistantAccent : ports_.assistantColour;
        ports_.transcript->ForgetEarlierRequest();
        ConversationModelPort* model = ports_.model;
        const ReplaySpeakerNames names = [model](const std::string& name) {
            return model ? model->SpeakerName(name) : std::string();
        };
        RedrawConversation(items ? *items : read, *ports_.transcript, speaker, clearAttachments, names);
    } else {
        // With no transcript there is no redraw to receive the clearing callback, so the previous
        // chat's attachments are dropped directly.
        clearAttachments();
    }
    // modelText cannot be empty here: RestoreModel returns false for a chat without a saved model
    // name.
    if (unresolved)
        SystemMessage("This chat was saved with " + modelText +
                      ", which doesn't match a single AI connection. Pick a model from the model menu before sending.");
    for (const std::string& notice : LoadNotices(history, report)) {
        SystemMessage(notice);
        LogWarning(notice + " (" + path + ")");
    }
    UpdateWindowTitle();
    RefreshList(history.FilePath());
    LogInformation("Loaded conversation: " + history.Settings().title);
}

// Returns true only when the saved name matched nothing and the model port reports it unresolved,
// which makes the caller ask for a pick. No model port, no saved name and a successful match all
// give false.
bool ConversationController::RestoreModel(const std::vector<std::string>& models, const std::string& path)
{
    ConversationModelPort* model = ports_.model;
    if (!model)
        return false;
    const std::string text = models.empty() ? std::string() : models.front();
    if (text.empty()) {
        model->AdoptActiveTarget();
        model->ShowReady(model->IsServerReady());
        return false;
    }
    // A saved name that exists as a file on disk counts as a local model; only such a chat gets
    // its slot restored.
    const bool localFile = wxFileExists(wxString::FromUTF8(text));
    if (model->SetPreferredSavedModel(text, history_->Settings().model_selection)) {
        // Matching the name is not enough: the target must also be active and its server ready. A
        // match whose server is still down shows as not ready, and its slot is not restored here.
        if (model->IsConversationTargetActive() && model->IsServerReady()) {
            model->ClearPendingLocalModel();
            model->ShowReady(true);
            if (localFile && ports_.slots)
                ports_.slots->RestoreSlotFor(path);
        } else {
            model->ShowReady(false);
        }
        return false;
    }
    const bool unresolved = model->HandleUnresolvedSavedModel(text);
    model->ShowReady(model->IsServerReady());
    LogWarning("Conversation model could not be resolved: " + text +
               (unresolved ? " \xE2\x80\x94 waiting for an explicit model selection"
                           : " \xE2\x80\x94 keeping current local model"));
    return unresolved;
}
