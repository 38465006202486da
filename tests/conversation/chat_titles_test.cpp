// Titles derived from user text, the attachment fallback and the provisional-title test.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "conversation/chat_titles.h"

using chat_titles::MessageList;

namespace {

// Checks how a chat gets its name: from the user's text, from attached file names when the text
// gives nothing, or from a fixed fallback when neither helps. Message and WithAttachments build
// messages with just the members these tests need, and the tables compare exact titles. The
// attachment table also hands each non-empty result to IsProvisionalTitle, so the wording of a
// fallback and the code that recognises it have to change together. The tests share no state; each
// builds its own messages.
ChatMessage::Ptr Message(const std::string& role, const std::string& content)
{
    ChatMessage::Ptr m = new ChatMessage;
    m->set("role", role);
    m->set("content", content);
    return m;
}

// The content is set to an empty string, so a title for such a message can come from the file
// names alone. Each pair is a file name and its kind, in the order in which the title lists the
// names.
ChatMessage::Ptr WithAttachments(const std::vector<std::pair<std::string, std::string>>& files)
{
    ChatMessage::Ptr m = Message("user", "");
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (const auto& [name, kind] : files) {
        Poco::JSON::Object::Ptr item = new Poco::JSON::Object;
        item->set("filename", name);
        item->set("kind", kind);
        list->add(item);
    }
    m->set("attachments", list);
    return m;
}

// n counts copies of s, not bytes: 40 copies of the two-byte \xC3\xA9 make 80 bytes, which is what
// the title limit is measured against.
std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

}  // namespace

