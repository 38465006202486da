// The exported Markdown document of a whole conversation: one golden file for the assembly of
// headings, turns, tool blocks, system notes and metadata; the text helpers have their own tests.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <fstream>
#include <string>
#include <vector>

#include "conversation/chat_history.h"
#include "conversations/conversation_markdown.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/test_env.h"

namespace {

// Builds conversations in memory, exports them as Markdown and compares the text exactly. Small
// helpers make messages and attachments, which go straight into the history's stored list through
// a test accessor. One large conversation is compared with a golden file, while short ones are
// compared with literals in the code. The export time is passed in as text, so results do not
// depend on the clock. The last test reads log files from a temporary folder and needs no
// conversation.
ChatMessage::Ptr Message(const std::string& role, const std::string& content, const std::string& model = "")
{
    ChatMessage::Ptr m = new ChatMessage;
    m->set("role", role);
    m->set("content", content);
    // The key is left out rather than set to an empty string, so that messages without any "model"
    // field can be tested.
    if (!model.empty())
        m->set("model", model);
    return m;
}

Poco::JSON::Object::Ptr Attachment(const std::string& filename, const std::string& kind)
{
    Poco::JSON::Object::Ptr a = new Poco::JSON::Object;
    a->set("filename", filename);
    a->set("kind", kind);
    return a;
}

// The block comes from the chat's own formatter, so the export is tested on the form that
// formatter really produces and follows any change to it.
std::string ToolBlockText(const std::string& tool, const std::string& command, const std::string& output)
{
    return ChatHistory::FormatToolBlockAsUserMessage(tool, command, output, "", {"exit 0"}, "", {});
}

void ExpectGolden(const std::string& actual, const std::string& name)
{
    const std::string golden = vt_test::SourceDir() + "/tests/conversations/golden/" + name;
    if (actual != vt_test::ReadFile(golden)) {
        // Binary mode keeps line ends byte for byte. The temporary stream closes at the end of the
        // statement, so the file is complete before the failure is reported.
        std::ofstream(golden + ".actual", std::ios::binary) << actual;
        // FAIL returns from this helper only, so the calling test carries on with its remaining
        // checks.
        FAIL() << "the export differs from " << golden << "; the actual text is in " << golden << ".actual";
    }
}

}  // namespace

TEST(ConversationMarkdown, DocumentGolden)
{
    ChatHistory history;
    ChatHistoryTestAccess::Settings(history).title = "Trip plans";
    ChatHistoryTestAccess::Settings(history).created_at = "2026-03-01T10:00:00";
    const std::string qwen = "/models/q/Qwen3-8B.gguf";

    // The context header runs over two lines and ends at a blank line; the question after it is
    // padded with spaces on both sides.
    auto first = Message("user", "[Session context: Monday]\nmore header\n\n  Where should we go?  ");
    Poco::JSON::Array::Ptr attachments = new Poco::JSON::Array;
    attachments->add(Attachment("map.png", "image"));
    // Two attachments have no file name, one of each kind, so the export cannot rely on a name
    // being there.
    attachments->add(Attachment("", "image"));
    attachments->add(Attachment("", "text_file"));
    // A backtick inside the name would end a Markdown code span that is delimited by single
    // backticks.
    attachments->add(Attachment("odd`name.txt", "text_file"));
    first->set("attachments", attachments);
    // Stored as they are: the chat's own edits would not add a role-less or "tool" message.
    ChatHistory::MessageList& stored = ChatHistoryTestAccess::Messages(history);
    stored.push_back(first);
    stored.push_back(Message("assistant", "<think>weighing options</think>\nLisbon or Porto.", qwen));
    // A tool's output is stored with the role "user", so the role alone does not tell it from
    // something the user typed.
    stored.push_back(Message("user", ToolBlockText("shell", "ls trips", "a.txt\n[workspace changes]\n+ a")));
    stored.push_back(Message("assistant", "Found one file.", qwen));  // same heading
    // The reasoning is never closed, so no answer is left to print.
    stored.push_back(Message("assistant", "<think>only thinking", qwen));  // nothing
    stored.push_back(Message("system", "Goal continuation instruction: keep going"));
    stored.push_back(Message("system", "  Model switched.  "));
    stored.push_back(Message("tool", "hidden tool text"));
    stored.push_back(Message("", "no role"));

    // The context header does not count as text, and an empty attachment list counts like none.
    auto second = Message("user", "[Session context: only a header]");
    second->set("attachments", Poco::JSON::Array::Ptr(new Poco::JSON::Array));
    stored.push_back(second);  // nothing: no text and no attachment
    auto third = Message("user", "\n\nAsk the other model");
    third->set("target", "gpt-x");
    stored.push_back(third);
    // There is a closing tag but no opening one: "early" is the reasoning and the answer starts at
    // "Porto".
    auto reply = Message("assistant", "early</think>Porto, definitely.", "gpt-x");
    Poco::JSON::Array::Ptr images = new Poco::JSON::Array;
    images->add("Generated/porto.png");
    reply->set("images", images);
    stored.push_back(reply);
    stored.push_back(Message("assistant", "No model named: the given one heads it."));
    auto broken = Message("user", "An attachment field that is not a list is ignored.");
    // A string stands where an array is expected, so the field's type has to be checked before its
    // entries are read.
    broken->set("attachments", "not a list");
    stored.push_back(broken);
    stored.push_back(Message("user", "Thanks!   \n\n"));

    ExpectGolden(BuildConversationMarkdown(history, qwen, "2026-03-02 09:30"), "conversation.md");

    // Without a title, a creation date or a model, the document falls back to "Untitled
    // conversation", has no line for the creation date and uses a plain "Assistant" heading. The
    // text ends right after the answer, with no newline added.
    ChatHistory bare;
    ChatHistoryTestAccess::Messages(bare).push_back(Message("assistant", "Hello."));
    const std::string plain = BuildConversationMarkdown(bare, "", "2026-03-02 09:30");
    EXPECT_EQ(plain, "# Untitled conversation\n\n- **Exported:** 2026-03-02 09:30 from Vantorell\n## Assistant\n\nHello.");
}

