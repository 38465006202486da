// Loading conversation files: round trip, files of earlier releases, all-or-nothing failures,
// remapping of paths below legacy chat folders, and calibration seeding from the chat folder.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "conversation/chat_history.h"
#include "tests/conversation/conversation_fixtures.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using conversation_test::ConversationPath;

namespace {

// Runs ChatHistory against real files: a test writes or saves a conversation, loads it, and checks
// the object, the load report and often the exact bytes that a following save leaves. What a load
// cannot use is reported and kept aside, and the next save puts it back, so many tests load,
// change, save and load again. An empty path given to SaveToFile means the file the history
// already belongs to, so a load has to come first there. Tests that use the default id write to
// the same path, each replacing the text before it.
std::string WriteConversation(const std::string& text, const std::string& id = "ab12cd34")
{
    std::string path = ConversationPath(id);
    EXPECT_TRUE(vt_test::WriteFile(path, text));
    return path;
}

// Gives the file's modification time in UTC, to the second, in the form of the header's time
// members. Loads are expected to use this time when a file has no updated_at or an empty one.
std::string MtimeStamp(const std::string& path)
{
    // Starts zeroed, so after a failed stat the result would be the start of 1970 and the
    // comparison would fail, instead of stray memory being read.
    struct stat st {};
    ::stat(path.c_str(), &st);
    std::tm utc {};
    ::gmtime_r(&st.st_mtime, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string MessageJson(const Poco::JSON::Object::Ptr& object)
{
    std::ostringstream out;
    object->stringify(out);
    return out.str();
}

// Members are listed by name, so two messages with equal members give equal text whatever order
// they were set in.
std::string MessageJson(const ChatMessage::Ptr& message)
{
    return MessageJson(message->ToObject());
}

}  // namespace

// The target history starts with rights, a message and a model list of its own, because a load has
// to replace such state and not add to it. The closing save must give the same bytes as the first
// one, which also covers members the field checks in between do not name.
TEST(ConversationLoad, RoundTripRewritesTheSameFile)
{
    ChatHistory original;
    conversation_test::FillRichConversation(original);
    original.RemoveLastAssistantMessage();  // the empty placeholder is never saved
    std::string path = ConversationPath();
    ASSERT_TRUE(original.SaveToFile(path, std::vector<std::string> {"m1", ""}, false, true));
    std::string first = vt_test::ReadFile(path);

    ChatHistory loaded;
    // These rights belong to the chat that was open before. If a load kept them, the next
    // conversation would run tools and write to folders without its user having agreed.
    loaded.TrustAllTools();
    ChatHistoryTestAccess::TrustedTools(loaded).insert("ls");
    loaded.GrantWriteRootForChat("/tmp");
    loaded.AddUserMessage("old conversation", "", {});
    std::vector<std::string> models = {"stale"};
    ASSERT_TRUE(loaded.LoadFromFile(path, models));
    EXPECT_EQ(models, (std::vector<std::string> {"m1", ""}));
    EXPECT_EQ(loaded.FilePath(), path);
    EXPECT_FALSE(loaded.HasUnsavedChanges());
    EXPECT_FALSE(ChatHistoryTestAccess::ContentChanged(loaded));
    EXPECT_EQ(loaded.ChangeCount(), 0);
    EXPECT_FALSE(loaded.TrustsAllTools());
    EXPECT_TRUE(ChatHistoryTestAccess::TrustedTools(loaded).empty());
    EXPECT_TRUE(loaded.GrantedWriteRoots().empty());
    EXPECT_EQ(loaded.Settings().title, "Trip plans");
    EXPECT_EQ(loaded.Settings().created_at, original.Settings().created_at);
    EXPECT_EQ(loaded.Settings().updated_at, original.Settings().updated_at);
    EXPECT_EQ(loaded.Settings().tool_cwd, original.Settings().tool_cwd);
    EXPECT_EQ(loaded.Settings().tool_timeout_ms, original.Settings().tool_timeout_ms);
    EXPECT_EQ(loaded.Settings().thinking, ChatHistory::kThinkHigh);
    EXPECT_EQ(loaded.Settings().project_id, original.Settings().project_id);
    EXPECT_EQ(loaded.Settings().project_name, original.Settings().project_name);
    EXPECT_EQ(loaded.Settings().project_root, original.Settings().project_root);
    EXPECT_TRUE(loaded.Settings().pinned);
    EXPECT_TRUE(loaded.Settings().archived);
    EXPECT_EQ(loaded.Settings().model_selection, original.Settings().model_selection);
    ASSERT_EQ(loaded.GetMessageCount(), original.GetMessageCount());
    // The loop indexes both lists, so the counts are asserted equal first. The index in the output
    // tells which message differs.
    for (size_t i = 0; i < loaded.GetMessageCount(); ++i)
        EXPECT_EQ(MessageJson(loaded.GetMessages()[i]), MessageJson(original.GetMessages()[i])) << i;

    ASSERT_TRUE(loaded.SaveToFile("", models, false, true));
    EXPECT_EQ(vt_test::ReadFile(path), first);

    // The overload with a single string hands back the first model of the list, here m1 out of m1
    // and an empty id.
    std::string model;
    ASSERT_TRUE(loaded.LoadFromFile(path, model));
    EXPECT_EQ(model, "m1");
}

TEST(ConversationLoad, FilesOfEarlierReleases)
{
    ChatHistory h;
    ChatHistoryTestAccess::Settings(h).title = "kept title";
    ChatHistoryTestAccess::Settings(h).created_at = "2020-01-01T00:00:00Z";
    std::vector<std::string> models;
    std::string path = WriteConversation("{}");
    // With nothing in the file, title and created_at keep the values the history had, while
    // updated_at is taken from the file's time and not left as it was.
    ASSERT_TRUE(h.LoadFromFile(path, models));
    EXPECT_EQ(h.Settings().title, "kept title");
    EXPECT_EQ(h.Settings().created_at, "2020-01-01T00:00:00Z");
    EXPECT_EQ(h.Settings().updated_at, MtimeStamp(path));
    EXPECT_TRUE(models.empty());
    EXPECT_TRUE(h.IsEmpty());

    // This file names one "model" and has no "models" list, so the load makes a list of one. Its
    // "think" text "High" comes out as unset, and an empty updated_at counts as missing.
    path = WriteConversation(R"({"version": 3, "title": "", "model": "m1", "think": "High", "updated_at": "",
        "extra": {"x": 1},
        "messages": [
          {"role": "system", "content": "old system"},
          {"role": "user", "content": "Plan the trip", "target": "", "unknown": 5},
          {"role": "assistant", "vt_responses_output": [{"type": "message"}], "model": ""},
          {"role": "assistant", "content": "x", "attachments": "not an array"}
        ]})");
    ASSERT_TRUE(h.LoadFromFile(path, models));
    EXPECT_EQ(models, std::vector<std::string> {"m1"});
    EXPECT_EQ(h.Settings().thinking, ChatHistory::kThinkUnset);
    EXPECT_EQ(h.Settings().updated_at, MtimeStamp(path));
    EXPECT_EQ(h.Settings().title, "Plan the trip");  // a provisional title is regenerated
    ASSERT_EQ(h.GetMessageCount(), 4u);
    // The empty target is still held in memory and goes away at the save. "unknown" is the other
    // way round: it is not part of the message, yet the save below writes it back.
    EXPECT_EQ(MessageJson(h.GetMessages()[1]), R"({"content":"Plan the trip","role":"user","target":""})");
    // Missing content reads as empty text, so later code can rely on the member being there. The
    // empty model and the output list holding just a "message" item are dropped.
    EXPECT_EQ(MessageJson(h.GetMessages()[2]), R"({"content":"","role":"assistant"})");
    EXPECT_TRUE(h.GetMessages()[3]->getArray("attachments").isNull());

    // The next save leaves out the empty target and the attachment value that is no array.
    ASSERT_TRUE(h.SaveToFile("", models, false, false));
    std::string saved = vt_test::ReadFile(path);
    EXPECT_EQ(saved.find("\"target\""), std::string::npos);
    EXPECT_EQ(saved.find("\"attachments\""), std::string::npos);
    // Members the program does not know stay, as written.
    EXPECT_NE(saved.find("\n  \"extra\": {\"x\": 1},\n"), std::string::npos);
    EXPECT_NE(saved.find("\n      \"unknown\": 5\n"), std::string::npos);

    // A bad model selection alone is forgiven.
    path = WriteConversation(R"({"model_selection": null, "messages": []})");
    // Set beforehand so that the empty result proves the load cleared it. A null title, by
    // contrast, makes the whole load fail in the next test.
    ChatHistoryTestAccess::Settings(h).model_selection = "before";
    ASSERT_TRUE(h.LoadFromFile(path, models));
    EXPECT_EQ(h.Settings().model_selection, "");
}

TEST(ConversationLoad, FailuresLeaveTheOpenConversationUntouchedAndSayWhy)
{
    // reason is looked for inside the error text, so rows that end in a colon or in "at byte "
    // leave the parser's own detail or the position open.
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"empty file", "", "the file is empty"},
        {"blank file", " \n", "the file is empty"},
        {"not JSON", "{\"title\": ", "it is not valid JSON: "},
        {"cut short", "{\"title\": \"x\", \"messages\": [{\"role\": \"user\"", "it is not valid JSON: "},
        {"array root", "[]", "it holds a list, not a conversation"},
        {"models not an array", R"({"models": "m1"})", "its \"models\" member is not a list"},
        {"messages not an array", R"({"messages": {"role": "user"}})", "its \"messages\" member is not a list"},
        {"negative time-out", R"({"tool_timeout_ms": -5})", "its \"tool_timeout_ms\" member cannot be read"},
        {"null title", R"({"title": null})", "its \"title\" member cannot be read"},
        {"null model id", R"({"models": ["a", null]})", "its \"models\" list holds a null"},
        {"a later messages member that is no array", R"({"messages": [{"role": "user"}], "messages": 1})",
         "its \"messages\" member is not a list"},
        {"nesting deeper than the reader takes",
         R"({"messages": [{"role": "user", "tool_calls": )" + std::string(200, '[') + std::string(200, ']') + "}]}",
         "nesting deeper than the file format allows (at byte "},
        {"a NUL byte after the root", std::string("{}\0{}", 5), "a NUL byte (at byte 2)"},
    };
    // The chat is saved once and then edited, so whatever a failed load might disturb has a value
    // worth checking: a path, a title, a change count, the unsaved flag and two messages.
    ChatHistory h;
    h.AddUserMessage("open conversation", "", {});
    ASSERT_TRUE(h.SaveToFile(ConversationPath("11111111"), "m", false, true));
    h.AddUserMessage("unsaved edit", "", {});
    const std::string before_path = h.FilePath();
    const std::string before_title = h.Settings().title;
    const int64_t before_counter = h.ChangeCount();

    for (const Case& c : cases) {
        std::string path = WriteConversation(c.text);
        std::vector<std::string> models = {"stale"};
        ChatLoadReport report;
        EXPECT_FALSE(h.LoadFromFile(path, models, nullptr, &report)) << c.what;
        EXPECT_NE(report.error.find(c.reason), std::string::npos) << c.what << ": " << report.error;
        // The caller's list is the exception to leaving things alone: a failed load empties it, so
        // the stale id does not remain.
        EXPECT_TRUE(models.empty()) << c.what;
        EXPECT_EQ(h.GetMessageCount(), 2u) << c.what;
        EXPECT_EQ(h.FilePath(), before_path) << c.what;
        EXPECT_EQ(h.Settings().title, before_title) << c.what;
        EXPECT_EQ(h.ChangeCount(), before_counter) << c.what;
        EXPECT_TRUE(h.HasUnsavedChanges()) << c.what;
    }
    // Files that cannot be opened say what the system said.
    const std::string loop = ConversationPath("99999998");
    // A link to itself makes opening fail for any user, also for root, whom a file without read
    // permission would not stop.
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    // Here the system's text for the error must match in full, with nothing added, unlike the
    // reasons in the table above.
    for (const auto& [path, reason] : {std::pair{ConversationPath("99999999"), "No such file or directory"},
                                       std::pair{loop, "Too many levels of symbolic links"}}) {
        std::vector<std::string> models;
        ChatLoadReport report;
        EXPECT_FALSE(h.LoadFromFile(path, models, nullptr, &report));
        EXPECT_EQ(report.error, reason);
    }
    EXPECT_EQ(h.GetMessageCount(), 2u);
}

