/*
 * Turns stored messages into transcript calls in two passes. ReadReplayItems converts each message
 * into a plain ReplayItem, resolving its files, model name and tool block on the way;
 * DrawReplayItems then sends the items to the display in their stored order. Because reading
 * touches no display, it can run apart from the drawing and be cancelled. RedrawConversation puts
 * a batch, a clear and the choice of the first item to draw around the second pass, while
 * ReplayConversation only appends.
 */
#include "conversations/conversation_replay.h"

#include <atomic>
#include <exception>
#include <optional>
#include <unordered_map>

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Logger.h>

#include "app/base/path_safety.h"
#include "attachments/attachment_line.h"
#include "conversation/chat_folders.h"
#include "conversation/chat_history.h"
#include "conversations/saved_tool_block.h"
#include "server/server_manager.h"

namespace {

// Both markers are compared with the start of a message only, so the same words further into a
// text change nothing.
constexpr std::string_view kReplaySessionHeader = "[Session context:";
constexpr std::string_view kReplayGoalContinuation = "Goal continuation instruction:";

template <typename Object>
bool Present(const Object& message, const std::string& key)
{
    // A JSON null counts as missing: converting an empty Poco value would throw and cost the whole
    // message.
    return message.has(key) && !message.isNull(key);
}

// Of a message or an object in one.
template <typename Object>
std::string ReplayTextOf(const Object& object, const std::string& key)
{
    // Converts rather than extracts, so a number stored under the key comes back as its text.
    return Present(object, key) ? object.get(key).template convert<std::string>() : std::string();
}

void Warn(Poco::Logger* logger, const std::string& text)
{
    if (logger != nullptr && logger->warning())
        logger->warning(text);
}

// The folders a conversation's stored relative paths are resolved against and the names of its
// models, each looked up once.
class ReplayFolders {
public:
    explicit ReplayFolders(const ChatHistory& history) : history_(history) {}

    const std::string& ChatFolder()
    {
        if (!chatFolder_)
            chatFolder_ = ChatHistory::GetChatFolder(history_.FilePath());
        return *chatFolder_;
    }
    const std::string& ConversationsDir()
    {
        if (!conversationsDir_)
            conversationsDir_ = ChatHistory::GetConversationsDir();
        return *conversationsDir_;
    }
    // The display name of a reply's model, resolved once per model: resolving reads settings.
    const std::string& Speaker(const std::string& model)
    {
        auto found = speakers_.find(model);
        if (found == speakers_.end())
            found = speakers_.emplace(model, ServerManager::ModelDisplayName(model)).first;
        // References into an unordered_map survive a rehash, so a returned name stays valid while
        // later models are added.
        return found->second;
    }
    const std::vector<std::string>& FileRoots()
    {
        if (!roots_)
            roots_ = ReplayFileRoots(history_);
        return *roots_;
    }

