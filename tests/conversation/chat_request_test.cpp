// The chat request body, compared byte for byte: key order, sampling and thinking keys, cache
// markers, images of the newest user message and of recent tool results, native tool-image
// batches, tool-call repair, the tools text and the stable prompt-cache key.
#include <gtest/gtest.h>

#include <unistd.h>

#include "conversation/chat_history.h"
#include "conversation/image_data_uri.h"
#include "conversation/picture.h"
#include "conversation/request_wire.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/test_env.h"

namespace {

const std::string kUsage = R"("stream":true,"stream_options":{"include_usage":true})";

std::string BuildChatRequest(ChatHistory& h, const std::string& model, const std::string& system = "", bool native = false,
                  const std::string& tools = "", bool agent = false, bool image_output = false)
{
    return h.BuildChatRequestJson(model, true, system, 0, tools, native, agent, image_output);
}

std::string MakePng(const std::string& path, int seed)
{
    vt_image::Picture image = vt_image::Picture::Blank(2, 2);
    image.SetPixel(0, 0, static_cast<unsigned char>(seed), 1, 2);
    EXPECT_TRUE(vt_test::WriteFile(path, image.Png()));
    return LoadImageAsDataUriCached(path, "image/png");
}

std::string ImagePart(const std::string& uri)
{
    return R"({"image_url":{"url":")" + uri + R"("},"type":"image_url"})";
}

std::string TextPart(const std::string& text)
{
    return R"({"text":")" + text + R"(","type":"text"})";
}

TEST(ChatRequest, EmptyConversation)
{
    ChatHistory h;
    EXPECT_EQ(BuildChatRequest(h, "gpt-x"), R"({"messages":[],"model":"gpt-x",)" + kUsage + "}");
    EXPECT_EQ(h.LastRequestBytes(), BuildChatRequest(h, "gpt-x").size());
    EXPECT_EQ(h.LastRequestModel(), "gpt-x");
}

TEST(ChatRequest, LocalModelSamplingKeysInKeyOrder)
{
    ChatHistory h;
    EXPECT_EQ(BuildChatRequest(h, "m.gguf", "S"),
              R"({"messages":[{"content":"S","role":"system"}],"min_p":0.05,"model":"m.gguf",)" + kUsage +
                  R"(,"temperature":0.6,"top_k":40,"top_p":0.95})");
    EXPECT_NE(BuildChatRequest(h, "/models/M.GGUF", "", false, "", true).find(R"("temperature":0.4)"), std::string::npos);
    EXPECT_EQ(BuildChatRequest(h, "gguf").find("min_p"), std::string::npos);
    EXPECT_EQ(BuildChatRequest(h, "m.ggufz").find("min_p"), std::string::npos);
}

TEST(ChatRequest, ThinkingDialects)
{
    const struct {
        std::string model;
        int dialect;
        ChatHistory::ThinkOverride thinking;
        bool image_output;
        std::string expected;  // the thinking member, or "" for none
    } cases[] = {
        {"m.gguf", 0, ChatHistory::kThinkOff, false, R"("chat_template_kwargs":{"enable_thinking":false})"},
        {"m.gguf", 1, ChatHistory::kThinkHigh, false, R"("chat_template_kwargs":{"enable_thinking":true})"},
        {"r/m", 2, ChatHistory::kThinkLow, false, R"("chat_template_kwargs":{"enable_thinking":true})"},
        {"r/m", 1, ChatHistory::kThinkOff, false, R"("reasoning_effort":"none")"},
        {"gpt-6-astra", 1, ChatHistory::kThinkOff, false, R"("reasoning_effort":"low")"},
        {"r/m", 1, ChatHistory::kThinkOn, false, R"("reasoning_effort":"medium")"},
        {"r/m", 1, ChatHistory::kThinkHigh, false, R"("reasoning_effort":"high")"},
        {"r/m", 0, ChatHistory::kThinkOff, false, R"("reasoning":{"enabled":false})"},
        {"r/m", 0, ChatHistory::kThinkOn, false, R"("reasoning":{"enabled":true})"},
        {"r/m", 0, ChatHistory::kThinkMedium, false, R"("reasoning":{"effort":"medium"})"},
        {"r/m", 0, ChatHistory::kThinkUnset, false, ""},
        {"r/m", 0, ChatHistory::kThinkLow, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model + " dialect " + std::to_string(c.dialect) + " thinking " + std::to_string(c.thinking));
        ChatHistory h;
        ChatHistoryTestAccess::Settings(h).thinking = c.thinking;
        h.UseRequestForm(c.dialect, h.RequestUsesResponsesApi());
        const std::string body = BuildChatRequest(h, c.model, "", false, "", false, c.image_output);
        for (const char* key : {"\"chat_template_kwargs\"", "\"reasoning_effort\"", "\"reasoning\""}) {
            const bool expected = !c.expected.empty() && c.expected.rfind(key, 0) == 0;
            EXPECT_EQ(body.find(key) != std::string::npos, expected) << key << " in " << body;
        }
        if (!c.expected.empty()) {
            EXPECT_NE(body.find(c.expected), std::string::npos) << body;
        }
        EXPECT_EQ(body.find(R"("modalities":["image","text"])") != std::string::npos, c.image_output);
    }
}

TEST(ChatRequest, CacheMarkersForAnthropicModels)
{
    ChatHistory h;
    ChatHistoryTestAccess::Settings(h).created_at = "2026-03-01T09:05:07Z";
    h.AddUserMessage("hi", "", {});
    const std::string marker = R"({"ttl":"1h","type":"ephemeral"})";
    EXPECT_EQ(BuildChatRequest(h, "~Anthropic/claude", "S"),
              R"({"cache_control":)" + marker + R"(,"messages":[{"content":[{"cache_control":)" + marker +
                  R"(,"text":"S","type":"text"}],"role":"system"},{"content":"hi","role":"user"}],)" +
                  R"("model":"~Anthropic/claude","session_id":"vt-b7ef4e759e030da0",)" + kUsage + "}");
    EXPECT_TRUE(h.LastRequestBreakdown().cache_control);
    EXPECT_EQ(BuildChatRequest(h, "anthropic/").find("cache_control"), std::string::npos);
    EXPECT_EQ(BuildChatRequest(h, "anthropic/x.gguf").find("cache_control"), std::string::npos);
    h.UseRequestForm(1, h.RequestUsesResponsesApi());
    EXPECT_EQ(BuildChatRequest(h, "anthropic/claude").find("cache_control"), std::string::npos);
    h.UseRequestForm(0, h.RequestUsesResponsesApi());
    // Without a system prompt only the top-level marker is written.
    EXPECT_EQ(BuildChatRequest(h, "anthropic/claude").find(R"("content":[)"), std::string::npos);
}

TEST(ChatRequest, PromptCacheKeyIsStableAndCreatedOnce)
{
    ChatHistory h;
    h.UseRequestForm(h.RequestReasoningDialect(), true);
    ASSERT_TRUE(h.Settings().created_at.empty());
    const std::string first = BuildChatRequest(h, "gpt-x");
    ASSERT_FALSE(h.Settings().created_at.empty());
    const size_t at = first.find(R"("prompt_cache_key":"vt-)");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(first, BuildChatRequest(h, "gpt-x"));
    EXPECT_EQ(first.find("session_id"), std::string::npos);
}

TEST(ChatRequest, WhichMessagesAreSent)
{
    ChatHistory h;
    ChatHistoryTestAccess::Messages(h).push_back(new ChatMessage());
    ChatHistoryTestAccess::Messages(h).back()->set("role", std::string("system"));
    ChatHistoryTestAccess::Messages(h).back()->set("content", std::string("Goal continuation instruction: keep going"));
    h.AddUserMessage("q", "", {});
    h.AddAssistantMessage("<think>only reasoning</think>", "m");
    h.AddAssistantMessage("<think>r</think>\n\nanswer", "m");
    h.SetLastAssistantToolCalls(R"([{"id":"c1","type":"function","function":{"name":"ls","arguments":"{}"}}])");
    h.AddToolResultMessage("c1", "[tool: ls]\n> ls\n\n[status: exit 0]", {});
    h.AddUserMessage("Note: Goal continuation instruction: no", "", {});
    h.AddAssistantMessage("", "m");
    h.SetLoopNote("loop note");
    EXPECT_EQ(BuildChatRequest(h, "x"),
              R"({"messages":[{"content":"q","role":"user"},{"content":"answer","role":"assistant"},)"
              R"({"content":"[tool: ls]\n> ls\n\n[status: exit 0]","role":"user"},)"
              R"({"content":"Note: Goal continuation instruction: no","role":"user"},)"
              R"({"content":"loop note","role":"user"}],"model":"x",)" +
                  kUsage + "}");
    EXPECT_EQ(h.LoopNote(), "loop note");
    EXPECT_EQ(h.LastRequestBreakdown().message_count, 5);
    EXPECT_EQ(h.LastRequestBreakdown().tool_result_bytes, 33u);
    EXPECT_EQ(h.LastRequestBreakdown().assistant_bytes, 6u);
}

TEST(ChatRequest, NativeToolCallsAndRepair)
{
    const std::string calls2 = R"([{"function":{"arguments":"{}","name":"ls"},"id":"a","type":"function"},)"
                               R"({"function":{"arguments":"{}","name":"pwd"},"id":"b","type":"function"}])";
    ChatHistory h;
    h.AddUserMessage("q", "", {});
    h.AddAssistantMessage("", "m");
    h.SetLastAssistantToolCalls(calls2);
    h.AddToolResultMessage("a", "ra", {});
    h.AddToolResultMessage("b", "rb", {});
    h.AddAssistantMessage("<think>x</think>", "m");
    h.SetLastAssistantToolCalls(calls2);
    // "a" was answered by the first pair; repeated in a later turn it must not go out as a
    // "tool" message without its call.
    h.AddToolResultMessage("a", "only one", {});
    h.AddToolResultMessage("zz", "stray", {});
    EXPECT_EQ(BuildChatRequest(h, "x", "", true, R"([{"type":"function"}])"),
              R"({"messages":[{"content":"q","role":"user"},{"role":"assistant","tool_calls":)" + calls2 +
                  R"(},{"content":"ra","role":"tool","tool_call_id":"a"},{"content":"rb","role":"tool","tool_call_id":"b"},)"
                  R"({"content":"only one","role":"user"},{"content":"stray","role":"user"}],"model":"x",)"
                  R"("parallel_tool_calls":true,)" +
                  kUsage + R"(,"tools":[{"type":"function"}]})");
    EXPECT_EQ(h.LastRequestBreakdown().assistant_bytes, calls2.size()) << "the calls as they were sent";
    // Without native tools the stored calls are not sent and a call message without text is dropped.
    EXPECT_EQ(BuildChatRequest(h, "x").find("tool_calls"), std::string::npos);
    EXPECT_EQ(BuildChatRequest(h, "x").find(R"("role":"assistant")"), std::string::npos);
}

TEST(ChatRequest, ToolsTextThatIsNoArrayIsDropped)
{
    ChatHistory h;
    for (const char* tools : {"{}", "not json", "[1,"}) {
        const std::string body = BuildChatRequest(h, "x", "", true, tools);
        EXPECT_EQ(body.find("tools"), std::string::npos) << tools;
        EXPECT_EQ(h.LastRequestBreakdown().tools_bytes, 0u);
    }
}

// The pending images of a turn go into the last user content where the writer found it: all of
// them before a string (which becomes their text part), the unsaved ones before an array's parts.
TEST(ChatRequest, PendingImagesGoIntoTheLastUserContent)
{
    const std::string a = R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}})";
    const std::string b = R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,BB"}})";
    const struct {
        const char* content;  // as written; empty: the body has no user content
        bool a_saved;
        bool b_saved;
        std::string expected;
        int32_t unsaved_sent;
    } cases[] = {
        {R"("say "hi"")", true, false, "[" + a + "," + b + R"(,{"type":"text","text":"say "hi""}])", 0},
        {R"([{"x":1},{"y":2}])", true, false, "[" + b + R"(,{"x":1},{"y":2}])", 1},
        {"[]", false, false, "[" + a + "," + b + "]", 2},
        {R"([{"x":1}])", true, true, R"([{"x":1}])", 0},
        {"", false, false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string content = c.content;
        std::string body = R"({"messages":[{"content":)" + content + R"(,"role":"user"}],"model":"m"})";
        request_wire::UserContentSpan span;
        if (!content.empty())
            span = {true, content[0] == '[', body.find(content), body.find(content) + content.size()};
        const std::vector<PendingImage> images = {{"image/png", "AAAA", c.a_saved}, {"image/jpeg", "BB", c.b_saved}};
        EXPECT_EQ(request_wire::PutPendingImages(body, span, images), c.unsaved_sent);
        EXPECT_EQ(body, R"({"messages":[{"content":)" + c.expected + R"(,"role":"user"}],"model":"m"})");
    }
}

class ChatRequestImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        h_.MoveToFile(ChatHistory::GenerateFilePath());
        ASSERT_TRUE(ChatHistory::EnsureChatFolder(h_.FilePath(), "images"));
        folder_ = ChatHistory::GetChatFolder(h_.FilePath());
        ASSERT_TRUE(wxFileName::Mkdir(wxString::FromUTF8(folder_ + "/attachments"), 0777, wxPATH_MKDIR_FULL));
    }

    std::vector<AttachmentInfo> Attach(int count, const std::string& prefix, std::vector<std::string>& uris)
    {
        std::vector<AttachmentInfo> infos;
        for (int i = 0; i < count; ++i) {
            const std::string rel = "attachments/" + prefix + std::to_string(i) + ".png";
            uris.push_back(MakePng(folder_ + "/" + rel, i + 10 * static_cast<int>(prefix.size())));
            infos.push_back({Image, prefix + std::to_string(i) + ".png", "image/png", 10, rel});
        }
        return infos;
    }

    ChatHistory::ImageList ToolImages(int count, const std::string& prefix, std::vector<std::string>& uris)
    {
        ChatHistory::ImageList images;
        for (int i = 0; i < count; ++i) {
            const std::string path = folder_ + "/" + prefix + std::to_string(i) + ".png";
            uris.push_back(MakePng(path, 100 + i));
            images.emplace_back(path, "image/png");
        }
        return images;
    }

    ChatHistory h_;
    std::string folder_;
};

