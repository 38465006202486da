// The real program, end to end under the test display: it starts the stand-in llama-server on a
// small GGUF file itself; the test types a message with synthetic input, reads the answer back
// from the transcript through the clipboard and closes the window with Ctrl+W.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/ui/main/gui/program_harness.h"

using namespace program_harness;

TEST(ChatTurnProgram, ATypedMessageGetsTheScriptedAnswerAndIsSaved)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(home.SetScenario(R"({"POST /v1/chat/completions": [
          {"chat": {"content": ["The answer ", "is forty-two."], "finish_reason": "stop", "usage": true,
                    "timings": true, "done": true}}]})"));
    const std::string& requestLog = home.requestLog;
    const std::string& data = home.data;
    const int port = home.port;
    ProgramRun run(home);
    ASSERT_GT(run.Pid(), 0);
    ASSERT_TRUE(run.WaitForLog("Accepted server ready event")) << run.Log();
    ASSERT_TRUE(run.ShowWindow()) << vt_test::WindowTree();
    int x = 0, y = 0, w = 0, h = 0;
    run.Geometry(x, y, w, h);
    wxUIActionSimulator& sim = run.Simulator();
    sim.Text("What is the answer?");
    sim.Char(WXK_RETURN);

    ASSERT_TRUE(WaitFor(
        [&] {
            for (const std::string& file : ConversationFiles(data + "/conversations"))
                if (vt_test::ReadFile(file).find("is forty-two.") != std::string::npos)
                    return true;
            return false;
        },
        std::chrono::seconds(30)))
        << vt_test::ReadFile(requestLog);

    // Read the transcript as a user would: click into it, select all, copy.
    const std::string copied = TranscriptText(run, "The answer is forty-two.");
    ASSERT_NE(copied.find("The answer is forty-two."), std::string::npos) << copied;
    EXPECT_NE(copied.find("What is the answer?"), std::string::npos) << copied;

    vt_test::MovePointer(x + w / 2, y + h / 2);
    sim.Char('w', wxMOD_CONTROL);
    const int status = run.WaitExit();
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(WaitFor([&] { return CountProcessesWith("--port " + std::to_string(port)) == 0; },
                        std::chrono::seconds(10)));

    // The stand-in saw one chat request carrying the typed text (besides the tool-protocol probe).
    const std::string requests = vt_test::ReadFile(requestLog);
    size_t chats = 0;
    std::istringstream lines(requests);
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"/v1/chat/completions\"") != std::string::npos &&
            line.find("What is the answer?") != std::string::npos)
            ++chats;
    EXPECT_EQ(chats, 1u) << requests;

    const std::vector<std::string> files = ConversationFiles(data + "/conversations");
    ASSERT_EQ(files.size(), 1u);
    const std::string saved = vt_test::ReadFile(files[0]);
    EXPECT_NE(saved.find("[Session context: current local date/time is "), std::string::npos) << saved;
    EXPECT_NE(saved.find("What is the answer?"), std::string::npos);
    EXPECT_NE(saved.find("\"assistant\""), std::string::npos);
    EXPECT_NE(saved.find("The answer is forty-two."), std::string::npos);
}
