// The receipt check after a finished agent turn: long hex values in the final answer that no user
// message, tool result or saved tool output backs get a notice under the answer.
#include "conversation/chat_folders.h"
#include "ui/main/answer_receipts.h"
#include "ui/main/gui/main_frame.h"
#include "ui/transcript/gui/chat_display.h"

namespace {

// A null message, a missing member and a value that is not a string all come back as an empty
// string, so callers need only one test.
std::string StringMember(const ChatHistory::MessagePtr& message, const char* name)
{
    if (!message || !message->has(name))
        return {};
    const Poco::Dynamic::Var value = message->get(name);
    return value.isString() ? value.extract<std::string>() : std::string();
}

}  // namespace

void MyFrame::RunAnswerReceiptCheck()
{
    if (!chatHistory || !chatDisplay)
        return;
    const ChatHistory::MessageList& messages = chatHistory->GetMessages();
    if (messages.empty() || StringMember(messages.back(), "role") != "assistant")
        return;
    // Think blocks go first, so a hex value that stands only in the reasoning is not checked.
    std::vector<std::string> tokens =
        answer_receipts::ExtractHexTokens(answer_receipts::StripThinkBlocks(StringMember(messages.back(), "content")));
    if (tokens.empty())
        return;
    std::vector<std::string> evidence;
    // The bound leaves out the last message, the answer itself, which would otherwise be offered
    // as evidence for its own values: of four messages, indexes 0 to 2 are read.
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
        const std::string content = StringMember(messages[i], "content");
        if (!content.empty())
            evidence.push_back(answer_receipts::EvidenceFromMessage(StringMember(messages[i], "role"), content));
    }
    tokens = answer_receipts::FindUnbacked(tokens, evidence);
    if (tokens.empty())
        return;
    const std::string cwd = BuildToolContext().cwd;
    if (!cwd.empty()) {
        std::string chatFolder = chat_folders::ChatFolderFromWorkspaceCwd(cwd);
        // Without a chat folder derived from it, the working directory itself is searched for the
        // saved outputs.
        if (chatFolder.empty())
            chatFolder = cwd;
        answer_receipts::RemoveTokensFoundInFiles(
            tokens, {cwd + "/Vars", chatFolder + "/ToolOutputs", chatFolder + "/Web Pages"});
    }
    // The file search may have emptied the list; an empty notice shows nothing.
    const std::string notice = answer_receipts::FormatNotice(tokens);
    if (!notice.empty())
        chatDisplay->DisplaySystemNotice(notice);
}
