// The sidebar's operations on saved conversations: rename, pin and archive. The chat open in
// this window changes in memory and is saved durably; any other chat is loaded, changed and
// written back; a chat open in another window is left alone.
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "conversation/chat_history.h"
#include "conversations/conversation_registry.h"
#include "conversations/gui/conversation_controller.h"

namespace {

// Changes the title, the pinned flag or the archived flag of saved chats. A path goes one of two
// ways: the chat held in history_ is edited in place and written by AutoSaveConversation, while
// another path is loaded into a temporary ChatHistory, edited and written by SaveToFile, provided
// no other window owns it and its file is not of a newer format. Neither operation starts while a
// response is running. Afterwards a shown sidebar drops its cached values for the paths and then
// refreshes. Pinning and archiving share one loop and differ by a boolean.
constexpr size_t kMaxTitleCharacters = 160;

// `pinFlag` picks the setting: true reads the pinned state, false the archived one. SetFlag below
// uses the same convention, so the two must stay in step.
bool FlagOf(const ChatHistory& chat, bool pinFlag)
{
    return pinFlag ? chat.Settings().pinned : chat.Settings().archived;
}

void SetFlag(ChatHistory& chat, bool pinFlag, bool value)
{
    if (pinFlag)
        chat.SetPinned(value);
    else
        chat.SetArchived(value);
}

// Why chats whose files a newer version wrote were not changed (`change`: "renamed", "pinned"...).
std::string NewerVersionText(const std::vector<std::string>& paths, const std::string& change)
{
    std::string files;
    // The separator goes in front of a path once something is already there, so two paths read "a,
    // b" with no comma at either end.
    for (const std::string& path : paths)
        files += (files.empty() ? "" : ", ") + path;
    return paths.size() == 1
               ? "This chat's file, " + files + ", was written by a newer version of Vantorell, so it is left as it "
                 "is: the chat was not " + change + "."
               : std::to_string(paths.size()) + " chats' files were written by a newer version of Vantorell, so they "
                 "are left as they are: those chats were not " + change + " (" + files + ").";
}

}  // namespace

void ConversationController::RenameConversation(const std::string& path)
{
    if (path.empty())
        return;
    if (IsBusy()) {
        VtShowMessageBox("Stop the current response before renaming a conversation.", "Response in Progress",
                         wxOK | wxICON_INFORMATION, frame_);
        return;
    }
    // A chat that has never been saved has an empty FilePath(), so it cannot match. From here
    // `isOpen` decides whether the title is changed in memory or through a loaded copy.
    const bool isOpen = history_ && !history_->FilePath().empty() && history_->FilePath() == path;
    ChatHistory loaded;
    std::vector<std::string> models;
    if (!isOpen) {
        // Asked before loading: a chat owned by another window is refused, since that window holds
        // its own copy of the chat.
        if (ports_.registry && ports_.registry->OwnerOf(path, frame_)) {
            VtShowMessageBox("That conversation is open in another Vantorell window. Rename it from that window "
                             "instead.",
                             "Conversation In Use", wxOK | wxICON_INFORMATION, frame_);
            return;
        }
        if (!loaded.LoadFromFile(path, models)) {
            VtShowMessageBox("The conversation could not be opened for renaming.", "Rename Conversation",
                             wxOK | wxICON_WARNING, frame_);
            return;
        }
        if (loaded.NewerFormatFile() == path) {
            VtShowMessageBox(wxString::FromUTF8(NewerVersionText({path}, "renamed")), "Rename Conversation",
                             wxOK | wxICON_INFORMATION, frame_);
            return;
        }
    }
    // Both cases share the dialog and the checks below through this reference; they part again at
    // the save.
    ChatHistory& target = isOpen ? *history_ : loaded;
    const std::string oldTitle = target.Settings().title;

    VtThemedTextEntryDialog dialog(frame_, ports_.theme ? ports_.theme() : ThemeManager::GetDarkTheme(),
                                   "Rename Conversation", "Enter a new conversation title:", "OK");
    dialog.Field()->SetValue(wxString::FromUTF8(oldTitle));
    dialog.Field()->SelectAll();
    if (frame_)
        dialog.CentreOnParent();
    if (VtShowModalWithScrim(frame_, &dialog, true) != wxID_OK)
        return;
    wxString entered = dialog.GetValue();
    // Trim works on one end per call: true takes the right end, false the left. A title of blanks
    // alone therefore becomes empty and is refused below.
    entered.Trim(true).Trim(false);
    if (entered.empty()) {
        VtShowMessageBox("The conversation title cannot be empty.", "Rename Conversation",
                         wxOK | wxICON_INFORMATION, frame_);
        return;
    }
    // Cut before the conversion to UTF-8, so the limit counts characters of the wxString and not
    // bytes. A title of 200 characters keeps its first 160.
    if (entered.length() > kMaxTitleCharacters)
        entered = entered.Left(kMaxTitleCharacters);
    const std::string title = entered.utf8_string();
    // Confirming the dialog without a change writes nothing to disk and leaves the list alone.
    if (title == oldTitle)
        return;

    target.SetTitle(title);
    bool saved;
    if (isOpen) {
        saved = AutoSaveConversation(false, true, false);
        UpdateWindowTitle();
    } else {
        // `models` goes back to the file just as LoadFromFile filled it, so a rename does not drop
        // it.
        saved = loaded.SaveToFile(path, models, true, false);
    }
    if (!saved)
        VtShowMessageBox("The new title could not be saved.", "Rename Conversation", wxOK | wxICON_WARNING, frame_);
    if (ports_.list && ports_.list->IsShown()) {
        // The cached values go first; Refresh would otherwise be free to list the chat under its
        // old title.
        ports_.list->InvalidateMetadata({path});
        ports_.list->Refresh(history_ ? history_->FilePath() : std::string());
    }
}

