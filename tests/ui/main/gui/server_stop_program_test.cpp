// The real program's local server dying after it was ready: the window says that the server
// stopped, with its exit status, its log's last lines behind a disclosure, the model is no longer shown as
// ready, and the next message starts the server again and is answered.
#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <algorithm>

#include "tests/ui/main/gui/program_harness.h"

using namespace program_harness;

namespace {

// Asks the stand-in on `port` for the route that makes it exit (its answer may be cut short).
void TellStandInToExit(int port)
{
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
        session.setTimeout(Poco::Timespan(5, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/test/exit", Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        session.receiveResponse(response);
    } catch (const Poco::Exception&) {
        // The stand-in is gone, which is what was asked.
    }
}

int Launches(const std::string& argvFile)
{
    const std::string argv = vt_test::ReadFile(argvFile);
    return static_cast<int>(std::count(argv.begin(), argv.end(), '\n'));
}

}  // namespace

TEST(ServerStopProgram, AServerThatDiesAfterReadyIsReportedAndTheNextMessageRestartsIt)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(home.SetScenario(R"({
        "GET /test/exit": [{"body": "{}", "exit": 3,
                            "exit_log": "llama_kv_cache: failed to allocate buffer\nGGML_ASSERT(buf) failed\n"}],
        "POST /v1/chat/completions": [
            {"chat": {"content": ["Back ", "again."], "finish_reason": "stop", "done": true}}]})"));
    const std::string launches = home.work + "/launches.txt";
    ProgramRun run(home, {"VT_STANDIN_ARGV_FILE=" + launches});
    ASSERT_GT(run.Pid(), 0);
    ASSERT_TRUE(run.WaitForLog("Accepted server ready event")) << run.Log();
    ASSERT_TRUE(run.ShowWindow());
    // The tool-protocol probe goes first, so the dying server is not in the middle of it.
    ASSERT_TRUE(run.WaitForLog("Tool protocol detected")) << run.Log();

    TellStandInToExit(home.port);
    ASSERT_TRUE(WaitFor([&] { return home.ServersRunning() == 0; }, std::chrono::seconds(20)));
    const std::string said = "The local model server stopped (exit status 3).";
    const std::string shown = TranscriptText(run, "Last lines of the server's log");
    EXPECT_NE(shown.find(said), std::string::npos) << shown;
    // The log's lines wait behind the disclosure.
    EXPECT_EQ(shown.find("llama_kv_cache: failed to allocate buffer"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("may still be loading"), std::string::npos) << shown;
    EXPECT_EQ(Launches(launches), 1);

    run.Type("are you there?");
    run.Key(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return Saved(home, "Back again."); }, std::chrono::seconds(40))) << run.Log();
    EXPECT_EQ(Launches(launches), 2);
    EXPECT_EQ(CountRequests(home, {"/v1/chat/completions", "are you there?"}), 1);
    const std::string after = TranscriptText(run, "Back again.");
    EXPECT_NE(after.find("Back again."), std::string::npos) << after;
    EXPECT_EQ(after.find("Connection refused"), std::string::npos) << after;
}
