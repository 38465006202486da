// The window's own executors for Python and web pages: a web_fetch_url call of an agent turn is
// started by the window's fetcher and its result comes back into the transcript, and a Python
// result that no turn waits for is dropped with a notice the user can read.
#include "tests/support/gui_test.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/chat_turn_fixture.h"
#include "tools/handlers/tool_families.h"
#include "ui/main/gui/main_frame_tools.h"

using vt_main_test::ChatTurnTest;

TEST_F(ChatTurnTest, PythonAndWebResultsComeBackThroughTheWindow)
{
    // The program installs its tool families at start-up, before the table is built.
    tool_handlers::InstallBuiltinTools();
    MyFrame* f = Open();
    // The window's own runner answers a refused package name at once, with no turn waiting.
    ASSERT_TRUE(Internals(f).toolExecutors->runner.StartPythonInstallPackage("pandas[excel]", vt_test::HomeDir(), 0));
    ASSERT_TRUE(vt_test::PumpUntil([&] {
        return Shows(f, "Install Python Package finished after its agent turn ended; the result was not added to the "
                        "chat.");
    })) << Transcript(f);

    // Port 1 of the loopback interface: the fetch fails (or is refused) and says so on its card.
    const std::string reply = "<tool_call><name>web_fetch_url</name><args>http://127.0.0.1:1/page</args></tool_call>";
    Internals(f).chatHistory->AddUserMessage("fetch the page", "", {});
    Internals(f).chatHistory->AddAssistantPlaceholder("m");
    Internals(f).agentController->Begin();
    Internals(f).chatHistory->AppendToLastAssistantMessage(reply);
    Internals(f).chatHistory->FlushStreamBuffer();
    Internals(f).agentController->HandleAssistantComplete(reply, "");
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !Internals(f).agentController->has_inflight(); }));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return Shows(f, "Web Page Inspect"); })) << Transcript(f);
    EXPECT_TRUE(Shows(f, "/web_fetch_url http://127.0.0.1:1/page")) << Transcript(f);
    EXPECT_FALSE(Shows(f, "Unknown tool")) << Transcript(f);
}

// A typed tool command runs in the window: its result is shown expanded, stored through the
// tool-result controller, and the chat is not titled after the stored command text.
TEST_F(ChatTurnTest, ATypedToolCommandShowsItsResultExpanded)
{
    tool_handlers::InstallBuiltinTools();
    MyFrame* f = Open();
    ActivateRemote(vt_test::FreePort());
    vt_test::PumpEvents(20);
    Type(f, "/reminder_list");
    Send(f);
    EXPECT_FALSE(Shows(f, "can't be run as a typed command")) << Transcript(f);
    const auto& regions = Internals(f).chatDisplay->GetToolBlockRegions();
    ASSERT_FALSE(regions.empty()) << Transcript(f);
    EXPECT_TRUE(regions.back().expanded);
    EXPECT_TRUE(Shows(f, "[hide details]")) << Transcript(f);
    ASSERT_EQ(Internals(f).chatHistory->GetMessageCount(), 1u);
    EXPECT_TRUE(Internals(f).chatHistory->GetMessages()[0]->getValue<std::string>("content").starts_with(
        "[tool: reminder_list]\n"));
    const std::string& title = Internals(f).chatHistory->Settings().title;
    EXPECT_EQ(title.find("[tool:"), std::string::npos) << title;
    EXPECT_EQ(f->GetTitle().utf8_string().find("[tool:"), std::string::npos) << f->GetTitle().utf8_string();
}

// A typed command's result lands where the user sees it: the view comes down to the bottom from
// wherever the user had scrolled, as it does for a sent message.
TEST_F(ChatTurnTest, ATypedCommandBringsTheViewToTheBottom)
{
    tool_handlers::InstallBuiltinTools();
    MyFrame* f = Open();
    ActivateRemote(vt_test::FreePort());
    for (int i = 0; i < 80; ++i)
        Internals(f).chatDisplay->DisplaySystemMessage("Earlier line " + std::to_string(i));
    vt_test::PumpEvents(50);
    Internals(f).transcriptCtrl->Scroll(0, 0);
    Internals(f).chatDisplay->UpdateFollowFromScrollPosition();
    ASSERT_FALSE(Internals(f).chatDisplay->IsFollowingBottom());
    Type(f, "/reminder_list");
    Send(f);
    ASSERT_TRUE(vt_test::PumpUntil([f] { return !Internals(f).chatDisplay->GetToolBlockRegions().empty(); }))
        << Transcript(f);
    vt_test::PumpEvents(50);
    EXPECT_TRUE(Internals(f).chatDisplay->IsFollowingBottom());
    EXPECT_TRUE(Internals(f).chatDisplay->IsNearBottom());
}
