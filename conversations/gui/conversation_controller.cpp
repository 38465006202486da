// Saving, opening and deleting the window's conversation.
#include "conversations/gui/conversation_controller.h"

#include <wx/frame.h>

#include <filesystem>
#include <system_error>

#include "app/base/gui/os_services.h"
#include "conversation/chat_history.h"

ConversationController::ConversationController(wxFrame* frame, AppState* appState,
                                               std::unique_ptr<ChatHistory>& history, ChatDisplay*,
                                               AttachmentManager*, ConversationSidebar* sidebar, ServerManager*,
                                               ModelSwitcher*, StatusDot*, std::weak_ptr<std::atomic<bool>>)
    : frame_(frame), appState_(appState), history_(history), sidebar_(sidebar)
{
}

bool ConversationController::SaveNow(bool durable)
{
    ChatHistory& history = *history_;
    if (history.IsEmpty() || !history.changed)
        return true;
    if (history.file_path.empty())
        history.file_path = ChatHistory::GenerateFilePath();
    if (saveForTesting)
        return saveForTesting(history, history.file_path);
    return history.SaveToFile(history.file_path, std::string(), durable, true);
}

bool ConversationController::AutoSaveConversation(bool, bool durable, bool save)
{
    if (!save || !history_)
        return true;
    return SaveNow(durable);
}

bool ConversationController::SaveBeforeLeaving(bool interactive)
{
    if (!history_)
        return true;
    savingBeforeLeaving_ = true;
    const bool ok = SaveNow(true);
    savingBeforeLeaving_ = false;
    if (!ok && interactive)
        VtShowMessageBox("The conversation could not be saved. It stays open.", "Save failed",
                         wxOK | wxICON_WARNING, frame_);
    return ok;
}

void ConversationController::UpdateWindowTitle()
{
    if (!frame_ || !history_)
        return;
    const std::string& title = history_->title;
    frame_->SetTitle(title.empty() ? wxString("Vantorell") : wxString::FromUTF8(title) + " - Vantorell");
}

bool ConversationController::LoadConversationFromPath(const std::string& path)
{
    if (!history_ || !SaveBeforeLeaving(true))
        return false;
    std::string model;
    if (!history_->LoadFromFile(path, model))  // all or nothing
        return false;
    UpdateWindowTitle();
    return true;
}

void ConversationController::OnSaveConversation()
{
    if (history_ && history_->IsEmpty())
        return;
    SaveNow(true);
}

void ConversationController::OnLoadConversation()
{
    VtFileDialogRequest request;
    request.parent = frame_;
    request.title = "Open Conversation";
    request.defaultDir = wxString::FromUTF8(ChatHistory::GetConversationsDir());
    request.wildcard = "Conversations (*.json)|*.json";
    const std::vector<wxString> chosen = VtShowFileDialog(request);
    if (!chosen.empty())
        LoadConversationFromPath(chosen.front().utf8_string());
}

void ConversationController::DeleteConversations(const std::vector<std::string>& paths,
                                                 const std::function<void(const std::string&)>& onDeleted)
{
    if (paths.empty())
        return;
    const wxString question =
        paths.size() == 1 ? wxString("Delete this conversation?")
                          : wxString::Format("Delete %zu conversations?", paths.size());
    if (VtMacConfirm("This cannot be undone.", question, "Delete", wxICON_WARNING | wxNO_DEFAULT, frame_,
                     "Cancel") != wxYES)
        return;
    for (const std::string& path : paths) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            continue;
        if (onDeleted)
            onDeleted(path);
        std::filesystem::remove(path, ec);
    }
}