    // `relative` below `folder`, links followed, when it exists and stays inside; else empty.
    static std::string Inside(const std::string& folder, const std::string& relative)
    {
        // The relative text is judged before it is joined to the folder; the joined path is then
        // resolved against that same folder as its only root.
        if (!chat_folders::StaysInsideChatFolder(relative))
            return {};
        return path_safety::ResolveInside(folder + "/" + relative, {folder});
    }

private:
    // Held by reference, so the history must outlive this object; ReadReplayItems keeps it for one
    // pass.
    const ChatHistory& history_;
    // An unset optional means not looked up yet, which keeps an empty result from being looked up
    // again.
    std::optional<std::string> chatFolder_;
    std::optional<std::string> conversationsDir_;
    std::optional<std::vector<std::string>> roots_;
    std::unordered_map<std::string, std::string> speakers_;
};

// Reads a message of the user role, which is either a saved tool block or something the user sent.
// The kind is set last on both paths, so that an early return leaves the item at Nothing and
// ReadReplayItems drops it, whatever fields were filled before.
void ReadUser(const ChatMessage::Ptr& message, const std::string& content, ReplayFolders& folders,
              ReplayItem& item)
{
    // Tool blocks are saved under the user role and only their text tells them apart, so this test
    // must come before the content is treated as the user's words.
    if (ParseSavedToolBlock(content, item.block)) {
        // A file card must not point the window at a place outside the chat's folders.
        std::vector<PresentedFile> kept;
        for (PresentedFile& file : item.block.presented_files) {
            // The stored path is replaced by its resolved form, so the card later opens what was
            // checked here; an empty result drops the file from the block.
            file.disk_path = path_safety::ResolveInside(file.disk_path, folders.FileRoots());
            if (!file.disk_path.empty())
                kept.push_back(std::move(file));
        }
        item.block.presented_files = std::move(kept);
        item.kind = ReplayItem::Kind::Tool;
        return;
    }
    item.target = ChatHistory::GetMessageTarget(message);
    std::string text = content;
    // Only what follows the first blank line is shown: a header, a blank line and "Hello" leave
    // "Hello", since the search stops at the first of two newlines and 2 skips both. Without a
    // blank line the whole message is context and the text becomes empty.
    if (text.compare(0, kReplaySessionHeader.size(), kReplaySessionHeader) == 0) {
        const size_t blank = text.find("\n\n");
        text = blank == std::string::npos ? std::string() : text.substr(blank + 2);
    }
    const bool hasAttachments = Present(*message, "attachments");
    if (text.empty() && !hasAttachments)
        return;
    std::vector<std::string> names;
    // getArray gives null when the value is not an array, which the next test treats like no
    // attachments.
    const Poco::JSON::Array::Ptr attachments = hasAttachments ? message->getArray("attachments") : nullptr;
    if (attachments && attachments->size() > 0) {
        for (size_t i = 0; i < attachments->size(); ++i) {
            const Poco::JSON::Object::Ptr entry = attachments->getObject(static_cast<unsigned>(i));
            if (!entry)
                continue;
            const std::string kind = ReplayTextOf(*entry, "kind");
            const std::string filename = ReplayTextOf(*entry, "filename");
            // Named as the live bubble named them: by file name, in the order they were sent.
            if (!filename.empty())
                names.push_back(filename);
            else if (kind == "image")
                names.emplace_back("image");
            else if (kind == "text_file")
                names.emplace_back("text file");
            // The name was added above, so a picture whose file is gone still appears by name in
            // the bubble and only its thumbnail is left out.
            if (kind == "image") {
                const std::string storage = ReplayTextOf(*entry, "storage_path");
                if (storage.empty())
                    continue;
                // The chat folder wins when both folders hold the file; the conversations folder
                // is looked up only after a miss.
                std::string found = ReplayFolders::Inside(folders.ChatFolder(), storage);
                if (found.empty())
                    found = ReplayFolders::Inside(folders.ConversationsDir(), storage);
                if (!found.empty())
                    item.images.push_back(found);
            }
        }
    }
    text = AttachmentBubbleText(names, text);
    // Attachments can yield neither a name nor a picture, as an empty array does; with no words
    // either there is no bubble to draw.
    if (text.empty() && item.images.empty())
        return;
    item.text = std::move(text);
    item.notice = ChatHistory::GetMessageNotice(message);
    item.kind = ReplayItem::Kind::User;
}

// Reads a reply. Unlike a user message it is kept even with empty text and no image found, since
// ReadMessage has already turned away empty replies that have no images key.
void ReadAssistant(const ChatMessage::Ptr& message, const std::string& content,
                   const std::string& conversationModel, ReplayFolders& folders, ReplayItem& item)
{
    std::string model = ChatHistory::GetMessageModel(message);
    if (model.empty())
        model = conversationModel;
    item.speaker = folders.Speaker(model);
    // Stays empty when neither the reply nor the chat names a model; SpeakerNamesOnce then falls
    // back to the speaker read here.
    item.model = model;
    item.text = content;
    item.notice = ChatHistory::GetMessageNotice(message);
    const Poco::JSON::Array::Ptr images = Present(*message, "images") ? message->getArray("images") : nullptr;
    if (images) {
        for (size_t i = 0; i < images->size(); ++i) {
            // An entry that cannot be converted throws, and ReadReplayItems then skips the whole
            // reply, not just this picture.
            const std::string relative = images->get(static_cast<unsigned>(i)).convert<std::string>();
            if (relative.empty())
                continue;
            // Generated images are looked for in the chat folder alone, without the second folder
            // that user attachments have.
            const std::string found = ReplayFolders::Inside(folders.ChatFolder(), relative);
            if (!found.empty())
                item.images.push_back(found);
        }
    }
    item.kind = ReplayItem::Kind::Assistant;
}

// Reads one message into `item`; a skipped message leaves it at Nothing.
void ReadMessage(const ChatMessage::Ptr& message, const std::string& conversationModel,
                 ReplayFolders& folders, Poco::Logger* logger, ReplayItem& item)
{
    // Both keys are required before any conversion; an empty string passes here and is judged
    // below.
    if (!Present(*message, "role") || !Present(*message, "content")) {
        Warn(logger, "Skipping malformed conversation message during replay: missing role/content");
        return;
    }
    const std::string role = message->get("role").convert<std::string>();
    const std::string content = message->get("content").convert<std::string>();
    // An empty message draws nothing, except a reply with generated images and a user message
    // with attachments (a picture sent without words is still drawn).
    if (content.empty() && !(role == "assistant" && message->has("images")) &&
        !(role == "user" && Present(*message, "attachments")))
        return;
    if (role == "user") {
        ReadUser(message, content, folders, item);
    } else if (role == "assistant") {
        ReadAssistant(message, content, conversationModel, folders, item);
    } else if (role == "system") {
        // These system messages are left out without a warning, because they are well formed and
        // merely not meant for the transcript.
        if (content.compare(0, kReplayGoalContinuation.size(), kReplayGoalContinuation) == 0)
            return;
        item.text = content;
        item.kind = ReplayItem::Kind::System;
    } else {
        Warn(logger, "Skipping conversation message with unknown role during replay: " + role);
    }
}

// The display names of a replay's models, each asked for once.
class SpeakerNamesOnce {
public:
    explicit SpeakerNamesOnce(const ReplaySpeakerNames& names) : names_(names) {}

