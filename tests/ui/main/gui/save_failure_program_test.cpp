// The real program with a conversations folder it cannot write (read-only, as a full disk or a
// lost permission leaves it): the window says so once per streak of failed saves, the program
// ended by SIGTERM keeps the unsaved chat as a recovery copy in its data folder, and the next
// start offers it and puts it back among the conversations.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <linux/capability.h>

#include <filesystem>

#include "tests/ui/main/gui/program_harness.h"

using namespace program_harness;
namespace fs = std::filesystem;

namespace {

// The first answer goes to the tool-protocol probe, which the test lets finish before typing.
const char* const kAnswers = R"({"POST /v1/chat/completions": [
    {"chat": {"content": ["probe"], "finish_reason": "stop", "done": true}},
    {"chat": {"content": ["First ", "answer."], "finish_reason": "stop", "done": true}},
    {"chat": {"content": ["Second ", "answer."], "finish_reason": "stop", "done": true}},
    {"chat": {"content": ["Third ", "answer."], "finish_reason": "stop", "done": true}}]})";

// Children of this test process obey file permissions even when the tests run as root (the
// test process itself keeps its rights, to clean up).
void ChildrenObeyPermissions()
{
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

std::vector<std::string> RecoveryCopies(const ProgramHome& home)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home.data + "/recovery", ec))
        found.push_back(entry.path().string());
    return found;
}

}  // namespace

TEST(SaveFailureProgram, AChatThatCannotBeSavedIsShownOnceAndKeptForTheNextStart)
{
    ChildrenObeyPermissions();
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(home.SetScenario(kAnswers));
    const std::string notice = "This conversation could not be saved";
    {
        ProgramRun run(home);
        ASSERT_TRUE(run.WaitForLog("Accepted server ready event")) << run.Log();
        ASSERT_TRUE(run.ShowWindow());
        ASSERT_TRUE(run.WaitForLog("Tool protocol detected")) << run.Log();
        run.Type("first question");
        run.Key(WXK_RETURN);
        ASSERT_TRUE(WaitFor([&] { return Saved(home, "First answer."); }, std::chrono::seconds(30))) << run.Log();

        // The folder can no longer be written: two more turns, one notice.
        ASSERT_EQ(::chmod(home.conversations.c_str(), 0500), 0);
        size_t turns = 1;
        for (const char* text : {"second question", "third question"}) {
            run.Type(text);
            run.Key(WXK_RETURN);
            ++turns;
            ASSERT_TRUE(WaitFor([&] { return Occurrences(run.Log(), "Chat response completed") >= turns; },
                                std::chrono::seconds(30)))
                << run.Log();
        }
        ASSERT_TRUE(run.WaitForLog("Background autosave failed")) << run.Log();
        const std::string shown = TranscriptText(run, "Third answer.");
        EXPECT_NE(shown.find("Third answer."), std::string::npos) << shown;
        EXPECT_EQ(Occurrences(shown, notice), 1u) << shown;
        EXPECT_FALSE(Saved(home, "third question"));

        ::kill(run.Pid(), SIGTERM);
        EXPECT_NE(run.WaitExit(), -1);
    }
    const std::vector<std::string> copies = RecoveryCopies(home);
    ASSERT_EQ(copies.size(), 1u);
    const std::string kept = vt_test::ReadFile(copies[0]);
    for (const char* text : {"first question", "third question", "Third answer."})
        EXPECT_NE(kept.find(text), std::string::npos) << text;

    // The folder is writable again: the next start offers the copy, and Open puts it back.
    ASSERT_EQ(::chmod(home.conversations.c_str(), 0700), 0);
    ProgramRun next(home);
    ASSERT_TRUE(next.WaitForLog("Accepted server ready event")) << next.Log();
    ASSERT_TRUE(WaitFor([] { return vt_test::WindowTree().find("\"Recover Conversation\"") != std::string::npos; },
                        std::chrono::seconds(20)))
        << vt_test::WindowTree();
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(WaitFor([&] { return FindWindow(x, y, w, h); }, std::chrono::seconds(20)));
    vt_test::MovePointer(x + w / 2, y + h / 2);
    vt_test::PumpEvents(300);
    next.Key(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return Saved(home, "Third answer.") && RecoveryCopies(home).empty(); },
                        std::chrono::seconds(20)));
    EXPECT_TRUE(next.WaitForLog("Loaded conversation: ")) << next.Log();
}
