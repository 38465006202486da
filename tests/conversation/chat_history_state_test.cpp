// ChatHistory state: message edits and the two change marks, the streaming buffer, the
// placeholder rule, Clear and write-root grants.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "conversation/chat_history.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/test_env.h"

namespace {

// Reads what is stored in the message itself, without text that still waits in the stream buffer,
// so a test can tell the two apart. An index past the end throws from at() and fails the test.
std::string Content(const ChatHistory& h, size_t i)
{
    return h.GetMessages().at(i)->getValue<std::string>("content");
}

// One row of the edit table: setup brings a fresh history into a state, edit is the single call
// under test, and the last two fields say which marks that call may raise.
struct EditCase {
    const char* name;
    std::function<void(ChatHistory&)> setup;
    std::function<void(ChatHistory&)> edit;
    bool content_mark;  // expected content_changed after the edit
    // Expected growth of ChangeCount() caused by the edit alone. It also decides whether
    // HasUnsavedChanges() must be true afterwards.
    int counter_delta;
};

TEST(ChatHistoryState, EditsApplyTheRightChangeMark)
{
    // The stored reply is exactly "a", which is why erasing range 0 to 1 with expected text "a"
    // succeeds in the table below and the same range with "b" is refused.
    auto with_assistant = [](ChatHistory& h) { h.AddAssistantMessage("a", "m"); };
    auto with_user = [](ChatHistory& h) { h.AddUserMessage("u", "", {}); };
    auto nothing = [](ChatHistory&) {};
    // The rows fall into three groups. Edits of messages raise both marks; title, project and
    // MarkChanged raise only the counter; write-root grants and the spool workspace raise neither.
    // An edit that is refused or changes nothing, such as an empty append, an update after a user
    // message or an equal title, must leave both alone.
    const std::vector<EditCase> cases = {
        {"user message", nothing, [](ChatHistory& h) { h.AddUserMessage("hi", "", {}); }, true, 1},
        {"assistant message", nothing, [](ChatHistory& h) { h.AddAssistantMessage("hi", ""); }, true, 1},
        {"tool result", nothing, [](ChatHistory& h) { h.AddToolResultMessage("", "out", {}); }, true, 1},
        {"append", with_assistant, [](ChatHistory& h) { h.AppendToLastAssistantMessage("x"); }, true, 1},
        {"append empty", with_assistant, [](ChatHistory& h) { h.AppendToLastAssistantMessage(""); }, false, 0},
        {"append after user", with_user, [](ChatHistory& h) { h.AppendToLastAssistantMessage("x"); }, false, 0},
        {"update", with_assistant, [](ChatHistory& h) { h.UpdateLastAssistantMessage("b"); }, true, 1},
        {"update after user", with_user, [](ChatHistory& h) { h.UpdateLastAssistantMessage("b"); }, false, 0},
        {"remove", with_assistant, [](ChatHistory& h) { h.RemoveLastAssistantMessage(); }, true, 1},
        {"erase", with_assistant, [](ChatHistory& h) { h.EraseFromLastAssistantMessage("a", 0, 1); }, true, 1},
        {"erase other text", with_assistant, [](ChatHistory& h) { h.EraseFromLastAssistantMessage("b", 0, 1); }, false,
         0},
        {"erase after user", with_user, [](ChatHistory& h) { h.EraseFromLastAssistantMessage("u", 0, 1); }, false, 0},
        {"tool calls", with_assistant, [](ChatHistory& h) { h.SetLastAssistantToolCalls(R"([{"id":"1"}])"); }, true, 1},
        {"tool calls empty array", with_assistant, [](ChatHistory& h) { h.SetLastAssistantToolCalls("[]"); }, false, 0},
        {"tool calls object", with_assistant, [](ChatHistory& h) { h.SetLastAssistantToolCalls("{}"); }, false, 0},
        {"tool calls not json", with_assistant, [](ChatHistory& h) { h.SetLastAssistantToolCalls("[x"); }, false, 0},
        {"responses output", with_assistant,
         [](ChatHistory& h) { h.SetLastAssistantResponsesOutput(R"([{"type":"message"}])"); }, true, 1},
        {"images", with_assistant, [](ChatHistory& h) { h.SetLastAssistantImages({"", "/p.png"}); }, true, 1},
        {"images all empty", with_assistant, [](ChatHistory& h) { h.SetLastAssistantImages({""}); }, false, 0},
        {"tool images on user", with_user, [](ChatHistory& h) { h.SetLastMessageToolImages({{"/a.png", ""}}); }, true, 1},
        {"title", nothing, [](ChatHistory& h) { h.SetTitle("T"); }, false, 1},
        {"same title", nothing, [](ChatHistory& h) { h.SetTitle(""); }, false, 0},
        {"project", nothing, [](ChatHistory& h) { h.SetProject("p", "P", "/r"); }, false, 1},
        {"same project", nothing, [](ChatHistory& h) { h.SetProject("", "", ""); }, false, 0},
        {"mark changed", nothing, [](ChatHistory& h) { h.MarkChanged(); }, false, 1},
        {"grant", nothing, [](ChatHistory& h) { h.GrantWriteRootForChat("/x"); }, false, 0},
        {"spool workspace", nothing, [](ChatHistory& h) { h.SetElisionSpoolWorkspace("/w"); }, false, 0},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChatHistory h;
        c.setup(h);
        // Setup raises the marks too, so both are lowered here through the test access. Without
        // this a reply added by setup would leave the content mark set, and the rows expecting
        // false would fail.
        ChatHistoryTestAccess::Changed(h) = false;
        ChatHistoryTestAccess::ContentChanged(h) = false;
        // The counter is not reset, only compared: with_assistant has already raised it, so the
        // difference is what belongs to the edit.
        const int64_t before = h.ChangeCount();
        c.edit(h);
        EXPECT_EQ(ChatHistoryTestAccess::ContentChanged(h), c.content_mark);
        EXPECT_EQ(h.ChangeCount() - before, c.counter_delta);
        // Unsaved changes follow the counter and not the content mark. Setting a title expects no
        // content mark but a delta of 1, and must still count as unsaved.
        EXPECT_EQ(h.HasUnsavedChanges(), c.counter_delta > 0);
    }
}

TEST(ChatHistoryState, MessageKeysAndAttachmentKinds)
{
    ChatHistory h;
    std::vector<AttachmentInfo> infos;
    // The order matters: kinds below is matched by index, and only index 0, the image, gets a
    // storage path. A new entry needs its expected kind there and a higher count in the two places
    // that say 8.
    const AttachmentType types[] = {Image, Text, Pdf, Spreadsheet, Docx, Csv, Zip, static_cast<AttachmentType>(9)};
    for (AttachmentType t : types)
        infos.push_back({t, "n", "m", 7, t == Image ? "attachments/a.png" : ""});
    h.AddUserMessage("hello", "tgt", infos);
    const auto& msg = h.GetMessages().back();
    EXPECT_EQ(ChatHistory::GetMessageTarget(msg), "tgt");
    auto items = msg->getArray("attachments");
    ASSERT_EQ(items->size(), 8u);
    // Docx, Csv and the cast value 9 share the text_file kind with plain text, so the stored kind
    // alone does not tell them apart.
    const char* kinds[] = {"image", "text_file", "pdf_file", "spreadsheet_file", "text_file", "text_file", "zip_file",
                           "text_file"};
    for (size_t i = 0; i < 8; ++i) {
        auto item = items->getObject(static_cast<unsigned>(i));
        EXPECT_EQ(item->getValue<std::string>("kind"), kinds[i]);
        EXPECT_EQ(item->getValue<int64_t>("byte_size"), 7);
        // An empty storage path is left out as a key, not stored as an empty string, so has() is
        // true only for the image.
        EXPECT_EQ(item->has("storage_path"), i == 0);
    }
    h.AddAssistantMessage("reply", "");
    // An empty model name likewise leaves no key behind.
    EXPECT_FALSE(h.GetMessages().back()->has("model"));
    EXPECT_EQ(ChatHistory::GetMessageModel(nullptr), "");

    // 0xC3 opens a two-byte UTF-8 sequence, but a space follows, so the byte is invalid. It must
    // become U+FFFD (EF BF BD) with the space kept. Of the two images, the one with an empty path
    // is dropped, and the other gets image/png for its missing type.
    h.AddToolResultMessage("call_1", std::string("bad \xC3 byte"), {{"", "x"}, {"/i.png", ""}});
    const auto& tool = h.GetMessages().back();
    EXPECT_EQ(tool->getValue<std::string>("content"), "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(tool->getValue<std::string>("tool_call_id"), "call_1");
    auto images = tool->getArray("tool_images");
    ASSERT_EQ(images->size(), 1u);
    EXPECT_EQ(images->getObject(0)->getValue<std::string>("mime_type"), "image/png");
}

TEST(ChatHistoryState, StreamingFlushesAtFourKilobytes)
{
    ChatHistory h;
    h.AddAssistantPlaceholder("m");
    EXPECT_TRUE(h.HasAssistantPlaceholder());
    // One byte short of 4096: the text stays in the buffer, so the stored content is still empty,
    // while GetLastAssistantMessage() already returns it and the reply no longer counts as a
    // placeholder.
    h.AppendToLastAssistantMessage(std::string(4095, 'a'));
    EXPECT_EQ(Content(h, 0), "");
    EXPECT_TRUE(h.HasUnsavedChanges());
    EXPECT_FALSE(h.HasAssistantPlaceholder());
    EXPECT_EQ(h.GetLastAssistantMessage(), std::string(4095, 'a'));
    // Byte 4096 reaches the limit and moves the whole buffered text into the message, which brings
    // the unflushed count back to 0.
    h.AppendToLastAssistantMessage("b");
    std::string all(4095, 'a');
    all += 'b';
    EXPECT_EQ(Content(h, 0), all);
    EXPECT_EQ(ChatHistoryTestAccess::StreamUnflushedBytes(h), 0u);
    h.AppendToLastAssistantMessage("c");
    EXPECT_EQ(ChatHistoryTestAccess::StreamUnflushedBytes(h), 1u);
    EXPECT_EQ(Content(h, 0).size(), 4096u);
    // The append has already counted as a change. The flush only moves the waiting byte, 4096 to
    // 4097 stored, and must not count it a second time.
    const int64_t counter = h.ChangeCount();
    h.FlushStreamBuffer();
    EXPECT_EQ(Content(h, 0).size(), 4097u);
    EXPECT_EQ(h.ChangeCount(), counter);
}

// A write adds only what came since the last one, unless the stored reply changed meanwhile
// (even to a text of the same length): then the streamed text replaces it whole, as it always did.
TEST(ChatHistoryState, StreamedWritesAppendUnlessTheReplyChanged)
{
    ChatHistory h;
    h.AddAssistantPlaceholder("m");
    std::string all;
    // Streams n copies of c and keeps the same text in all, which is therefore the full reply
    // expected at each check.
    const auto stream = [&](char c, size_t n) {
        h.AppendToLastAssistantMessage(std::string(n, c));
        all += std::string(n, c);
    };
    for (char c : std::string("abcde"))
        stream(c, 3000);
    // Blocks of 3000 cross the limit on every second call: 3000 waits, 6000 is written, and so on.
    // The fifth block is left waiting, so this flush is needed to reach all 15000 bytes.
    h.FlushStreamBuffer();
    EXPECT_EQ(Content(h, 0), all);

    // The first replacement has the 15000 bytes of the stored reply, so comparing lengths alone
    // would miss it; the second is shorter.
    for (const std::string& other : {std::string(all.size(), 'x'), std::string("short")}) {
        // Set directly on the message, behind the stream buffer's back. The 5000 bytes streamed
        // next pass the limit in one call, so no explicit flush is needed before the check.
        ChatHistoryTestAccess::Messages(h).back()->set("content", other);
        stream('q', 5000);
        EXPECT_EQ(Content(h, 0), all);
    }
}

TEST(ChatHistoryState, EveryAppendEndsTheStreamedMessage)
{
    // A streamed remainder must stay with its own message, never land in the next one.
    ChatHistory h;
    h.AddAssistantPlaceholder("m");
    h.AppendToLastAssistantMessage("partial");
    // Adding a message first moves "partial" into message 0. The flush that follows then finds
    // nothing to write, and message 1 stays empty.
    h.AddAssistantMessage("", "m");
    h.FlushStreamBuffer();
    EXPECT_EQ(Content(h, 0), "partial");
    EXPECT_EQ(Content(h, 1), "");
    EXPECT_TRUE(ChatHistoryTestAccess::StreamBuffer(h).empty());
    // Message 1 came from AddAssistantMessage, yet it counts as a placeholder: the rule looks at
    // the empty reply, not at the call that added it.
    EXPECT_TRUE(h.HasAssistantPlaceholder());

    h.AppendToLastAssistantMessage("more");
    h.AddToolResultMessage("", "[tool: ls]\n> ls\n", {});
    EXPECT_EQ(Content(h, 1), "more");
    // The tool result is now the last message, at index 2, and the lookup goes back past it to the
    // reply.
    EXPECT_EQ(h.GetLastAssistantMessage(), "more");

    h.AddAssistantPlaceholder("m");
    h.AppendToLastAssistantMessage("third");
    // A new placeholder closes the streamed reply as well: "third" is stored at index 3 and the
    // blank one becomes index 4.
    h.AddAssistantPlaceholder("m");
    EXPECT_EQ(Content(h, 3), "third");
    EXPECT_TRUE(h.HasAssistantPlaceholder());
}

TEST(ChatHistoryState, UpdateAndRemoveResetTheBuffer)
{
    ChatHistory h;
    h.AddUserMessage("q", "", {});
    // Planted by hand, because the last message is the user's. The update has no reply to write to
    // and leaves "q" alone, but it must still empty the buffer and its count.
    ChatHistoryTestAccess::StreamBuffer(h) = "stale";
    ChatHistoryTestAccess::StreamUnflushedBytes(h) = 5;
    h.UpdateLastAssistantMessage("x");
    EXPECT_EQ(Content(h, 0), "q");
    EXPECT_TRUE(ChatHistoryTestAccess::StreamBuffer(h).empty());
    EXPECT_EQ(ChatHistoryTestAccess::StreamUnflushedBytes(h), 0u);

    h.AddAssistantPlaceholder("");
    h.AppendToLastAssistantMessage("y");
    // The buffered "y" goes with its message; left behind, it could end up in a later reply.
    h.RemoveLastAssistantMessage();
    EXPECT_EQ(h.GetMessageCount(), 1u);
    EXPECT_TRUE(ChatHistoryTestAccess::StreamBuffer(h).empty());
}

TEST(ChatHistoryState, UpdateAndEraseChangeTheStoredText)
{
    ChatHistory h;
    h.AddAssistantMessage("a", "m");
    auto text = [&h] { return h.GetMessages().back()->getValue<std::string>("content"); };
    // "before" takes bytes 0 to 5, the block bytes 6 to 12 and "after" bytes 13 to 17, 18 in all.
    // The range 6 to 13 is half-open and covers just the block.
    const std::string reply = "before<block>after";
    h.UpdateLastAssistantMessage(reply);
    EXPECT_EQ(text(), reply);
    // The caller passes the text it computed the offsets from, and the erase is refused when the
    // stored reply differs. The next two calls pass the right text with a reversed range and with
    // an end of 19, past the 18 bytes; neither may change anything.
    EXPECT_FALSE(h.EraseFromLastAssistantMessage("other text here", 6, 13));
    EXPECT_FALSE(h.EraseFromLastAssistantMessage(reply, 13, 6));
    EXPECT_FALSE(h.EraseFromLastAssistantMessage(reply, 6, 19));
    EXPECT_EQ(text(), reply);
    EXPECT_TRUE(h.EraseFromLastAssistantMessage(reply, 6, 13));
    EXPECT_EQ(text(), "beforeafter");
    EXPECT_EQ(h.GetMessages().back()->getValue<std::string>("model"), "m");
}

TEST(ChatHistoryState, PlaceholderRule)
{
    ChatHistory h;
    EXPECT_FALSE(h.HasAssistantPlaceholder());
    h.AddAssistantPlaceholder("");
    // The content is still empty here, but tool calls alone make the reply more than a
    // placeholder.
    h.SetLastAssistantToolCalls(R"([{"id":"a"}])");
    EXPECT_FALSE(h.HasAssistantPlaceholder());
    h.AddAssistantPlaceholder("");
    h.UpdateLastAssistantMessage("done");
    EXPECT_FALSE(h.HasAssistantPlaceholder());
    EXPECT_TRUE(h.IsLastMessageRole("assistant"));
    // Text streamed and not yet moved into the message makes it no blank one (a failure that
    // ends such a reply keeps its notice with it).
    h.AddAssistantPlaceholder("");
    EXPECT_TRUE(h.IsLastAssistantMessageBlank());
    // White space alone keeps the reply blank, even though something has been streamed.
    h.AppendToLastAssistantMessage(" \n");
    EXPECT_TRUE(h.IsLastAssistantMessageBlank());
    h.AppendToLastAssistantMessage("half a reply");
    EXPECT_FALSE(h.IsLastAssistantMessageBlank());
}

TEST(ChatHistoryState, ClearKeepsCalibrationAndLastRequest)
{
    ChatHistory h;
    h.AddUserMessage("q", "", {});
    ChatHistoryTestAccess::Calibration(h).Observe("m", 100000, 25000, false);
    // This reference is used again after Clear(), so Clear() has to reset the fields in place. The
    // last_request fields set below must survive it, while the sticky count and the spool cache
    // must not.
    RequestMemory& requests = ChatHistoryTestAccess::Requests(h);
    requests.last_request_bytes = 123;
    requests.last_request_model = "m";
    requests.last_request_breakdown.user_bytes = 9;
    requests.sticky_results_elided = 3;
    ChatHistoryTestAccess::Settings(h).title = "t";
    ChatHistoryTestAccess::Settings(h).pinned = true;
    h.TrustAllTools();
    h.GrantWriteRootForChat("/a");
    h.SetLoopNote("note");
    h.SetElisionSpoolWorkspace("/previous/Workspace");
    requests.elision_spool_cache[1] = "Vars/x";
    h.Clear();
    EXPECT_TRUE(h.IsEmpty());
    EXPECT_EQ(requests.sticky_results_elided, 0);
    EXPECT_TRUE(h.Settings().title.empty());
    EXPECT_FALSE(h.Settings().pinned);
    EXPECT_FALSE(h.TrustsAllTools());
    EXPECT_TRUE(h.GrantedWriteRoots().empty());
    // The counter starts again from 0, so a value taken before Clear() cannot be compared with one
    // taken after it.
    EXPECT_EQ(h.ChangeCount(), 0);
    EXPECT_FALSE(h.HasUnsavedChanges());
    EXPECT_GT(h.Calibration().value, 0.0);
    EXPECT_EQ(h.LastRequestBytes(), 123u);
    EXPECT_EQ(h.LastRequestModel(), "m");
    EXPECT_EQ(h.LastRequestBreakdown().user_bytes, 9u);
    // Nothing of the previous chat's loop or spool reaches the next chat.
    EXPECT_TRUE(h.LoopNote().empty());
    EXPECT_TRUE(h.ElisionSpoolWorkspace().empty());
    EXPECT_TRUE(requests.elision_spool_cache.empty());
}

TEST(ChatHistoryState, LoadingAnotherChatDropsTheLoopNoteAndSpoolFolder)
{
    ChatHistory saved;
    saved.AddUserMessage("q", "", {});
    const std::string path = ChatHistory::GenerateFilePath();
    ASSERT_TRUE(saved.SaveToFile(path, "m", false, true));

    ChatHistory h;
    h.SetLoopNote("note");
    h.SetElisionSpoolWorkspace("/previous/Workspace");
    ChatHistoryTestAccess::Requests(h).elision_spool_cache[1] = "Vars/x";
    std::string model;
    ASSERT_TRUE(h.LoadFromFile(path, model));
    EXPECT_TRUE(h.LoopNote().empty());
    EXPECT_TRUE(h.ElisionSpoolWorkspace().empty());
    EXPECT_TRUE(ChatHistoryTestAccess::Requests(h).elision_spool_cache.empty());
    // Looks at the request built after loading too: a note left behind would otherwise be sent
    // along with the loaded chat. The saved chat holds only "q", so the word cannot come from its
    // messages.
    EXPECT_EQ(h.BuildChatRequestJson("m", true, "", 0, "", false, false, false).find("note"), std::string::npos);
}

TEST(ChatHistoryState, WriteRootGrantsAreOneOnlyForTheSameFolder)
{
    ChatHistory h;
    EXPECT_FALSE(h.GrantWriteRootForChat(""));
    EXPECT_TRUE(h.GrantWriteRootForChat("/Users/Me/Docs"));
    EXPECT_TRUE(h.GrantWriteRootForChat("/Users/Me/Docs/"));
    EXPECT_TRUE(h.GrantWriteRootForChat("/users/me/docs"));
    EXPECT_TRUE(h.GrantWriteRootForChat("/Users/Me/Docs\xC3\x89"));
    // Four accepted calls leave three entries, so a true result means that the folder is granted,
    // not that an entry was added. The first spelling granted stays as it was given.
    ASSERT_EQ(h.GrantedWriteRoots().size(), 3u);
    EXPECT_EQ(h.GrantedWriteRoots()[0], "/Users/Me/Docs");

    // A link to a granted folder is the same grant.
    const std::string real = vt_test::MakeTempDir("granted");
    // The link lives in a separate temporary folder, so its path shares nothing with the real one
    // that a plain text comparison could match.
    const std::string link = vt_test::MakeTempDir("links") + "/to-granted";
    std::filesystem::create_directory_symlink(real, link);
    EXPECT_TRUE(h.GrantWriteRootForChat(real));
    EXPECT_TRUE(h.GrantWriteRootForChat(link));
    // The real folder adds the fourth entry and the link adds none.
    EXPECT_EQ(h.GrantedWriteRoots().size(), 4u);
}

TEST(ChatHistoryState, SpoolWorkspaceChangeEmptiesTheCache)
{
    ChatHistory h;
    h.SetElisionSpoolWorkspace("/w");
    ChatHistoryTestAccess::Requests(h).elision_spool_cache[1] = "Vars/x";
    // Setting the same workspace again must keep the cache; only a different one empties it.
    h.SetElisionSpoolWorkspace("/w");
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h).elision_spool_cache.size(), 1u);
    h.SetElisionSpoolWorkspace("/v");
    EXPECT_TRUE(ChatHistoryTestAccess::Requests(h).elision_spool_cache.empty());
}

