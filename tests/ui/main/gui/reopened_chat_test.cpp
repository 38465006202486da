// A chat read back in a new window shows what the live window showed: the attachment line, the
// break after a reply's reasoning, a Markdown image named relative to the chat's working folder
// (also one the user chose outside the chat's folder, whose notice follows the replay), and a
// typed tool command's block, against the stand-in llama-server.
#include <wx/dnd.h>

#include <sstream>

#include "attachments/attachment_manager.h"
#include "conversations/gui/conversation_controller.h"
#include "tests/inference/standin_server.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/chat_turn_fixture.h"
#include "tools/handlers/tool_families.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"

using vt_main_test::ChatTurnTest;

namespace {

class ReopenedChatTest : public ChatTurnTest {
protected:
    void PrepareSettings() override
    {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxInitAllImageHandlers();
        UseStandInServer(R"({"chat": {"content": ["no tools here"], "finish_reason": "stop", "done": true}},
            {"chat": {"content": ["<think>plan", " it</think>", "\n\nThe answer."], "finish_reason": "stop", "done": true}},
            {"chat": {"content": ["Here is the chart:\n\n![chart](chart.png)\n\nDone."], "finish_reason": "stop", "done": true}})");
    }

    static bool SavePng(const std::string& path)
    {
        wxImage image(24, 16);
        image.SetRGB(wxRect(0, 0, 24, 16), 200, 40, 90);
        return image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
    }

    static bool Drop(wxWindow* target, const std::string& path)
    {
        auto* drop = dynamic_cast<wxFileDropTarget*>(target->GetDropTarget());
        wxArrayString files;
        files.Add(wxString::FromUTF8(path));
        return drop && drop->OnDropFiles(10, 10, files);
    }

    // The window's chat, saved, closed and read back in a new window; null when it has no file.
    MyFrame* Reopen(MyFrame* f)
    {
        const std::string path = Internals(f).chatHistory->FilePath();
        if (path.empty())
            return nullptr;
        Internals(f).conversationController->WaitForPendingSaves();
        EXPECT_TRUE(f->Close(true));
        vt_test::PumpEvents(50);
        MyFrame* g = Open();
        if (!Internals(g).conversationController->LoadConversationFromPath(path))
            return nullptr;
        vt_test::PumpUntil([g] { return !Internals(g).chatDisplay->IsReplayPending(); }, 10000);
        return g;
    }

    // The source of the first picture shown between the two texts, empty without one.
    static std::string ImageBetween(MyFrame* f, const std::string& from, const std::string& to)
    {
        const std::wstring text = Internals(f).chatDisplay->GetControl()->GetValue().ToStdWstring();
        const size_t a = text.find(wxString::FromUTF8(from).ToStdWstring());
        const size_t b = text.find(wxString::FromUTF8(to).ToStdWstring());
        if (a == std::wstring::npos || b == std::wstring::npos)
            return {};
        for (size_t p = a; p <= b; ++p)
            if (const wxString src = Internals(f).chatDisplay->ImageSrcAtPosition(static_cast<int64_t>(p));
                !src.empty())
                return src.utf8_string();
        return {};
    }
};

TEST_F(ReopenedChatTest, AReopenedChatReadsAsItDidLive)
{
    StartServer();
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).toolProtocol != kToolProtocolUnknown; }));
    Internals(f).agentMode = false;

    const std::string src = vt_test::MakeTempDir("reopen-src");
    ASSERT_TRUE(SavePng(src + "/first.png"));
    ASSERT_TRUE(SavePng(src + "/second.png"));
    ASSERT_TRUE(Drop(Internals(f).inputWidgets.input, src + "/first.png"));
    ASSERT_TRUE(Drop(Internals(f).inputWidgets.input, src + "/second.png"));
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).attachmentManager->m_attachments.size() == 2; }));
    Type(f, "Compare them");
    Send(f);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).turnState == 0; })) << Transcript(f);

    // The agent's picture, written into the chat's working folder and named relative to it.
    const std::string cwd = Internals(f).ResolveCurrentCwd();
    ASSERT_FALSE(cwd.empty());
    ASSERT_TRUE(SavePng(cwd + "/chart.png"));
    Type(f, "Draw it");
    Send(f);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).turnState == 0; })) << Transcript(f);

    const std::string line = "[first.png, second.png] Compare them\n";
    const std::string answer = "plan it\n\nThe answer.";
    auto check = [&](MyFrame* w, const char* when) {
        const std::string text = Transcript(w);
        EXPECT_NE(text.find(line), std::string::npos) << when << "\n" << text;
        EXPECT_NE(text.find(answer), std::string::npos) << when << "\n" << text;
        EXPECT_EQ(text.find("file not found"), std::string::npos) << when << "\n" << text;
        const std::string image = ImageBetween(w, "Here is the chart:", "Done.");
        EXPECT_TRUE(image.size() > 10 && image.ends_with("/chart.png")) << when << " image: " << image;
    };
    check(f, "live");

    MyFrame* g = Reopen(f);
    ASSERT_NE(g, nullptr);
    check(g, "reopened");
}

