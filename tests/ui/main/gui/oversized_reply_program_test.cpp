// The real program against a model that will not stop: a reply far past the size cap is ended at
// the cap, and the conversation on disk holds the reply up to there and nothing after it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/ui/main/gui/program_harness.h"

using namespace program_harness;

TEST(OversizedReplyProgram, AReplyPastTheCapIsKeptUpToItOnDisk)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    // The probe of the tool protocol takes the first answer; the second is some 7 MB of
    // numbered pieces, and the stream then stalls: only a reply ended at the cap completes.
    ASSERT_TRUE(home.SetScenario(R"({"POST /v1/chat/completions": [
        {"chat": {"content": ["Ready."], "finish_reason": "stop", "done": true}},
        {"chat": {"content_repeat": {"text": "piece {n} of an answer that goes on, ", "count": 200000},
                  "finish_reason": "stop", "done": false},
         "steps": [{"stall_ms": 600000}]}]})"));

    ProgramRun run(home);
    ASSERT_GT(run.Pid(), 0);
    ASSERT_TRUE(run.WaitForLog("Accepted server ready event")) << run.Log();
    ASSERT_TRUE(run.WaitForLog("Tool protocol detected: ", std::chrono::seconds(30))) << run.Log();
    ASSERT_TRUE(run.ShowWindow()) << vt_test::WindowTree();
    run.Type("Write without end.");
    run.Key(WXK_RETURN);
    ASSERT_TRUE(run.WaitForLog("Chat response completed", std::chrono::seconds(120))) << run.Log();
    ASSERT_TRUE(WaitFor([&] { return Saved(home, "piece 100000 of"); }, std::chrono::seconds(60))) << run.Log();

    const std::vector<std::string> files = ConversationFiles(home.conversations);
    ASSERT_EQ(files.size(), 1u);
    const std::string saved = vt_test::ReadFile(files[0]);
    EXPECT_NE(saved.find("Write without end."), std::string::npos);
    EXPECT_NE(saved.find("piece 1 of an answer"), std::string::npos);
    // Some 4 MiB of reply: its text up to the cap and no further.
    EXPECT_GT(saved.size(), 4000000u);
    EXPECT_LT(saved.size(), 4300000u);
    EXPECT_EQ(saved.find("piece 150000 of"), std::string::npos);
    // The notice that the reply was cut is saved with it.
    EXPECT_NE(saved.find("Stopped this reply at 4 MB"), std::string::npos);
    run.Kill();
}