// The export keeps what the transcript shows as the answer: only the span a reply begins with is
// reasoning; tags quoted in prose or code stay.
TEST(ConversationMarkdown, OnlyTheReasoningAReplyBeginsWithIsLeftOut)
{
    // Reasoning is cut when the reply starts with the opening tag, leading whitespace aside, or
    // when a closing tag comes with no opening one before it. In "Answer, then <think>unfinished"
    // text comes first, so the unclosed tag stays as part of the answer.
    const struct {
        const char* content;
        const char* exported;  // null: no heading either
    } cases[] = {
        {"\n<think>plan it</think>\n\nThe answer.", "The answer."},
        {"Qwen puts <think>...</think> before its answer.", "Qwen puts <think>...</think> before its answer."},
        {"The template:\n```jinja\n<think>\n{{ r }}\n</think>\n```", "The template:\n```jinja\n<think>\n{{ r }}\n</think>\n```"},
        {"<think>plan</think>Answer <think>more</think> end", "Answer <think>more</think> end"},
        {"Answer, then <think>unfinished", "Answer, then <think>unfinished"},
        {"I should list them.</think>\n\nHere they are.", "Here they are."},
        {"  <think>never closed", nullptr},
    };
    for (const auto& c : cases) {
        ChatHistory history;
        ChatHistoryTestAccess::Messages(history).push_back(Message("assistant", c.content));
        const std::string heading = "## Assistant\n\n";
        const std::string document = BuildConversationMarkdown(history, "", "2026-03-02 09:30");
        // The title and metadata come before the heading, so the answer is searched for instead of
        // being expected at a fixed position. The exact heading is known because no model is
        // given.
        const size_t at = document.find(heading);
        if (!c.exported) {
            EXPECT_EQ(at, std::string::npos) << c.content << "\n" << document;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << c.content << "\n" << document;
        // The comparison runs to the end of the document, so it also fails if anything follows the
        // answer, even a newline.
        EXPECT_EQ(document.substr(at + heading.size()), c.exported) << c.content;
    }
}

TEST(ConversationMarkdown, ReadChatLogGivesTheWholeFileOrNothing)
{
    const std::string folder = vt_test::MakeTempDir("chatlog");
    ASSERT_TRUE(vt_test::WriteFile(folder + "/turn_stats.tsv", "time\tmodel\r\n2026\tm\n"));
    // The mixed "\r\n" and "\n" line ends must come back unchanged, which rules out any newline
    // translation while reading.
    EXPECT_EQ(ReadChatLog(folder, "turn_stats.tsv"), "time\tmodel\r\n2026\tm\n");
    // A log that does not exist reads as empty text, not as an error. An empty folder does the
    // same, so a caller cannot tell these cases from an empty file.
    EXPECT_EQ(ReadChatLog(folder, "ctx_calibration.tsv"), "");
    EXPECT_EQ(ReadChatLog("", "turn_stats.tsv"), "");
}
