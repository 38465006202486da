// Replaying a stored conversation into a display that records every call.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/JSON/Parser.h>

#include "conversations/conversation_replay.h"
#include "conversation/chat_history.h"
#include "server/server_manager.h"
#include "tests/conversation/conversation_fixtures.h"
#include "tests/server/server_test_support.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Writes each call as one line: "user|text|target|image;image", "assistant|speaker|text",
// "images|path;path", "system|text", "tool|title|command|open|file;file", "begin", "end", "clear".
class RecordingDisplay : public ReplayDisplay {
public:
    void BeginReplayBatch() override { calls.push_back("begin"); }
    void EndReplayBatch() override { calls.push_back("end"); }
    void Clear() override { calls.push_back("clear"); }
    void DisplayUserMessage(const std::string& text, const std::string& target,
                            const std::vector<std::string>& imagePaths) override
    {
        calls.push_back("user|" + text + "|" + target + "|" + Join(imagePaths));
    }
    void DisplayAssistantMessage(const std::string& speaker, const std::string& text, const vt::Rgb& colour) override
    {
        // Checked on each assistant message, so the highlight given to the replay must reach the
        // display unchanged.
        EXPECT_EQ(colour, vt::Rgb::Of(125, 212, 160));
        calls.push_back("assistant|" + speaker + "|" + text);
    }
    void DisplayInlineImages(const std::vector<std::string>& paths) override { calls.push_back("images|" + Join(paths)); }
    void DisplaySystemMessage(const std::string& text) override
    {
        // Throws before recording, so the failed message leaves no line in calls.
        if (throwOnSystem)
            throw std::runtime_error("display failed");
        calls.push_back("system|" + text);
    }
    void DisplayToolBlock(const ToolBlock& block, bool open) override
    {
        // Only the disk paths are kept; a wrong display name or size would not show up in the
        // recorded line.
        std::vector<std::string> files;
        for (const PresentedFile& f : block.presented_files)
            files.push_back(f.disk_path);
        calls.push_back("tool|" + block.title + "|" + block.command_echo + "|" + (open ? "open" : "closed") + "|" +
                        Join(files));
    }

    // The separator depends on the text so far, not on the index, so leading empty items vanish:
    // {"", "b"} gives "b".
    static std::string Join(const std::vector<std::string>& items)
    {
        std::string out;
        for (const std::string& item : items)
            out += (out.empty() ? "" : ";") + item;
        return out;
    }

    // One list for all methods, so a comparison also checks the order between different kinds of
    // call.
    std::vector<std::string> calls;
    bool throwOnSystem = false;
};

// Must equal the colour that RecordingDisplay expects in DisplayAssistantMessage; change both
// together.
constexpr vt::Rgb kHighlight = vt::Rgb::Of(125, 212, 160);
// The same warning covers a missing role, a missing or null content, and a content value that
// cannot be converted to text.
const std::string kMalformed = "Skipping malformed conversation message during replay: missing role/content";

