// The real program killed with kill -9 at the moments a user's work is most exposed: nothing sent
// is lost, every conversation file still reads, the next start removes the temporary files a
// killed writer left, and no llama-server outlives the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "conversation/chat_history.h"
#include "conversation/tool_staged_write.h"
#include "tests/ui/main/gui/program_harness.h"

using namespace program_harness;
namespace fs = std::filesystem;

namespace {

// A reply that streams a little and then never ends (until the client goes away).
const char* const kEndlessReply = R"({"POST /v1/chat/completions": [
    {"chat": {"content": ["Half of "]}, "steps": [{"stall_ms": 120000}]}]})";
// A reply that holds back even its status line.
const char* const kSilentServer = R"({"POST /v1/chat/completions": [{"head_stall_ms": 120000, "body": ""}]})";
// A whole reply at once.
const char* const kQuickReply = R"({"POST /v1/chat/completions": [
    {"chat": {"content": ["Done: ", "the whole answer."], "finish_reason": "stop", "done": true}}]})";

// Every wait below ends when its moment comes (a row takes a few seconds); the limits only bound a
// failing row, so that even failing rows report within the test's time limit on a slow machine.
constexpr std::chrono::seconds kStartLimit(30);
constexpr std::chrono::seconds kMomentLimit(15);

// Every staged file below `folder`.
std::vector<std::string> StagedFiles(const std::string& folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        long long pid = 0;
        if (tool_staged_write::ParseStagedName(it->path().filename().string(), pid))
            found.push_back(it->path().string());
    }
    return found;
}


}  // namespace

TEST(CrashProgram, KillNineLosesNothingSentAndLeavesNoLitter)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    struct Row {
        const char* moment;
        const char* routes;
        const char* text;  // typed into the composer
        bool enter;        // and sent
        // Runs after the typing; the program is killed when it returns.
        std::function<void(ProgramRun&)> until;
    };
    const auto requestArrived = [&](const std::string& text) {
        return [&home, text](ProgramRun&) {
            EXPECT_TRUE(WaitFor([&] { return CountRequests(home, {"/v1/chat/completions", text}) > 0; },
                                kMomentLimit));
        };
    };
    const std::vector<Row> rows = {
        {"during typing", kQuickReply, "a draft never sent", false,
         [](ProgramRun&) { vt_test::PumpEvents(300); }},
        {"right after Enter", kSilentServer, "sent before the server answered", true,
         requestArrived("sent before the server answered")},
        {"mid-reply", kEndlessReply, "sent and half answered", true,
         [&](ProgramRun& run) {
             requestArrived("sent and half answered")(run);
             vt_test::PumpEvents(500);
         }},
        {"during a durable save", kQuickReply, "saved with Ctrl+S", true,
         [&](ProgramRun& run) {
             EXPECT_TRUE(WaitFor([&] { return Saved(home, "the whole answer."); }, kMomentLimit));
             run.Key('s', wxMOD_CONTROL);
             vt_test::PumpEvents(5);
         }},
        {"during a background save", kQuickReply, "answered while the writer works", true,
         requestArrived("answered while the writer works")},
    };

    // A write killed in the middle leaves its staged file; the next start clears it.
    const std::string leftover = home.conversations + "/.vantorell-2147480000-1765000000000-0.tmp";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.moment);
        ASSERT_TRUE(vt_test::WriteFile(leftover, "half a conversation"));
        ASSERT_TRUE(home.SetScenario(row.routes));
        ::unlink(home.requestLog.c_str());
        ProgramRun run(home);
        ASSERT_GT(run.Pid(), 0);
        ASSERT_TRUE(run.WaitForLog("Accepted server ready event", kStartLimit)) << run.Log();
        EXPECT_FALSE(fs::exists(leftover));
        ASSERT_TRUE(run.ShowWindow());
        run.Type(row.text);
        if (row.enter)
            run.Key(WXK_RETURN);
        row.until(run);
        ASSERT_GT(home.ServersRunning(), 0) << "the server should run until the program dies";
        run.Kill();

        EXPECT_TRUE(WaitFor([&] { return home.ServersRunning() == 0; }, std::chrono::seconds(10)))
            << "a llama-server outlived the killed program";
        EXPECT_EQ(Saved(home, row.text), row.enter);
        for (const std::string& file : ConversationFiles(home.conversations)) {
            ChatHistory loaded;
            std::vector<std::string> models;
            EXPECT_TRUE(loaded.LoadFromFile(file, models)) << file << "\n" << vt_test::ReadFile(file);
        }
    }

    // One more start: whatever the kills left staged is gone, and the program ends normally.
    ProgramRun last(home);
    ASSERT_TRUE(last.WaitForLog("Accepted server ready event", kStartLimit)) << last.Log();
    EXPECT_TRUE(StagedFiles(home.data).empty());
    ::kill(last.Pid(), SIGTERM);
    EXPECT_NE(last.WaitExit(), -1);
    EXPECT_TRUE(WaitFor([&] { return home.ServersRunning() == 0; }, std::chrono::seconds(10)));
}
