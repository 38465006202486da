// Drawing a stored conversation back into a transcript: user bubbles with their attachment
// names and thumbnails, replies under their model's name with their generated images, system
// lines and tool blocks rebuilt from their saved text. Replay only appends; it neither clears
// the transcript nor changes the conversation.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app/base/rgb.h"
#include "conversation/records/tool_block.h"
#include "ui/transcript/reply_stream.h"

class ChatHistory;
namespace Poco {
class Logger;
}

// The transcript calls replay makes (the window's ChatDisplay implements them through
// ChatDisplayReplayTarget; tests record them).
class ReplayDisplay {
public:
    virtual ~ReplayDisplay() = default;
    virtual void BeginReplayBatch() = 0;
    virtual void EndReplayBatch() = 0;
    virtual void Clear() = 0;
    virtual void DisplayUserMessage(const std::string& text, const std::string& target,
                                    const std::vector<std::string>& imagePaths) = 0;
    virtual void DisplayAssistantMessage(const std::string& speaker, const std::string& text,
                                         const vt::Rgb& colour) = 0;
    // A long reply whose shown part was split ahead for a tail of `shown.tail` bytes; drawn from
    // its text by default.
    virtual void DisplayStoredReply(const std::string& speaker, const std::string& text,
                                    const StoredReplyTailSplit& shown, const vt::Rgb& colour)
    {
        (void)shown;
        DisplayAssistantMessage(speaker, text, colour);
    }
    virtual void DisplayInlineImages(const std::vector<std::string>& paths) = 0;
    virtual void DisplaySystemMessage(const std::string& text) = 0;
    virtual void DisplayToolBlock(const ToolBlock& block, bool openDetails) = 0;
    // The next replay draws another chat: older messages the last one was asked to show are
    // left out again.
    virtual void ForgetEarlierRequest() {}
    // Right after a redraw's clear, with the text bytes of each message to draw: how many of the
    // oldest are left out (a long chat shows its newest messages). 0: all are drawn.
    virtual size_t FirstMessageToDraw(const std::vector<size_t>& bytes)
    {
        (void)bytes;
        return 0;
    }
    // The text bytes a stored reply of `bytes` shows: a very long one may show only its newest part.
    virtual size_t ShownReplyBytes(size_t bytes) { return bytes; }
    // The bytes of a long stored reply shown when it is shown in part (0: none is).
    virtual size_t ShownReplyTail() { return 0; }
};

// Ends the replay batch of `display` (when set) on destruction, also when the replay threw.
class ChatReplayBatchGuard {
public:
    explicit ChatReplayBatchGuard(ReplayDisplay* display) : display_(display) {}
    ~ChatReplayBatchGuard()
    {
        if (display_ != nullptr)
            display_->EndReplayBatch();
    }
    ChatReplayBatchGuard(const ChatReplayBatchGuard&) = delete;
    ChatReplayBatchGuard& operator=(const ChatReplayBatchGuard&) = delete;

private:
    ReplayDisplay* display_;
};

// What one stored message draws; read completely before anything is drawn, so that a value the
// JSON library cannot convert skips the message rather than ending the replay.
struct ReplayItem {
    enum class Kind { Nothing, Tool, User, Assistant, System } kind = Kind::Nothing;
    ToolBlock block;
    std::string text;
    std::string target;
    std::string speaker;
    // The model that wrote a reply (the chat's model when the reply names none).
    std::string model;
    std::vector<std::string> images;
    // How a reply ended early, drawn under it as a system line (empty: it ended normally).
    std::string notice;
    // A reply longer than the tail ReadReplayItems was given: its shown part, split there.
    StoredReplyTailSplit shownTail;
};
using ReplayItems = std::vector<ReplayItem>;

// The name a reply's header shows for the model that wrote it, as live replies are named (a
// connection's display name for its model); empty keeps the name read with the reply.
using ReplaySpeakerNames = std::function<std::string(const std::string& model)>;

// What the messages of `history` draw, skipped messages left out. Any thread, on a history no
// other thread changes; empty once `cancel` (may be null) holds true. The arguments are those
// of ReplayConversation; a reply longer than `shownReplyTail` (0: none) has its shown part split
// here, so that a huge one is not read through again where it is drawn.
ReplayItems ReadReplayItems(const ChatHistory& history, const std::string& conversationModel, Poco::Logger* logger,
                            const std::atomic<bool>* cancel = nullptr, size_t shownReplyTail = 0);
// GUI thread: appends `items` from `first` on to `display`.
void DrawReplayItems(const ReplayItems& items, ReplayDisplay& display, const vt::Rgb& assistantColour,
                     size_t first = 0, const ReplaySpeakerNames& names = {});

// Appends every message of `history` to `display`. `conversationModel` labels replies that name
// no model; `assistantColour` is the speaker colour of live replies (theme colour 20); warnings
// about skipped messages go to `logger` (may be null). Files named by the conversation (images,
// presented files) are offered only when they resolve inside the chat's own folders.
void ReplayConversation(const ChatHistory& history, ReplayDisplay& display, const std::string& conversationModel,
                        const vt::Rgb& assistantColour, Poco::Logger* logger);

// Loading a conversation into a window: one batch around clearing the transcript, `afterClear`
// (the window drops its pending attachments there; may be empty) and the replay.
void RedrawConversation(const ReplayItems& items, ReplayDisplay& display, const vt::Rgb& assistantColour,
                        const std::function<void()>& afterClear = {}, const ReplaySpeakerNames& names = {});
void RedrawConversation(const ChatHistory& history, ReplayDisplay& display, const std::string& conversationModel,
                        const vt::Rgb& assistantColour, Poco::Logger* logger,
                        const std::function<void()>& afterClear = {}, const ReplaySpeakerNames& names = {});

// The folders a replayed conversation may name files in: its chat folder, the conversations
// folder (older attachment location), its tool working folder, its project folder and the
// folders granted to it.
std::vector<std::string> ReplayFileRoots(const ChatHistory& history);
