// Saving conversations: the exact file layout, which keys are left out, the change marks of
// background saves, the chat folder's title file, and files that survive being killed mid-save.
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include "conversation/chat_history.h"
#include "tests/conversation/conversation_fixtures.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using conversation_test::ConversationPath;
using conversation_test::FillRichConversation;

namespace {

// The expected file, byte for byte. Header keys stand in a fixed order that is not alphabetical,
// while keys inside each message are sorted by name. Tool call arguments stay an escaped string,
// "é" is written as itself and the text ends without a newline. A change to the writer's layout or
// to the values of FillRichConversation has to be matched here.
const char* const kRichGolden = R"({
  "version": 9,
  "title": "Trip plans",
  "created_at": "2026-03-01T09:05:07Z",
  "updated_at": "2026-03-01T10:00:00Z",
  "tool_cwd": "/home/u/Workspace",
  "tool_timeout_ms": 60000,
  "think": "high",
  "project_id": "p1",
  "project_name": "Travel",
  "project_root": "/home/u/Projects/Travel",
  "pinned": true,
  "archived": true,
  "models": [
    "m1",
    "m2"
  ],
  "model": "m1",
  "model_selection": "local:m1",
  "messages": [
    {
      "attachments": [
        {
          "byte_size": 10,
          "filename": "a.png",
          "kind": "image",
          "mime_type": "image/png",
          "storage_path": "attachments/a.png"
        }
      ],
      "content": "Plan a trip to Lisbon",
      "role": "user",
      "target": "local"
    },
    {
      "content": "",
      "model": "m1",
      "role": "assistant",
      "tool_calls": [
        {
          "function": {
            "arguments": "{\"path\":\"/a\"}",
            "name": "read"
          },
          "id": "c1",
          "type": "function"
        }
      ],
      "vt_responses_output": [
        {
          "call_id": "c1",
          "type": "function_call"
        }
      ]
    },
    {
      "content": "line1\nline2\t\"q\"",
      "role": "user",
      "tool_call_id": "c1",
      "tool_images": [
        {
          "mime_type": "image/png",
          "path": "/img/p.png"
        }
      ]
    },
    {
      "content": "Here you go é",
      "images": [
        "/x/gen.png"
      ],
      "model": "m1",
      "role": "assistant"
    }
  ]
})";

// The file as Poco's own stringifier lays it out (header order kept): the binding layout.
std::string RestringifiedWithPoco(const std::string& text)
{
    // ParseHandler(true) keeps keys in the order they were read. With Poco's default the parsed
    // objects sort their keys by name, so "archived" would come before "version" and the
    // comparison would fail on a correct file.
    Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
    std::ostringstream out;
    Poco::JSON::Stringifier::stringify(parser.parse(text), out, 2, 2);
    return out.str();
}

}  // namespace

TEST(ConversationSave, RichConversationGoldenFile)
{
    ChatHistory h;
    FillRichConversation(h);
    std::string path = ConversationPath();
    // The last argument is false so that updated_at stays at the fixture's value; a fresh time
    // stamp could never match a fixed text.
    ASSERT_TRUE(h.SaveToFile(path, std::vector<std::string> {"m1", "m2"}, true, false));
    std::string written = vt_test::ReadFile(path);
    EXPECT_EQ(written, kRichGolden);
    // This check does not depend on the golden text: whatever was written must come back unchanged
    // from Poco, so escapes, indents and empty arrays have to follow its rules even if the golden
    // text is edited.
    EXPECT_EQ(written, RestringifiedWithPoco(written));
    EXPECT_EQ(h.FilePath(), path);
    EXPECT_FALSE(h.HasUnsavedChanges());
}

// A conversation file is private to its owner when new; a file someone made wider keeps its mode.
TEST(ConversationSave, NewFilesAreOwnerOnlyAndReplacedFilesKeepTheirMode)
{
    // Returns the permission bits, or 0 when stat fails, so a missing file fails the comparisons
    // below instead of passing by accident.
    auto mode_of = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    ChatHistory h;
    h.AddUserMessage("private", "", {});
    const std::string path = ConversationPath();
    ASSERT_TRUE(h.SaveToFile(path, "m", false, true));
    EXPECT_EQ(mode_of(path), 0600u);
    // 0640 differs both from the 0600 given to new files and from the usual 0644 default, so
    // seeing it after the next save shows that the mode was taken over from the replaced file.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    h.AddUserMessage("more", "", {});
    ASSERT_TRUE(h.SaveToFile(path, "m", false, true));
    EXPECT_EQ(mode_of(path), 0640u);
}

