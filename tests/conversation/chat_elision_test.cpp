// Context-budget elision: the budget figures, the two newest results kept whole, sticky counts
// across requests, each replacement sentence, the error summary limits, spooling and native
// tool-call argument shortening, and the measure of a body that is not held whole.
#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/JSON/Parser.h>
#include <cmath>

#include "conversation/chat_history.h"
#include "conversation/chat_request.h"
#include "conversation/picture.h"
#include "conversation/request_wire.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/test_env.h"

namespace {

std::string Block(const std::string& tool, const std::string& command, const std::string& output,
                  const std::string& error = "")
{
    return ChatHistory::FormatToolBlockAsUserMessage(tool, command, output, error, {"exit 0"}, "", {});
}

std::string Build(ChatHistory& h, int32_t context, bool native = false)
{
    return h.BuildChatRequestJson("x", true, "", context, "", native, true, false);
}

// The smallest context window (in tokens, at 3 bytes per token) whose budget is at least `bytes`.
int32_t ContextFor(uint64_t bytes)
{
    return static_cast<int32_t>(std::ceil(static_cast<double>(bytes) / 2.1)) + 1;
}

const std::string kReadOnly(const std::string& cmd)
{
    return "[body elided to fit context. This was a read-only tool result. Repeat `" + cmd +
           "` only if the user needs the omitted output again.]\n";
}

class ChatElision : public ::testing::Test {
protected:
    void AddResults(int count, size_t size = 1000)
    {
        h_.AddUserMessage("q", "", {});
        for (int i = 0; i < count; ++i)
            h_.AddToolResultMessage("", Block("grep", "grep n" + std::to_string(i), std::string(size, 'a' + i)), {});
    }
    ChatHistory h_;
};

TEST_F(ChatElision, BudgetIsSeventyPercentOfTheWindow)
{
    // 8192 tokens x 3.0 x 0.7 = 17203 bytes: a body of exactly that size is sent whole.
    h_.AddUserMessage("p", "", {});
    for (int i = 0; i < 3; ++i)
        h_.AddToolResultMessage("", Block("grep", "g", std::string(1000, 'r')), {});
    const size_t base = Build(h_, 0).size() - 1;
    ChatHistoryTestAccess::Messages(h_)[0]->set("content", std::string(17203 - base, 'p'));
    EXPECT_EQ(Build(h_, 0).size(), 17203u);
    Build(h_, 8192);
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h_).last_request_results_elided, 0);
    ChatHistoryTestAccess::Messages(h_)[0]->set("content", std::string(17204 - base, 'p'));
    Build(h_, 8192);
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h_).last_request_results_elided, 1);
    EXPECT_EQ(h_.LastRequestBreakdown().elided, 1);
    // The fit threshold is 14622 bytes: above it the earlier shortening is repeated, at it
    // everything resets.
    ChatHistoryTestAccess::Messages(h_)[0]->set("content", std::string(14623 - base, 'p'));
    Build(h_, 8192);
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h_).last_request_results_elided, 1);
    ChatHistoryTestAccess::Messages(h_)[0]->set("content", std::string(14622 - base, 'p'));
    EXPECT_EQ(Build(h_, 8192).size(), 14622u);
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h_).sticky_results_elided, 0);
}

TEST_F(ChatElision, TwoNewestResultsStayWhole)
{
    AddResults(2);
    const std::string whole = Build(h_, 0);
    EXPECT_EQ(Build(h_, 10), whole);
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h_).last_request_results_elided, 0);

    h_.Clear();
    AddResults(3);
    const std::string body = Build(h_, 10);
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h_).last_request_results_elided, 1);
    EXPECT_NE(body.find("[tool: grep]\\n> grep n0\\n\\n" + std::string("[body elided to fit context. This was a "
                                                                         "read-only tool result. Repeat `grep n0` only "
                                                                         "if the user needs the omitted output "
                                                                         "again.]\\n\\n[status: exit 0]")),
              std::string::npos);
    EXPECT_NE(body.find(std::string(1000, 'b')), std::string::npos);
    EXPECT_NE(body.find(std::string(1000, 'c')), std::string::npos);
    // The stored message keeps its full text.
    EXPECT_NE(h_.GetMessages()[1]->getValue<std::string>("content").find(std::string(1000, 'a')), std::string::npos);
}