// Gives each test a history with real folders on disk, because the replay offers only files it can
// place inside them. Tests fill the history through Add and run it through Replay, which sends
// warnings to the captured log.
class ConversationReplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The history needs its file path first, since the chat folder is created and looked up
        // from that path.
        history.MoveToFile(conversation_test::ConversationPath("0e0e0e0e"));
        ASSERT_TRUE(ChatHistory::EnsureChatFolder(history.FilePath(), "Replay"));
        chat = ChatHistory::GetChatFolder(history.FilePath());
        conversations = ChatHistory::GetConversationsDir();
        fs::create_directories(chat + "/attachments");
        fs::create_directories(chat + "/Workspace");
        // Older conversations kept their images here, in a folder beside the chats instead of
        // inside the chat's own folder.
        fs::create_directories(conversations + "/attachments/chat_0e0e0e0e");
        ASSERT_TRUE(vt_test::WriteFile(chat + "/attachments/a.png", "png"));
        ASSERT_TRUE(vt_test::WriteFile(chat + "/gen.png", "png"));
        ASSERT_TRUE(vt_test::WriteFile(chat + "/Workspace/out.txt", "out"));
        ASSERT_TRUE(vt_test::WriteFile(conversations + "/attachments/chat_0e0e0e0e/old.png", "png"));
        outside = vt_test::MakeTempDir("outside");
        ASSERT_TRUE(vt_test::WriteFile(outside + "/secret.png", "png"));
        // create_symlink throws when the name already exists, so a link left in this folder by an
        // earlier test has to go first. Removing a file that is not there is no error.
        fs::remove(chat + "/attachments/link.png");
        // The link's own path lies inside the chat folder while its target does not, so only a
        // check on the resolved path can tell it apart from a.png.
        fs::create_symlink(outside + "/secret.png", chat + "/attachments/link.png");
    }

    // Parses the text and appends the message directly to the stored list, without AddUserMessage,
    // so tests can store shapes such as a missing role or a null content. The JSON itself must be
    // valid and an object, or the parser or the extraction throws.
    void Add(const std::string& json)
    {
        Poco::JSON::Parser parser;
        ChatHistoryTestAccess::Messages(history).push_back(
            ChatMessage::FromObject(*parser.parse(json).extract<Poco::JSON::Object::Ptr>()));
    }

    // Returns a copy of everything the display has recorded so far; pass a new display to see one
    // replay alone.
    std::vector<std::string> Replay(RecordingDisplay& display)
    {
        ReplayConversation(history, display, "conv-model", kHighlight, log.logger);
        return display.calls;
    }

    ChatHistory history;
    std::string chat;
    std::string conversations;
    std::string outside;
    // Lives as long as the fixture, so lines pile up across the cases of one test.
    vt_server_test::CapturedLog log;
};

struct ReplayCase {
    const char* name;
    // Each entry is the JSON of one message; an empty string stands for the tool block message
    // that the test builds.
    std::vector<std::string> messages;
    std::vector<std::string> calls;  // "$chat" and "$conv" stand for the two folders
    // The complete list of log lines expected from this case, in order; an empty list means the
    // replay must log nothing.
    std::vector<std::string> warnings;
};

}  // namespace

