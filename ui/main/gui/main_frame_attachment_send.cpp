// Pending attachments at send time: images saved into the chat folder, the bubble with their
// names and thumbnails, the text blocks in front of the typed message, and the turn's request
// with the pending images in it (also those that could not be saved).
#include <Poco/Logger.h>

#include "app/app_state.h"
#include "attachments/attachment_line.h"
#include "attachments/attachment_manager.h"
#include "conversation/chat_request.h"
#include "server/gui/model_switcher.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/turn_rules.h"
#include "ui/transcript/gui/chat_display.h"
#include "app/base/path_text.h"

// Turns the pending attachments into what one send needs: the bubble in the transcript, the
// message text with the files' blocks, and the request with the images. PrepareAttachmentsForSend
// has to run first, because it leaves a copy of the attachment infos in sendAttachmentInfos, which
// BuildTurnRequest reads. In those infos an image with an empty storagePath counts as unsaved: it
// gets no thumbnail in the bubble and is named in the notice after the request is built.
std::string MyFrame::PrepareAttachmentsForSend(const std::string& text, std::vector<AttachmentInfo>& infos)
{
    const AttachmentManager& m = *attachmentManager;
    infos = m.GetAttachmentInfo();
    // HasImage is asked first, so a send without images does not create a chat folder here. If the
    // folder cannot be made the send still goes on, with the infos as the manager gave them.
    if (m.HasImage() && EnsureConversationChatFolder()) {
        const std::string& path = chatHistory->FilePath();
        m.SaveImagesToDisk(ChatHistory::GetAttachmentDir(path), ChatHistory::GetAttachmentRelDir(path),
                           chatHistory->GetMessageCount(), infos);
    }
    std::vector<std::string> names;
    for (const AttachmentInfo& info : infos)
        names.push_back(info.name);
    const std::string bubble = AttachmentBubbleText(names, text);
    std::vector<std::string> images;
    // Stays empty while the conversation has no file path; the loop below then adds no thumbnails,
    // since a storagePath is relative to this folder.
    const std::string chatFolder = chatHistory->FilePath().empty() ? std::string()
                                                                  : ChatHistory::GetChatFolder(chatHistory->FilePath());
    for (const AttachmentInfo& info : infos) {
        if (info.type == Image && !info.storagePath.empty() && !chatFolder.empty())
            images.push_back(vt_path::Join(chatFolder, info.storagePath));
    }
    chatDisplay->DisplayUserMessage(bubble, std::string(), images);

    // Agent mode alone is not enough for the text file blocks: a model that outputs images or
    // takes no tools turns this off. Without a model switcher agentMode stands as it is.
    bool toolsAgent = agentMode;
    if (agentMode && modelSwitcher) {
        const InferenceTarget target = modelSwitcher->ResolveTargetForConversation();
        toolsAgent = !target.image_output && !target.no_tools;
    }
    // Each step below takes the result of the one before, so passing text again would lose the
    // blocks already added.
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

BuiltRequest MyFrame::BuildTurnRequest(const RequestShape& shape, const InferenceTarget& target)
{
    TurnRequest turn;
    turn.shape = shape;
    turn.responses = vt_turn::ResponsesFormFor(target);
    if (attachmentManager && attachmentManager->HasImage())
        turn.pending_images = attachmentManager->ImagesToSend(sendAttachmentInfos);
    BuiltRequest built = chatHistory->BuildRequest(turn);
    if (built.unsaved_images_sent > 0) {
        // Images that could not be saved went from their pending data beside the saved ones.
        std::string list;
        // Joins the names with commas: unsaved a.png and b.png give "a.png, b.png".
        for (const AttachmentInfo& info : sendAttachmentInfos) {
            if (info.type == Image && info.storagePath.empty())
                list += (list.empty() ? "" : ", ") + info.name;
        }
        chatDisplay->DisplaySystemNotice("Could not save " + list +
                                         " in this conversation's folder; sent with this message only, it will not "
                                         "be shown or sent again when the conversation is reopened.");
    }
    return built;
}
