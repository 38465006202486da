// A chat read back in a new window shows what the live window showed: the attachment line, the
// break after a reply's reasoning, and a Markdown image named relative to the chat's working
// folder, against the stand-in llama-server.
#include <wx/dnd.h>

#include "attachments/attachment_manager.h"
#include "conversations/gui/conversation_controller.h"
#include "tests/ui/main/gui/chat_turn_fixture.h"
#include "ui/transcript/gui/chat_display.h"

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

    // The source of the first picture shown between the two texts, empty without one.
    static std::string ImageBetween(MyFrame* f, const std::string& from, const std::string& to)
    {
        const std::wstring text = f->chatDisplay->GetControl()->GetValue().ToStdWstring();
        const size_t a = text.find(wxString::FromUTF8(from).ToStdWstring());
        const size_t b = text.find(wxString::FromUTF8(to).ToStdWstring());
        if (a == std::wstring::npos || b == std::wstring::npos)
            return {};
        for (size_t p = a; p <= b; ++p)
            if (const wxString src = f->chatDisplay->ImageSrcAtPosition(static_cast<int64_t>(p)); !src.empty())
                return src.utf8_string();
        return {};
    }
};

TEST_F(ReopenedChatTest, AReopenedChatReadsAsItDidLive)
{
    StartServer();
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return f->toolProtocol != kToolProtocolUnknown; }));
    f->agentMode = false;

    const std::string src = vt_test::MakeTempDir("reopen-src");
    ASSERT_TRUE(SavePng(src + "/first.png"));
    ASSERT_TRUE(SavePng(src + "/second.png"));
    ASSERT_TRUE(Drop(f->inputWidgets.input, src + "/first.png"));
    ASSERT_TRUE(Drop(f->inputWidgets.input, src + "/second.png"));
    ASSERT_TRUE(vt_test::PumpUntil([f] { return f->attachmentManager->m_attachments.size() == 2; }));
    Type(f, "Compare them");
    Send(f);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return f->turnState == 0; })) << Transcript(f);

    // The agent's picture, written into the chat's working folder and named relative to it.
    const std::string cwd = f->ResolveCurrentCwd();
    ASSERT_FALSE(cwd.empty());
    ASSERT_TRUE(SavePng(cwd + "/chart.png"));
    Type(f, "Draw it");
    Send(f);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return f->turnState == 0; })) << Transcript(f);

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

    const std::string path = f->chatHistory->file_path;
    ASSERT_FALSE(path.empty());
    f->conversationController->WaitForPendingSaves();
    EXPECT_TRUE(f->Close(true));
    vt_test::PumpEvents(50);
    MyFrame* g = Open();
    ASSERT_TRUE(g->conversationController->LoadConversationFromPath(path));
    vt_test::PumpUntil([g] { return !g->chatDisplay->IsReplayPending(); }, 10000);
    check(g, "reopened");
}

}  // namespace
