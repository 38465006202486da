// The window's transcript as the target of a conversation replay.
#pragma once

#include "conversations/conversation_replay.h"

// A forward declaration is enough, as this header only binds a reference; the source file includes
// the full class to call it.
class ChatDisplay;

// A thin adapter without state of its own: a new virtual in ReplayDisplay needs an override here
// and a matching forward in the source file.
class ChatDisplayReplayTarget : public ReplayDisplay {
public:
    explicit ChatDisplayReplayTarget(ChatDisplay& display) : display_(display) {}

    void BeginReplayBatch() override;
    void EndReplayBatch() override;
    void Clear() override;
    void DisplayUserMessage(const std::string& text, const std::string& target,
                            const std::vector<std::string>& imagePaths) override;
    void DisplayAssistantMessage(const std::string& speaker, const std::string& text,
                                 const vt::Rgb& colour) override;
    void DisplayStoredReply(const std::string& speaker, const std::string& text, const StoredReplyTailSplit& shown,
                            const vt::Rgb& colour) override;
    void DisplayInlineImages(const std::vector<std::string>& paths) override;
    void DisplaySystemMessage(const std::string& text) override;
    void DisplayToolBlock(const ToolBlock& block, bool openDetails) override;
    void ForgetEarlierRequest() override;
    size_t FirstMessageToDraw(const std::vector<size_t>& bytes) override;
    size_t ShownReplyBytes(size_t bytes) override;
    size_t ShownReplyTail() override;

private:
    // Not owned: the display must outlive this adapter. A reference cannot be pointed elsewhere,
    // so another display needs another adapter.
    ChatDisplay& display_;
};
