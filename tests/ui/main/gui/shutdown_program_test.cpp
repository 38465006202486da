// The real program told to end (SIGTERM, as at logout or shutdown) while a dialog is open, also one
// opened from another dialog: it ends the ordinary way within a few seconds, uses next to no
// processor time meanwhile and leaves no lock or process-id file; when the exit itself hangs, the
// deadline forces it and keeps the unsaved chat.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <wx/utils.h>

#include <filesystem>
#include <sstream>

#include "tests/ui/main/gui/program_harness.h"

using namespace program_harness;

namespace {

// Processor time (user and system) the threads of process `pid` have used so far, in clock ticks
// (not its children's).
long long CpuTicks(pid_t pid)
{
    const std::string stat = vt_test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

const char* const kWholeAnswer = R"({"POST /v1/chat/completions": [
    {"chat": {"content": ["Done: ", "the whole answer."], "finish_reason": "stop", "done": true}}]})";

// The conversations folder becomes a file (moved to `moved`): no save can succeed any more.
void BlockConversations(const ProgramHome& home, const std::string& moved)
{
    ASSERT_EQ(::rename(home.conversations.c_str(), moved.c_str()), 0);
    ASSERT_TRUE(vt_test::WriteFile(home.conversations, "not a folder"));
}

void UnblockConversations(const ProgramHome& home, const std::string& moved)
{
    if (::access(moved.c_str(), F_OK) == 0) {
        ::unlink(home.conversations.c_str());
        ::rename(moved.c_str(), home.conversations.c_str());
    }
}

}  // namespace

TEST(ShutdownProgram, SigtermEndsTheProgramWhateverDialogIsOpen)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(home.SetScenario(kWholeAnswer));
    const std::string moved = home.conversations + ".moved";
    struct Row {
        const char* open;
        std::function<void(ProgramRun&)> drive;  // until the dialog is on screen
    };
    const std::vector<Row> rows = {
        {"the file chooser",
         [](ProgramRun& run) {
             run.Key('o', wxMOD_CONTROL);
             ASSERT_TRUE(PointAt("Open Conversation")) << vt_test::WindowTree();
         }},
        {"the Settings window",
         [](ProgramRun& run) {
             run.Key(',', wxMOD_CONTROL);
             ASSERT_TRUE(PointAt("Settings")) << vt_test::WindowTree();
         }},
        {"Manage Models, opened from the Settings window",
         [](ProgramRun& run) {
             run.Key(',', wxMOD_CONTROL);
             ASSERT_TRUE(PointAt("Settings")) << vt_test::WindowTree();
             // "Manage models", the second button under the model choice.
             int x = 0, y = 0;
             ASSERT_TRUE(FindTitled("Settings", x, y));
             vt_test::MovePointer(x + 280, y + 112);
             vt_test::PumpEvents(200);
             run.Simulator().MouseClick();
             ASSERT_TRUE(PointAt("Manage Models")) << vt_test::WindowTree();
         }},
        {"the question after a failed save",
         [&](ProgramRun& run) {
             run.Type("first question");
             run.Key(WXK_RETURN);
             ASSERT_TRUE(WaitFor([&] { return Saved(home, "the whole answer."); }, std::chrono::seconds(20)));
             BlockConversations(home, moved);
             if (::testing::Test::HasFatalFailure())
                 return;
             run.Type("second question");
             run.Key(WXK_RETURN);
             ASSERT_TRUE(WaitFor([&] { return CountRequests(home, {"second question"}) > 0; },
                                 std::chrono::seconds(20)));
             vt_test::PumpEvents(500);
             // A new chat leaves this one, whose save fails: "Conversation Not Saved" asks what to do.
             run.Key('n', wxMOD_CONTROL);
             ASSERT_TRUE(PointAt("Conversation Not Saved")) << vt_test::WindowTree();
         }},
    };
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.open);
        ProgramRun run(home);
        ASSERT_GT(run.Pid(), 0);
        ASSERT_TRUE(run.WaitForLog("Accepted server ready event", std::chrono::seconds(30))) << run.Log();
        ASSERT_TRUE(run.ShowWindow());
        row.drive(run);
        if (HasFatalFailure())
            return;
        vt_test::PumpEvents(300);

        const long long before = CpuTicks(run.Pid());
        const auto signalled = Clock::now();
        ASSERT_EQ(::kill(run.Pid(), SIGTERM), 0);
        const pid_t pid = run.Pid();
        // Ended but not yet reaped: its own threads' time is still there to read, without what its
        // children did nor the separate process a leak checker scans from at exit.
        ASSERT_TRUE(WaitFor(
            [&] {
                siginfo_t info {};
                return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
            },
            std::chrono::seconds(30)))
            << "still running 30 s after SIGTERM";
        const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
        const double cpu = static_cast<double>(CpuTicks(pid) - before) / static_cast<double>(ticksPerSecond);
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        std::printf("[ shutdown ] %s: ended %.2f s after SIGTERM, %.2f CPU-s meanwhile\n", row.open, seconds, cpu);
        // The ordinary exit, not the deadline's forced one (which exits with 143).
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_NE(run.Log().find("Application shutting down"), std::string::npos) << run.Log();
        for (const std::string& file : {home.home + "/Vantorell-" + wxGetUserId().utf8_string(),
                                        home.data + "/llama-server.pid"})
            EXPECT_FALSE(std::filesystem::exists(file)) << file;
        // A loop that spins would burn a whole core until the deadline.
        EXPECT_LT(cpu, 2.0);
        EXPECT_TRUE(WaitFor([&] { return home.ServersRunning() == 0; }, std::chrono::seconds(10)));
        UnblockConversations(home, moved);
    }
}

