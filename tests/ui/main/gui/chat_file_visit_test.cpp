// Chat files as the real window leaves them: a visit writes nothing, a change keeps what the
// program does not know and the model the file names, a newer version's file is never written
// over, entries that cannot be read cost only themselves, and a file that cannot be opened is
// named with the reason. Checked on disk, also after the window is gone and a new one opened.
#include <wx/uiaction.h>

#include <filesystem>

#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/main_window_fixture.h"
#include "ui/transcript/gui/chat_display_ctrl.h"

namespace {

// A chat placed by hand: no title, members and message fields the program does not know, and
// four entries of the message list that are no messages it can read.
constexpr const char* kHandPlaced = R"({
  "version": 9,
  "title": "",
  "created_at": "2026-01-02T03:04:05Z",
  "updated_at": "2026-01-02T03:04:05Z",
  "from_elsewhere": {"kept": [1, 2.50, "\u00e9"]},
  "models": [
    "gone-model"
  ],
  "model": "gone-model",
  "messages": [
    {
      "content": "Which trail is shortest?",
      "reasoning": "compare the maps",
      "role": "user"
    },
    {"role":null},
    {"content":123},
    7,
    "str",
    {
      "content": "The river trail.",
      "role": "assistant",
      "x_rating": 5
    }
  ]
})";

constexpr const char* kFromANewerVersion = R"({
  "version": 99999,
  "title": "From a newer version",
  "models": ["gone-model"],
  "messages": [
    {"role": "user", "content": "Hello from later", "parts": [{"kind": "text"}]}
  ],
  "layout": "new"
})";

class ChatFileVisitTest : public vt_main_test::MainWindowTest {
protected:
    void PrepareSettings() override { UseStandInServer(); }

    void SetUp() override
    {
        MainWindowTest::SetUp();
        std::filesystem::remove_all(ChatHistory::GetConversationsDir());
        std::filesystem::create_directories(ChatHistory::GetConversationsDir());
    }

    static std::string Place(const std::string& name, const std::string& text)
    {
        const std::string path = ChatHistory::GetConversationsDir() + "/" + name;
        EXPECT_TRUE(vt_test::WriteFile(path, text));
        return path;
    }

    // Clicks the chat's row and waits until the window holds it.
    static void Visit(MyFrame* f, const std::string& path)
    {
        ClickSidebarRow(f, path);
        ASSERT_TRUE(vt_test::PumpUntil([&] { return Internals(f).chatHistory->FilePath() == path; }, 10000)) << path;
        vt_test::PumpUntil([f] { return !Internals(f).chatDisplay->IsReplayPending(); }, 10000);
    }

    static bool Shows(MyFrame* f, const std::string& text)
    {
        return Internals(f).transcriptCtrl->GetValue().Find(wxString::FromUTF8(text)) != wxNOT_FOUND;
    }

    static std::string ListedTitle(MyFrame* f, const std::string& path)
    {
        const auto* entry = Internals(f).sidebar->List().EntryFor(path);
        return entry ? entry->title : std::string("(not listed)");
    }

    // The conversation files the folder holds besides `known`.
    static std::vector<std::string> Others(const std::vector<std::string>& known)
    {
        std::vector<std::string> out;
        for (const auto& item : std::filesystem::directory_iterator(ChatHistory::GetConversationsDir())) {
            const std::string path = item.path().string();
            if (item.path().extension() == ".json" && std::find(known.begin(), known.end(), path) == known.end())
                out.push_back(path);
        }
        return out;
    }
};

}  // namespace