TEST(ConversationSave, OptionalMembersAreLeftOut)
{
    ChatHistory h;
    // Only created_at is set. With the time stamp left alone by the save, updated_at in the
    // expected text below falls back to this same value.
    ChatHistoryTestAccess::Settings(h).created_at = "2026-01-01T00:00:00Z";
    ChatHistoryTestAccess::Settings(h).title = "T";
    ChatHistoryTestAccess::Settings(h).project_id = "p1";  // no root: no project keys at all
    // Empty text and no tool calls: this message is missing from the expected file altogether, and
    // the responses output attached to it goes with it.
    h.AddAssistantMessage("", "");
    h.SetLastAssistantResponsesOutput(R"([{"type":"message"}])");  // without tool calls
    h.AddUserMessage("hi", "", {});
    std::string path = ConversationPath();
    ASSERT_TRUE(h.SaveToFile(path, std::vector<std::string> {}, false, false));
    // "models" is written even when the list is empty, with the blank line Poco puts between the
    // brackets, but "model" is then absent, and so are unset flags and settings.
    EXPECT_EQ(vt_test::ReadFile(path), R"({
  "version": 9,
  "title": "T",
  "created_at": "2026-01-01T00:00:00Z",
  "updated_at": "2026-01-01T00:00:00Z",
  "models": [

  ],
  "messages": [
    {
      "content": "hi",
      "role": "user"
    }
  ]
})");

    // An empty first model is still written as "model".
    ASSERT_TRUE(h.SaveToFile(path, std::string(), false, false));
    // The overload taking a single string makes a list of one entry, even from an empty string.
    // That is why this file has "model" while the one saved from an empty vector above does not.
    std::string text = vt_test::ReadFile(path);
    EXPECT_NE(text.find("  \"models\": [\n    \"\"\n  ],\n  \"model\": \"\",\n"), std::string::npos);
}

// A chat loaded with a model this machine cannot name (no connection, no model loaded) is
// saved with no model from the window: the file keeps the model it had; a named one replaces it.
TEST(ConversationSave, ASaveWithNoModelKeepsTheStoredOne)
{
    std::string path = ConversationPath();
    {
        // The first history lives only in this block, so the model name can reach the loaded one
        // through the file alone.
        ChatHistory h;
        h.AddUserMessage("hi", "", {});
        ASSERT_TRUE(h.SaveToFile(path, std::vector<std::string> {"gpt-remote"}, false, true));
    }
    ChatHistory loaded;
    std::vector<std::string> models;
    ASSERT_TRUE(loaded.LoadFromFile(path, models));
    ChatHistoryTestAccess::Settings(loaded).pinned = true;
    // One save: the models the window passes in, and the model the file must hold afterwards.
    struct Case {
        std::vector<std::string> given;
        const char* kept;
    };
    // The cases share one history and depend on their order. The empty list comes twice to show
    // that the first such save did not lose "gpt-remote"; after "local.gguf" replaces it, the last
    // empty list must keep "local.gguf" and not return to the name that was loaded.
    for (const Case& c : {Case {{}, "gpt-remote"}, Case {{}, "gpt-remote"}, Case {{"local.gguf"}, "local.gguf"},
                          Case {{}, "local.gguf"}}) {
        ASSERT_TRUE(loaded.SaveToFile(path, c.given, true, false));
        const std::string text = vt_test::ReadFile(path);
        // The searched text runs from the opening of the list through its end to the "model" key,
        // so it also proves that the list has exactly one entry.
        EXPECT_NE(text.find(std::string("\"models\": [\n    \"") + c.kept + "\"\n  ],\n  \"model\": \"" + c.kept),
                  std::string::npos)
            << text;
        ChatHistory::SaveSnapshot snapshot;
        // The snapshot route must fill in the stored model just as the direct save does.
        ASSERT_TRUE(loaded.CreateSaveSnapshot(path, c.given, snapshot, false));
        EXPECT_EQ(snapshot.models, std::vector<std::string> {c.kept});
    }
    // A new chat has nothing stored: it is saved without a model, as before.
    ChatHistory fresh;
    fresh.AddUserMessage("new", "", {});
    ChatHistory::SaveSnapshot snapshot;
    ASSERT_TRUE(fresh.CreateSaveSnapshot(ConversationPath(), {}, snapshot, false));
    EXPECT_TRUE(snapshot.models.empty());
}

