// Images a reply carries inline: stored in the chat's "artifacts" folder, shown under the reply
// and recorded on the reply's message; remote links are only reported.
#include <Poco/Logger.h>

#include <ctime>
#include <filesystem>

#include "app/app_state.h"
#include "ui/main/generated_images.h"
#include "ui/main/gui/main_frame.h"
#include "ui/transcript/gui/chat_display.h"

// Writes a reply's images to disk, then makes the chat refer to them. The folder is derived from
// the chat's path, so a chat without one drops its images with a notice. StoreImages returns
// messages, shown even when nothing was stored, and two sets of paths: the absolute ones feed the
// display, the relative ones go into the reply's message and the closing notice.
void MyFrame::HandleGeneratedImages(std::vector<std::string> images)
{
    if (!chatHistory || !chatDisplay)
        return;
    const std::string conversation = chatHistory->FilePath();
    if (conversation.empty()) {
        chatDisplay->DisplaySystemMessage("generated image dropped: conversation has no save path.");
        return;
    }
    ChatHistory::EnsureChatFolder(conversation, chatHistory->GetChatFolderTitle());
    const std::string folder = ChatHistory::GetGeneratedFilesDir(conversation);
    // With an error_code these calls do not throw: if the folder cannot be made, StoreImages still
    // runs and its result decides what follows.
    std::error_code ignored;
    if (!std::filesystem::is_directory(folder, ignored))
        std::filesystem::create_directories(folder, ignored);

    const generated_images::StoreResult stored = generated_images::StoreImages(
        images, folder, ChatHistory::GetGeneratedFilesRelDir(conversation),
        generated_images::TimeStamp(std::time(nullptr)));
    for (const std::string& message : stored.messages)
        chatDisplay->DisplaySystemMessage(message);
    if (stored.absolute.empty())
        return;
    chatHistory->SetLastAssistantImages(stored.relative);
    chatDisplay->DisplayInlineImages(stored.absolute);
    std::string saved = "saved: ";
    for (size_t i = 0; i < stored.relative.size(); ++i)
        saved += (i ? ", " : "") + stored.relative[i];
    chatDisplay->DisplaySystemMessage(saved);
    if (Poco::Logger* log = appState ? appState->GetLog() : nullptr)
        log->information("Generated image(s) saved: " + std::to_string(stored.absolute.size()) + " file(s) in " +
                         folder);
}
