// Leaving a conversation: the durable save that must succeed first, and what the user may do
// when it fails (retry, save a recovery copy elsewhere, or stay on the chat); the recovery copy a
// program that must end keeps in its data folder, and offering it at the next start.
#include <wx/filefn.h>
#include <wx/dir.h>
#include <wx/frame.h>
#include <wx/log.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <sys/stat.h>

#include "app/base/gui/os_services.h"
#include "app/base/path_text.h"
#include "app/base/user_folders.h"
#include "conversation/chat_history.h"
#include "conversations/async_save_state.h"
#include "conversations/conversation_registry.h"
#include "conversations/gui/conversation_controller.h"
#include "conversations/recovery_copies.h"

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

bool ConversationController::SaveBeforeClosingInBackground(std::function<void(bool saved)> done)
{
    if (!history_ || !asyncSave_ || !frame_ || saveForTesting || leaving_ || closingSave_)
        return false;
    if (callbacks_.flush_buffered_reply)
        callbacks_.flush_buffered_reply();
    if (!history_->HasPersistableContent() || SavedAsItStands())
        return false;
    const std::string path = PrepareForSave();
    const uint64_t sequence = QueueSave(path, false, true, true);
    if (sequence == 0)
        return false;
    closingSave_ = std::make_unique<ClosingSave>(ClosingSave{path, sequence, std::move(done)});
    return true;
}

void ConversationController::SettleClosingSave(const ConversationSaveResultData& result, bool current)
{
    // A save of the path taken before the close's own is not its outcome; a later one holds it
    // (a queued save takes the newer snapshot and stays durable).
    if (!closingSave_ || result.snapshot.path != closingSave_->path || result.snapshot.sequence < closingSave_->sequence)
        return;
    const std::function<void(bool)> done = std::move(closingSave_->done);
    closingSave_.reset();
    if (done)
        done(result.success && result.durable && current);
}

ConversationController::Recovery ConversationController::SaveRecoveryCopy(const std::string& folder)
{
    ChatHistory& history = *history_;
    const std::string path = vt_path::Join(folder, vt_path::FileName(history.FilePath(), vt_path::kNativeSeparator));
    if (wxWindow* owner = ports_.registry ? ports_.registry->OwnerOf(path, frame_) : nullptr) {
        VtAttentionOn(owner, false);
        VtShowMessageBox("That conversation is open in another window. Choose another folder.", "Conversation In Use",
                         wxOK | wxICON_WARNING, frame_);
        return Recovery::Retry;
    }
    if (wxFileExists(wxString::FromUTF8(path)) &&
        VtMacConfirm("Replace the existing conversation in this folder?", "Replace Conversation", "Replace",
                     wxICON_WARNING | wxNO_DEFAULT, frame_, "Cancel") != wxYES)
        return Recovery::Declined;

    // Another conversation's file is replaced: what the user granted that one stays with it.
    if (ports_.registry && ConversationRegistry::Normalize(path) != ConversationRegistry::Normalize(history.FilePath()))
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
    ChatHistory::SaveSnapshot snapshot;
    if (!history.CreateSaveSnapshot(history.FilePath(), ModelsForSave(), snapshot, true))
        return false;
    // Only the conversation file: the chat folder's title file and the journal belong to the
    // original.
    snapshot.path = path;
    snapshot.title_file_path.clear();
    snapshot.journal_records = 0;
    return ChatHistory::WriteSaveSnapshot(snapshot, true);
}