// Entries of the message list that are not messages the program can read are left out of the
// chat, counted with their reasons, and written back where they stood by every save.
TEST(ConversationLoad, BadEntriesAreLeftOutAndKeptInTheFile)
{
    struct Case {
        const char* what;
        // This text is pasted between the brackets of "messages", so a row can also close the list
        // and begin another. The last row does so: the message "a" belongs to the first list and
        // is not counted, and just "b" and the 2 of the second list are.
        std::string entries;
        size_t read, left_out;
        // An entry is counted under one reason, and a missing role goes before bad content:
        // {"content":123} counts as having no role. With {"role":null} that makes two, and 7 and
        // "str" are the two that are not objects.
        const char* why;
    } cases[] = {
        {"the reported mix", R"({"role": "user", "content": "good"}, {"role":null}, {"content":123}, 7, "str")", 1, 4,
         "2 have no role, 2 are not objects"},
        {"all bad", R"(1, [2], null)", 0, 3, "3 are not objects"},
        {"a content that is no text", R"({"role": "user", "content": null}, {"role": "user", "content": "ok"})", 1, 1,
         "1 has a \"content\" that is not text"},
        {"a bad entry in the last messages member only",
         R"({"role": "user", "content": "a"}], "messages": [{"role": "user", "content": "b"}, 2)", 1, 1,
         "1 is not an object"},
    };
    for (const Case& c : cases) {
        const std::string path = WriteConversation(R"({"title": "Mixed", "messages": [)" + c.entries + "]}");
        ChatHistory h;
        std::vector<std::string> models;
        ChatLoadReport report;
        ASSERT_TRUE(h.LoadFromFile(path, models, nullptr, &report)) << c.what << ": " << report.error;
        EXPECT_EQ(h.GetMessageCount(), c.read) << c.what;
        EXPECT_EQ(report.left_out, c.left_out) << c.what;
        EXPECT_EQ(report.left_out_why, c.why) << c.what;

        // A change is saved with the entries still in the file; the next load leaves them out again.
        h.AddUserMessage("added", "", {});
        ASSERT_TRUE(h.SaveToFile("", models, false, true)) << c.what;
        ChatHistory again;
        ChatLoadReport second;
        ASSERT_TRUE(again.LoadFromFile(path, models, nullptr, &second)) << c.what;
        // The count goes up by the added message. It would look the same if the save had dropped
        // the bad entries, so their number and reasons are compared as well.
        EXPECT_EQ(again.GetMessageCount(), c.read + 1) << c.what;
        EXPECT_EQ(second.left_out, c.left_out) << c.what;
        EXPECT_EQ(second.left_out_why, c.why) << c.what;
        EXPECT_EQ(again.GetLastAssistantMessage(), h.GetLastAssistantMessage()) << c.what;
    }
}

