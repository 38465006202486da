/*
 * Turns a chat history into one Markdown text and reads a named text file from a chat folder.
 * BuildConversationMarkdown writes the title and metadata, then passes the messages in order to a
 * Writer, which picks the form by role and appends to the shared output string. The Writer carries
 * the current model and the last heading from message to message, so the order of the calls shapes
 * the result. Text goes through filters first, which drop reasoning, session context and internal
 * instructions, and a message left with nothing to show adds nothing.
 */
#include "conversations/conversation_markdown.h"

#include <ctime>
#include <exception>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "app/base/ascii_trim.h"
#include "app/base/atomic_file.h"
#include "conversation/chat_history.h"
#include "conversations/export_markdown.h"
#include "conversations/saved_tool_block.h"
#include "server/server_manager.h"
#include "app/base/local_time.h"
#include "app/base/path_text.h"

namespace {

constexpr std::string_view kSessionHeader = "[Session context:";
constexpr std::string_view kGoalContinuation = "Goal continuation instruction:";

// Of a message or an object in one.
template <typename Object>
std::string TextOf(const Object& object, const std::string& key)
{
    // An absent or null field reads as empty. A number comes back as its text, while a value that
    // cannot be converted throws, which BuildConversationMarkdown catches per message.
    return object.has(key) && !object.isNull(key) ? object.get(key).template convert<std::string>() : std::string();
}

// The reply without its reasoning: a leading "</think>" without its opening tag ends reasoning and
// drops what precedes it; a "<think>" that begins the reply (after white space) opens the one span
// the transcript shows as reasoning, dropped to its "</think>" (to the end when never closed). A tag
// anywhere else is quoted in the answer's prose or code and stays.
std::string WithoutThinking(std::string text)
{
    static const std::string kOpen = "<think>";
    static const std::string kClose = "</think>";
    const size_t close = text.find(kClose);
    // Covers replies whose opening tag is missing: "plan</think>Answer" has no "<think>", so
    // everything through the closing tag goes and "Answer" stays. With "<think>" first, nothing is
    // cut here and the check below decides.
    if (close != std::string::npos) {
        const size_t open = text.find(kOpen);
        if (open == std::string::npos || close < open)
            text.erase(0, close + kClose.size());
    }
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || text.compare(start, kOpen.size(), kOpen) != 0)
        return text;
    // The search starts behind the opening tag. "<think>a</think>b" leaves "b"; "<think>a" has no
    // end and leaves an empty text.
    const size_t end = text.find(kClose, start + kOpen.size());
    text.erase(0, end == std::string::npos ? text.size() : end + kClose.size());
    return text;
}

// Appends one message at a time to a string it does not own. The output and the given model are
// held by reference, so both must outlive the writer.
class Writer {
public:
    Writer(std::string& out, const std::string& model) : out_(out), givenModel_(model), currentModel_(model) {}

    void Message(const ChatMessage::Ptr& message)
    {
        // A message with another role, or with none, writes nothing.
        const std::string role = TextOf(*message, "role");
        if (role == "user")
            User(message);
        else if (role == "assistant")
            Assistant(message);
        else if (role == "system")
            System(message);
    }

private:
    void User(const ChatMessage::Ptr& message)
    {
        const std::string content = TextOf(*message, "content");
        ToolBlock block;
        // Tool blocks are stored as user messages, so this test comes first; otherwise they would
        // appear under "You". They are headed with the model of the latest reply.
        if (ParseSavedToolBlock(content, block)) {
            ExportAppendToolBlock(out_, lastHeading_, currentModel_, block);
            return;
        }
        std::string text = content;
        // The context block ends at the first blank line: "[Session context: x]" followed by a
        // blank line and "Hello" leaves "Hello". Without a blank line the whole text is context
        // and is dropped.
        if (text.compare(0, kSessionHeader.size(), kSessionHeader) == 0) {
            const size_t blank = text.find("\n\n");
            text = blank == std::string::npos ? std::string() : text.substr(blank + 2);
        }
        std::string attachments;
        if (message->has("attachments") && !message->isNull("attachments")) {
            const Poco::JSON::Array::Ptr list = message->getArray("attachments");
            for (size_t i = 0; list && i < list->size(); ++i) {
                const Poco::JSON::Object::Ptr entry = list->getObject(static_cast<unsigned>(i));
                if (!entry)
                    continue;
                std::string label = TextOf(*entry, "filename");
                // An attachment without a file name is still listed, by its kind.
                if (label.empty())
                    label = TextOf(*entry, "kind") == "image" ? "image" : "file";
                attachments += (attachments.empty() ? "" : ", ") + ExportInlineCode(label);
            }
        }
        text = TrimAsciiWhitespace(text);
        if (text.empty() && attachments.empty())
            return;
        // Leaves a single newline at the end, so that with the one added next exactly one blank
        // line precedes the rule. Directly under a line of text, "---" would make that line a
        // Markdown heading.
        while (out_.size() >= 2 && out_.compare(out_.size() - 2, 2, "\n\n") == 0)
            out_.pop_back();
        out_ += "\n---\n\n## You";
        const std::string target = ChatHistory::GetMessageTarget(message);
        if (!target.empty())
            out_ += " \xE2\x86\x92 " + ServerManager::ModelDisplayName(target);
        out_ += "\n\n";
        // Passed to the export helpers with the next reply or tool block, so they can tell that a
        // user turn came in between.
        lastHeading_ = "You";
        if (!attachments.empty())
            out_ += "_Attachments: " + attachments + "_\n\n";
        if (!text.empty())
            out_ += text + "\n\n";
    }