void ConversationController::SetConversationsPinned(const std::vector<std::string>& paths, bool pinned)
{
    // The last two arguments are both booleans and easy to swap: first the new value, then which
    // flag it is for (true for pinned, false for archived).
    SetConversationsFlag(paths, pinned, true);
}

void ConversationController::SetConversationsArchived(const std::vector<std::string>& paths, bool archived)
{
    SetConversationsFlag(paths, archived, false);
}

void ConversationController::SetConversationsFlag(const std::vector<std::string>& paths, bool value, bool pinFlag)
{
    if (paths.empty())
        return;
    if (IsBusy()) {
        VtShowMessageBox(pinFlag ? "Stop the current response before changing pinned conversations."
                                 : "Stop the current response before archiving conversations.",
                         "Response in Progress", wxOK | wxICON_INFORMATION, frame_);
        return;
    }
    // Chats that already have the wanted value are counted nowhere, so they cause no message on
    // their own.
    int updated = 0, skipped = 0;
    std::vector<std::string> newer;
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        if (history_ && !history_->FilePath().empty() && history_->FilePath() == path) {
            if (FlagOf(*history_, pinFlag) == value)
                continue;
            SetFlag(*history_, pinFlag, value);
            // A save that failed leaves the file as it was: the chat counts as skipped.
            if (AutoSaveConversation(false, true, false))
                ++updated;
            else
                ++skipped;
            continue;
        }
        if (ports_.registry && ports_.registry->OwnerOf(path, frame_)) {
            ++skipped;
            continue;
        }
        // Declared inside the loop, so nothing of one chat's settings or models carries over into
        // the next file.
        ChatHistory loaded;
        std::vector<std::string> models;
        if (!loaded.LoadFromFile(path, models)) {
            ++skipped;
            continue;
        }
        // Tested ahead of the format check: a newer file that already has the wanted value needs
        // no write and is not reported.
        if (FlagOf(loaded, pinFlag) == value)
            continue;
        if (loaded.NewerFormatFile() == path) {
            newer.push_back(path);
            continue;
        }
        SetFlag(loaded, pinFlag, value);
        if (loaded.SaveToFile(path, models, true, false))
            ++updated;
        else
            ++skipped;
    }
    if (ports_.list && ports_.list->IsShown()) {
        // One refresh after the loop serves the whole batch. It covers skipped paths too, whose
        // values are merely read again.
        ports_.list->InvalidateMetadata(paths);
        ports_.list->Refresh(history_ ? history_->FilePath() : std::string());
    }
    // Full success is silent. The message below appears once at least one chat was skipped or has
    // a newer format.
    if (skipped == 0 && newer.empty())
        return;
    // The sentences are joined by their trailing blanks. With 2 updated and 1 skipped the text is
    // "2 conversations were updated. 1 conversation was skipped because..."; the loop further down
    // strips the last blank.
    std::string text = updated == 0   ? std::string("No conversations were changed. ")
                       : updated == 1 ? std::string("1 conversation was updated. ")
                                      : std::to_string(updated) + " conversations were updated. ";
    if (skipped > 0)
        text += skipped == 1 ? std::string("1 conversation was skipped because it is open elsewhere or unreadable. ")
                             : std::to_string(skipped) +
                                   " conversations were skipped because they are open elsewhere or unreadable. ";
    if (!newer.empty())
        text += NewerVersionText(newer, pinFlag ? (value ? "pinned" : "unpinned") : (value ? "archived" : "restored"));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    const char* caption = pinFlag ? (value ? "Pin Conversations" : "Unpin Conversations")
                                  : (value ? "Archive Conversations" : "Restore Conversations");
    VtShowMessageBox(wxString::FromUTF8(text), caption, wxOK | wxICON_WARNING, frame_);
}