// A file written in the program's own layout, with members it does not know at the top and in
// messages and entries it cannot read: a save without a change writes it back byte for byte, and
// a change adds only itself.
TEST(ConversationLoad, WhatTheProgramDoesNotKnowStaysInPlace)
{
    // Some details here would not survive being parsed and written anew: the number 2.50,
    // {"role":null} without a space, and the deeper indent under "zz_later". They show that
    // unknown parts are kept as text. Known members must follow the program's layout exactly, or
    // the first save would already differ.
    const std::string original = R"({
  "x_first": 0,
  "version": 9,
  "title": "Kept",
  "created_at": "2026-01-02T03:04:05Z",
  "updated_at": "2026-01-02T03:04:05Z",
  "future": {"b": [1, 2.50, "é"], "a": null},
  "models": [
    "m1"
  ],
  "model": "m1",
  "messages": [
    "before",
    {
      "content": "hello",
      "reasoning": "thought first",
      "role": "user"
    },
    {"role":null},
    7,
    {
      "a_first": {"z": 1, "y": 2},
      "content": "",
      "model": "m1",
      "role": "assistant",
      "zz_later": [
          "odd indent"
      ]
    }
  ],
  "after_messages": true
})";
    const std::string path = WriteConversation(original);
    ChatHistory h;
    std::vector<std::string> models;
    ASSERT_TRUE(h.LoadFromFile(path, models));
    ASSERT_EQ(h.GetMessageCount(), 2u);
    ASSERT_TRUE(h.SaveToFile("", models, false, true));
    EXPECT_EQ(vt_test::ReadFile(path), original);

    h.AddAssistantMessage("a new reply", "m1");
    ASSERT_TRUE(h.SaveToFile("", models, false, false));
    const std::string saved = vt_test::ReadFile(path);
    const size_t kept_until = original.find("\n  ],");
    EXPECT_EQ(saved.substr(0, kept_until), original.substr(0, kept_until));
    EXPECT_NE(saved.find("\"content\": \"a new reply\""), std::string::npos);
    // The new reply has to close the list, ahead of "after_messages". Appending it at the end of
    // the file's unknown parts, or moving that member in front of the list, would fail here.
    EXPECT_TRUE(saved.ends_with("    }\n  ],\n  \"after_messages\": true\n}")) << saved;
}

