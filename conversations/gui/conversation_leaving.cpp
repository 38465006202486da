// Leaving a conversation: the durable save that must succeed first, and what the user may do
// when it fails (retry, save a recovery copy elsewhere, or stay on the chat); the recovery copy a
// program that must end keeps in its data folder, and offering it at the next start.
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/dir.h>
#include <wx/frame.h>
#include <wx/log.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <sys/stat.h>

#include "app/base/gui/os_services.h"
#include "app/base/user_folders.h"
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

    // Another conversation's file is replaced: what the user granted that one stays with it.
    if (ports_.registry && ConversationRegistry::Normalize(path) != ConversationRegistry::Normalize(history.file_path))
        ports_.registry->ForgetGrants(path);
    const bool written = WriteCopyTo(path);
    if (written)
        return Recovery::Written;
    VtShowMessageBox("The recovery copy could not be saved. Your conversation is still open.", "Save Failed",
                     wxOK | wxICON_ERROR, frame_);
    return Recovery::Retry;
}

bool ConversationController::WriteCopyTo(const std::string& path)
{
    ChatHistory& history = *history_;
    WaitForPendingSaves();
    if (callbacks_.flush_buffered_reply)
        callbacks_.flush_buffered_reply();
    SetSelectionKeyForSave();
    ChatHistory::SaveSnapshot snapshot;
    if (!history.CreateSaveSnapshot(history.file_path, ModelsForSave(), snapshot, true))
        return false;
    // Only the conversation file: the chat folder's title file and the journal belong to the
    // original.
    snapshot.path = path;
    snapshot.title_file_path.clear();
    snapshot.journal_records = 0;
    return ChatHistory::WriteSaveSnapshot(snapshot, true);
}

namespace {

std::string RecoveryFolder()
{
    return VtUserLocalDataDir() + "/recovery";
}

}  // namespace

std::string ConversationController::KeepRecoveryCopyForExit()
{
    if (!history_ || history_->IsEmpty())
        return {};
    if (history_->file_path.empty())
        history_->file_path = ChatHistory::GenerateFilePath();
    const std::string folder = RecoveryFolder();
    ::mkdir(folder.c_str(), 0700);
    const std::string path =
        folder + "/" + wxFileName(wxString::FromUTF8(history_->file_path)).GetFullName().utf8_string();
    if (!WriteCopyTo(path)) {
        LogWarning("Could not keep a recovery copy of the unsaved conversation: " + path);
        return {};
    }
    LogWarning("Kept a recovery copy of the unsaved conversation: " + path);
    return path;
}

std::function<void()> ConversationController::PrepareForcedExitCopy()
{
    if (!history_ || history_->IsEmpty() || !history_->changed)
        return {};
    if (callbacks_.flush_buffered_reply)
        callbacks_.flush_buffered_reply();
    if (history_->file_path.empty())
        history_->file_path = ChatHistory::GenerateFilePath();
    SetSelectionKeyForSave();
    auto snapshot = std::make_shared<ChatHistory::SaveSnapshot>();
    if (!history_->CreateSaveSnapshot(history_->file_path, ModelsForSave(), *snapshot, false))
        return {};
    const std::string folder = RecoveryFolder();
    snapshot->path = folder + "/" + wxFileName(wxString::FromUTF8(history_->file_path)).GetFullName().utf8_string();
    snapshot->title_file_path.clear();
    snapshot->journal_records = 0;
    settledForExit_ = std::make_shared<std::atomic<bool>>(false);
    return [snapshot, folder, settled = settledForExit_] {
        if (settled->load())
            return;
        ::mkdir(folder.c_str(), 0700);
        ChatHistory::WriteSaveSnapshot(*snapshot, true);
    };
}

void ConversationController::SettledForExit()
{
    if (settledForExit_)
        settledForExit_->store(true);
}

std::vector<std::string> ConversationController::RecoveryCopies()
{
    std::vector<std::pair<std::time_t, std::string>> found;
    wxDir dir;
    const wxString folder = wxString::FromUTF8(RecoveryFolder());
    if (!wxDir::Exists(folder))
        return {};
    wxLogNull quiet;
    if (!dir.Open(folder))
        return {};
    wxString name;
    for (bool more = dir.GetFirst(&name, "chat_*.json", wxDIR_FILES); more; more = dir.GetNext(&name)) {
        const std::string path = RecoveryFolder() + "/" + name.utf8_string();
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            found.emplace_back(st.st_mtime, path);
    }
    std::sort(found.begin(), found.end(), std::greater<>());
    std::vector<std::string> paths;
    for (auto& entry : found)
        paths.push_back(std::move(entry.second));
    return paths;
}

void ConversationController::OfferRecoveryCopies()
{
    for (const std::string& copy : RecoveryCopies()) {
        ChatHistory probe;
        std::vector<std::string> models;
        if (!probe.LoadFromFile(copy, models))
            continue;
        VtQuestionRequest question;
        question.message = wxString::FromUTF8(
            "Vantorell had to close last time with messages it could not save. A recovery copy of \"" + probe.title +
            "\" was kept:\n" + copy + "\n\nOpen it now? Open puts it back among your conversations.");
        question.caption = "Recover Conversation";
        question.yesLabel = "Open";
        question.noLabel = "Not Now";
        question.style = wxICON_WARNING;
        question.parent = frame_;
        if (VtAskQuestion(question) != wxID_YES)
            return;
        // Back under its own name among the conversations; where that cannot be written, it
        // opens from the recovery folder.
        const std::string home =
            ChatHistory::GetConversationsDir() + "/" + wxFileName(wxString::FromUTF8(copy)).GetFullName().utf8_string();
        const bool moved = !(ports_.registry && ports_.registry->OwnerOf(home, frame_)) &&
                           ::rename(copy.c_str(), home.c_str()) == 0;
        LoadConversationFromPath(moved ? home : copy);
        return;
    }
}
