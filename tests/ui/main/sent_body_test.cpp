// The bodies a turn sends, byte for byte, for a table of turns: plain text, tools, images pending
// and saved, text that needs repair, the Responses connection (with and without a ChatGPT plan)
// and the local server; and turns a Responses connection refuses, whose chat-completions body
// goes for the connection's converter to refuse with its sentence. Each body is kept in
// tests/ui/main/golden/sent_bodies/<name>.json; a body that differs is left beside its file as
// <name>.json.actual. The server receives each body as it was built, and the Responses shape is
// what the converter makes of the chat-completions body of the same turn.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <Poco/JSON/Parser.h>

#include "app/base/base64url.h"
#include "app/base/utf8_scrub.h"
#include "attachments/attachment_manager.h"
#include "conversation/chat_history.h"
#include "conversation/chat_request.h"
#include "conversation/picture.h"
#include "conversation/request_warmup.h"
#include "inference/chat_request_control.h"
#include "inference/chat_worker.h"
#include "inference/responses_request.h"
#include "tests/inference/event_sink.h"
#include "tests/inference/standin_server.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/test_env.h"

namespace {

const std::string kTools =
    R"([{"type":"function","function":{"name":"list_files","description":"Lists a folder.",)"
    R"("parameters":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}}},)"
    R"({"type":"function","function":{"name":"read_file","description":"Reads a file \u2014 whole.",)"
    R"("parameters":{"type":"object","properties":{"path":{"type":"string"}}}}}])";

struct Turn {
    ChatHistory h;
    AttachmentManager pending;
    std::vector<AttachmentInfo> infos;
};

std::string PngBase64(int seed)
{
    vt_image::Picture picture = vt_image::Picture::Blank(2, 2);
    picture.SetPixel(1, 0, static_cast<unsigned char>(seed), 40, 80);
    std::string base64 = vt_chatgpt::Base64UrlEncode(picture.Png());
    for (char& c : base64)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (base64.size() % 4)
        base64 += '=';
    return base64;
}

// The user's message with `count` pasted images; the first `saved` of them go into the chat folder
// as the window does before it stores the message.
void SendWithImages(Turn& t, const std::string& text, int count, int saved)
{
    for (int i = 0; i < count; ++i)
        t.pending.m_attachments.push_back(
            {kAttachImage, PngBase64(i + 1), "shot" + std::to_string(i) + ".png", 70, {}});
    t.infos = t.pending.GetAttachmentInfo();
    if (saved > 0) {
        t.h.MoveToFile(ChatHistory::GenerateFilePath());
        ASSERT_TRUE(ChatHistory::EnsureChatFolder(t.h.FilePath(), "images"));
        const std::string& path = t.h.FilePath();
        t.pending.SaveImagesToDisk(ChatHistory::GetAttachmentDir(path), ChatHistory::GetAttachmentRelDir(path),
                                   t.h.GetMessageCount(), t.infos);
        for (size_t i = static_cast<size_t>(saved); i < t.infos.size(); ++i)
            t.infos[i].storagePath.clear();  // could not be saved
    }
    t.h.AddUserMessage(text, "", t.infos);
}

void NativeToolRun(Turn& t)
{
    t.h.AddUserMessage("What is in the project folder?", "", {});
    t.h.AddAssistantMessage("", "m");
    t.h.SetLastAssistantToolCalls(
        R"([{"id":"call_1","type":"function","function":{"name":"list_files","arguments":"{\"path\":\".\"}"}}])");
    t.h.SetLastAssistantResponsesOutput(
        R"([{"type":"reasoning","id":"rs_1","encrypted_content":"ENC","summary":[]},)"
        R"({"type":"function_call","id":"fc_1","call_id":"call_1","name":"list_files",)"
        R"("arguments":"{\"path\":\".\"}"}])");
    t.h.AddToolResultMessage("call_1", "a.txt\nb.txt", {});
    t.h.AddAssistantMessage("<think>two files</think>There are two files.", "m");
}

struct Case {
    const char* name;
    void (*fill)(Turn&);
    RequestShape shape;
    int32_t dialect = 0;
    ChatHistory::ThinkOverride thinking = ChatHistory::kThinkUnset;
    bool responses = false;
    bool plan = false;
    // Responses by the connection's path alone, not by its setting.
    bool path_only = false;
};