TEST(ConversationSave, NewEmptyChatIsNotSaved)
{
    ChatHistory h;
    std::string path = ConversationPath();
    ChatHistory::SaveSnapshot snapshot;
    // A marker value: a refused snapshot must return false without having touched the caller's
    // object.
    snapshot.title = "untouched";
    EXPECT_FALSE(h.CreateSaveSnapshot(path, {}, snapshot, true));
    EXPECT_EQ(snapshot.title, "untouched");
    EXPECT_FALSE(h.SaveToFile(path, std::vector<std::string> {}, true, true));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(h.SaveToFile("", std::vector<std::string> {}, true, true));

    // Once it has a file, an emptied chat is saved with no messages.
    h.AddUserMessage("hello", "", {});
    ASSERT_TRUE(h.SaveToFile(path, std::vector<std::string> {}, false, true));
    // The list is emptied directly, so the history still knows its file. That path is what the
    // next save uses when it is given an empty one, and having it is what lets a chat without
    // messages be saved.
    ChatHistoryTestAccess::Messages(h).clear();
    ASSERT_TRUE(h.SaveToFile("", std::vector<std::string> {}, false, true));
    EXPECT_TRUE(vt_test::ReadFile(path).ends_with("  \"messages\": [\n\n  ]\n}"));
}

TEST(ConversationSave, SnapshotStampsTimesAndReplacesProvisionalTitle)
{
    ChatHistory h;
    h.AddUserMessage("Hi there, plan my week", "", {});
    ChatHistory::SaveSnapshot s;
    ASSERT_TRUE(h.CreateSaveSnapshot(ConversationPath(), {"m"}, s, true));
    // Taking the snapshot derives the title from the first user message, here dropping the leading
    // "Hi", and stores it in the chat's settings as well as in the snapshot.
    EXPECT_EQ(h.Settings().title, "there, plan my week");
    EXPECT_EQ(s.title, "there, plan my week");
    // The length of a UTC stamp such as 2026-03-01T09:05:07Z: ten characters for the date, "T",
    // eight for the time and "Z".
    EXPECT_EQ(s.created_at.size(), 20u);
    EXPECT_EQ(s.updated_at, h.Settings().updated_at);
    // The touching snapshot has used up the content mark. This mark decides whether the next
    // touching save sets a new time, as the steps below show.
    EXPECT_FALSE(ChatHistoryTestAccess::ContentChanged(h));
    // The snapshot records the change count it was taken at, which lets a later commit tell
    // whether the chat was edited in between.
    EXPECT_EQ(s.change_counter, h.ChangeCount());

    // No content change since: a touching save keeps the stamp.
    ChatHistoryTestAccess::Settings(h).updated_at = "2000-01-01T00:00:00Z";
    ASSERT_TRUE(h.CreateSaveSnapshot(ConversationPath(), {"m"}, s, true));
    EXPECT_EQ(s.updated_at, "2000-01-01T00:00:00Z");

    // A content change with touch off keeps both the stamp and the mark for the next save.
    h.AddAssistantMessage("ok", "m");
    ASSERT_TRUE(h.CreateSaveSnapshot(ConversationPath(), {"m"}, s, false));
    EXPECT_EQ(s.updated_at, "2000-01-01T00:00:00Z");
    EXPECT_TRUE(ChatHistoryTestAccess::ContentChanged(h));

    // A streamed reply is saved with the text received so far.
    h.AddAssistantPlaceholder("m");
    h.AppendToLastAssistantMessage("partial");
    ASSERT_TRUE(h.CreateSaveSnapshot(ConversationPath(), {"m"}, s, false));
    EXPECT_EQ(s.messages.back()->content, "partial");
}