    void Assistant(const ChatMessage::Ptr& message)
    {
        const std::string text = TrimAsciiWhitespace(WithoutThinking(TextOf(*message, "content")));
        const std::string model = ChatHistory::GetMessageModel(message);
        // Set before the early return below, so a reply with nothing to show still names the model
        // for the tool blocks after it. A reply without a model falls back to the given one, not
        // to the previous reply's.
        currentModel_ = model.empty() ? givenModel_ : model;
        std::vector<std::string> images;
        if (message->has("images") && !message->isNull("images")) {
            const Poco::JSON::Array::Ptr list = message->getArray("images");
            for (size_t i = 0; list && i < list->size(); ++i)
                images.push_back(list->get(static_cast<unsigned>(i)).convert<std::string>());
        }
        // Tested before the heading is written: a reply that was all reasoning leaves no empty
        // section.
        if (text.empty() && images.empty())
            return;
        ExportAppendAssistantHeading(out_, lastHeading_, currentModel_);
        if (!text.empty())
            out_ += text + "\n\n";
        for (const std::string& image : images)
            out_ += "_Generated image: " + ExportInlineCode(image) + "_\n\n";
    }

    void System(const ChatMessage::Ptr& message)
    {
        const std::string text = TrimAsciiWhitespace(TextOf(*message, "content"));
        // The prefix is compared after trimming, so leading white space does not let an internal
        // instruction through.
        if (text.empty() || text.compare(0, kGoalContinuation.size(), kGoalContinuation) == 0)
            return;
        out_ += "> _" + text + "_\n\n";
    }

    std::string& out_;
    const std::string& givenModel_;
    std::string currentModel_;
    std::string lastHeading_;
};

}  // namespace

std::string BuildConversationMarkdown(const ChatHistory& history, const std::string& model,
                                      const std::string& exportedAt)
{
    // A title set by the user or stored in the settings wins over a generated one; the fixed word
    // stands in when both are empty.
    std::string title = history.Settings().title.empty() ? history.GenerateTitle() : history.Settings().title;
    if (title.empty())
        title = "Conversation";
    // The document is about as long as the messages' texts: one allocation instead of a series
    // of ever larger copies.
    size_t estimate = 4096;
    // extract throws unless the value is exactly a string, and this loop is outside the try below,
    // so the isString test must stay.
    for (const ChatHistory::MessagePtr& message : history.GetMessages()) {
        if (message && message->has("content") && message->get("content").isString())
            estimate += message->get("content").extract<std::string>().size();
    }
    std::string out;
    // An eighth is added for headings and markup: 8000 bytes of text give 12096, and 13608 are
    // reserved. A low estimate costs only a reallocation.
    out.reserve(estimate + estimate / 8);
    out += "# " + title + "\n\n";
    if (!model.empty())
        out += "- **Model:** " + ServerManager::ModelDisplayName(model) + "\n";
    if (!history.Settings().created_at.empty())
        out += "- **Created:** " + history.Settings().created_at + "\n";
    out += "- **Exported:** " + exportedAt + " from Vantorell\n";

    Writer writer(out, model);
    for (const ChatHistory::MessagePtr& message : history.GetMessages()) {
        if (!message)
            continue;
        try {
            writer.Message(message);
        } catch (const std::exception&) {
            // A field of an unexpected type: this message is left out, the others are written.
        }
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::string BuildConversationMarkdown(const ChatHistory& history, const std::string& model)
{
    return BuildConversationMarkdown(history, model, VtLocalTimeText(std::time(nullptr), "%Y-%m-%d %H:%M"));
}

std::string ReadChatLog(const std::string& folder, const std::string& fileName)
{
    std::string text;
    // A failed read returns a new empty string, never what may already be in text. The caller
    // cannot tell a failure from an empty file.
    if (folder.empty() || vt::ReadWholeFile(vt_path::Join(folder, fileName), text) != 0)
        return {};
    return text;
}