TEST_F(ChatFileVisitTest, AVisitWritesNothingAndAChangeKeepsWhatTheProgramDoesNotKnow)
{
    StartServer();
    const std::string placed = Place("chat_aaaa0001.json", kHandPlaced);
    const std::string newer = Place("chat_aaaa0002.json", kFromANewerVersion);
    ChatHistory own;
    own.AddUserMessage("A soup for winter?", "", {});
    own.AddAssistantMessage("Lentil soup.", "");
    const std::string mine = ChatHistory::GetConversationsDir() + "/chat_aaaa0003.json";
    ASSERT_TRUE(own.SaveToFile(mine, std::vector<std::string>{"gone-model"}, true, true));
    const std::string mineText = vt_test::ReadFile(mine);

    MyFrame* f = Open();
    ASSERT_TRUE(Internals(f).sidebar->IsVisible());
    // A chat placed by hand is listed as the window titles it, not by its file name.
    EXPECT_EQ(ListedTitle(f, placed), "Which trail is shortest?");

    Visit(f, placed);
    EXPECT_TRUE(Shows(f, "The river trail."));
    EXPECT_TRUE(Shows(f, "4 entries of this chat's message list could not be read and are left out: 2 have no role, "
                         "2 are not objects. They stay in the file as they are."));
    Visit(f, newer);
    EXPECT_TRUE(Shows(f, "Hello from later"));
    EXPECT_TRUE(Shows(f, "This chat was written by a newer version of Vantorell. It opens as it is and its file is "
                         "never written over: what you change is saved in a copy."));
    Visit(f, mine);
    Visit(f, placed);
    EXPECT_EQ(vt_test::ReadFile(placed), kHandPlaced);
    EXPECT_EQ(vt_test::ReadFile(newer), kFromANewerVersion);
    EXPECT_EQ(vt_test::ReadFile(mine), mineText);

    // The window goes; a new one finds the files as they were and lists the chat by its title.
    Visit(f, mine);
    ASSERT_TRUE(f->Close(true));
    vt_test::PumpEvents(50);
    EXPECT_EQ(vt_test::ReadFile(placed), kHandPlaced);
    EXPECT_EQ(vt_test::ReadFile(newer), kFromANewerVersion);
    EXPECT_EQ(vt_test::ReadFile(mine), mineText);
    MyFrame* g = Open();
    EXPECT_EQ(ListedTitle(g, placed), "Which trail is shortest?");

    // A change is saved with everything the program does not know, in place, and the model the
    // file names: the window's local model stood in for it without the user choosing it.
    Visit(g, placed);
    Internals(g).chatHistory->AddUserMessage("And the longest?", "", {});
    Visit(g, mine);
    const std::string changed = vt_test::ReadFile(placed);
    const std::string original = kHandPlaced;
    const std::string unchangedHead = original.substr(0, original.find("  \"title\""));
    EXPECT_EQ(changed.substr(0, unchangedHead.size()), unchangedHead);
    for (const char* kept : {"\n  \"from_elsewhere\": {\"kept\": [1, 2.50, \"\\u00e9\"]},\n",
                             "\n  \"models\": [\n    \"gone-model\"\n  ],\n  \"model\": \"gone-model\",\n",
                             "\n      \"content\": \"Which trail is shortest?\",\n      \"reasoning\": \"compare the maps\",\n",
                             "\n    },\n    {\"role\":null},\n    {\"content\":123},\n    7,\n    \"str\",\n    {\n",
                             "\n      \"role\": \"assistant\",\n      \"x_rating\": 5\n    },\n",
                             "\"content\": \"And the longest?\""})
        EXPECT_NE(changed.find(kept), std::string::npos) << kept << "\n" << changed;

    // A change to the newer version's chat goes to a copy, which holds it with what the program
    // does not know; the newer file stays as it was.
    const std::vector<std::string> before = {placed, newer, mine};
    Visit(g, newer);
    Internals(g).chatHistory->AddUserMessage("A reply from this version", "", {});
    Visit(g, mine);
    EXPECT_EQ(vt_test::ReadFile(newer), kFromANewerVersion);
    const std::vector<std::string> copies = Others(before);
    ASSERT_EQ(copies.size(), 1u);
    const std::string copy = vt_test::ReadFile(copies[0]);
    for (const char* kept : {"A reply from this version", "Hello from later", "\"parts\": [{\"kind\": \"text\"}]",
                             "\"layout\": \"new\"", "\"model\": \"gone-model\""})
        EXPECT_NE(copy.find(kept), std::string::npos) << kept << "\n" << copy;
}

TEST_F(ChatFileVisitTest, AChatThatCannotOpenIsNamedWithTheReason)
{
    const std::string dir = ChatHistory::GetConversationsDir();
    const std::string loop = dir + "/chat_aaaa0009.json";
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {Place("chat_aaaa0004.json", "{ not json"), "it is not valid JSON: "},
        {Place("chat_aaaa0005.json", std::string(kHandPlaced).substr(0, 200)), "it is not valid JSON: "},
        {Place("chat_aaaa0006.json", ""), "the file is empty"},
        {Place("chat_aaaa0007.json", "[1, 2]"), "it holds a list, not a conversation"},
        {loop, "Too many levels of symbolic links"},
    };
    MyFrame* f = Open();
    Internals(f).chatHistory->AddUserMessage("Still here", "", {});
    Internals(f).chatHistory->AddAssistantMessage("Yes", "");
    for (const auto& c : cases) {
        boxes.clear();
        ClickSidebarRow(f, c.path);
        ASSERT_TRUE(vt_test::PumpUntil([this] { return !boxes.empty(); }, 5000)) << c.path;
        const std::string said = "Failed to load conversation file " + c.path + ": " + c.reason;
        EXPECT_EQ(boxes[0].substr(0, said.size()), said) << boxes[0];
        EXPECT_TRUE(boxes[0].ends_with("The current conversation is still open.")) << boxes[0];
        EXPECT_EQ(Internals(f).chatHistory->GetLastAssistantMessage(), "Yes");
    }
}

// A chat file with a byte-order mark and a byte that is not UTF-8 opens, says the byte's fate
// once, and stays as it is; a change keeps the mark and writes U+FFFD for the byte.
TEST_F(ChatFileVisitTest, AByteOrderMarkAndBytesThatAreNotUtf8)
{
    const std::string text = "\xEF\xBB\xBF{\"version\": 9, \"title\": \"Marked\", \"messages\": [\n"
                             "  {\"role\": \"user\", \"content\": \"caf\xE9 au lait\"}]}";
    const std::string marked = Place("chat_aaaa0011.json", text);
    const std::string other = Place("chat_aaaa0012.json", kHandPlaced);
    MyFrame* f = Open();
    Visit(f, marked);
    EXPECT_TRUE(Shows(f, "caf\xEF\xBF\xBD au lait"));
    const std::string notice = "1 place in this chat's file holds bytes that are not UTF-8 text, shown here as "
                               "\"\xEF\xBF\xBD\". The file stays as it is until the chat changes; saving a change "
                               "writes \"\xEF\xBF\xBD\" in its place.";
    EXPECT_TRUE(Shows(f, notice));
    Visit(f, other);
    EXPECT_EQ(vt_test::ReadFile(marked), text);

    Visit(f, marked);
    Internals(f).chatHistory->AddUserMessage("With sugar?", "", {});
    Visit(f, other);
    const std::string changed = vt_test::ReadFile(marked);
    EXPECT_TRUE(changed.starts_with("\xEF\xBB\xBF{\n")) << changed;
    EXPECT_NE(changed.find("caf\xEF\xBF\xBD au lait"), std::string::npos) << changed;
    EXPECT_NE(changed.find("With sugar?"), std::string::npos) << changed;
}