TEST_F(ChatElision, ShorteningIsStickyUntilTheBodyFits)
{
    AddResults(8);
    const uint64_t whole = Build(h_, 0).size();
    // A budget just under the whole body: shortening stops once the estimate is at 85 % of it.
    Build(h_, ContextFor(whole - 1500));
    const int32_t shortened = ChatHistoryTestAccess::Requests(h_).sticky_results_elided;
    EXPECT_GT(shortened, 0);
    EXPECT_LT(shortened, 6);
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h_).last_request_results_elided, shortened);
    // Between the fit threshold and the budget: the same ones are shortened again, no more.
    Build(h_, ContextFor(whole + 10));
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h_).last_request_results_elided, shortened);
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h_).sticky_results_elided, shortened);
    // The same body with no earlier shortening is sent whole.
    ChatHistory fresh;
    ChatHistoryTestAccess::Messages(fresh) = h_.GetMessages();
    EXPECT_EQ(Build(fresh, ContextFor(whole + 10)).size(), whole);
    EXPECT_EQ(ChatHistoryTestAccess::Requests(fresh).last_request_results_elided, 0);
    // At or below the fit threshold everything resets.
    EXPECT_EQ(Build(h_, ContextFor(whole * 2)).size(), whole);
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h_).sticky_results_elided, 0);
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h_).last_request_results_elided, 0);
}

TEST_F(ChatElision, BodyIsWrittenAgainOnlyWhenSomethingChanged)
{
    AddResults(3);
    auto writes = [this](int32_t context, bool native) {
        const uint64_t before = RequestBodyWriteCount();
        Build(h_, context, native);
        return RequestBodyWriteCount() - before;
    };
    EXPECT_EQ(writes(0, false), 1u);
    EXPECT_EQ(writes(100000, true), 1u);
    EXPECT_EQ(writes(10, false), 2u);
    h_.AddAssistantMessage("", "x");
    h_.SetLastAssistantToolCalls(R"([{"id":"lonely"}])");
    EXPECT_EQ(writes(0, true), 2u);
}

TEST_F(ChatElision, ImagesCountAsThreeThousandTokens)
{
    const std::string dir = vt_test::MakeTempDir("noise");
    vt_image::Picture noise = vt_image::Picture::Blank(300, 300);
    uint32_t seed = 1;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) {
            seed = seed * 1103515245 + 12345;
            noise.SetPixel(x, y, seed >> 24, seed >> 16, seed >> 8);
        }
    ASSERT_TRUE(vt_test::WriteFile(dir + "/n.png", noise.Png()));
    AddResults(3);
    h_.ChooseToolCwd(dir);  // tool images are read only from the chat's own folders
    h_.AddToolResultMessage("", "[tool: view_image]\n> n.png", {{dir + "/n.png", "image/png"}});
    const std::string body = Build(h_, 0);
    ASSERT_GT(body.size(), 100000u);
    // Text about 3.5 KB plus 9000 bytes for the image fits a budget of 21000 bytes.
    Build(h_, 10000);
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h_).last_request_results_elided, 0);
    EXPECT_EQ(h_.LastRequestBreakdown().image_count, 1);
}

TEST(ChatElisionText, ReplacementSentences)
{
    const std::string grep = Block("grep", "grep -n foo", std::string(1000, 'g'));
    EXPECT_EQ(BuildElidedToolResultText(grep, ""),
              "[tool: grep]\n> grep -n foo\n\n" + kReadOnly("grep -n foo") + "\n[status: exit 0]");
    EXPECT_EQ(BuildElidedToolResultText(Block("write", "write a.txt", "ok"), ""),
              "[tool: write]\n> write a.txt\n\n[body elided to fit context. This tool may have side effects or is not "
              "approved for automatic replay. Do not rerun `write a.txt` just to recover omitted output.]\n\n"
              "[status: exit 0]");
    EXPECT_EQ(BuildElidedToolResultText(Block("shell", "make", "lots"), "Vars/elided_0123456789abcdef.txt"),
              "[tool: shell]\n> make\n\n[body elided to fit context. The full result is saved as a variable at "
              "Vars/elided_0123456789abcdef.txt - grep or read_range that file for the lines you need instead of "
              "rerunning `make`.]\n\n[status: exit 0]");
    EXPECT_EQ(BuildElidedToolResultText("one line only\n", "ref"), "one line only\n");
}