TEST(ChatTitles, TitleFromUserTextTable)
{
    // The archive block ends at an empty line. With "\n\nReview this code" after it the question
    // becomes the title; on its own the block gives an empty one.
    const std::string zip = "[Attached ZIP archive: src.zip]\nmain.cpp\nutil.cpp";
    // Titles hold at most 64 bytes: 64 letters pass unchanged, 70 are cut to 61 plus three dots. A
    // video id needs 11 characters, so the link with 10 stays plain text and the one with more is
    // cut to 11.
    struct Case {
        std::string text;
        std::string title;
    } cases[] = {
        {"Hi there, can you help me plan a trip to Lisbon?", "there, can you help me plan a trip to Lisbon?"},
        {"hi you", "hi you"},
        {"hello  world", "world"},
        {"HEY, what is 2+2?", "what is 2+2?"},
        {"\"Quoted request\"", "Quoted request"},
        {"'\"word\"'", "word"},
        {"\"\"", ""},
        {"   \t\n ", ""},
        {"Please summarize https://www.youtube.com/watch?v=AbCdEfGhIjK&t=10", "YouTube summary AbCdEfGhIjK"},
        {"Get the transcript of https://youtu.be/AbCdEfGhIjK as markdown", "YouTube transcript AbCdEfGhIjK"},
        {"https://youtube.com/shorts/abcdefghijk", "YouTube video abcdefghijk"},
        {"see youtube.com/embed/abcdefghijkLONGER", "YouTube video abcdefghijk"},
        {"watch https://youtu.be/AbCdEfGhIj", "watch https://youtu.be/AbCdEfGhIj"},
        {"please update PROJECT.md with the plan", "Update PROJECT.md"},
        {"add numpy to requirements.txt", "Update project requirements"},
        {"[Session context: cwd=/tmp]\n\nWrite a haiku", "Write a haiku"},
        {"[Session context: now] Tell me a joke", "Tell me a joke"},
        {"[Session context: never closed", "[Session context: never closed"},
        {zip + "\n\nReview this code", "Review this code"},
        {"  " + zip + "\n\n" + zip + "\n\nTwo archives", "Two archives"},
        {zip, ""},
        {Repeat("a", 70), Repeat("a", 61) + "..."},
        {Repeat("a", 64), Repeat("a", 64)},
        {Repeat("\xC3\xA9", 40), Repeat("\xC3\xA9", 30) + "..."},
        {"line one\n\n\tline   two", "line one line two"},
        {"[tool: reminder_list]\n> reminder_list\n\n```\nNo reminders.\n```\n", ""},
        {"[tool: read]\nno echo line", "[tool: read] no echo line"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chat_titles::TitleFromUserText(c.text), c.title) << c.text;
    // Sixty-one bytes would end in the middle of the 31st é, so the cut goes back to 30 of them:
    // 60 bytes and three dots make 63, and the title stays valid UTF-8.
    EXPECT_EQ(chat_titles::TitleFromUserText(Repeat("\xC3\xA9", 40)).size(), 63u);
}

TEST(ChatTitles, GenerateTitleTakesFirstUsefulUserMessage)
{
    std::string zip_only = "[Attached ZIP archive: a.zip]\nx";
    MessageList messages = {Message("system", "You are helpful"), Message("user", zip_only),
                            Message("assistant", "Sure"), Message("user", "Second question")};
    EXPECT_EQ(chat_titles::GenerateTitle(messages), "Second question");

    EXPECT_EQ(chat_titles::GenerateTitle({}), "Untitled conversation");
    EXPECT_EQ(chat_titles::GenerateTitle({Message("assistant", "Only a reply")}), "Untitled conversation");
    EXPECT_EQ(chat_titles::GenerateTitle({WithAttachments({{"a.png", "image"}})}), "Image: a.png");
}

TEST(ChatTitles, AttachmentFallbackTable)
{
    // A file without a name is left out before the prefix is chosen, so a nameless image beside
    // notes.txt gives the singular "File:". "Images:" needs images throughout; a mix becomes
    // "Files:".
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        std::string title;
    } cases[] = {
        {{{"a.png", "image"}}, "Image: a.png"},
        {{{"a.png", "image"}, {"b.jpg", "image"}}, "Images: a.png, b.jpg"},
        {{{"a.png", "image"}, {"doc.pdf", "pdf_file"}}, "Files: a.png, doc.pdf"},
        {{{"doc.pdf", "pdf_file"}}, "File: doc.pdf"},
        {{{"", "image"}, {"notes.txt", "text_file"}}, "File: notes.txt"},
        {{{"", "image"}}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chat_titles::AttachmentFallbackTitle({WithAttachments(c.files)}), c.title) << c.title;
        // Each form stays provisional until the user's own text names the chat.
        if (!c.title.empty())
            EXPECT_TRUE(chat_titles::IsProvisionalTitle(c.title, {WithAttachments(c.files)})) << c.title;
    }

    // A string where the list should be is passed over without an error, and the search goes on to
    // the next message.
    ChatMessage::Ptr odd = Message("user", "x");
    odd->set("attachments", std::string("not an array"));
    MessageList skipped = {odd, WithAttachments({{"b.csv", "text_file"}})};
    EXPECT_EQ(chat_titles::AttachmentFallbackTitle(skipped), "File: b.csv");

    // Ten names of 11 characters with prefix and separators come to 136 bytes, well over the
    // limit. They are plain ASCII, so the cut lands on exactly 64.
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 10; ++i)
        many.push_back({"photo-" + std::to_string(i) + ".png", "image"});
    std::string long_title = chat_titles::AttachmentFallbackTitle({WithAttachments(many)});
    EXPECT_EQ(long_title.size(), 64u);
    EXPECT_TRUE(long_title.ends_with("..."));
}

TEST(ChatTitles, ProvisionalAndFolderTitles)
{
    MessageList messages = {WithAttachments({{"a.png", "image"}})};
    for (const char* title : {"", "Untitled conversation", "[Session context: x] y", "Image: a.png"})
        EXPECT_TRUE(chat_titles::IsProvisionalTitle(title, messages)) << title;
    EXPECT_FALSE(chat_titles::IsProvisionalTitle("Trip plans", messages));
    // The form alone does not make a title provisional: it has to equal the one these attachments
    // give, which is "Image: a.png".
    EXPECT_FALSE(chat_titles::IsProvisionalTitle("Image: b.png", messages));

    // The folder keeps a stored attachment title, but not an empty or legacy one.
    EXPECT_EQ(chat_titles::ChatFolderTitle("Image: a.png", messages), "Image: a.png");
    EXPECT_EQ(chat_titles::ChatFolderTitle("Trip plans", messages), "Trip plans");
    MessageList asked = {Message("user", "Plan the trip")};
    EXPECT_EQ(chat_titles::ChatFolderTitle("", asked), "Plan the trip");
    EXPECT_EQ(chat_titles::ChatFolderTitle("[Session context: old]", asked), "Plan the trip");
    EXPECT_EQ(chat_titles::ChatFolderTitle("Untitled conversation", {}), "Untitled conversation");
}
