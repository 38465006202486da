// Pending attachments at send time: images saved into the chat folder, the bubble with their
// names and thumbnails, the text blocks in front of the typed message, and the image parts of
// the request (also for images that could not be saved).
#include <Poco/Logger.h>

#include "app/app_state.h"
#include "attachments/attachment_line.h"
#include "attachments/attachment_manager.h"
#include "server/gui/model_switcher.h"
#include "ui/main/gui/main_frame.h"
#include "ui/transcript/gui/chat_display.h"

std::string MyFrame::PrepareAttachmentsForSend(const std::string& text, std::vector<AttachmentInfo>& infos)
{
    const AttachmentManager& m = *attachmentManager;
    infos = m.GetAttachmentInfo();
    if (m.HasImage() && EnsureConversationChatFolder()) {
        const std::string& path = chatHistory->file_path;
        m.SaveImagesToDisk(ChatHistory::GetAttachmentDir(path), ChatHistory::GetAttachmentRelDir(path),
                           chatHistory->GetMessageCount(), infos);
    }
    std::vector<std::string> names;
    for (const AttachmentInfo& info : infos)
        names.push_back(info.name);
    const std::string bubble = AttachmentBubbleText(names, text);
    std::vector<std::string> images;
    const std::string chatFolder = chatHistory->file_path.empty() ? std::string()
                                                                  : ChatHistory::GetChatFolder(chatHistory->file_path);
    for (const AttachmentInfo& info : infos) {
        if (info.type == Image && !info.storagePath.empty() && !chatFolder.empty())
            images.push_back(chatFolder + "/" + info.storagePath);
    }
    chatDisplay->DisplayUserMessage(bubble, std::string(), images);

    bool toolsAgent = agentMode;
    if (agentMode && modelSwitcher) {
        const InferenceTarget target = modelSwitcher->ResolveTargetForConversation();
        toolsAgent = !target.image_output && !target.no_tools;
    }
    std::string out = text;
    if (m.HasTextFile())
        out = m.BakeTextFilesIntoMessage(out, toolsAgent);
    if (m.HasTextFileRef())
        out = m.BakeTextFileRefsIntoMessage(out);
    if (m.HasPdfFile())
        out = m.BakePdfFilesIntoMessage(out, agentMode);
    if (m.HasSpreadsheetFile())
        out = m.BakeSpreadsheetFilesIntoMessage(out, agentMode);
    if (m.HasDocxFile())
        out = m.BakeDocxFilesIntoMessage(out, agentMode);
    if (m.HasCsvFile())
        out = m.BakeCsvFilesIntoMessage(out, agentMode);
    if (m.HasZipFile())
        out = m.BakeZipFilesIntoMessage(out, agentMode);
    sendAttachmentInfos = infos;
    return out;
}

std::string MyFrame::ApplyPendingImagesToRequest(const std::string& body)
{
    if (!attachmentManager || !attachmentManager->HasImage())
        return body;
    // A body whose last user message is still a plain string carries no stored image: every
    // pending image goes in from its pending data.
    std::string out = attachmentManager->InjectImagesIntoRequest(body);
    if (out != body)
        return out;
    // The builder embedded the saved images; any image that could not be saved still goes from
    // its pending data, and the transcript says so.
    std::vector<std::string> names;
    out = attachmentManager->InjectUnsavedImagesIntoRequest(body, sendAttachmentInfos, &names);
    if (!names.empty()) {
        std::string list;
        for (const std::string& name : names)
            list += (list.empty() ? "" : ", ") + name;
        chatDisplay->DisplaySystemNotice("Could not save " + list +
                                         " in this conversation's folder; sent with this message only, it will not "
                                         "be shown or sent again when the conversation is reopened.");
    }
    return out;
}