// Runs a table of stored messages through the replay and compares both the drawn calls and the
// logged warnings. Cases with several messages also show that a skipped message does not stop
// those after it.
TEST_F(ConversationReplay, DrawsEachKindOfMessage)
{
    // One presented file lies in the chat's Workspace and the other is /etc/passwd, so the
    // expected call lists only the first. The folder is written as $chat and filled in later, for
    // each case.
    const std::string tool = ChatHistory::FormatToolBlockAsUserMessage(
        "shell", "ls", "a\n", "", {"exit 0"}, "", {{"out.txt", "", "", "$chat/Workspace/out.txt", 3, 1},
                                                   {"passwd", "", "", "/etc/passwd", 3, 1}});
    std::string toolJson;
    {
        // Built through a JSON object so that the line feeds and quotes in the block's text are
        // escaped properly.
        Poco::JSON::Object o;
        o.set("role", "user");
        o.set("content", tool);
        std::ostringstream s;
        o.stringify(s);
        toolJson = s.str();
    }
    // A session header is removed up to its blank line; without one, nothing is drawn. Attachment
    // names go in brackets before the text, with the kind in place of a missing name, and only
    // images inside the allowed folders add a path. Entries that are not objects, such as "junk",
    // are passed over. An empty reply is drawn only when it has images. A notice follows its
    // message as a system line, but only when it is a string, so the 7 is ignored.
    const std::vector<ReplayCase> cases = {
        {"no messages", {}, {}, {}},
        {"session header removed", {R"({"role":"user","content":"[Session context: cwd=/x]\n\nhello"})"},
         {"user|hello||"}, {}},
        {"session header without a blank line", {R"({"role":"user","content":"[Session context: cwd=/x]\nhello"})"}, {},
         {}},
        {"attachment names and one thumbnail",
         {R"({"role":"user","content":"see this","target":"/models/m.gguf","attachments":[
             {"kind":"image","filename":"a.png","storage_path":"attachments/a.png"},
             {"kind":"text_file","filename":"b.txt"},{"kind":"pdf_file","filename":"c.pdf"},"junk"]})"},
         {"user|[a.png, b.txt, c.pdf] see this|/models/m.gguf|$chat/attachments/a.png"}, {}},
        {"empty names", {R"({"role":"user","content":"","attachments":[{"kind":"image"},{"kind":"text_file"}]})"},
         {"user|[image, text file]||"}, {}},
        {"older image location",
         {R"({"role":"user","content":"","attachments":[{"kind":"image","filename":"old.png","storage_path":"attachments/chat_0e0e0e0e/old.png"}]})"},
         {"user|[old.png]||$conv/attachments/chat_0e0e0e0e/old.png"}, {}},
        {"paths leading out are not offered",
         {R"({"role":"user","content":"x","attachments":[
             {"kind":"image","filename":"a","storage_path":"../../../../../../etc/hosts"},
             {"kind":"image","filename":"b","storage_path":"/etc/hosts"},
             {"kind":"image","filename":"c","storage_path":"attachments/link.png"}]})",
          R"({"role":"assistant","content":"r","model":"m","images":["../../../etc/hosts","/etc/hosts",""]})"},
         {"user|[a, b, c] x||", "assistant|m|r"}, {}},
        {"goal continuation skipped, one byte off drawn",
         {R"({"role":"system","content":"Goal continuation instruction: go on"})",
          R"({"role":"system","content":"goal continuation instruction: go on"})",
          R"({"role":"system","content":"Goal continuation instruction:"})"},
         {"system|goal continuation instruction: go on"}, {}},
        {"unknown role and malformed messages",
         {R"({"role":"tool","content":"x"})", R"({"role":"user","content":null})", R"({"content":"x"})",
          R"({"role":"user"})", R"({"role":"user","content":"after"})"},
         {"user|after||"},
         {"Skipping conversation message with unknown role during replay: tool", kMalformed, kMalformed, kMalformed}},
        {"empty reply with images, empty reply without, empty user and system",
         {R"({"role":"assistant","content":"","model":"gpt-x","images":["gen.png"]})",
          R"({"role":"assistant","content":"","model":"gpt-x"})", R"({"role":"user","content":""})",
          R"({"role":"system","content":""})"},
         {"assistant|gpt-x|", "images|$chat/gen.png"}, {}},
        {"reply without a model gets the conversation's",
         {R"({"role":"assistant","content":"  hi <think>x</think>"})", R"({"role":"assistant","content":"yo","model":"/m/q/Qwen3-8B.gguf"})"},
         {"assistant|conv-model|  hi <think>x</think>", "assistant|" + ServerManager::ModelDisplayName("/m/q/Qwen3-8B.gguf") + "|yo"},
         {}},
        {"a reply that ended early draws its notice under it",
         {R"({"role":"assistant","content":"half an answer","model":"m","notice":"Stopped this reply at 4 MB"})",
          R"({"role":"assistant","content":"whole","model":"m","notice":7})"},
         {"assistant|m|half an answer", "system|Stopped this reply at 4 MB", "assistant|m|whole"}, {}},
        {"a message no reply followed draws the failure that ended its turn",
         {R"({"role":"user","content":"q","notice":"API Error (429): slow down. Retry after 30 s."})"},
         {"user|q||", "system|API Error (429): slow down. Retry after 30 s."}, {}},
        {"tool block rebuilt, files outside the chat dropped", {""}, {"tool|Shell|ls|closed|$chat/Workspace/out.txt"}, {}},
        {"a tool block that does not parse is user text", {R"({"role":"user","content":"[tool: x]"})"},
         {"user|[tool: x]||"}, {}},
    };
    for (const ReplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's history, so messages of the previous case must be removed.
        ChatHistoryTestAccess::Messages(history).clear();
        // Every case starts with a null entry. No expected list mentions it, so the replay has to
        // pass over it without a call and without a warning.
        ChatHistoryTestAccess::Messages(history).push_back(nullptr);
        for (const std::string& m : c.messages) {
            if (m.empty()) {
                std::string json = toolJson;
                // The search starts again from the beginning after each replacement and ends when
                // no placeholder is left. It relies on the folder path not containing the
                // placeholder itself; 5 is the placeholder's length.
                for (size_t at; (at = json.find("$chat")) != std::string::npos;)
                    json.replace(at, 5, chat);
                Add(json);
            } else {
                Add(m);
            }
        }
        RecordingDisplay display;
        std::vector<std::string> expected;
        // Taken by value because the placeholders are replaced in place while the table stays
        // const.
        for (std::string call : c.calls) {
            // The stored messages hold the folder path as it was created, but the replay hands out
            // resolved paths. Without canonical the comparison would fail wherever the temporary
            // folder is reached through a symbolic link.
            for (size_t at; (at = call.find("$chat")) != std::string::npos;)
                call.replace(at, 5, fs::canonical(chat).string());
            for (size_t at; (at = call.find("$conv")) != std::string::npos;)
                call.replace(at, 5, fs::canonical(conversations).string());
            expected.push_back(call);
        }
        // The log still holds warnings from earlier cases. Counting its lines before the replay
        // lets the check below compare only the new ones: with 4 lines before and 4 after, the
        // case logged nothing.
        const size_t logged = log.channel->Lines().size();
        EXPECT_EQ(Replay(display), expected);
        const std::vector<std::string> lines = log.channel->Lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(logged), lines.end()), c.warnings);
    }
}