// The turn's request as the window builds it: the pending images in it, valid UTF-8 as written,
// and for a Responses connection in that connection's own shape.
BuiltRequest Build(Turn& t, const Case& c, bool responses_shape = true)
{
    t.h.UseRequestForm(c.dialect, t.h.RequestUsesResponsesApi());
    t.h.UseRequestForm(t.h.RequestReasoningDialect(), c.responses && !c.path_only);
    ChatHistoryTestAccess::Settings(t.h).thinking = c.thinking;
    TurnRequest turn;
    turn.shape = c.shape;
    turn.pending_images = t.pending.ImagesToSend(t.infos);
    turn.responses.write = c.responses && responses_shape;
    turn.responses.chatgpt_plan = c.plan;
    return t.h.BuildRequest(turn);
}

std::string SentBody(Turn& t, const Case& c)
{
    const BuiltRequest built = Build(t, c);
    EXPECT_EQ(vt_utf8::WellFormedPrefix(built.body), built.body.size());
    EXPECT_EQ(built.responses_shape, c.responses);
    return built.body;
}

RequestShape Shape(const std::string& model, const std::string& system, bool native = false, bool agent = false)
{
    RequestShape shape;
    shape.model = model;
    shape.system_prompt = system;
    shape.native_tools = native;
    shape.tools_json = native ? kTools : std::string();
    shape.agent_mode = agent;
    return shape;
}

void PlainText(Turn& t)
{
    t.h.AddUserMessage("Hello there.", "", {});
    t.h.AddAssistantMessage("Hi! How can I help?", "m");
    t.h.AddUserMessage("Write \"two\" lines\nplease.", "", {});
}

void TwoPendingImages(Turn& t) { SendWithImages(t, "What do these show?", 2, 0); }
void SavedAndUnsavedImages(Turn& t)
{
    t.h.AddUserMessage("Earlier words.", "", {});
    SendWithImages(t, "Compare them.", 2, 1);
}
void ImagesOnly(Turn& t) { SendWithImages(t, "", 1, 0); }

void TextToRepair(Turn& t)
{
    // Ill-formed UTF-8 (a cut sequence, a stray continuation byte, an overlong form) and characters
    // that show nothing (right-to-left override, zero-width space, byte-order mark).
    t.h.AddUserMessage(std::string("caf\xC3 bar \x80 \xC0\xAF end"), "", {});
    t.h.AddAssistantMessage("fine", "m");
    t.h.AddUserMessage("abc\u202Edef\u200Bghi\uFEFF", "", {});
}

void ToolRunThenImages(Turn& t)
{
    NativeToolRun(t);
    SendWithImages(t, "And this picture?", 1, 0);
}

// A long agent chat far beyond a small context window (old tool results and calls are shortened,
// the oldest turns left out), ending with the user's message and two pasted images.
void HugeTurn(Turn& t)
{
    for (int i = 0; i < 160; ++i) {
        const std::string id = "call_" + std::to_string(i);
        t.h.AddUserMessage("Step " + std::to_string(i) + ": read the next file and say what changed.", "", {});
        t.h.AddAssistantMessage("<think>I should read file " + std::to_string(i) + ".</think>", "m");
        t.h.SetLastAssistantToolCalls(R"([{"id":")" + id +
                                      R"(","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"f)" +
                                      std::to_string(i) + R"(.txt\",\"body\":\")" + std::string(3000, 'a') +
                                      R"(\"}"}}])");
        t.h.AddToolResultMessage(id, "[tool: read_file]\n> f" + std::to_string(i) + ".txt\n" +
                                         std::string(6000, static_cast<char>('a' + i % 26)) + "\nexit 0",
                                 {});
        t.h.AddAssistantMessage("File " + std::to_string(i) + " changed its \"header\" \u2014 twice.", "m");
    }
    SendWithImages(t, "And now these two screenshots?", 2, 0);
}

RequestShape Tight(RequestShape shape)
{
    shape.context_tokens = 32768;
    return shape;
}