// A window whose close never returns (the test stops it there, as a write to a stuck disk would):
// the deadline ends the program anyway, and the chat it could not save is kept as a recovery copy.
TEST(ShutdownProgram, AnExitThatHangsIsForcedAtTheDeadlineAndKeepsTheUnsavedChat)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(home.SetScenario(kWholeAnswer));
    const std::string mark = home.work + "/close-hangs";
    const std::string moved = home.conversations + ".moved";
    ProgramRun run(home, {"VANTORELL_TEST_PAUSE=window-close", "VANTORELL_TEST_PAUSE_MARK=" + mark});
    ASSERT_GT(run.Pid(), 0);
    ASSERT_TRUE(run.WaitForLog("Accepted server ready event", std::chrono::seconds(30))) << run.Log();
    ASSERT_TRUE(run.ShowWindow());
    run.Type("first question");
    run.Key(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return Saved(home, "the whole answer."); }, std::chrono::seconds(30))) << run.Log();
    // The next turn cannot be saved.
    BlockConversations(home, moved);
    ASSERT_FALSE(HasFatalFailure());
    run.Type("second question");
    run.Key(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return Occurrences(run.Log(), "Chat response completed") >= 2; },
                        std::chrono::seconds(30)))
        << run.Log();
    ASSERT_TRUE(run.WaitForLog("Background autosave failed")) << run.Log();

    const auto signalled = Clock::now();
    const pid_t pid = run.Pid();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(WaitFor([&] { return !vt_test::ReadFile(mark).empty(); }, std::chrono::seconds(20)))
        << "the window's close was never reached";
    const int status = run.WaitExit(std::chrono::seconds(20));
    const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    std::printf("[ shutdown ] close hangs: forced exit %.2f s after SIGTERM\n", seconds);
    ASSERT_NE(status, -1) << "still running 20 s after SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;

    std::vector<std::string> copies;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(home.data + "/recovery", ec))
        copies.push_back(entry.path().string());
    ASSERT_EQ(copies.size(), 1u);
    const std::string kept = vt_test::ReadFile(copies[0]);
    for (const char* text : {"first question", "second question"})
        EXPECT_NE(kept.find(text), std::string::npos) << text;
    EXPECT_TRUE(WaitFor([&] { return home.ServersRunning() == 0; }, std::chrono::seconds(10)));
    UnblockConversations(home, moved);
}