namespace {

// True when `file` exists and was written after `copy`.
bool ChangedAfter(const std::string& file, const std::string& copy)
{
    struct stat fileStat {};
    struct stat copyStat {};
    if (::stat(file.c_str(), &fileStat) != 0 || ::stat(copy.c_str(), &copyStat) != 0)
        return false;
    const timespec& a = fileStat.st_mtim;
    const timespec& b = copyStat.st_mtim;
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

std::string RecoveredCopyTitle(const std::string& title)
{
    return title.empty() ? std::string("Recovered copy") : title + " (recovered copy)";
}

// Writes the loaded recovery copy `copy` to `to` and removes the file it came from (a copy in a
// fallback folder is on another disk, where no rename reaches).
bool MoveCopy(ChatHistory& copy, const std::vector<std::string>& models, const std::string& from, const std::string& to)
{
    if (!copy.SaveToFile(to, models, true, false))
        return false;
    ::unlink(from.c_str());
    return true;
}

std::string Joined(const std::vector<std::string>& folders)
{
    std::string text;
    for (const std::string& folder : folders)
        text += (text.empty() ? "" : ", ") + folder;
    return text;
}

}  // namespace

std::string ConversationController::KeepRecoveryCopyForExit()
{
    if (!history_ || history_->IsEmpty())
        return {};
    LeaveNewerFormatFile();
    history_->EnsureFilePath();
    const std::string name = vt_path::FileName(history_->FilePath(), vt_path::kNativeSeparator);
    std::vector<std::string> refused;
    const std::string path = recovery_copies::WriteFirst(
        recovery_copies::Folders(), name, [this](const std::string& to) { return WriteCopyTo(to); }, &refused);
    if (path.empty()) {
        LogWarning("Could not keep a recovery copy of the unsaved conversation " + name + " in any of " +
                   Joined(refused));
        return {};
    }
    if (!refused.empty())
        LogWarning("The recovery copy could not be written to " + Joined(refused));
    LogWarning("Kept a recovery copy of the unsaved conversation: " + path);
    return path;
}

std::function<bool()> ConversationController::PrepareForcedExitCopy()
{
    if (!history_ || history_->IsEmpty() || !history_->HasUnsavedChanges())
        return {};
    if (callbacks_.flush_buffered_reply)
        callbacks_.flush_buffered_reply();
    LeaveNewerFormatFile();
    history_->EnsureFilePath();
    auto snapshot = std::make_shared<ChatHistory::SaveSnapshot>();
    if (!history_->CreateSaveSnapshot(history_->FilePath(), ModelsForSave(), *snapshot, false))
        return {};
    snapshot->title_file_path.clear();
    snapshot->journal_records = 0;
    settledForExit_ = std::make_shared<std::atomic<bool>>(false);
    // Worked out here: the work runs on another thread, which must reach nothing of this one's.
    return [snapshot, folders = recovery_copies::Folders(), name = vt_path::FileName(history_->FilePath(), vt_path::kNativeSeparator),
            settled = settledForExit_] {
        if (settled->load())
            return true;
        return !recovery_copies::WriteFirst(folders, name, [&](const std::string& path) {
                    snapshot->path = path;
                    return ChatHistory::WriteSaveSnapshot(*snapshot, true);
                }).empty();
    };
}

void ConversationController::SettledForExit()
{
    if (settledForExit_)
        settledForExit_->store(true);
}

std::vector<std::string> ConversationController::RecoveryCopies()
{
    return recovery_copies::List();
}

void ConversationController::OfferRecoveryCopies()
{
    for (const std::string& copy : RecoveryCopies()) {
        ChatHistory probe;
        std::vector<std::string> models;
        if (!probe.LoadFromFile(copy, models))
            continue;
        // Back under its own name among the conversations; where that cannot be written, it
        // opens where it is. A conversation file changed since the copy was made holds what the
        // user did after it: the copy then opens beside it as a chat of its own.
        const std::string home = vt_path::Join(ChatHistory::GetConversationsDir(), vt_path::FileName(copy, vt_path::kNativeSeparator));
        const bool newer = ChangedAfter(home, copy);
        std::string text = "Vantorell had to close last time with messages it could not save. A recovery copy of \"" +
                           probe.Settings().title + "\" was kept:\n" + copy + "\n\n";
        if (recovery_copies::InTemporaryPlace(copy))
            text += "The data folder could not take it, so it was kept in a folder the system may empty. ";
        text += "Open it now? ";
        text += newer ? "The conversation has changed since the copy was made: Open adds the copy beside it as a "
                        "conversation of its own."
                      : "Open puts it back among your conversations.";
        LogInformation("Offered the recovery copy " + copy);
        VtQuestionRequest question;
        question.message = wxString::FromUTF8(text);
        question.caption = "Recover Conversation";
        question.yesLabel = "Open";
        question.noLabel = "Not Now";
        question.style = wxICON_WARNING;
        question.parent = frame_;
        if (VtAskQuestion(question) != wxID_YES)
            return;
        if (newer || ChangedAfter(home, copy)) {
            const std::string beside = ChatHistory::GenerateFilePath();
            probe.SetTitle(RecoveredCopyTitle(probe.Settings().title));
            const bool placed = MoveCopy(probe, models, copy, beside);
            if (placed)
                LogWarning("Opened the recovery copy " + copy + " beside the newer " + home + " as " + beside);
            LoadConversationFromPath(placed ? beside : copy);
            return;
        }
        const bool moved = !(ports_.registry && ports_.registry->OwnerOf(home, frame_)) &&
                           (::rename(copy.c_str(), home.c_str()) == 0 || MoveCopy(probe, models, copy, home));
        LoadConversationFromPath(moved ? home : copy);
        return;
    }
}