// The chat's working folder, chosen with /cd, lies outside the chat's own folder: reopened, the
// chat's tools no longer work there until it is chosen again, yet the reply's picture from it
// still shows, and the notice saying so comes after the replay, not inside the reply.
class ReopenedOutsideFolderTest : public ReopenedChatTest {
protected:
    void PrepareSettings() override
    {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxInitAllImageHandlers();
        UseStandInServer(R"({"chat": {"content": ["no tools here"], "finish_reason": "stop", "done": true}},
            {"chat": {"content": ["Here is the chart:\n\n![chart](chart.png)\n\nDone."], "finish_reason": "stop", "done": true}})");
    }
};

TEST_F(ReopenedOutsideFolderTest, APictureFromTheChosenFolderShowsAndTheNoticeFollowsTheReplay)
{
    StartServer();
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).toolProtocol != kToolProtocolUnknown; }, 15000));
    Internals(f).agentMode = false;
    const std::string outside = vt_test::MakeTempDir("outside-cwd");
    ASSERT_TRUE(SavePng(outside + "/chart.png"));
    Type(f, "/cd " + outside);
    Send(f);
    Type(f, "Draw it");
    Send(f);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).turnState == 0; }, 15000)) << Transcript(f);
    const std::string notice = "This chat's saved working folder " + outside;
    const std::string reply = "Here is the chart:";
    // True when the transcript holds the notice, which then follows the whole reply.
    auto check = [&](MyFrame* w, const char* when) {
        const std::string text = Transcript(w);
        EXPECT_EQ(text.find("file not found"), std::string::npos) << when << "\n" << text;
        const std::string image = ImageBetween(w, reply, "Done.");
        EXPECT_TRUE(image.ends_with("/chart.png") && image.find("outside-cwd") != std::string::npos)
            << when << " image: " << image;
        const size_t start = text.find(reply);
        const size_t end = text.find("Done.");
        EXPECT_TRUE(start != std::string::npos && end != std::string::npos && start < end) << when << "\n" << text;
        const size_t at = text.find(notice);
        if (at != std::string::npos)
            EXPECT_GT(at, end) << when << "\n" << text;
        return at != std::string::npos;
    };
    EXPECT_FALSE(check(f, "live")) << "no notice while the chosen folder is in use";

    MyFrame* g = Reopen(f);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(check(g, "reopened")) << "the reopened chat says its folder is not used now";
    EXPECT_TRUE(Internals(g).chatHistory->UsableToolCwd().empty());
}

// A typed /reminder_create reads the same reopened: the tool's own icon and title, and the due
// date, commas and all, as one chip.
TEST_F(ReopenedChatTest, ATypedToolBlockReadsAsItDidLive)
{
    tool_handlers::InstallBuiltinTools();
    MyFrame* f = Open();
    ActivateRemote(vt_test::FreePort());
    vt_test::PumpEvents(20);
    Type(f, "/reminder_create in 3 hours | stretch");
    Send(f);
    const std::string chipStart = "Reminder  \xC2\xB7  created  \xC2\xB7  ";
    auto heading = [&](MyFrame* w) {
        const std::string text = Transcript(w);
        const size_t at = text.find(chipStart);
        if (at == std::string::npos)
            return text;
        const size_t begin = text.rfind('\n', at);
        const size_t end = text.find('\n', at);
        return text.substr(begin == std::string::npos ? 0 : begin + 1,
                           end == std::string::npos ? std::string::npos : end - (begin == std::string::npos ? 0 : begin + 1));
    };
    const std::string live = heading(f);
    ASSERT_NE(live.find("\xE2\x8F\xB0 " + chipStart), std::string::npos) << live;
    EXPECT_NE(live.find(", 20"), std::string::npos) << "the due date keeps its commas: " << live;

    MyFrame* g = Reopen(f);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(heading(g), live);
}

