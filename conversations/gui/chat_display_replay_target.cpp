/*
 * Relays each call of a conversation replay to the window's ChatDisplay, so that the replay code
 * needs to know only the ReplayDisplay interface. The drawing calls pass their arguments on
 * unchanged, while the size queries hand back the display's own answers, which leaves the decision
 * on how much to draw with the display. Nothing is stored or checked here: the pairing and order
 * of batch calls are up to the caller.
 */
#include "conversations/gui/chat_display_replay_target.h"

#include "ui/transcript/gui/chat_display.h"

void ChatDisplayReplayTarget::BeginReplayBatch()
{
    display_.BeginReplayBatch();
}

void ChatDisplayReplayTarget::EndReplayBatch()
{
    display_.EndReplayBatch();
}

void ChatDisplayReplayTarget::Clear()
{
    display_.Clear();
}

void ChatDisplayReplayTarget::DisplayUserMessage(const std::string& text, const std::string& target,
                                                 const std::vector<std::string>& imagePaths)
{
    display_.DisplayUserMessage(text, target, imagePaths);
}

void ChatDisplayReplayTarget::DisplayAssistantMessage(const std::string& speaker, const std::string& text,
                                                      const vt::Rgb& colour)
{
    display_.DisplayAssistantMessage(speaker, text, colour);
}

void ChatDisplayReplayTarget::DisplayStoredReply(const std::string& speaker, const std::string& text,
                                                 const StoredReplyTailSplit& shown, const vt::Rgb& colour)
{
    display_.DisplayStoredReply(speaker, text, shown, colour);
}

void ChatDisplayReplayTarget::DisplayInlineImages(const std::vector<std::string>& paths)
{
    display_.DisplayInlineImages(paths);
}

void ChatDisplayReplayTarget::DisplaySystemMessage(const std::string& text)
{
    display_.DisplaySystemMessage(text);
}

void ChatDisplayReplayTarget::DisplayToolBlock(const ToolBlock& block, bool openDetails)
{
    display_.DisplayToolBlock(block, openDetails);
}

void ChatDisplayReplayTarget::ForgetEarlierRequest()
{
    display_.ForgetEarlierRequest();
}

// The only relay whose name differs from the call it makes. The display's answer is returned as it
// is, without a check against the length of `bytes`, even when that is empty.
size_t ChatDisplayReplayTarget::FirstMessageToDraw(const std::vector<size_t>& bytes)
{
    return display_.ChooseShownReplayMessages(bytes);
}

size_t ChatDisplayReplayTarget::ShownReplyBytes(size_t bytes)
{
    return display_.ShownReplyBytes(bytes);
}

size_t ChatDisplayReplayTarget::ShownReplyTail()
{
    return display_.ShownReplyTail();
}