TEST(ChatElisionText, ErrorSummaryLimits)
{
    std::string ten;
    for (int i = 1; i <= 10; ++i)
        ten += "line " + std::to_string(i) + "\n";
    const std::string text = BuildElidedToolResultText(Block("shell", "make", "", ten), "");
    EXPECT_NE(text.find("\n[error summary preserved from the elided result]\nline 1\nline 2\nline 3\nline 4\nline 5\n"
                        "line 6\n... [error truncated]\n\n[status: exit 0]"),
              std::string::npos)
        << text;
    // A 600-byte single line is cut to 480 bytes, backing off a split character.
    const std::string wide = std::string(479, 'e') + "\xC3\xA9" + std::string(119, 'f');
    const std::string cut = BuildElidedToolResultText(Block("shell", "make", "", wide), "");
    EXPECT_NE(cut.find("result]\n" + std::string(479, 'e') + "\n... [error truncated]\n"), std::string::npos) << cut;
    // A short error is kept without the truncation note; no fence means no summary.
    EXPECT_NE(BuildElidedToolResultText(Block("shell", "make", "", "bad\n"), "").find("result]\nbad\n\n[status"),
              std::string::npos);
    EXPECT_EQ(BuildElidedToolResultText("[tool: x]\n> y\n\n[error]\nno fence\n", "").find("summary"), std::string::npos);
}

TEST_F(ChatElision, SpoolsLargeResultsOnceAndPointsAtTheFile)
{
    const std::string workspace = vt_test::MakeTempDir("spool");
    h_.SetElisionSpoolWorkspace(workspace);
    AddResults(3, 5000);
    const std::string body = Build(h_, 10);
    const std::string first = h_.GetMessages()[1]->getValue<std::string>("content");
    ASSERT_EQ(ChatHistoryTestAccess::Requests(h_).elision_spool_cache.size(), 1u);
    const std::string ref = ChatHistoryTestAccess::Requests(h_).elision_spool_cache.begin()->second;
    EXPECT_EQ(vt_test::ReadFile(workspace + "/" + ref), first);
    EXPECT_NE(body.find("saved as a variable at " + ref + " - grep"), std::string::npos);
    // The next build finds the reference in the cache and writes nothing.
    Poco::File(workspace + "/" + ref).remove();
    EXPECT_EQ(Build(h_, 10), body);
    EXPECT_FALSE(Poco::File(workspace + "/" + ref).exists());
    // A message whose text changed (to one of the same length) is spooled again, not given the
    // reference of its old text.
    std::string changed = first;
    changed[changed.rfind('a')] = 'z';
    ChatHistoryTestAccess::Messages(h_)[1]->set("content", changed);
    const std::string again = Build(h_, 10);
    ASSERT_EQ(ChatHistoryTestAccess::Requests(h_).elision_spool_cache.size(), 2u);
    std::string new_ref;
    for (const auto& [hash, path] : ChatHistoryTestAccess::Requests(h_).elision_spool_cache)
        if (path != ref)
            new_ref = path;
    ASSERT_FALSE(new_ref.empty());
    EXPECT_EQ(vt_test::ReadFile(workspace + "/" + new_ref), changed);
    EXPECT_NE(again.find("saved as a variable at " + new_ref + " - grep"), std::string::npos);
}

TEST_F(ChatElision, VariableCardNamesItsFile)
{
    const std::string card = "[LARGE OUTPUT -> stored as variable]\nfile: Vars/shell_0001.txt  (12.0 KB, 300 lines)\n" +
                             std::string(2000, 'v');
    h_.SetElisionSpoolWorkspace(vt_test::MakeTempDir("cards"));
    h_.AddUserMessage("q", "", {});
    h_.AddToolResultMessage("", Block("shell", "make", card), {});
    h_.AddToolResultMessage("", Block("ls", "ls", "x"), {});
    h_.AddToolResultMessage("", Block("ls", "ls", "y"), {});
    EXPECT_NE(Build(h_, 10).find("saved as a variable at Vars/shell_0001.txt - grep"), std::string::npos);
    EXPECT_TRUE(ChatHistoryTestAccess::Requests(h_).elision_spool_cache.empty());
}

TEST_F(ChatElision, ShortReplacementIsNotCountedButStillSent)
{
    h_.AddUserMessage(std::string(3000, 'u'), "", {});
    for (int i = 0; i < 3; ++i)
        h_.AddToolResultMessage("", Block("ls", "ls", "a"), {});
    const std::string body = Build(h_, 10);
    EXPECT_NE(body.find("This was a read-only tool result"), std::string::npos);
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h_).last_request_results_elided, 0);
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h_).sticky_results_elided, 1);
}