// A reply taken out of a loaded chat takes only itself: the entries kept after it stay where they
// stood, after the message before it or before the first message, through a save (also one after
// an earlier save of the same chat) and the next load.
TEST(ConversationLoad, ARemovedReplyLeavesTheEntriesAfterItInPlace)
{
    // x_own is a member the program does not know. It belongs to the reply, so it has to disappear
    // with it, while the entries around the reply stay.
    const std::string reply = R"({"role": "assistant", "content": "the reply", "x_own": 1})";
    const struct {
        const char* what;
        std::string messages;
        std::vector<const char*> order;  // what the saved message list holds, in order
    } cases[] = {
        {"after a message",
         R"({"role": "user", "content": "q"}, {"n":1}, )" + reply + R"(, {"n":2}, "e-three")",
         {R"("content": "q")", R"({"n":1})", R"({"n":2})", R"("e-three")"}},
        {"the only message", R"("e-zero", )" + reply + R"(, {"n":2})", {R"("e-zero")", R"({"n":2})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = R"({"title": "Kept", "messages": [)" + c.messages + "]}";
        const std::string path = ConversationPath();
        // The second pass saves once before the removal. Places remembered from the load then have
        // to be right for the newly written file too, or entries would move or be lost at the next
        // save.
        for (const bool savedBefore : {false, true}) {
            // Written again on each pass, because the pass before has already taken the reply out
            // of the file.
            ASSERT_TRUE(vt_test::WriteFile(path, file));
            ChatHistory h;
            std::vector<std::string> models;
            ChatLoadReport report;
            ASSERT_TRUE(h.LoadFromFile(path, models, nullptr, &report));
            if (savedBefore) {
                // A freshly loaded chat has no unsaved changes, so this stands in for an edit
                // without altering any message.
                h.MarkChanged();
                ASSERT_TRUE(h.SaveToFile("", models, false, false));
            }
            h.RemoveLastAssistantMessage();
            ASSERT_TRUE(h.SaveToFile("", models, false, false));
            const std::string saved = vt_test::ReadFile(path);
            EXPECT_EQ(saved.find("the reply"), std::string::npos) << saved;
            EXPECT_EQ(saved.find("x_own"), std::string::npos) << saved;
            // Each search starts where the last part was found, so the parts must appear in the
            // listed order and not merely somewhere. In the first case that is the question, then
            // n 1, n 2 and "e-three".
            size_t at = 0;
            for (const char* part : c.order) {
                const size_t found = saved.find(part, at);
                ASSERT_NE(found, std::string::npos) << part << " in order in\n" << saved;
                at = found;
            }
            ChatHistory again;
            ChatLoadReport second;
            ASSERT_TRUE(again.LoadFromFile(path, models, nullptr, &second));
            // The kept entries must still be there for the next load to leave out: three in the
            // first case, two in the second.
            EXPECT_EQ(second.left_out, report.left_out);
        }
    }
}

// A chat of several megabytes is written out in parts: members and entries the program does not
// read, and texts that need escapes, come back byte for byte wherever a part ends.
TEST(ConversationLoad, ALargeChatIsRewrittenByteForByte)
{
    std::string original = R"({
  "x_first": 0,
  "version": 9,
  "title": "Large",
  "created_at": "2026-01-02T03:04:05Z",
  "updated_at": "2026-01-02T03:04:05Z",
  "models": [
    "m1"
  ],
  "model": "m1",
  "messages": [
    "before")";
    // Each body is at least 4099 bytes longer in its minimum size than the one before. The uneven
    // step shifts where texts and escapes lie, so that the end of a written part does not meet the
    // same spot in each message.
    for (int i = 0; i < 12; ++i) {
        std::string body;
        // body holds the text as it stands in the file. In the raw literal \" and \t and \n are
        // two characters each, a JSON escape, and é is plain UTF-8, so a part may end within
        // either kind.
        for (size_t line = 0; body.size() < 300000 + static_cast<size_t>(i) * 4099; ++line)
            body += "line " + std::to_string(line) + R"( \"quoted\"\tand é \\ end\n)";
        original += ",\n    {\n      \"content\": \"" + body + "\",\n";
        // True for 0, 3, 6 and 9. The name sorts between "content" and "role", so the unknown
        // member sits amid the known ones and not at an end.
        if (i % 3 == 0)
            original += "      \"kept_" + std::to_string(i) + "\": [1, \"two\"],\n";
        original += std::string("      \"role\": \"") + (i % 2 ? "assistant" : "user") + "\"\n    }";
        // True for 1, 5 and 9. These objects have no role, so they are left out of the chat and
        // the count below stays at 12, while the save has to put them back between the messages.
        if (i % 4 == 1)
            original += ",\n    {\"entry\": " + std::to_string(i) + "}";
    }
    original += "\n  ],\n  \"after_messages\": true\n}";
    // Guards the premise of the test. The bodies alone come to at least 3,870,534 bytes, above the
    // limit of 3,145,728; shorter ones might be written in a single part.
    ASSERT_GT(original.size(), 3u << 20);
    const std::string path = WriteConversation(original);
    ChatHistory h;
    std::vector<std::string> models;
    ASSERT_TRUE(h.LoadFromFile(path, models));
    ASSERT_EQ(h.GetMessageCount(), 12u);
    ASSERT_TRUE(h.SaveToFile("", models, false, true));
    EXPECT_EQ(vt_test::ReadFile(path), original);
}

TEST(ConversationLoad, AFileOfANewerVersionIsNeverWrittenOver)
{
    const std::string original = R"({"version": 99999, "title": "From the future", "models": ["m-new"],
        "messages": [{"role": "user", "content": "hi", "shape": "new"}], "new_things": [1]})";
    const std::string path = WriteConversation(original);
    ChatHistory h;
    std::vector<std::string> models;
    ASSERT_TRUE(h.LoadFromFile(path, models));
    // The history remembers which file had the higher version. The refusal is tied to that path,
    // so the same content can still be saved elsewhere.
    EXPECT_EQ(h.NewerFormatFile(), path);
    h.AddUserMessage("more", "", {});
    // Refused both for the empty path, which stands for the loaded file, and for that path spelled
    // out, with other models too. The edit stays marked as unsaved, so it is not taken for stored.
    EXPECT_FALSE(h.SaveToFile("", models, true, true));
    EXPECT_FALSE(h.SaveToFile(path, std::vector<std::string>{"other"}, true, true));
    EXPECT_EQ(vt_test::ReadFile(path), original);
    EXPECT_TRUE(h.HasUnsavedChanges());

    // A copy takes the change, with what the program does not know.
    const std::string copy = ConversationPath("c0c0c0c0");
    ASSERT_TRUE(h.SaveToFile(copy, models, true, true));
    const std::string written = vt_test::ReadFile(copy);
    EXPECT_NE(written.find("\"shape\": \"new\""), std::string::npos);
    EXPECT_NE(written.find("\"new_things\": [1]"), std::string::npos);
    EXPECT_NE(written.find("\"m-new\""), std::string::npos);
    EXPECT_EQ(vt_test::ReadFile(path), original);

    // The version this program writes, and one it cannot read as a number, are its own.
    for (const char* version : {"9", "\"99999\"", "8"}) {
        ChatHistory own;
        ASSERT_TRUE(own.LoadFromFile(WriteConversation(std::string(R"({"version": )") + version + "}"), models));
        EXPECT_TRUE(own.NewerFormatFile().empty()) << version;
    }
}

