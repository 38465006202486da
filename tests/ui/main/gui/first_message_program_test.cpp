// The first message to a local model, through the real window and the stand-in llama-server: a
// message sent while the model still loads waits for that load (never restarting it) and goes
// before the tool-protocol probe; a probe holding the server's one slot gives way to the user's
// message and runs again once the window is idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/ui/main/gui/program_harness.h"

using namespace program_harness;

namespace {

const char* const kProbeText = "What working directory am I in?";

// The chat requests of the stand-in's log in arrival order: "probe", "user" (one holding
// `userText`) or "gone" (a request abandoned by the program).
std::vector<std::string> ChatRequests(const ProgramHome& home, const std::string& userText)
{
    std::vector<std::string> out;
    std::istringstream lines(vt_test::ReadFile(home.requestLog));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("/v1/chat/completions") == std::string::npos)
            continue;
        if (line.find("\"client_gone\"") != std::string::npos)
            out.push_back("gone");
        else if (line.find(kProbeText) != std::string::npos)
            out.push_back("probe");
        else if (line.find(userText) != std::string::npos)
            out.push_back("user");
    }
    return out;
}


const char* const kAnswer = R"({"chat": {"content": ["Hello ", "from the model."], "finish_reason": "stop", "done": true}})";

}  // namespace

TEST(FirstMessageProgram, AMessageSentWhileTheModelLoadsWaitsForThatLoad)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(home.SetScenario(std::string(R"({"POST /v1/chat/completions": [)") + kAnswer + "]}"));
    const std::string launches = home.work + "/launches.txt";
    ProgramRun run(home, {"VT_STANDIN_READY_AFTER_MS=8000", "VT_STANDIN_ARGV_FILE=" + launches});
    ASSERT_GT(run.Pid(), 0);
    ASSERT_TRUE(run.ShowWindow());
    ASSERT_TRUE(WaitFor([&] { return !vt_test::ReadFile(launches).empty(); }, std::chrono::seconds(30)));
    ASSERT_EQ(run.Log().find("Accepted server ready event"), std::string::npos) << "the load ended too soon";
    run.Type("sent during the load");
    run.Key(WXK_RETURN);

    ASSERT_TRUE(WaitFor([&] { return Saved(home, "from the model."); }, std::chrono::seconds(40))) << run.Log();
    const std::string log = run.Log();
    EXPECT_EQ(log.find("Stopping llama-server"), std::string::npos) << log;
    const std::string argv = vt_test::ReadFile(launches);
    EXPECT_EQ(std::count(argv.begin(), argv.end(), '\n'), 1) << "one launch only:\n" << argv;
    EXPECT_TRUE(Saved(home, "sent during the load"));
    // The waiting message took the server first; the probe came after its answer.
    ASSERT_TRUE(WaitFor([&] { return ChatRequests(home, "sent during the load").size() >= 2; },
                        std::chrono::seconds(20)));
    const std::vector<std::string> order = ChatRequests(home, "sent during the load");
    EXPECT_EQ(order, (std::vector<std::string> {"user", "probe"}));
}

TEST(FirstMessageProgram, AProbeHoldingTheServerGivesWayToTheUser)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    // The probe's request never gets an answer; every later request does.
    ASSERT_TRUE(home.SetScenario(std::string(R"({"POST /v1/chat/completions": [)") +
                                 R"({"head_stall_ms": 120000, "body": ""}, )" + kAnswer + "]}"));
    // The message is typed while the model loads and sent the moment the probe has the server.
    ProgramRun run(home, {"VT_STANDIN_READY_AFTER_MS=3000"});
    ASSERT_GT(run.Pid(), 0);
    ASSERT_TRUE(run.ShowWindow());
    run.Type("sent while the probe runs");
    ASSERT_TRUE(run.WaitForLog("Accepted server ready event")) << run.Log();
    ASSERT_TRUE(WaitFor([&] { return ChatRequests(home, "x").size() == 1; }, std::chrono::seconds(20)));
    run.Key(WXK_RETURN);

    // Answered long before the stalled probe would have let go of the server.
    ASSERT_TRUE(WaitFor([&] { return Saved(home, "from the model."); }, std::chrono::seconds(30)))
        << vt_test::ReadFile(home.requestLog);
    // Once the window is idle again the probe asks once more, and gets its answer.
    ASSERT_TRUE(WaitFor([&] { return ChatRequests(home, "sent while the probe runs").size() >= 4; },
                        std::chrono::seconds(20)))
        << vt_test::ReadFile(home.requestLog);
    // The probe's connection was dropped for the user's request (the stand-in notes that when it
    // sees it, which may be after the next request arrived).
    std::vector<std::string> order = ChatRequests(home, "sent while the probe runs");
    EXPECT_EQ(std::count(order.begin(), order.end(), "gone"), 1) << testing::PrintToString(order);
    order.erase(std::remove(order.begin(), order.end(), "gone"), order.end());
    EXPECT_EQ(order, (std::vector<std::string> {"probe", "user", "probe"}));
    EXPECT_TRUE(run.WaitForLog("Tool protocol detected: xml - ", std::chrono::seconds(20))) << run.Log();
}