TEST_F(ChatRequestImages, NewestUserMessageSendsEightOfTenImages)
{
    std::vector<std::string> old_uris;
    std::vector<std::string> uris;
    h_.AddUserMessage("old", "", Attach(1, "o", old_uris));
    h_.AddUserMessage("look", "", Attach(10, "n", uris));
    std::string parts;
    for (int i = 0; i < 8; ++i)
        parts += ImagePart(uris[static_cast<size_t>(i)]) + ",";
    EXPECT_EQ(BuildChatRequest(h_, "x"), R"({"messages":[{"content":"old","role":"user"},{"content":[)" + parts +
                                  TextPart("look") + R"(],"role":"user"}],"model":"x",)" + kUsage + "}");
    EXPECT_TRUE(h_.LastRequestHadImageParts());
    EXPECT_EQ(h_.LastRequestBreakdown().image_count, 8);
    // The next request reuses the encoded images.
    const uint64_t encodes = ImageDataUriEncodeCount();
    BuildChatRequest(h_, "x");
    EXPECT_EQ(ImageDataUriEncodeCount(), encodes);
}

TEST_F(ChatRequestImages, StoredPathLeavingTheChatFolderIsNotSent)
{
    const std::string outside = vt_test::MakeTempDir("outside") + "/secret.png";
    MakePng(outside, 7);
    std::vector<AttachmentInfo> infos = {{Image, "s.png", "image/png", 1, "../../../../" + outside},
                                         {Image, "t.png", "image/png", 1, outside}};
    h_.AddUserMessage("hi", "", infos);
    EXPECT_EQ(BuildChatRequest(h_, "x"), R"({"messages":[{"content":"hi","role":"user"}],"model":"x",)" + kUsage + "}");
    EXPECT_FALSE(h_.LastRequestHadImageParts());
}