TEST(ConversationLoad, LegacyPathsFollowTheirMovedChatFolder)
{
    const std::string legacy = ChatHistory::GetLegacyChatsRootDir();
    const std::string chats = ChatHistory::GetChatsRootDir();
    // The name ends in the chat id. That id links it to the legacy folder chat_abcdef12, whatever
    // date and title stand before it.
    const std::string moved = chats + "/2024-05-01_trip_abcdef12";
    fs::create_directories(moved);
    // This chat still has its legacy folder and no moved one, so a path below it must come back
    // unchanged.
    fs::create_directories(legacy + "/chat_11111111");
    std::string user_root = fs::path(legacy).parent_path().string();
    // The legacy root in other letter case and with a backslash must still be recognised. The part
    // of the path after the chat folder keeps its own separators, so the result may mix both
    // kinds.
    std::string legacy_odd_case = user_root + "\\WORKFLOWS";
    ChatHistory::GetChatFolder(ConversationPath("22222222"));  // provisional entry only

    // Workflows2 merely begins like the legacy root, so a match has to end at a separator. Paths
    // whose chat has no moved folder, such as chat_33333333, also come back as they were: a guess
    // would point to a place that does not exist.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {legacy + "/chat_abcdef12/Workspace/out.txt", moved + "/Workspace/out.txt"},
        {legacy + "/chat_abcdef12", moved},
        {legacy_odd_case + "\\chat_ABCDEF12\\Workspace", moved + "\\Workspace"},
        {user_root + "/Workflows2/chat_abcdef12/Workspace", user_root + "/Workflows2/chat_abcdef12/Workspace"},
        {legacy + "/chat_11111111/Workspace", legacy + "/chat_11111111/Workspace"},
        {legacy + "/chat_22222222/Workspace", legacy + "/chat_22222222/Workspace"},
        {legacy + "/chat_33333333/Workspace", legacy + "/chat_33333333/Workspace"},
        {legacy + "/Notes/x", legacy + "/Notes/x"},
        {legacy + "/", legacy + "/"},
        {"/elsewhere/chat_abcdef12/Workspace", "/elsewhere/chat_abcdef12/Workspace"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatHistory::RemapLegacyChatPath(c.in), c.out) << c.in;

    ChatHistory h;
    std::vector<std::string> models;
    // A load applies the same mapping to the stored working folder, so the setting is already
    // right when the chat is opened.
    std::string path = WriteConversation(R"({"tool_cwd": ")" + legacy + R"(/chat_abcdef12/Workspace"})");
    ASSERT_TRUE(h.LoadFromFile(path, models));
    EXPECT_EQ(h.Settings().tool_cwd, moved + "/Workspace");
}

