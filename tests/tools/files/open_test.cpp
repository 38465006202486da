/*
 * Tests OpenFile with a shell script standing in for the desktop launcher. SetUp installs the
 * script and passes it a log path through the environment; the script appends its arguments there,
 * so a test can see what was launched and in which order. Other variables make the script fail,
 * print a message, hang or leave a child behind. Files that may not be launched must leave the log
 * empty, and text files come back as the result's body instead.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/tools/files/file_tools_fixture.h"
#include "tools/files/open.h"

using vt_test::ChipsBeforeElapsed;
using Chips = std::vector<std::string>;

namespace {

// A launcher that logs its arguments and behaves as FAKE_OPEN_MODE, FAKE_OPEN_TEXT and
// FAKE_OPEN_EXIT say; it never starts a desktop program.
const char kFakeLauncher[] = R"(#!/bin/sh
printf '%s\n' "$@" >> "$FAKE_OPEN_LOG"
[ -n "$FAKE_OPEN_TEXT" ] && printf '%s\n' "$FAKE_OPEN_TEXT"
case "$FAKE_OPEN_MODE" in
  hang) echo $$ > "$FAKE_OPEN_LOG.pid"; exec sleep 30 ;;
  child) sleep 30 >/dev/null 2>&1 & echo $! > "$FAKE_OPEN_LOG.pid" ;;
esac
exit ${FAKE_OPEN_EXIT:-0}
)";

class OpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log = ws.chat + "/launcher.log";
        const std::string launcher = ws.Write(ws.chat + "/fake-open", kFakeLauncher, 0755);
        // A long grace: a launcher that ends is always waited for, however loaded the machine.
        previous = SetOpenLauncher({launcher, 60000});
        ::setenv("FAKE_OPEN_LOG", log.c_str(), 1);
        // The variables outlive a test in this process; LauncherFailures, for one, leaves
        // FAKE_OPEN_EXIT at 3.
        for (const char* name : {"FAKE_OPEN_MODE", "FAKE_OPEN_TEXT", "FAKE_OPEN_EXIT"})
            ::unsetenv(name);
    }
    // Puts back the launcher that SetUp replaced, even if a test has installed others since.
    void TearDown() override { SetOpenLauncher(previous); }

    OpenResult Open(const std::string& arg, const std::vector<LsListing>& listings = {})
    {
        return OpenFile(arg, ws.ctx, listings);
    }
    // Reads as an empty string while nothing has been launched, because the script is what creates
    // the log.
    std::string Launched() const { return vt_test::ReadFile(log); }
    // The pid the launcher wrote, once it has written one (it may still be starting).
    int LoggedPid() const
    {
        const std::string file = log + ".pid";
        // Waits up to about ten seconds (1000 tries of 10 ms).
        for (int i = 0; i < 1000; ++i) {
            const std::string text = vt_test::ReadFile(file);
            // The shell creates the file before it writes to it, so the closing newline is what
            // shows that the number is complete.
            if (!text.empty() && text.back() == '\n') {
                // Removed so that a second launch in the same test cannot be given the first one's
                // pid.
                std::filesystem::remove(file);
                return std::atoi(text.c_str());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Callers must check for this 0 before they signal: kill with pid 0 reaches the test's own
        // process group.
        return 0;
    }

    vt_test::ChatWorkspace ws;
    std::string log;
    OpenLauncher previous;
};

TEST_F(OpenTest, LaunchesFoldersMediaAndPages)
{
    std::filesystem::create_directories(ws.cwd + "/Photos");
    const OpenResult folder = Open("Photos");
    EXPECT_EQ(folder.body, "Opened " + ws.cwd + "/Photos in the default application.\n");
    EXPECT_EQ(ChipsBeforeElapsed(folder), (Chips{"launched"}));

    // A page opens only once the user approved its card; unapproved the tool launches nothing.
    const std::string page = ws.Write("index.html", "<html>secret page text</html>");
    const OpenResult unapproved = Open("index.html");
    EXPECT_EQ(ChipsBeforeElapsed(unapproved), (Chips{"blocked"}));
    EXPECT_NE(unapproved.error.find("needs the user's approval first. Opening a web page (.html)"), std::string::npos)
        << unapproved.error;
    // The approval stays set for the rest of the test. The quotes around the next argument are
    // stripped before the path is resolved.
    ws.ctx.approved = true;
    const OpenResult html = Open("'index.html'");
    EXPECT_EQ(html.body, "Opened " + page +
                             " in the default web browser. Its source was not read into this chat; use read to see "
                             "it.\n");
    ws.Write("song.mp3", "ID3");
    EXPECT_EQ(ChipsBeforeElapsed(Open("song.mp3")), (Chips{"launched"}));
    // One line per launch, in order. The page appears once although it was opened twice, so the
    // unapproved attempt never reached the launcher.
    EXPECT_EQ(Launched(), ws.cwd + "/Photos\n" + page + "\n" + ws.cwd + "/song.mp3\n");
}

TEST_F(OpenTest, RefusesWhatCouldRunOrIsNotLaunchable)
{
    ws.Write("LICENSE", "MIT");
    ws.Write("archive.tar.gz", "gz");
    ws.Write("setup.exe", "MZ");
    // The extension is one that launches elsewhere in these tests, so the execute permission alone
    // causes the refusal.
    ws.Write("loud.mp3", "ID3", 0755);
    const OpenResult license = Open("LICENSE");
    EXPECT_EQ(license.error, "Refused to open \"" + ws.cwd +
                                 "/LICENSE\".\nTools only launch images, audio, video, PDFs, macro-free Office "
                                 "documents and archives (this file has no extension).\nAsk the user to open it "
                                 "manually from the file manager if they want to.");
    EXPECT_EQ(ChipsBeforeElapsed(license), (Chips{"blocked"}));
    // Just the last extension counts: .gz, not .tar.gz.
    EXPECT_NE(Open("archive.tar.gz").error.find(" (extension: .gz).\n"), std::string::npos);
    EXPECT_EQ(Open("setup.exe").error, "Refused to open \"" + ws.cwd +
                                           "/setup.exe\".\nThis file type can execute code (extension: .exe). Tools "
                                           "cannot launch executable or scriptable files for safety reasons.\nAsk "
                                           "the user to open it manually from the file manager if they want to run "
                                           "it.");
    const OpenResult executable = Open("loud.mp3");
    EXPECT_EQ(ChipsBeforeElapsed(executable), (Chips{"blocked"}));
    EXPECT_NE(executable.error.find("can execute code (extension: .mp3)"), std::string::npos);
    EXPECT_EQ(Launched(), "");
}

TEST_F(OpenTest, ReadsTextFilesWithItsOwnElapsedChip)
{
    // (An environment file would be refused: it holds keys.)
    ws.Write(".editorconfig", "KEY=value\n");
    // The text is returned in the body with its size and line count as chips: "KEY=value" and its
    // newline make 10 bytes.
    const OpenResult env = Open(".editorconfig");
    EXPECT_EQ(env.body, "KEY=value\n");
    EXPECT_EQ(ChipsBeforeElapsed(env), (Chips{"10 B", "1 line"}));
    EXPECT_EQ(env.error, "");
    EXPECT_EQ(Launched(), "");
}

TEST_F(OpenTest, LooseNamesInFoldersAndListings)
{
    // Written before the shorter name on purpose of order: the message below lists the shorter one
    // first, so creation order does not decide.
    ws.Write(vt_test::HomeDir() + "/Music/Hotel California (Live).mp3", "x");
    ws.Write(vt_test::HomeDir() + "/Music/Hotel California.mp3", "x");
    ws.Write(vt_test::HomeDir() + "/Music/Bohemian Rhapsody.mp3", "x");
    const std::string music = vt_test::HomeDir() + "/Music";
    // The match ignores case and accepts the beginning of a name, so two files fit and nothing is
    // launched. "~/Music/bohemian" fits one file and opens it.
    const OpenResult ambiguous = Open("~/Music/hotel california");
    EXPECT_EQ(ambiguous.error, "Multiple files match \"~/Music/hotel california\":\n\n  " + music +
                                   "/Hotel California.mp3\n  " + music +
                                   "/Hotel California (Live).mp3\n\nAsk the user which one to open, or call /open "
                                   "with a more specific name.");
    EXPECT_EQ(ChipsBeforeElapsed(ambiguous), (Chips{"ambiguous"}));
    EXPECT_EQ(ChipsBeforeElapsed(Open("~/Music/bohemian")), (Chips{"launched"}));

    // These names exist in the listing but not on disk, which lets the test separate matching a
    // name from finding the file.
    const LsListing seven{ws.cwd, {"take one.ogg", "take two.ogg", "take three.ogg", "take four.ogg",
                                   "take five.ogg", "take six.ogg", "take seven.ogg"}};
    const OpenResult many = Open("take", {seven});
    // Two newlines follow the heading, one ends each row and one makes the blank line before the
    // advice. A total of 8 therefore means five rows for seven matches.
    EXPECT_EQ(std::count(many.error.begin(), many.error.end(), '\n'), 2 + 5 + 1);
    // One name fits, yet the file must still exist when it is opened; a listing can be out of
    // date.
    const OpenResult vanished = Open("take three", {seven});
    EXPECT_EQ(vanished.error,
              "Resolved \"take three\" to \"" + ws.cwd + "/take three.ogg\" but the item is no longer there.");
    EXPECT_EQ(Open("zebra", {seven}).error,
              "Could not resolve \"zebra\".\nDirect path resolution failed and no fuzzy match was found in the most "
              "recent file listing.\nList the folder first, then open a more specific name.");
    EXPECT_EQ(Open("zebra").error, "Could not resolve \"zebra\". It is not a direct path, and no recent file listing "
                                   "is available to fuzzy-match against. List the folder first, then open a more "
                                   "specific name.");
    // A blank argument is looked up and not found, while an empty one gets the usage line and the
    // chip "failed".
    EXPECT_EQ(ChipsBeforeElapsed(Open("  ")), (Chips{"not found"}));
    const OpenResult usage = Open("");
    EXPECT_EQ(usage.error, "Usage: /open <path or fuzzy name>");
    EXPECT_EQ(ChipsBeforeElapsed(usage), (Chips{"failed"}));
}

TEST_F(OpenTest, LauncherFailures)
{
    ws.Write("a.png", "png");
    ::setenv("FAKE_OPEN_EXIT", "1", 1);
    // Without any output from the launcher, the exit status is the one thing the message can give.
    const OpenResult silent = Open("a.png");
    EXPECT_EQ(silent.error, "Could not launch \"" + ws.cwd + "/a.png\": Launch failed (exit 1).");
    EXPECT_EQ(ChipsBeforeElapsed(silent), (Chips{"failed"}));

    ::setenv("FAKE_OPEN_TEXT", "gio: file:///x: Failed to find default application\n", 1);
    // The variable ends in a newline and the script's printf adds another; the error carries
    // neither.
    EXPECT_EQ(Open("a.png").error, "Could not launch \"" + ws.cwd +
                                       "/a.png\": gio: file:///x: Failed to find default application");

    const std::string no_app = "No application is associated with this file type. Open it manually from the file "
                               "manager or set a default application.";
    ::setenv("FAKE_OPEN_TEXT", "xdg-open: no method available for opening 'a.png'", 1);
    EXPECT_TRUE(Open("a.png").error.ends_with(no_app));
    ::unsetenv("FAKE_OPEN_TEXT");
    ::setenv("FAKE_OPEN_EXIT", "3", 1);
    // Status 3 with no text gives the same advice as the "no method available" text with status 1,
    // so either sign is enough.
    EXPECT_TRUE(Open("a.png").error.ends_with(no_app));

    // The name is not found at all, so the error comes from starting the program and not from its
    // exit status. TearDown still restores the launcher saved in SetUp.
    SetOpenLauncher({"no-such-launcher-program", 60000});
    EXPECT_EQ(Open("a.png").error,
              "Could not launch \"" + ws.cwd + "/a.png\": Could not launch 'no-such-launcher-program' (No such file or "
                                               "directory).");
}

// xdg-open on a desktop it does not recognise stays until the viewer closes: the file opened.
TEST_F(OpenTest, ALauncherStillRunningAfterItsGraceHasOpenedTheFileAndIsCollectedLater)
{
    ws.Write("a.png", "png");
    // A short grace, so that the hanging launcher outlasts it and Open returns while the launcher
    // is still running.
    SetOpenLauncher({ws.chat + "/fake-open", 300});
    ::setenv("FAKE_OPEN_MODE", "hang", 1);
    const OpenResult waiting = Open("a.png");
    EXPECT_EQ(waiting.error, "");
    EXPECT_EQ(ChipsBeforeElapsed(waiting), (Chips{"launched"}));
    // In hang mode the script writes its own pid and then execs sleep, so the pid goes on naming
    // the running process.
    const int launcher = LoggedPid();
    ASSERT_GT(launcher, 0);
    EXPECT_EQ(::getsid(launcher), launcher) << "the launcher leads a session of its own";
    // The viewer closes: the launcher ends and is collected, not left a zombie.
    ::kill(launcher, SIGKILL);
    // An ended process keeps its /proc entry until its parent has waited for it. The entry going
    // away is therefore the proof that it was collected.
    const std::string stat = "/proc/" + std::to_string(launcher) + "/stat";
    for (int i = 0; i < 1000 && std::filesystem::exists(stat); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists(stat)) << "the ended launcher was never collected";

    ::setenv("FAKE_OPEN_MODE", "child", 1);
    // Here the launcher itself ends at once with status 0 and leaves a sleep in the background, as
    // when a launcher hands over to a viewer.
    EXPECT_EQ(ChipsBeforeElapsed(Open("a.png")), (Chips{"launched"}));
    const int child = LoggedPid();
    ASSERT_GT(child, 0);
    // Signal 0 delivers nothing and just tests whether the process exists.
    EXPECT_EQ(::kill(child, 0), 0) << "the started program was killed with the launcher";
    ::kill(child, SIGKILL);
}

}  // namespace