TEST(ConversationSave, ASnapshotAfterAnEditInPlaceHoldsTheEdit)
{
    // Unchanged messages are shared with the previous snapshot; each kind of edit below must
    // still reach the next one.
    const struct {
        // Each case pairs an edit of one field with a reader for the same field in the snapshot.
        // "answer B" is as long as "answer A", so noticing changes by length alone would not be
        // enough.
        const char* what;
        std::function<void(ChatMessage&)> edit;
        std::function<std::string(const ChatHistory::SaveMessageSnapshot&)> read;
        const char* expected;
    } cases[] = {
        {"same-length content", [](ChatMessage& m) { m.set("content", std::string("answer B")); },
         [](const auto& m) { return m.content; }, "answer B"},
        {"role", [](ChatMessage& m) { m.set("role", std::string("user")); },
         [](const auto& m) { return m.role; }, "user"},
        {"model", [](ChatMessage& m) { m.set("model", std::string("other")); },
         [](const auto& m) { return m.model; }, "other"},
        {"tool call id", [](ChatMessage& m) { m.set("tool_call_id", std::string("call_9")); },
         [](const auto& m) { return m.tool_call_id; }, "call_9"},
    };
    for (const auto& c : cases) {
        ChatHistory h;
        h.AddUserMessage("question", "", {});
        h.AddAssistantMessage("answer A", "m");
        ChatHistory::SaveSnapshot first;
        ASSERT_TRUE(h.CreateSaveSnapshot(ConversationPath(), {"m"}, first, false));
        // The edit goes into the message object itself, past the methods of ChatHistory. The
        // pointer in the list stays the same, so reuse of a captured message cannot rest on that
        // pointer alone.
        c.edit(*ChatHistoryTestAccess::Messages(h).back());
        ChatHistory::SaveSnapshot second;
        ASSERT_TRUE(h.CreateSaveSnapshot(ConversationPath(), {"m"}, second, false));
        EXPECT_EQ(c.read(*second.messages.back()), c.expected) << c.what;
        // This compares pointers, not text: both snapshots must hold the very same captured
        // object.
        EXPECT_EQ(second.messages.front(), first.messages.front()) << "the unchanged question is shared";
        EXPECT_EQ(first.messages.back()->content, "answer A") << "an earlier snapshot never changes";
    }
}

namespace {

// Flattens each captured message into one string so that two snapshots can be compared by value
// and a mismatch prints readably. A field not joined here is not covered by the comparison in the
// test below.
std::vector<std::string> Captured(const ChatHistory::SaveSnapshot& s)
{
    std::vector<std::string> out;
    for (const auto& m : s.messages)
        out.push_back(m->role + "|" + m->content + "|" + m->model + "|" + m->tool_call_id + "|" + m->tool_calls_json +
                      "|" + m->tool_images_json + "|" + m->responses_output_json);
    return out;
}

}  // namespace