// A reply that quotes the reasoning tags in its prose and in a code box reads the same reopened as
// it did while it streamed: only the span it begins with is drawn as reasoning.
class ReopenedQuotedTagsTest : public ReopenedChatTest {
protected:
    void PrepareSettings() override
    {
        UseStandInServer(R"({"chat": {"content": ["no tools here"], "finish_reason": "stop", "done": true}},
            {"chat": {"content": ["<think>plan", " it</think>\n\nThe template writes <th", "ink> like this:\n```jinja\n<think>{{ r }}</th",
                                  "ink>\n```\nand closes with </think>. Done."], "finish_reason": "stop", "done": true}})");
    }

    // The text from the question on, and the part of it drawn in the thinking colour.
    static std::pair<std::string, std::string> Reply(MyFrame* w)
    {
        ChatDisplayCtrl* ctrl = Internals(w).transcriptCtrl;
        const std::wstring text = ctrl->GetValue().ToStdWstring();
        const size_t from = text.find(L"Explain the template");
        std::string thinking;
        for (size_t at = from == std::wstring::npos ? text.size() : from; at < text.size(); ++at) {
            wxRichTextAttr attr;
            if (text[at] != L'\n' && ctrl->GetStyle(static_cast<long>(at), attr) &&
                attr.GetTextColour() == Internals(w).chatDisplay->GetThinkingColour())
                thinking += wxString(text[at]).utf8_string();
        }
        return {from == std::wstring::npos ? std::string() : wxString(text.substr(from)).utf8_string(), thinking};
    }
};

TEST_F(ReopenedQuotedTagsTest, QuotedTagsStayInTheAnswerReopened)
{
    StartServer();
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).toolProtocol != kToolProtocolUnknown; }));
    Internals(f).agentMode = false;
    Type(f, "Explain the template");
    Send(f);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).turnState == 0; })) << Transcript(f);
    const auto live = Reply(f);
    EXPECT_EQ(live.second, "plan it");
    EXPECT_NE(live.first.find("The template writes <think> like this:"), std::string::npos) << live.first;
    EXPECT_NE(live.first.find("<think>{{ r }}</think>"), std::string::npos) << live.first;
    EXPECT_NE(live.first.find("closes with </think>. Done."), std::string::npos) << live.first;

    MyFrame* g = Reopen(f);
    ASSERT_NE(g, nullptr);
    const auto reopened = Reply(g);
    EXPECT_EQ(reopened.first, live.first);
    EXPECT_EQ(reopened.second, live.second);
    EXPECT_EQ(Internals(g).chatHistory->GetLastAssistantMessage(),
              "<think>plan it</think>\n\nThe template writes <think> like this:\n```jinja\n<think>{{ r }}</think>\n```\n"
              "and closes with </think>. Done.");
}

// A reply cut short keeps the words of how it ended, whichever way the server ended it: the
// server closes the connection right after its last event, with no end-of-stream line. The
// notice shows live, is saved with the chat, and shows again once the chat is reopened.
class CutReplyTest : public ReopenedChatTest {
protected:
    // No local server: the window talks to a stand-in that is a remote connection.
    void PrepareSettings() override {}

    // One event of a Responses stream as the stand-in writes it.
    static std::string Event(const std::string& json)
    {
        const size_t type = json.find("\"type\":\"") + 8;
        return R"({"write":"event: )" + json.substr(type, json.find('"', type) - type) + R"(\n"},{"sse":)" + json +
               "},";
    }
};