TEST_F(ChatElision, NativeCallArgumentsAreShortenedAndSpooled)
{
    const std::string workspace = vt_test::MakeTempDir("args");
    h_.SetElisionSpoolWorkspace(workspace);
    h_.UseRequestForm(h_.RequestReasoningDialect(), true);
    const std::string big(5000, 'w');
    h_.AddUserMessage("q", "", {});
    for (int i = 0; i < 3; ++i) {
        const std::string id = "c" + std::to_string(i);
        h_.AddAssistantMessage("", "x");
        h_.SetLastAssistantToolCalls(R"([{"id":")" + id + R"(","type":"function","function":{"name":"write",)"
                                     R"("arguments":"{\"content\":\")" + big + R"(\"}"}}])");
        h_.SetLastAssistantResponsesOutput(R"([{"type":"function_call"}])");
        h_.AddToolResultMessage(id, Block("write", "write f" + std::to_string(i), "ok"), {});
    }
    const std::string body = Build(h_, 10, true);
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h_).last_request_calls_shortened, 1);
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h_).sticky_calls_shortened, 1);
    Poco::JSON::Parser parser;
    auto messages = parser.parse(body).extract<Poco::JSON::Object::Ptr>()->getArray("messages");
    auto first_call = messages->getObject(1);
    EXPECT_FALSE(first_call->has("vt_responses_output"));
    const std::string args =
        first_call->getArray("tool_calls")->getObject(0)->getObject("function")->getValue<std::string>("arguments");
    const std::string spooled = "Vars/elided_";
    const size_t at = args.find("; full text: " + spooled);
    ASSERT_NE(at, std::string::npos) << args;
    EXPECT_EQ(args.rfind(R"({"content":")" + std::string(200, 'w') + "... [TRUNCATED: 4800 more bytes", 0), 0u);
    EXPECT_EQ(vt_test::ReadFile(workspace + "/" + args.substr(at + 13, 32)), big);
    // The calls answered by the two newest results are protected.
    EXPECT_TRUE(messages->getObject(3)->has("vt_responses_output"));
    EXPECT_TRUE(messages->getObject(5)->has("vt_responses_output"));
}

}  // namespace

// A history far beyond the window (a long chat sent to a small model): the oldest whole turns
// stay out until the body fits, the request says so, the newest turn is always whole, and what
// was left out stays out for the next request so consecutive requests share their start.
TEST(ChatTurnDropping, AHistoryFarBeyondTheWindowIsCutToFit)
{
    constexpr int32_t kWindow = 8192;
    const uint64_t budget = static_cast<uint64_t>(kWindow * 3.0 * ChatHistory::ElisionBudgetFraction());
    ChatHistory h;
    for (int i = 0; i < 3000; ++i) {
        h.AddUserMessage("question " + std::to_string(i) + " " + std::string(600, 'q'), "", {});
        h.AddAssistantMessage("answer " + std::to_string(i) + " " + std::string(1200, 'a'), "m");
    }
    h.AddUserMessage("the newest question", "", {});
    TurnRequest turn;
    turn.shape = RequestShape{"x", "system words", kWindow, "", false, false, false};
    const auto build = [&] { return h.BuildRequest(turn); };

    BuiltRequest built = build();
    std::string body = built.body;
    EXPECT_LE(body.size(), budget);
    EXPECT_FALSE(built.too_large);
    const int32_t dropped = built.messages_dropped;
    EXPECT_GT(dropped, 5900);
    EXPECT_EQ(body.find("question 0 "), std::string::npos);
    EXPECT_NE(body.find("system words"), std::string::npos);
    EXPECT_NE(body.find("the newest question"), std::string::npos);
    const std::string note = "[The " + std::to_string(dropped) + " oldest messages of this conversation are left "
                             "out of this request to fit the model's context window.]";
    ASSERT_NE(body.find(note), std::string::npos);
    // What is kept starts with a user's own question.
    EXPECT_NE(body.find(note + "\\n\\nquestion "), std::string::npos) << body.substr(0, 400);
    Poco::JSON::Parser parser;
    EXPECT_NO_THROW(parser.parse(body));

    // One more turn: the same oldest messages stay out (no fewer), so the start is unchanged.
    h.AddAssistantMessage("short answer", "m");
    h.AddUserMessage("one more", "", {});
    body = build().body;
    EXPECT_EQ(ChatHistoryTestAccess::Requests(h).last_request_messages_dropped, dropped);
    EXPECT_NE(body.find(note), std::string::npos);

    // A newest message larger than the whole window: the request cannot fit, and says so.
    h.AddAssistantMessage("ok", "m");
    h.AddUserMessage(std::string(10 * kWindow, 'z'), "", {});
    built = build();
    EXPECT_TRUE(built.too_large);
    EXPECT_GT(built.estimated_tokens, static_cast<uint64_t>(kWindow));

    // A short chat is sent whole.
    ChatHistory small;
    small.AddUserMessage("hi", "", {});
    small.AddAssistantMessage("hello", "m");
    small.AddUserMessage("again", "", {});
    turn.shape.system_prompt.clear();
    built = small.BuildRequest(turn);
    EXPECT_EQ(built.messages_dropped, 0);
    EXPECT_FALSE(built.too_large);

    // A system prompt and tools array that alone pass the window's size are no reason to refuse
    // a short message: the server measures them itself.
    const std::string tools = "[" + std::string(1, '"') + std::string(3 * kWindow, 't') + "\"]";
    turn.shape = RequestShape{"x", std::string(10 * kWindow, 's'), kWindow, tools, true, true, false};
    EXPECT_FALSE(small.BuildRequest(turn).too_large);
}