TEST(ConversationSave, ASnapshotTakesOnlyWhatChangedAndHoldsEveryChange)
{
    // Each step changes a chat the ways a window does; the snapshot after it must hold what a
    // history that never saved before captures of the same messages, while the messages before
    // the change (tool calls included) are shared with the previous snapshot, not read again.
    const std::string calls = R"([{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}])";
    const struct {
        // The steps run in order on one chat that starts with four messages. Steps one to three
        // work on a fifth, step four adds a tool result as the sixth, and step five adds a seventh
        // and removes it again. The first four are therefore untouched until step six replaces the
        // second one, which leaves only the first to be shared.
        const char* what;
        std::function<void(ChatHistory&)> change;
        size_t unchanged;  // leading messages of the previous snapshot that must be shared
    } steps[] = {
        {"a reply streams into a placeholder",
         [](ChatHistory& h) {
             h.AddAssistantPlaceholder("m");
             h.AppendToLastAssistantMessage("streamed ");
         },
         4},
        {"more of it streams", [](ChatHistory& h) { h.AppendToLastAssistantMessage("and more"); }, 4},
        {"the reply is replaced by its final text",
         [](ChatHistory& h) { h.UpdateLastAssistantMessage("final answer"); }, 4},
        {"tool calls on the reply and their result",
         [&](ChatHistory& h) {
             h.SetLastAssistantToolCalls(calls);
             h.SetLastAssistantResponsesOutput(R"([{"type":"reasoning"}])");
             h.AddToolResultMessage("c1", "result", {});
         },
         4},
        {"an unfinished reply taken back", [](ChatHistory& h) {
             h.AddAssistantPlaceholder("m");
             h.AppendToLastAssistantMessage("half");
             h.RemoveLastAssistantMessage();
         },
         4},
        {"an old message replaced by another",
         [](ChatHistory& h) {
             // A reference to the list's own pointer, so the assignment below swaps the object in
             // the chat. The copy keeps the tool calls and other fields, and only the content then
             // differs.
             ChatHistory::MessagePtr& second = ChatHistoryTestAccess::Messages(h)[1];
             second = new ChatMessage(*second);
             second->set("content", std::string("new"));
         },
         1},
        {"a message made where a removed one was", [](ChatHistory& h) {
             // The new message has the same text as the removed tool result and may even be
             // allocated at the same address, but its role differs and it has no tool call id.
             // Reusing the old capture would save the wrong message.
             ChatHistoryTestAccess::Messages(h).pop_back();
             h.AddUserMessage("result", "", {});
         },
         4},
        {"the chat emptied and filled again", [](ChatHistory& h) {
             h.Clear();
             h.AddUserMessage("fresh start", "", {});
         },
         0},
    };
    ChatHistory h;
    h.AddUserMessage("question", "", {});
    h.AddAssistantMessage("", "m");
    h.SetLastAssistantToolCalls(calls);
    h.AddToolResultMessage("c1", "output", {});
    h.AddAssistantMessage("answer", "m");
    ChatHistory::SaveSnapshot previous;
    ASSERT_TRUE(h.CreateSaveSnapshot(ConversationPath(), {"m"}, previous, false));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(h);
        ChatHistory::SaveSnapshot next;
        ASSERT_TRUE(h.CreateSaveSnapshot(ConversationPath(), {"m"}, next, false));
        ChatHistory fresh;
        // This history holds the same message objects but has taken no snapshot before, so it has
        // nothing to reuse and must read everything. Its result is the reference for the
        // incremental one.
        ChatHistoryTestAccess::Messages(fresh) = h.GetMessages();
        ChatHistory::SaveSnapshot expected;
        ASSERT_TRUE(fresh.CreateSaveSnapshot(ConversationPath(), {"m"}, expected, false));
        EXPECT_EQ(Captured(next), Captured(expected));
        // Keeps the loop below inside the new snapshot; the sharing it checks is by pointer.
        ASSERT_GE(next.messages.size(), step.unchanged);
        for (size_t i = 0; i < step.unchanged; ++i)
            EXPECT_EQ(next.messages[i], previous.messages[i]) << "message " << i << " was captured again";
        // The next step is compared with this snapshot and not with the first one, so sharing has
        // to hold from each save to the next.
        previous = std::move(next);
    }
}

TEST(ConversationSave, BackgroundSaveKeepsLaterEditsMarked)
{
    ChatHistory h;
    h.AddUserMessage("first", "", {});
    std::string path = ConversationPath();
    // Gives the chat its path without saving, so the snapshots below can pass an empty path and
    // still be bound to this file.
    h.MoveToFile(path);

    ChatHistory::SaveSnapshot quiet;
    // A background save has three stages: the snapshot copies the state, the static write works
    // from that copy alone, and the commit tells the chat what reached the disk. Only after the
    // commit is the chat expected to be unmarked.
    ASSERT_TRUE(h.CreateSaveSnapshot("", {"m"}, quiet, true));
    ASSERT_TRUE(ChatHistory::WriteSaveSnapshot(quiet, false));
    h.CommitSaveSnapshot(quiet);
    EXPECT_FALSE(h.HasUnsavedChanges());

    ChatHistory::SaveSnapshot busy;
    ASSERT_TRUE(h.CreateSaveSnapshot("", {"m"}, busy, true));
    // This edit falls between snapshot and commit. The chat's change count has then moved past the
    // one in the snapshot, so the commit must leave the mark for the next save.
    h.AddUserMessage("typed while the writer ran", "", {});
    ASSERT_TRUE(ChatHistory::WriteSaveSnapshot(busy, false));
    h.CommitSaveSnapshot(busy);
    EXPECT_TRUE(h.HasUnsavedChanges());

    // A snapshot of another chat never clears this one's mark.
    ChatHistory::SaveSnapshot other;
    // Taken after the last edit, so its change count is up to date; the different path is the only
    // thing that can stop its commit from clearing the mark.
    ASSERT_TRUE(h.CreateSaveSnapshot(ConversationPath("00000001"), {"m"}, other, true));
    h.CommitSaveSnapshot(other);
    EXPECT_TRUE(h.HasUnsavedChanges());
}