TEST(ConversationLoad, SeedsCalibrationFromTheChatFolder)
{
    const std::string path = WriteConversation(R"({"messages": [{"role": "user", "content": "hi"}]})");
    // The log lies inside the chat's folder, so the folder must exist before GetChatFolder is used
    // to build the log's path.
    ASSERT_TRUE(ChatHistory::EnsureChatFolder(path, "calibrated"));
    const std::string log = ChatHistory::GetChatFolder(path) + "/ctx_calibration.tsv";
    const std::string header = "time\tmodel\treq_bytes\tprompt_tokens\telided\r\n";
    std::vector<std::string> models;

    ChatHistory h;
    // Preset values show which loads touch the calibration: a missing log and one with just a
    // header leave them alone, while a log with rows replaces them.
    ChatHistoryTestAccess::Calibration(h).model = "before";
    ChatHistoryTestAccess::Calibration(h).value = 2.0;
    ASSERT_TRUE(h.LoadFromFile(path, models));  // no log yet
    EXPECT_EQ(h.Calibration().model, "before");

    ASSERT_TRUE(vt_test::WriteFile(log, header));
    ASSERT_TRUE(h.LoadFromFile(path, models));
    EXPECT_EQ(h.Calibration().model, "before");

    // Rows of two models: only the model of the last row counts. 40000 bytes / 10000 tokens
    // gives a ratio of 4, learned as 3.6.
    ASSERT_TRUE(vt_test::WriteFile(log, header + "t\tother\t90000\t10000\t0\r\n" + "t\tm\t40000\t10000\t0\r\n" +
                                            "t\tother\t80000\t10000\t0\r\n" + "t\tm\t40000\t10000\t\r\n"));
    ASSERT_TRUE(h.LoadFromFile(path, models));
    // The last row decides the model even though its final column is empty. The rows of "other"
    // have ratios of 9 and 8, which would pull the value away from 3.6 if they were mixed in.
    EXPECT_EQ(h.Calibration().model, "m");
    EXPECT_DOUBLE_EQ(h.Calibration().value, 3.6);
    EXPECT_DOUBLE_EQ(h.Calibration().last_ratio, 4.0);

    // Rows too small to learn from still replace the calibration with an empty one.
    ASSERT_TRUE(vt_test::WriteFile(log, header + "t\tm\t100\t50\t0\n"));
    ASSERT_TRUE(h.LoadFromFile(path, models));
    EXPECT_EQ(h.Calibration().model, "");
    EXPECT_EQ(h.Calibration().value, 0.0);
}