    const std::string& Of(const ReplayItem& item)
    {
        // Without a name function, or for a reply with no known model, the name found while
        // reading is used.
        if (!names_ || item.model.empty())
            return item.speaker;
        auto found = known_.find(item.model);
        if (found == known_.end())
            found = known_.emplace(item.model, names_(item.model)).first;
        // An empty answer is remembered too, so a model the function does not know is asked about
        // once and each of its replies keeps its own speaker.
        return found->second.empty() ? item.speaker : found->second;
    }

private:
    // A reference: the function must live as long as this object, which DrawReplayItems creates
    // for a single call.
    const ReplaySpeakerNames& names_;
    std::unordered_map<std::string, std::string> known_;
};

void Draw(const ReplayItem& item, ReplayDisplay& display, const vt::Rgb& assistantColour, SpeakerNamesOnce& speakers)
{
    switch (item.kind) {
    case ReplayItem::Kind::Nothing:
        break;
    case ReplayItem::Kind::Tool:
        // Replayed tool blocks start with their details closed.
        display.DisplayToolBlock(item.block, false);
        break;
    case ReplayItem::Kind::User:
        display.DisplayUserMessage(item.text, item.target, item.images);
        if (!item.notice.empty())
            display.DisplaySystemMessage(item.notice);
        break;
    case ReplayItem::Kind::Assistant:
        // A tail of 0 means the reply was not split while reading and is drawn from its full text.
        if (item.shownTail.tail != 0)
            display.DisplayStoredReply(speakers.Of(item), item.text, item.shownTail, assistantColour);
        else
            display.DisplayAssistantMessage(speakers.Of(item), item.text, assistantColour);
        // Images follow the text and the notice comes last, so that it stands beneath everything
        // the reply produced.
        if (!item.images.empty())
            display.DisplayInlineImages(item.images);
        if (!item.notice.empty())
            display.DisplaySystemMessage(item.notice);
        break;
    case ReplayItem::Kind::System:
        display.DisplaySystemMessage(item.text);
        break;
    }
}

// The text an item writes, as the display weighs it.
size_t TextBytes(const ReplayItem& item)
{
    switch (item.kind) {
    case ReplayItem::Kind::Tool:
        // Chips and presented files are not weighed: an echo of 10 bytes with 200 bytes of output
        // and no error counts 210.
        return item.block.command_echo.size() + item.block.output.size() + item.block.error.size();
    case ReplayItem::Kind::User:
        return item.text.size() + item.target.size();
    case ReplayItem::Kind::Assistant:
        return item.text.size() + item.notice.size();
    case ReplayItem::Kind::System:
        return item.text.size();
    case ReplayItem::Kind::Nothing:
        break;
    }
    return 0;
}

}  // namespace