// Snapshot A, an edit, snapshot B; B is written and committed, then A's write comes late: the
// file keeps the edit, and A neither overwrites it nor clears the mark of a later edit.
TEST(ConversationSave, AnOlderSnapshotNeverOverwritesANewerOne)
{
    ChatHistory h;
    h.AddUserMessage("first", "", {});
    h.MoveToFile(ConversationPath());

    ChatHistory::SaveSnapshot older;
    ASSERT_TRUE(h.CreateSaveSnapshot("", {"m"}, older, true));
    h.AddUserMessage("the edit", "", {});
    ChatHistory::SaveSnapshot newer;
    ASSERT_TRUE(h.CreateSaveSnapshot("", {"m"}, newer, true));
    ASSERT_TRUE(ChatHistory::WriteSaveSnapshot(newer, false));
    h.CommitSaveSnapshot(newer);
    EXPECT_FALSE(h.HasUnsavedChanges());

    // The late write still reports success: its content is already covered by the newer file, so
    // being skipped does not count as a failed save.
    EXPECT_TRUE(ChatHistory::WriteSaveSnapshot(older, false));
    h.CommitSaveSnapshot(older);
    EXPECT_NE(vt_test::ReadFile(h.FilePath()).find("the edit"), std::string::npos);
    EXPECT_FALSE(h.HasUnsavedChanges());
}

TEST(ConversationSave, FailuresLeaveTheChatMarked)
{
    ChatHistory h;
    h.AddUserMessage("hello", "", {});
    // The parent folder does not exist. The failed save must neither clear the mark nor make this
    // path the chat's own, or later saves with an empty path would go to a place that cannot be
    // written.
    EXPECT_FALSE(h.SaveToFile(vt_test::HomeDir() + "/no/such/folder/chat_ab12cd34.json", "m", true, true));
    EXPECT_TRUE(h.HasUnsavedChanges());
    EXPECT_TRUE(h.FilePath().empty());

    // A message without a role fails the snapshot and leaves the old snapshot alone.
    ChatMessage::Ptr no_role = new ChatMessage;
    no_role->set("content", "text");
    ChatHistoryTestAccess::Messages(h).push_back(no_role);
    ChatHistory::SaveSnapshot s;
    // Another marker: the snapshot fails on the second message, after a valid first one, and still
    // nothing may have been stored in the caller's object.
    s.path = "kept";
    EXPECT_FALSE(h.CreateSaveSnapshot(ConversationPath(), {}, s, true));
    EXPECT_EQ(s.path, "kept");

    // A default snapshot has no path, so the write has no target and must return false.
    ChatHistory::SaveSnapshot empty;
    EXPECT_FALSE(ChatHistory::WriteSaveSnapshot(empty, false));
}

TEST(ConversationSave, TitleFileOnlyInAnExistingChatFolder)
{
    ChatHistory h;
    ChatHistoryTestAccess::Settings(h).title = "Budget";
    h.AddUserMessage("numbers", "", {});
    std::string path = ConversationPath();
    ASSERT_TRUE(h.SaveToFile(path, "m", false, true));
    std::string folder = ChatHistory::GetChatFolder(path);
    // Saving alone does not create the chat folder; EnsureChatFolder does that below, and only
    // then does a save add the title file.
    EXPECT_FALSE(fs::exists(folder));

    ASSERT_TRUE(ChatHistory::EnsureChatFolder(path, h.GetChatFolderTitle()));
    folder = ChatHistory::GetChatFolder(path);
    ASSERT_TRUE(h.SaveToFile(path, "m", false, true));
    // The times are read from the settings after the save, because that save may itself have set a
    // new updated_at.
    EXPECT_EQ(vt_test::ReadFile(folder + "/_title.txt"),
              "Budget\n\nCreated: " + h.Settings().created_at + "\nUpdated: " + h.Settings().updated_at + "\n");

    // A link planted in place of the title file is not written through.
    const std::string victim = vt_test::HomeDir() + "/victim.txt";
    ASSERT_TRUE(vt_test::WriteFile(victim, "keep"));
    // The real title file has to go first, since create_symlink fails on a name that already
    // exists.
    fs::remove(folder + "/_title.txt");
    fs::create_symlink(victim, folder + "/_title.txt");
    ASSERT_TRUE(h.SaveToFile(path, "m", false, true));
    EXPECT_EQ(vt_test::ReadFile(victim), "keep");
}