// A hand-edited conversation file must not make the next request upload other local files:
// stored paths are followed through links and must end inside the chat folder or the
// conversation's working folder, and only pictures are sent as pictures.
TEST_F(ChatRequestImages, StoredPathsOnlyReachTheChatAndWorkingFolders)
{
    const std::string outside_dir = vt_test::MakeTempDir("outside");
    MakePng(outside_dir + "/secret.png", 7);
    vt_test::WriteFile(outside_dir + "/id_rsa", "-----BEGIN PRIVATE KEY-----");
    const std::string work = vt_test::MakeTempDir("work");
    std::vector<std::string> allowed;
    const std::string in_work = work + "/shot.png";
    allowed.push_back(MakePng(in_work, 9));
    ASSERT_EQ(::symlink(outside_dir.c_str(), (folder_ + "/Workspace").c_str()), 0);
    ASSERT_EQ(::symlink((outside_dir + "/secret.png").c_str(), (folder_ + "/attachments/link.png").c_str()), 0);
    vt_test::WriteFile(folder_ + "/attachments/text.png", "plain text, not a picture");
    h_.ChooseToolCwd(work);

    h_.AddUserMessage("q", "", {{Image, "l.png", "image/png", 1, "attachments/link.png"},
                                {Image, "t.png", "image/png", 1, "attachments/text.png"}});
    h_.AddToolResultMessage("", "[tool: view_image]\n> x", {{outside_dir + "/id_rsa", "image/png"},
                                                            {folder_ + "/Workspace/secret.png", "image/png"},
                                                            {in_work, "image/png"}});
    const std::string body = BuildChatRequest(h_, "x");
    const std::string gone = " (could not be loaded -- the file was moved or deleted)";
    EXPECT_EQ(body, R"({"messages":[{"content":"q","role":"user"},{"content":[)" +
                        TextPart("[tool: view_image]\\n> x") + "," + TextPart("Image 1: id_rsa" + gone) + "," +
                        TextPart("Image 2: secret.png" + gone) + "," + TextPart("Image 3: shot.png") + "," +
                        ImagePart(allowed[0]) + R"(],"role":"user"}],"model":"x",)" + kUsage + "}");
    EXPECT_FALSE(h_.LastRequestHadImageParts());

    // The same working folder read from the conversation file, not chosen or granted in this
    // session, sends nothing of its own.
    ChatHistoryTestAccess::ChosenToolCwd(h_).clear();
    EXPECT_EQ(BuildChatRequest(h_, "x").find(ImagePart(allowed[0])), std::string::npos);
    h_.GrantWriteRootForChat(work);
    EXPECT_NE(BuildChatRequest(h_, "x").find(ImagePart(allowed[0])), std::string::npos);
}