TEST_F(CutReplyTest, TheNoticeOfACutReplyIsKeptOnEveryPath)
{
    tool_handlers::InstallBuiltinTools();
    const std::string cut = R"({"chat": {"content": ["The first half of"], "finish_reason": "length", "done": false},
                                "steps": [{"close": true}]})";
    const std::string created = Event(R"({"type":"response.created","response":{"status":"in_progress"}})");
    const std::string delta = Event(
        R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"The first half of"})");
    const std::string incomplete =
        "{\"steps\": [" + created + delta +
        Event(R"({"type":"response.incomplete","response":{"status":"incomplete",)"
              R"("incomplete_details":{"reason":"max_output_tokens"}}})") +
        R"({"close": true}]})";
    const struct {
        const char* name;
        const char* path;
        bool agent;
        std::string replies;  // the stand-in's answers, in order
        const char* notice;   // part of the notice the reply ends with
    } cases[] = {
        {"plain chat", "/v1/chat/completions", false, cut, "the model reached its output limit before it finished"},
        {"plain chat, no chunks", "/v1/chat/completions", false,
         R"({"chunked": false, "chat": {"content": ["The first half of"], "finish_reason": "length", "done": false}})",
         "the model reached its output limit before it finished"},
        {"agent turn after a tool", "/v1/chat/completions", true,
         R"({"chat": {"content": ["<tool_call><name>read</name><args>notes.txt</args></tool_call>"],
                      "finish_reason": "stop", "done": true}},)" + cut,
         "cut off at the model's output limit"},
        {"responses, incomplete", "/v1/responses", false, incomplete, "max_output_tokens"},
        {"responses, agent, incomplete", "/v1/responses", true, incomplete, "max_output_tokens"},
        // The step after the tool goes in the Responses shape the conversation wrote, sent as it is.
        {"responses, agent step after a tool", "/v1/responses", true,
         "{\"steps\": [" + created +
             Event(R"({"type":"response.output_text.delta","output_index":0,"content_index":0,)"
                   R"("delta":"<tool_call><name>read</name><args>notes.txt</args></tool_call>"})") +
             Event(R"({"type":"response.completed","response":{"status":"completed","output":[{"type":"message",)"
                   R"("role":"assistant","content":[{"type":"output_text",)"
                   R"("text":"<tool_call><name>read</name><args>notes.txt</args></tool_call>"}]}]}})") +
             R"({"close": true}]},)" +
             incomplete,
         "max_output_tokens"},
        {"responses, no completed event", "/v1/responses", false,
         "{\"steps\": [" + created + delta + R"({"close": true}]})", "before the server sent a terminal event"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt_test::StandInServer server(R"({"request_log":"@LOG@","routes":{"POST )" + std::string(c.path) + "\": [" +
                                      c.replies + "]}}");
        ASSERT_TRUE(server.ready());
        MyFrame* f = Open();
        ActivateRemote(server.port(), c.path);
        vt_test::PumpEvents(20);
        Internals(f).agentMode = c.agent;
        const std::string folder = vt_test::MakeTempDir("cut-reply");
        ASSERT_TRUE(vt_test::WriteFile(folder + "/notes.txt", "the notes\n"));
        Internals(f).HandleSlashCd(folder);
        Type(f, "Tell me everything");
        Send(f);
        ASSERT_TRUE(vt_test::PumpUntil([f] { return Internals(f).turnState == 0; }, 20000)) << Transcript(f);
        const auto check = [&](MyFrame* w, const char* when) {
            const std::string text = Transcript(w);
            const size_t reply = text.find("The first half of");
            const size_t notice = text.find(c.notice);
            EXPECT_NE(reply, std::string::npos) << when << "\n" << text;
            EXPECT_TRUE(notice != std::string::npos && notice > reply) << when << "\n" << text;
        };
        check(f, "live");
        // Every request of the turn reached a Responses path in that connection's shape.
        std::istringstream log(server.RequestLog());
        for (std::string line; std::getline(log, line);) {
            const Poco::JSON::Object::Ptr request =
                Poco::JSON::Parser().parse(line).extract<Poco::JSON::Object::Ptr>();
            const std::string body = request->optValue<std::string>("body", "");
            if (std::string_view(c.path) == "/v1/responses" && !body.empty()) {
                EXPECT_NE(body.find("\"input\":["), std::string::npos) << body;
                EXPECT_EQ(body.find("\"messages\":"), std::string::npos) << body;
            }
        }
        const std::string path = Internals(f).chatHistory->FilePath();
        MyFrame* g = Reopen(f);
        ASSERT_NE(g, nullptr);
        const std::string saved = vt_test::ReadFile(path);
        EXPECT_NE(saved.find("The first half of"), std::string::npos) << saved;
        EXPECT_NE(saved.find(c.notice), std::string::npos) << saved;
        check(g, "reopened");
        g->Destroy();
        vt_test::PumpEvents(50);
    }
}

}  // namespace