// The JSON parser refuses ill-formed UTF-8, so one bad byte must never make a chat unreadable.
TEST(ConversationLoad, IllFormedUtf8NeverMakesAConversationUnreadable)
{
    ChatHistory h;
    h.AddUserMessage("bad \xFF byte", "", {});
    h.AddAssistantMessage("", "m");
    Poco::JSON::Array::Ptr calls = new Poco::JSON::Array;
    Poco::JSON::Object::Ptr call = new Poco::JSON::Object;
    call->set("id", std::string("c\xFE"));
    calls->add(call);
    // Puts a bad byte two levels down, inside a list within a member, so that repairing the
    // message text alone would not be enough.
    ChatHistoryTestAccess::Messages(h).back()->set("tool_calls", calls);
    const std::string path = ConversationPath();
    ASSERT_TRUE(h.SaveToFile(path, "m", false, true));

    ChatHistory loaded;
    std::vector<std::string> models;
    ASSERT_TRUE(loaded.LoadFromFile(path, models));
    ASSERT_EQ(loaded.GetMessageCount(), 2u);
    EXPECT_EQ(loaded.GetMessages()[0]->getValue<std::string>("content"), "bad \xEF\xBF\xBD byte");
    ASSERT_FALSE(loaded.GetMessages()[1]->getArray("tool_calls").isNull());
    EXPECT_EQ(MessageJson(loaded.GetMessages()[1]->getArray("tool_calls")->getObject(0)), "{\"id\":\"c\xEF\xBF\xBD\"}");

    // A file that already holds such bytes loads with them replaced.
    ASSERT_TRUE(loaded.LoadFromFile(WriteConversation("{\"title\": \"T\xC3\", \"messages\": []}"), models));
    // 0xC3 opens a two-byte character, but the closing quote follows it. The lone byte becomes one
    // U+FFFD and the quote must not be swallowed with it, or the JSON would break.
    EXPECT_EQ(loaded.Settings().title, "T\xEF\xBF\xBD");
}