// A long agent chat whose oldest turns must stay out: what the dropping counts for each message
// left out is what the body loses, so thousands of call messages (their calls unsent with text
// tools, no content member with native ones) do not add up to a body many times the window.
TEST(ChatTurnDropping, ALongToolChatIsCutToTheWindowInEitherToolProtocol)
{
    constexpr int32_t kWindow = 8192;
    const uint64_t budget = static_cast<uint64_t>(kWindow * 3.0 * ChatHistory::ElisionBudgetFraction());
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native tools" : "text tools");
        ChatHistory h;
        for (int i = 0; i < 3000; ++i) {
            const std::string id = "call_" + std::to_string(i);
            h.AddUserMessage("question " + std::to_string(i), "", {});
            h.AddAssistantMessage("", "m");
            h.SetLastAssistantToolCalls(R"([{"id":")" + id + R"(","type":"function","function":{"name":"read_file",)"
                                        R"("arguments":"{\"path\":\"/data/report.csv\"}"}}])");
            h.AddToolResultMessage(id, Block("read_file", "read_file /data/report.csv", std::string(300, 'r')), {});
            h.AddAssistantMessage("answer " + std::to_string(i), "m");
        }
        h.AddUserMessage("the newest question", "", {});
        const std::string body = h.BuildChatRequestJson("x", true, "system words", kWindow, "", native, true, false);
        EXPECT_GT(ChatHistoryTestAccess::Requests(h).last_request_messages_dropped, 8000);
        EXPECT_LE(body.size(), budget);
        EXPECT_NE(body.find("the newest question"), std::string::npos);
    }
}

// A body only measured (a long chat's, before its oldest turns are left out, and the chat shape of
// a request sent in another) has the size, image data, images the breakdown lists and element
// offsets of the body written whole, across the pieces it is let go in: texts that read as image
// data among megabytes of messages, native results and a tools array.
TEST(ChatElisionMeasure, AMeasuredBodyHasTheFiguresOfTheWholeOne)
{
    std::vector<WireMsg> wire;
    const auto add = [&wire](const std::string& role, const std::string& content, const std::string& id = "") {
        WireMsg msg;
        msg.role = role;
        msg.content = content;
        msg.tool_call_id = id;
        wire.push_back(std::move(msg));
    };
    add("system", "S");
    for (int i = 0; i < 400; ++i) {
        add("user", i % 7 == 3 ? "data:image/png;base64," + std::string(900 + i, 'A') : std::string(5000, 'q'));
        add("assistant", "line \"" + std::to_string(i) + "\"\n" + std::string(3000, 'a'));
        if (i % 5 == 0)
            add("user", "[tool: read]\n> r\n" + std::string(2000, 'r'), "c" + std::to_string(i));
    }
    const std::string model = "m.gguf";
    const std::string tools = R"([{"type":"function","function":{"name":"data","description":"data:image/x"}}])";
    for (const bool native : {false, true}) {
        request_wire::BodyInputs in;
        in.model = &model;
        in.native_tools = native;
        in.tools_json = &tools;
        bool images_whole = false, images_measured = true;
        std::vector<size_t> starts_whole, starts_measured;
        const std::string whole = request_wire::WriteRequestBody(wire, in, images_whole, &starts_whole);
        request_wire::BodySize measured;
        EXPECT_TRUE(request_wire::WriteRequestBody(wire, in, images_measured, &starts_measured, nullptr, &measured)
                        .empty());
        const request_wire::BodySize expected = request_wire::SizeOfBody(whole);
        ASSERT_GT(whole.size(), 2u << 20);  // let go in three pieces at least
        EXPECT_EQ(measured.bytes, expected.bytes);
        EXPECT_EQ(measured.images, expected.images);
        EXPECT_EQ(measured.image_bytes, expected.image_bytes);
        EXPECT_EQ(measured.image_count, expected.image_count);
        EXPECT_GT(expected.image_count, 50u);
        EXPECT_EQ(std::pair(measured.listed_images, measured.listed_image_bytes), request_wire::ListedImages(whole));
        EXPECT_EQ(starts_measured, starts_whole);
        EXPECT_EQ(images_measured, images_whole);
    }
}