const Case kCases[] = {
    {"text_remote", PlainText, Shape("gpt-x", "You are helpful.")},
    {"text_cache_markers", PlainText, Shape("anthropic/claude-x", "You are helpful.")},
    {"text_thinking_dialect1", PlainText, Shape("gpt-6-astra", "S"), 1, ChatHistory::kThinkOff},
    {"images_pending", TwoPendingImages, Shape("gpt-x", "S")},
    {"images_saved_and_unsaved", SavedAndUnsavedImages, Shape("gpt-x", "S")},
    {"images_without_text", ImagesOnly, Shape("gpt-x", "")},
    {"tools_native", NativeToolRun, Shape("gpt-x", "You are an agent.", true, true)},
    {"tools_text_protocol", NativeToolRun, Shape("gpt-x", "You are an agent.", false, true)},
    {"repair_text", TextToRepair, Shape("gpt-x", std::string("sys \xFF prompt"))},
    {"local_server", PlainText, Shape("/models/Qwen3-8B.gguf", "S", false, true), 2, ChatHistory::kThinkOn},
    {"local_server_images", TwoPendingImages, Shape("qwen.gguf", "S"), 0, ChatHistory::kThinkOff},
    {"responses_text", PlainText, Shape("gpt-x", "You are helpful."), 1, ChatHistory::kThinkMedium, true},
    {"responses_plan_text", PlainText, Shape("gpt-x", "You are helpful."), 1, ChatHistory::kThinkHigh, true, true},
    {"responses_tools", NativeToolRun, Shape("gpt-x", "You are an agent.", true, true), 1, ChatHistory::kThinkLow,
     true},
    {"responses_plan_tools_images", ToolRunThenImages, Shape("gpt-x", "You are an agent.", true, true), 1,
     ChatHistory::kThinkUnset, true, true},
    {"responses_saved_images", SavedAndUnsavedImages, Shape("gpt-x", "S"), 1, ChatHistory::kThinkUnset, true},
    {"responses_repair_text", TextToRepair, Shape("gpt-x", "S"), 1, ChatHistory::kThinkUnset, true},
};

TEST(SentBody, EveryTurnSendsTheBodyItAlwaysSent)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Turn t;
        // The prompt-cache key is made from it.
        ChatHistoryTestAccess::Settings(t.h).created_at = "2026-01-02T03:04:05Z";
        c.fill(t);
        const std::string body = SentBody(t, c);
        const std::string golden = vt_test::SourceDir() + "/tests/ui/main/golden/sent_bodies/" + c.name + ".json";
        if (body != vt_test::ReadFile(golden)) {
            std::ofstream(golden + ".actual", std::ios::binary) << body;
            ADD_FAILURE() << "the body differs from " << golden << "; the actual one is in " << golden << ".actual";
        }
    }
}

// What leaves the program: every body of the table reaches the server byte for byte as the build
// wrote it, through the chat client's worker, to the chat-completions or the Responses path.
TEST(SentBody, TheServerReceivesTheBuiltBodyByteForByte)
{
    vt_test::StandInServer server(
        R"({"request_log":"@LOG@","routes":{"POST /v1/chat/completions":[{"chat":{"content":["ok"],)"
        R"("finish_reason":"stop","done":true}}],"POST /v1/responses":[{"steps":[{"write":"event: )"
        R"(response.completed\n"},{"sse":{"type":"response.completed","response":{"status":"completed"}}}]}]}})");
    ASSERT_TRUE(server.ready());
    std::vector<std::string> sent;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Turn t;
        ChatHistoryTestAccess::Settings(t.h).created_at = "2026-01-02T03:04:05Z";
        c.fill(t);
        BuiltRequest built = Build(t, c);
        sent.push_back(built.body);
        InferenceTarget target;
        target.base_url = server.BaseUrl();
        target.model = c.shape.model;
        if (c.responses)
            target.api_path = "/v1/responses";
        vt_test::EventSink sink;
        ChatWorkerThread(&sink, target, std::move(built.body), std::make_shared<ChatRequestControl>(), sink.alive, 1,
                         ChatWorkerOptions{}, BodyForm{built.responses_shape, true})
            .Entry();
    }
    std::istringstream log(server.RequestLog());
    std::string line;
    size_t i = 0;
    while (std::getline(log, line)) {
        const Poco::JSON::Object::Ptr request = Poco::JSON::Parser().parse(line).extract<Poco::JSON::Object::Ptr>();
        if (!request->has("body"))
            continue;
        ASSERT_LT(i, sent.size());
        EXPECT_EQ(request->getValue<std::string>("body"), sent[i]) << kCases[i].name;
        ++i;
    }
    EXPECT_EQ(i, sent.size());
}

