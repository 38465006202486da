// Leaving a conversation: the durable save that must succeed first, and what the user may do
// when it fails (retry, save a recovery copy elsewhere, or stay on the chat).
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/frame.h>

#include "app/base/gui/os_services.h"
#include "conversation/chat_history.h"
#include "conversations/conversation_registry.h"
#include "conversations/gui/conversation_controller.h"

namespace {

constexpr const char* kNotSavedText =
    "The conversation could not be saved. It is still open in memory.\n\nRetry after fixing the disk or file access "
    "problem, or save a recovery copy in another folder. Save Elsewhere keeps the original filename so the copy can "
    "still find this conversation's existing workspace and attachments.";

// Clears the flag on every way out.
class LeavingScope {
public:
    explicit LeavingScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~LeavingScope() { flag_ = false; }
    LeavingScope(const LeavingScope&) = delete;
    LeavingScope& operator=(const LeavingScope&) = delete;

private:
    bool& flag_;
};

}  // namespace

bool ConversationController::SaveBeforeLeaving(bool interactive)
{
    if (leaving_)
        return false;
    LeavingScope scope(leaving_);
    if (!interactive)
        return AutoSaveConversation(false, true, true);
    for (;;) {
        if (AutoSaveConversation(false, true, true))
            return true;
        VtQuestionRequest question;
        question.message = kNotSavedText;
        question.caption = "Conversation Not Saved";
        question.yesLabel = "Retry";
        question.noLabel = "Save Elsewhere...";
        question.cancelLabel = "Keep Chat Open";
        question.style = wxICON_WARNING;
        question.parent = frame_;
        const int answer = VtAskQuestion(question);
        if (answer == wxID_YES)
            continue;
        if (answer != wxID_NO)
            return false;
        VtFolderDialogRequest chooser;
        chooser.parent = frame_;
        chooser.title = "Choose a folder for the recovery conversation";
        const wxString folder = VtChooseFolder(chooser);
        if (folder.empty())
            return false;
        switch (SaveRecoveryCopy(folder.utf8_string())) {
        case Recovery::Written:
            return true;
        case Recovery::Declined:
            return false;
        case Recovery::Retry:
            break;
        }
    }
}

ConversationController::Recovery ConversationController::SaveRecoveryCopy(const std::string& folder)
{
    ChatHistory& history = *history_;
    wxFileName target(wxString::FromUTF8(folder), wxFileName(wxString::FromUTF8(history.file_path)).GetFullName());
    const std::string path = target.GetFullPath().utf8_string();
    if (wxWindow* owner = ports_.registry ? ports_.registry->OwnerOf(path, frame_) : nullptr) {
        VtAttentionOn(owner, false);
        VtShowMessageBox("That conversation is open in another window. Choose another folder.", "Conversation In Use",
                         wxOK | wxICON_WARNING, frame_);
        return Recovery::Retry;
    }
    if (wxFileExists(target.GetFullPath()) &&
        VtMacConfirm("Replace the existing conversation in this folder?", "Replace Conversation", "Replace",
                     wxICON_WARNING | wxNO_DEFAULT, frame_, "Cancel") != wxYES)
        return Recovery::Declined;

    WaitForPendingSaves();
    if (callbacks_.flush_buffered_reply)
        callbacks_.flush_buffered_reply();
    SetSelectionKeyForSave();
    ChatHistory::SaveSnapshot snapshot;
    bool written = false;
    if (history.CreateSaveSnapshot(history.file_path, ModelsForSave(), snapshot, true)) {
        // Only the conversation file: the chat folder's title file belongs to the original.
        snapshot.path = path;
        snapshot.title_file_path.clear();
        // Another conversation's file is replaced: what the user granted that one stays with it.
        if (ports_.registry && ConversationRegistry::Normalize(path) != ConversationRegistry::Normalize(history.file_path))
            ports_.registry->ForgetGrants(path);
        written = ChatHistory::WriteSaveSnapshot(snapshot, true);
    }
    if (written)
        return Recovery::Written;
    VtShowMessageBox("The recovery copy could not be saved. Your conversation is still open.", "Save Failed",
                     wxOK | wxICON_ERROR, frame_);
    return Recovery::Retry;
}