// A value the JSON library cannot turn into text skips that message, not the rest.
TEST_F(ConversationReplay, UnconvertibleValueSkipsTheMessage)
{
    Add(R"({"role":"user","content":"first"})");
    Add(R"({"role":"user","content":"x"})");
    // Parsing JSON cannot produce a wide string, so a valid message is stored first and its
    // content is then swapped. This has to happen before the third Add, while back() is still the
    // second message.
    ChatHistoryTestAccess::Messages(history).back()->set("content", Poco::Dynamic::Var(std::wstring(L"wide")));
    Add(R"({"role":"user","content":"last"})");
    RecordingDisplay display;
    EXPECT_EQ(Replay(display), (std::vector<std::string>{"user|first||", "user|last||"}));
    // The whole log can be compared here because the fixture is new for each test and only one
    // replay has run.
    EXPECT_EQ(log.channel->Lines(), std::vector<std::string>{kMalformed});
}

// Loading is one batch around clearing and the replay; the guard ends it when the display throws.
TEST_F(ConversationReplay, LoadingIsOneBatch)
{
    Add(R"({"role":"user","content":"hi"})");
    Add(R"({"role":"system","content":"note"})");
    RecordingDisplay display;
    bool cleared = false;
    // Also runs without a logger. The callback only sets a flag, so the test shows that it was
    // called but not at which point of the batch.
    RedrawConversation(history, display, "m", kHighlight, nullptr, [&] { cleared = true; });
    EXPECT_TRUE(cleared);
    EXPECT_EQ(display.calls, (std::vector<std::string>{"begin", "clear", "user|hi||", "system|note", "end"}));

    // A second display starts with an empty list, so the calls of the successful run do not mix
    // in.
    RecordingDisplay failing;
    failing.throwOnSystem = true;
    // The callback is left out here, as it is optional. The exception must reach the caller and
    // not be swallowed by the redraw.
    EXPECT_THROW(RedrawConversation(history, failing, "m", kHighlight, nullptr), std::runtime_error);
    // "end" is present although the system message threw, so the display is not left inside an
    // open batch. The user message drawn before the failure stays.
    EXPECT_EQ(failing.calls, (std::vector<std::string>{"begin", "clear", "user|hi||", "end"}));
}