void SavedOutputThatDisagrees(Turn& t)
{
    NativeToolRun(t);
    // The saved items name another call than the one the reply made.
    ChatHistoryTestAccess::Messages(t.h)[1]->set("vt_responses_output", Poco::JSON::Array::Ptr(new Poco::JSON::Array));
}

TEST(SentBody, TurnsTheResponsesConnectionRefusesGoForItsConverterToRefuse)
{
    RequestShape images = Shape("gpt-x", "S");
    images.image_output = true;
    RequestShape other_tool = Shape("gpt-x", "S", true, true);
    other_tool.tools_json = R"([{"type":"web_search"}])";
    const struct {
        Case turn;
        const char* refusal;
    } cases[] = {
        {{"image_output", PlainText, images, 1, ChatHistory::kThinkUnset, true},
         "This Responses connection supports text chat and function tools only."},
        {{"saved_output", SavedOutputThatDisagrees, Shape("gpt-x", "S", true, true), 1, ChatHistory::kThinkUnset, true},
         "Saved Responses output is missing an executed tool call."},
        {{"other_tool", PlainText, other_tool, 1, ChatHistory::kThinkUnset, true, true},
         "Only function tools are supported on this Responses connection."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.turn.name);
        Turn t;
        c.turn.fill(t);
        const BuiltRequest built = Build(t, c.turn);
        EXPECT_FALSE(built.responses_shape);
        EXPECT_NE(built.body.find("\"messages\":"), std::string::npos);
        try {
            vt_responses::BuildChatRequest(built.body, c.turn.plan);
            ADD_FAILURE() << "not refused";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.refusal);
        }
    }
}

// The Responses shape written by the conversation beside the old way to it, the connection's
// converter run over the chat-completions body of the same turn: text only, images pending, saved
// and handed back by a tool, tool turns with their reasoning, a cache-marked system prompt, a
// second system message under a plan, text to repair, and a huge turn that is shortened and
// loses its oldest turns. Both make the same bytes.
void ToolImages(Turn& t, bool native)
{
    t.h.MoveToFile(ChatHistory::GenerateFilePath());
    ASSERT_TRUE(ChatHistory::EnsureChatFolder(t.h.FilePath(), "tool images"));
    const std::string picture = ChatHistory::GetChatFolder(t.h.FilePath()) + "/view.png";
    vt_image::Picture image = vt_image::Picture::Blank(2, 2);
    ASSERT_TRUE(vt_test::WriteFile(picture, image.Png()));
    t.h.AddUserMessage("Look at the chart.", "", {});
    t.h.AddAssistantMessage("", "m");
    t.h.SetLastAssistantToolCalls(
        R"([{"id":"call_v","type":"function","function":{"name":"view_image","arguments":"{}"}}])");
    t.h.AddToolResultMessage(native ? "call_v" : "", "[tool: view_image]\n> view.png", {{picture, "image/png"}});
}

// A newest message larger than the whole window is held back in either shape, with the same
// estimate: the Responses shape is measured by the chat-completions body it never holds.
TEST(SentBody, ATurnTooLargeForTheWindowIsTooLargeInTheResponsesShapeToo)
{
    const auto too_large = [](Turn& t) {
        PlainText(t);
        t.h.AddAssistantMessage("ok", "m");
        t.h.AddUserMessage(std::string(80000, 'z'), "", {});
    };
    RequestShape shape = Shape("gpt-x", "S");
    shape.context_tokens = 8192;
    const Case c{"too_large", too_large, shape, 1, ChatHistory::kThinkUnset, true};
    Turn t;
    c.fill(t);
    const BuiltRequest chat = Build(t, c, false);
    const BuiltRequest built = Build(t, c);
    EXPECT_TRUE(chat.too_large);
    EXPECT_TRUE(built.too_large);
    EXPECT_TRUE(built.responses_shape);
    EXPECT_GT(built.estimated_tokens, 8192u);
    EXPECT_EQ(built.estimated_tokens, chat.estimated_tokens);
}