// A file as a hand or another editor leaves it, opened and left, or changed, saved and opened again
// (a restart): the file on disk byte for byte. A byte-order mark stays; bytes that are not UTF-8
// are said by the load and become U+FFFD only where a changed file is written.
TEST(ConversationLoad, HandEditedFilesRoundTripByteForByte)
{
    const std::string path = ConversationPath();
    std::string plain;
    {
        ChatHistory h;
        // The @ marks the spot where the variants put their bad bytes. The valid é in the same
        // text has to come through untouched beside them.
        h.AddUserMessage("caf\xC3\xA9 @ noon", "", {});
        h.AddAssistantMessage("Fine.", "m1");
        ASSERT_TRUE(h.SaveToFile(path, "m1", false, true));
        plain = vt_test::ReadFile(path);
    }
    const std::string at = "@";
    // Without the marker, find would return npos and the replace below would throw
    // std::out_of_range, so its absence is reported here first.
    ASSERT_NE(plain.find(at), std::string::npos);
    const auto replaced = [&](const std::string& text, const std::string& by) {
        std::string out = text;
        out.replace(out.find(at), at.size(), by);
        return out;
    };
    const std::string bom = "\xEF\xBB\xBF";
    enum class Action { kOpenAndLeave, kSendAndRestart };
    const struct {
        const char* variant;
        std::string text;
        // Counts bytes, not places: C0 AF is two, and each becomes a U+FFFD of its own in the
        // changed file.
        size_t notUtf8;
        // The changed file as the plain file's change gives it.
        std::function<std::string(const std::string&)> changed;
    } variants[] = {
        {"as written", plain, 0, [](const std::string& t) { return t; }},
        {"a byte-order mark", bom + plain, 0, [&](const std::string& t) { return bom + t; }},
        {"bytes that are not UTF-8", replaced(plain, "\xFF"), 1,
         [&](const std::string& t) { return replaced(t, "\xEF\xBF\xBD"); }},
        {"both", bom + replaced(plain, "\xC0\xAF"), 2,
         [&](const std::string& t) { return bom + replaced(t, "\xEF\xBF\xBD\xEF\xBF\xBD"); }},
    };
    // The plain file changed the way each row changes its own.
    std::string plainChanged;
    // The plain row has to stay first. Its changed run fills plainChanged, from which the expected
    // files of the later rows are made.
    for (const auto& v : variants) {
        for (const Action action : {Action::kOpenAndLeave, Action::kSendAndRestart}) {
            SCOPED_TRACE(std::string(v.variant) + (action == Action::kOpenAndLeave ? ", opened" : ", changed"));
            ASSERT_TRUE(vt_test::WriteFile(path, v.text));
            ChatHistory h;
            std::vector<std::string> models;
            ChatLoadReport report;
            ASSERT_TRUE(h.LoadFromFile(path, models, nullptr, &report)) << report.error;
            EXPECT_EQ(report.not_utf8, v.notUtf8);
            ASSERT_EQ(h.GetMessageCount(), 2u);
            EXPECT_FALSE(h.HasUnsavedChanges());
            // Opening alone must not write: the bad bytes are still on disk, although the history
            // in memory has been repaired.
            if (action == Action::kOpenAndLeave) {
                EXPECT_EQ(vt_test::ReadFile(path), v.text);
                continue;
            }
            h.AddUserMessage("more", "", {});
            ASSERT_TRUE(h.SaveToFile(path, models, false, false));
            // Taken once and used for the later rows, which works as long as a save writes nothing
            // that differs between runs, such as a fresh time.
            if (plainChanged.empty())
                plainChanged = vt_test::ReadFile(path);
            const std::string expected = v.changed(plainChanged);
            EXPECT_EQ(vt_test::ReadFile(path), expected);
            // After a restart the file reads as written and a save of it writes the same bytes.
            ChatHistory again;
            ASSERT_TRUE(again.LoadFromFile(path, models, nullptr, &report));
            // The save has written the replacements as valid UTF-8, so the count that was 1 or 2
            // at the first load is now 0.
            EXPECT_EQ(report.not_utf8, 0u);
            EXPECT_EQ(again.GetMessageCount(), 3u);
            ASSERT_TRUE(again.SaveToFile(path, models, false, false));
            EXPECT_EQ(vt_test::ReadFile(path), expected);
        }
    }
}