// A writer killed at random moments never leaves a torn conversation file: each kill leaves the
// last complete version, and each round carries on from it.
TEST(ConversationSave, KilledWriterLeavesOneCompleteVersion)
{
    const std::string path = ConversationPath();
    // The text depends on the message's index, so a lost, swapped or cut message shows up. For i =
    // 18 it is "message 18 " and 20001 times "x", because 18 % 17 is 1. The large body also makes
    // each save long enough for a kill to land inside it.
    auto content_of = [](size_t i) { return "message " + std::to_string(i) + " " + std::string(20000 + i % 17, 'x'); };
    // The fixed seed repeats the same draws on each run; where exactly the kill lands still
    // depends on the machine's timing.
    std::mt19937 random(12345);
    size_t last_count = 0;
    for (int round = 0; round < 40; ++round) {
        int progress[2];
        // The pipe is made before the fork so both processes have it: the child sends one byte per
        // finished save and the parent counts them.
        ASSERT_EQ(::pipe(progress), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            ChatHistory h;
            std::vector<std::string> models;
            // The child leaves through _exit, which skips the exit handlers and buffered output
            // inherited from the test process. The codes 3, 4 and 5 stand for a failed load, save
            // and pipe write.
            if (fs::exists(path) && !h.LoadFromFile(path, models))
                ::_exit(3);
            // The parent waits for at most four saves, so 400 leaves the child plenty of work
            // still to do when the kill comes.
            for (int i = 0; i < 400; ++i) {
                // The count is read before the message is added and so equals its index, also when
                // the chat continues from an earlier round.
                h.AddUserMessage(content_of(h.GetMessageCount()), "", {});
                if (!h.SaveToFile(path, "m", false, true))
                    ::_exit(4);
                char tick = 1;
                // Sent only after SaveToFile has returned true, so each byte the parent reads
                // stands for a complete version in place.
                if (::write(progress[1], &tick, 1) != 1)
                    ::_exit(5);
            }
            ::_exit(0);
        }
        ::close(progress[1]);
        // Between one and four saves. The parent has closed its own write end, so if the child
        // dies early the read below returns 0 instead of waiting forever.
        int saves_before_kill = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < saves_before_kill; ++i) {
            char tick;
            ASSERT_EQ(::read(progress[0], &tick, 1), 1) << "the writer stopped early";
        }
        // Land the kill somewhere inside the next save.
        for (unsigned i = 0, n = random() % 4000000; i < n; ++i)
            asm volatile("");
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(progress[0]);
        // The child must have died from the signal. An exit of its own, whether by an error code
        // or by finishing all its saves, fails the round. Having been waited for, it can no longer
        // change the file that is loaded next.
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

        ChatHistory loaded;
        std::vector<std::string> models;
        ASSERT_TRUE(loaded.LoadFromFile(path, models)) << "round " << round;
        size_t count = loaded.GetMessageCount();
        // A lower bound, because saves may finish after the last byte read and before the kill.
        // With 10 messages from the last round and 3 bytes read, the file must hold at least 13.
        EXPECT_GE(count, last_count + saves_before_kill) << "round " << round;
        for (size_t i = 0; i < count; ++i)
            ASSERT_TRUE(loaded.GetMessages()[i]->getValue<std::string>("content") == content_of(i)) << i;
        // The next child loads this same file, so its count is where the next round's lower bound
        // starts.
        last_count = count;
    }
}