TEST(SentBody, TheResponsesShapeIsWhatTheConverterMakesOfTheChatBody)
{
    const auto native_images = [](Turn& t) { ToolImages(t, true); };
    const auto text_images = [](Turn& t) { ToolImages(t, false); };
    const auto second_system = [](Turn& t) {
        PlainText(t);
        t.h.SetLoopNote("Keep going.");
    };
    const Case cases[] = {
        {"native_tool_images", native_images, Shape("gpt-x", "S", true, true), 1, ChatHistory::kThinkHigh, true},
        {"native_tool_images_plan", native_images, Shape("gpt-x", "S", true, true), 1, ChatHistory::kThinkUnset, true,
         true},
        {"text_tool_images", text_images, Shape("gpt-x", "S", false, true), 0, ChatHistory::kThinkUnset, true},
        {"cache_marked_system", PlainText, Shape("anthropic/claude-x", "S"), 0, ChatHistory::kThinkOn, true, true,
         true},
        {"loop_note_plan", second_system, Shape("gpt-x", "S"), 1, ChatHistory::kThinkOff, true, true},
        {"text_only", PlainText, Shape("gpt-x", "You are helpful."), 1, ChatHistory::kThinkMedium, true},
        {"pending_images", TwoPendingImages, Shape("gpt-x", "S"), 0, ChatHistory::kThinkUnset, true},
        {"saved_and_unsaved_images_plan", SavedAndUnsavedImages, Shape("gpt-x", "S"), 1, ChatHistory::kThinkLow, true,
         true},
        {"tool_turn_with_reasoning", NativeToolRun, Shape("gpt-x", "You are an agent.", true, true), 1,
         ChatHistory::kThinkHigh, true},
        {"tool_turn_then_images_plan", ToolRunThenImages, Shape("gpt-x", "You are an agent.", true, true), 1,
         ChatHistory::kThinkUnset, true, true},
        {"text_repair", TextToRepair, Shape("gpt-x", std::string("sys \xFF prompt")), 0, ChatHistory::kThinkUnset, true},
        {"huge_turn", HugeTurn, Tight(Shape("gpt-x", "You are an agent.", true, true)), 1, ChatHistory::kThinkMedium,
         true},
        {"huge_turn_plan", HugeTurn, Tight(Shape("gpt-x", "You are an agent.", true, true)), 1,
         ChatHistory::kThinkUnset, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Turn t;
        ChatHistoryTestAccess::Settings(t.h).created_at = "2026-01-02T03:04:05Z";
        c.fill(t);
        const BuiltRequest chat = Build(t, c, false);
        const std::string converted = vt_responses::BuildChatRequest(chat.body, c.plan);
        const BuiltRequest built = Build(t, c);
        EXPECT_TRUE(built.responses_shape);
        EXPECT_EQ(built.body, converted);
        EXPECT_EQ(vt_utf8::WellFormedPrefix(built.body), built.body.size());
        EXPECT_EQ(built.unsaved_images_sent, chat.unsaved_images_sent);
        // The chat-completions body the Responses shape is measured by, never held, measures the same.
        EXPECT_EQ(built.results_elided, chat.results_elided);
        EXPECT_EQ(built.calls_shortened, chat.calls_shortened);
        EXPECT_EQ(built.estimated_tokens, chat.estimated_tokens);
        if (std::string_view(c.name).starts_with("huge")) {
            // The shortening and the leaving out happened, and the same for both shapes.
            EXPECT_GT(built.messages_dropped, 0);
            EXPECT_GT(built.results_elided, 0);
            EXPECT_EQ(built.messages_dropped, chat.messages_dropped);
            EXPECT_NE(built.body.find("data:image/png;base64,"), std::string::npos);
        }
        if (std::string_view(c.name).ends_with("images") || std::string_view(c.name).ends_with("images_plan"))
            EXPECT_NE(built.body.find(R"("type":"input_image")"), std::string::npos);
    }
}

}  // namespace