TEST(ChatHistoryState, TimestampAndPersistableContent)
{
    const std::string stamp = ChatHistory::CurrentTimestamp();
    // Ten characters of date, T, eight of time and Z make 20. The size is asserted first because
    // the lines below index into the string.
    ASSERT_EQ(stamp.size(), 20u);
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp.back(), 'Z');

    ChatHistory h;
    EXPECT_FALSE(h.HasPersistableContent());
    // A project id without a root folder is not worth a file; with the root set as well, the chat
    // is, even without messages.
    ChatHistoryTestAccess::Settings(h).project_id = "p";
    EXPECT_FALSE(h.HasPersistableContent());
    ChatHistoryTestAccess::Settings(h).project_root = "/r";
    EXPECT_TRUE(h.HasPersistableContent());
    ChatHistory t;
    // A changed tool timeout is enough by itself, with no message and no project.
    ChatHistoryTestAccess::Settings(t).tool_timeout_ms = 5;
    EXPECT_TRUE(t.HasPersistableContent());
}

}  // namespace

// An update stores its text whether the message held it already, held other text or still had it
// in the stream buffer, and counts as a change in every case; without a reply it changes nothing.
TEST(ChatHistoryState, UpdateStoresItsTextAndCountsAsAChange)
{
    const struct {
        const char* name;
        std::function<void(ChatHistory&)> before;
        const char* update;
        // The content expected in the last message, whatever its role: in the row without a reply
        // this is the user's "q".
        const char* stored;
        int64_t changes;
    } cases[] = {
        {"other text", [](ChatHistory& h) { h.AddAssistantMessage("old", "m"); }, "new", "new", 1},
        {"the same text", [](ChatHistory& h) { h.AddAssistantMessage("same", "m"); }, "same", "same", 1},
        {"the same text, still in the buffer",
         [](ChatHistory& h) {
             h.AddAssistantPlaceholder("m");
             h.AppendToLastAssistantMessage("streamed");
         },
         "streamed", "streamed", 1},
        {"other text, while text waits in the buffer",
         [](ChatHistory& h) {
             h.AddAssistantPlaceholder("m");
             h.AppendToLastAssistantMessage("streamed");
         },
         "final", "final", 1},
        {"a reply whose text is no string",
         [](ChatHistory& h) {
             h.AddAssistantMessage("", "m");
             // An empty Var holds no value, and converting it to a string throws in Poco. The
             // update must replace it without depending on the old text being readable.
             ChatHistoryTestAccess::Messages(h).back()->set("content", Poco::Dynamic::Var());
         },
         "new", "new", 1},
        {"no reply to update", [](ChatHistory& h) { h.AddUserMessage("q", "", {}); }, "new", "q", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatHistory h;
        c.before(h);
        // Taken after the row's preparation, which raises the counter itself, so that only the
        // update is measured.
        const int64_t counter = h.ChangeCount();
        h.UpdateLastAssistantMessage(c.update);
        EXPECT_EQ(h.GetMessages().back()->getValue<std::string>("content"), c.stored);
        EXPECT_EQ(h.ChangeCount(), counter + c.changes);
        // Holds in each row. Where "streamed" was still waiting, a buffer left filled could later
        // write it over the updated text.
        EXPECT_TRUE(ChatHistoryTestAccess::StreamBuffer(h).empty());
        EXPECT_EQ(ChatHistoryTestAccess::StreamUnflushedBytes(h), 0u);
    }
}