TEST_F(ChatRequestImages, ToolImageBudgetOfEight)
{
    std::vector<std::string> older;
    std::vector<std::string> newer;
    h_.AddUserMessage("q", "", {});
    h_.AddToolResultMessage("", "[tool: view_image]\n> a", ToolImages(5, "a", older));
    h_.AddToolResultMessage("", "[tool: view_image]\n> b", ToolImages(5, "b", newer));
    std::string parts;
    for (int i = 0; i < 5; ++i)
        parts += "," + TextPart("Image " + std::to_string(i + 1) + ": b" + std::to_string(i) + ".png") + "," +
                 ImagePart(newer[static_cast<size_t>(i)]);
    EXPECT_EQ(BuildChatRequest(h_, "x"),
              R"({"messages":[{"content":"q","role":"user"},)"
              R"({"content":"[tool: view_image]\n> a\n\n[The images from this view_image call are no longer attached )"
              R"(to the conversation. Call view_image again if you need to look at them.]","role":"user"},)"
              R"({"content":[)" + TextPart("[tool: view_image]\\n> b") + parts + R"(],"role":"user"}],"model":"x",)" +
                  kUsage + "}");
    EXPECT_FALSE(h_.LastRequestHadImageParts());
}

TEST_F(ChatRequestImages, NativeToolImagesFollowTheRunAsOneMessage)
{
    const std::string calls = R"([{"id":"c0"},{"id":"c1"},{"id":"c2"}])";
    h_.AddUserMessage("q", "", {});
    h_.AddAssistantMessage("", "m");
    h_.SetLastAssistantToolCalls(calls);
    std::vector<std::string> uris;
    std::string batch;
    for (int r = 0; r < 3; ++r) {
        const std::string prefix = "r" + std::to_string(r) + "_";
        std::vector<std::string> mine;
        h_.AddToolResultMessage("c" + std::to_string(r), "res" + std::to_string(r), ToolImages(2, prefix, mine));
        for (int i = 0; i < 2; ++i)
            batch += "," + TextPart("Image " + std::to_string(i + 1) + ": " + prefix + std::to_string(i) + ".png") +
                     "," + ImagePart(mine[static_cast<size_t>(i)]);
    }
    h_.GetMessages().back()->get("tool_images");  // images of the last result are stored
    EXPECT_EQ(BuildChatRequest(h_, "x", "", true),
              R"({"messages":[{"content":"q","role":"user"},{"role":"assistant","tool_calls":)" + calls +
                  R"(},{"content":"res0","role":"tool","tool_call_id":"c0"},)"
                  R"({"content":"res1","role":"tool","tool_call_id":"c1"},)"
                  R"({"content":"res2","role":"tool","tool_call_id":"c2"},{"content":[)" +
                  TextPart("[view_image output] These are the images requested by the view_image tool call above. "
                           "This message was generated by Vantorell, not typed by the user.") +
                  batch + R"(],"role":"user"}],"model":"x",)" + kUsage + "}");
}

TEST_F(ChatRequestImages, MissingToolImageIsNamed)
{
    h_.AddUserMessage("q", "", {});
    h_.AddToolResultMessage("", "[tool: view_image]\n> gone", {{folder_ + "/sub/none.png", ""}});
    EXPECT_EQ(BuildChatRequest(h_, "x"),
              R"({"messages":[{"content":"q","role":"user"},{"content":"[tool: view_image]\n> gone","role":"user"}],)"
              R"("model":"x",)" + kUsage + "}");
}

}  // namespace