std::vector<std::string> ReplayFileRoots(const ChatHistory& history)
{
    // The first two folders are always listed; the working folder and project folder join only
    // when set, so neither adds an empty root.
    std::vector<std::string> roots{ChatHistory::GetChatFolder(history.FilePath()), ChatHistory::GetConversationsDir()};
    if (const std::string cwd = history.UsableToolCwd(); !cwd.empty())
        roots.push_back(cwd);
    if (!history.Settings().project_root.empty())
        roots.push_back(history.Settings().project_root);
    roots.insert(roots.end(), history.GrantedWriteRoots().begin(), history.GrantedWriteRoots().end());
    return roots;
}

// Reads the whole history into items. One ReplayFolders serves the pass, so folders and model
// names are looked up at most once however many messages need them.
ReplayItems ReadReplayItems(const ChatHistory& history, const std::string& conversationModel, Poco::Logger* logger,
                            const std::atomic<bool>* cancel, size_t shownReplyTail)
{
    ReplayItems items;
    items.reserve(history.GetMessageCount());
    ReplayFolders folders(history);
    for (const ChatHistory::MessagePtr& message : history.GetMessages()) {
        // Relaxed order is enough because the flag guards no other data. Items read so far are
        // discarded, so a caller must check its own flag to tell a cancelled read from an empty
        // chat.
        if (cancel && cancel->load(std::memory_order_relaxed))
            return {};
        if (!message)
            continue;
        ReplayItem item;
        try {
            // A throw may leave the item half filled; it is local to this turn of the loop, so
            // nothing of it reaches the result.
            ReadMessage(message, conversationModel, folders, logger, item);
        } catch (const std::exception&) {
            Warn(logger, "Skipping malformed conversation message during replay: missing role/content");
            continue;
        }
        if (item.kind == ReplayItem::Kind::Assistant)
            item.shownTail = StoredReplyTailSplit::Of(item.text, shownReplyTail);
        if (item.kind != ReplayItem::Kind::Nothing)
            items.push_back(std::move(item));
    }
    return items;
}

void DrawReplayItems(const ReplayItems& items, ReplayDisplay& display, const vt::Rgb& assistantColour, size_t first,
                     const ReplaySpeakerNames& names)
{
    // Names are remembered for this call only, so the next redraw asks again and picks up a
    // changed display name.
    SpeakerNamesOnce speakers(names);
    for (size_t i = first; i < items.size(); ++i)
        Draw(items[i], display, assistantColour, speakers);
}

void ReplayConversation(const ChatHistory& history, ReplayDisplay& display, const std::string& conversationModel,
                        const vt::Rgb& assistantColour, Poco::Logger* logger)
{
    DrawReplayItems(ReadReplayItems(history, conversationModel, logger), display, assistantColour);
}

void RedrawConversation(const ReplayItems& items, ReplayDisplay& display, const vt::Rgb& assistantColour,
                        const std::function<void()>& afterClear, const ReplaySpeakerNames& names)
{
    // The guard is created after the batch has begun, so EndReplayBatch runs only for a batch that
    // was really started, and at the end of the function, after the last item is drawn.
    display.BeginReplayBatch();
    ChatReplayBatchGuard guard(&display);
    // The order matters: FirstMessageToDraw expects a cleared transcript, and afterClear runs
    // before any new message appears.
    display.Clear();
    if (afterClear)
        afterClear();
    std::vector<size_t> bytes;
    bytes.reserve(items.size());
    // One entry per item, in the same order, so the display's answer serves directly as an index:
    // with five items and an answer of 2, items 0 and 1 are left out and 2 to 4 are drawn. Replies
    // count only the bytes they will show, so a huge one shown in part does not push out its
    // neighbours by its full size.
    for (const ReplayItem& item : items)
        bytes.push_back(item.kind == ReplayItem::Kind::Assistant ? display.ShownReplyBytes(TextBytes(item))
                                                                 : TextBytes(item));
    DrawReplayItems(items, display, assistantColour, display.FirstMessageToDraw(bytes), names);
}

void RedrawConversation(const ChatHistory& history, ReplayDisplay& display, const std::string& conversationModel,
                        const vt::Rgb& assistantColour, Poco::Logger* logger, const std::function<void()>& afterClear,
                        const ReplaySpeakerNames& names)
{
    // The argument is evaluated before the call, so the history is read completely before the old
    // transcript is cleared. No tail length is passed, so replies are not split here.
    RedrawConversation(ReadReplayItems(history, conversationModel, logger), display, assistantColour, afterClear,
                       names);
}
