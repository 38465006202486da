// One command through the real /bin/zsh: environment, input, cancel, time-out, background
// processes, announced files and the capture cap.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "tests/support/system_walk_ready.h"
#include "tests/support/test_env.h"
#include "tools/shell_web/cmd_runner.h"
#include "tools/shell_web/shell_sandbox.h"

namespace {

using namespace std::chrono_literals;

// Runs commands through RunOnePosix and checks the CmdResult it fills: streams, exit code, notes
// about stopped commands, and files shown as cards. Most tests use a helper that builds the
// request with a 20 second limit. The announcement table calls CollectAnnouncedFiles directly, and
// the LiveLineReporter tests supply their own clock and callback, so these start no process. The
// child's environment is derived from that of the test process, so tests that change PATH put it
// back once their runs are done.
CmdResult RunShell(const std::string& command, const std::string& cwd, uint64_t timeout_ms = 20000,
              std::shared_ptr<std::atomic<bool>> cancel = nullptr, const std::string& project_root = "")
{
    ShellRunRequest request;
    request.command = command;
    request.cwd = cwd;
    request.project_root = project_root;
    request.timeout_ms = timeout_ms;
    // The request gets a flag in either case; one made here is never set, so such a run cannot be
    // cancelled.
    request.cancel = cancel ? cancel : std::make_shared<std::atomic<bool>>(false);
    CmdResult result;
    RunOnePosix(request, result);
    return result;
}

TEST(ShellEnvironment, PathAndLang)
{
    using V = std::vector<std::string>;
    // A null LANG gives C.UTF-8, while the empty one in the next check leaves the variable out.
    EXPECT_EQ(ShellEnvironment("/a:/b", nullptr),
              (V{"PATH=/usr/local/bin:/a:/b", "PAGER=cat", "GIT_PAGER=cat", "TERM=dumb", "NO_COLOR=1", "LANG=C.UTF-8"}));
    EXPECT_EQ(ShellEnvironment(nullptr, ""),
              (V{"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "PAGER=cat", "GIT_PAGER=cat", "TERM=dumb",
                 "NO_COLOR=1"}));
    EXPECT_EQ(ShellEnvironment("", "de_DE.UTF-8").front(), "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    // Only absolute entries are kept. "." and "bin" are relative, and an empty entry would mean
    // the current folder in a PATH search.
    EXPECT_EQ(ShellEnvironment(".:/a::bin:/b:", nullptr).front(), "PATH=/usr/local/bin:/a:/b");
}

TEST(ShellRunner, ChildSeesTheFixedEnvironment)
{
    const std::string cwd = vt_test::MakeTempDir("cwd");
    ::unsetenv("LANG");
    // "${LANG-unset}" prints "unset" only for a variable that is not set, so a missing LANG and an
    // empty one can be told apart.
    CmdResult r = RunShell("print -r -- \"${LANG-unset}|$TERM|$PAGER|$NO_COLOR|$PWD\"", cwd);
    EXPECT_EQ(r.stdout, "C.UTF-8|dumb|cat|1|" + cwd);
    EXPECT_EQ(r.exit_code, 0);
    ::setenv("LANG", "", 1);
    r = RunShell("print -r -- \"[${LANG-unset}]\"", cwd);
    EXPECT_EQ(r.stdout, "[]");
    // Copied into a string before the change, because the pointer from getenv may not outlive it.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::unsetenv("PATH");
    r = RunShell("print -r -- $PATH", cwd);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(r.stdout, "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
}

TEST(ShellRunner, InputIsClosedAndLinesJoinWithLineFeeds)
{
    const std::string cwd = vt_test::MakeTempDir("cwd");
    // cat ends at once when its input is closed. If it had to wait for input, it would run into
    // the 5 second limit and report a time-out.
    CmdResult r = RunShell("cat", cwd, 5000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout, "");
    r = RunShell("echo hello", cwd);
    // A successful command loses its final line break, unlike the failed one at the end of this
    // test.
    EXPECT_EQ(r.stdout, "hello");
    r = RunShell("printf 'a\\r\\nb\\n'", cwd);
    EXPECT_EQ(r.stdout, "a\nb");
    r = RunShell("echo oops; exit 3", cwd);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.stdout, "oops\n");  // a failed command keeps its line ends
}

TEST(ShellRunner, CancelAndTimeOutNotes)
{
    const std::string cwd = vt_test::MakeTempDir("cwd");
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Captures the shared pointer by value, so the flag lives as long as the thread. It is set
    // after 300 ms, well before the 5 second sleep would end by itself.
    std::thread stopper([cancel] {
        std::this_thread::sleep_for(300ms);
        cancel->store(true);
    });
    CmdResult r = RunShell("sleep 5", cwd, 20000, cancel);
    stopper.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.stderr, "[cancelled by user]\n");

    // The note depends on whether anything was printed. This silent command gets the "with no
    // output" form with advice on narrowing a search; the one below, which prints "started", is
    // pointed to its last output.
    r = RunShell("sleep 5", cwd, 1000);
    EXPECT_TRUE(r.timed_out);
    // A match at position 0 means that nothing comes before the note on stderr.
    EXPECT_EQ(r.stderr.rfind("[timed out after 1s with no output; Vantorell killed the process group.", 0), 0u)
        << r.stderr;
    EXPECT_NE(r.stderr.find("exclude build folders such as .git, build, node_modules and __pycache__.]\n"),
              std::string::npos);

    r = RunShell("echo started; sleep 5", cwd, 1000);
    EXPECT_NE(r.stderr.find("[timed out after 1s; Vantorell"), std::string::npos);
    EXPECT_NE(r.stderr.find("; the last output above shows where it stopped.]\n"), std::string::npos);
}

TEST(ShellRunner, BackgroundProcessesAreStopped)
{
    const std::string cwd = vt_test::MakeTempDir("cwd");
    // zsh exits at once and leaves the sleep running. "$!" is the sleep's pid, which reaches the
    // test as the command's stdout.
    CmdResult r = RunShell("sleep 5 & print $!", cwd);
    EXPECT_TRUE(r.background_stopped);
    EXPECT_NE(r.stderr.find("[background process stopped] zsh exited, but processes it started were still running. "
                            "Vantorell stopped them: this tool is foreground-only."),
              std::string::npos);
    const int pid = std::atoi(r.stdout.c_str());
    ASSERT_GT(pid, 0);
    bool gone = false;
    // Polls for about 2 seconds, less than the 5 the sleep would last, so a process that is gone
    // was stopped and did not just finish.
    for (int i = 0; i < 100 && !gone; ++i) {
        // Signal 0 sends nothing and only asks whether the pid exists. A killed process keeps its
        // pid until it is reaped, so ESRCH can take a moment to appear.
        gone = ::kill(pid, 0) != 0 && errno == ESRCH;
        if (!gone)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone);
}

TEST(ShellRunner, AnnouncedFilesBecomeCards)
{
    const std::string cwd = vt_test::MakeTempDir("cwd");
    const std::string outside = vt_test::MakeTempDir("outside");
    ASSERT_TRUE(vt_test::WriteFile(cwd + "/report.md", "# r\n"));
    ASSERT_TRUE(vt_test::WriteFile(outside + "/x.txt", "x"));
    // Makes "sub" a folder, so that one of the announcements names something that is not a file.
    ASSERT_TRUE(vt_test::WriteFile(cwd + "/sub/keep", "x"));
    // Created before the run: no workspace card, only the announcement adds one.
    CmdResult r = RunShell("print -r -- \"  ARTIFACT_FILE: 'report.md'\"; print -r -- 'artifact_file: report.md';"
                      "print -r -- 'artifact_file: " + outside + "/x.txt'; print -r -- 'artifact_file: sub'; echo end",
                      cwd);
    // report.md is announced twice, once indented, in capitals and quoted, and still gives one
    // card.
    ASSERT_EQ(r.presented_files.size(), 1u);
    EXPECT_EQ(r.presented_files[0].disk_path, cwd + "/report.md");
    EXPECT_EQ(r.presented_files[0].language, "markdown");
    // Only lines that led to a card are taken out. The file outside the workspace and the folder
    // keep theirs in the output.
    EXPECT_EQ(r.stdout, "artifact_file: " + outside + "/x.txt\nartifact_file: sub\nend");
}

// The kept lines are rewritten in place: taken lines at the start, in the middle and at the end,
// CR LF endings and blank lines, joined with "\n" and without a final break.
TEST(ShellRunner, KeptLinesAroundAnnouncementsAreJoinedWithLineFeeds)
{
    const std::string cwd = vt_test::MakeTempDir("cwd");
    ASSERT_TRUE(vt_test::WriteFile(cwd + "/a.txt", "a"));
    const std::string take = "artifact_file: a.txt";
    // In the third row the lines are x, blank, announcement, blank, z. Taking out the middle one
    // leaves both blanks, hence three line breaks in a row.
    const struct {
        std::string out;
        std::string kept;
    } cases[] = {
        {take + "\nx\ny\n", "x\ny"},
        {"x\r\n" + take + "\r\ny\r\n", "x\ny"},
        {"x\n\n" + take + "\n\nz", "x\n\n\nz"},
        {"x\ny\n" + take, "x\ny"},
        {take + "\n" + take + "\n", ""},
        {"\r\n\r\nlast\r", "\n\nlast"},
        {"no announcement\n", "no announcement"},
    };
    for (const auto& c : cases) {
        CmdResult r;
        r.stdout = c.out;
        CollectAnnouncedFiles(r, cwd, "");
        EXPECT_EQ(r.stdout, c.kept) << c.out;
        // One card even in the row that announces the file twice.
        EXPECT_EQ(r.presented_files.size(), c.out.find(take) == std::string::npos ? 0u : 1u) << c.out;
    }
}

TEST(ShellRunner, ManifestAndCreatedFiles)
{
    const std::string cwd = vt_test::MakeTempDir("cwd");
    // The ten digits give the "10 B" in the change list. A file made by the run gets its card
    // without being announced.
    CmdResult r = RunShell("mkdir out && printf 0123456789 > out/a.txt && echo done", cwd);
    EXPECT_EQ(r.stdout, "done\n\n[workspace changes]\ncreated: out/a.txt (10 B)\n");
    ASSERT_EQ(r.presented_files.size(), 1u);
    EXPECT_EQ(r.presented_files[0].display_name, "a.txt");
}

// Each stream has the cap of its own: a stream that reaches it is cut back to its last whole
// character, marked as cut (the other is not), and what it captured is saved beside the workspace.
TEST(ShellRunner, CaptureCapCutsABrokenCharacterAndSavesTheStream)
{
    for (const bool toStderr : {false, true}) {
        const char* stream = toStderr ? "stderr" : "stdout";
        const std::string cwd = vt_test::MakeTempDir("cwd");
        // 4194302 letters and a three-byte character make 4194305 bytes, one more than 4 MiB. The
        // character is cut apart, so only the letters are kept. The braces let one redirection
        // send both commands to stderr.
        CmdResult r = RunShell(std::string("{ head -c 4194302 /dev/zero | tr '\\0' a; printf '\\xe2\\x82\\xac'; }") +
                                   (toStderr ? " >&2" : ""),
                               cwd);
        EXPECT_TRUE(r.truncated) << stream;
        EXPECT_EQ(r.stdout_truncated, !toStderr) << stream;
        EXPECT_EQ(r.stderr_truncated, toStderr) << stream;
        ASSERT_EQ(r.presented_files.size(), 1u) << stream;
        const std::string saved = vt_test::ReadFile(r.presented_files[0].disk_path);
        // The saved copy ends with a notice of its own, worded differently from the one in the
        // result's stream.
        EXPECT_EQ(saved, std::string(4194302, 'a') +
                             "\n\n[Vantorell output capture cap reached; additional output was discarded.]\n")
            << stream;
        EXPECT_NE((toStderr ? r.stderr : r.stdout).find("Output hit the capture cap"), std::string::npos) << stream;
    }
}

TEST(LiveLine, PostsCompleteLinesAtMostTwiceASecond)
{
    double now = 100.0;
    std::vector<std::string> posted;
    // The clock is read through a reference, so adding to "now" moves the reporter's time without
    // any waiting.
    LiveLineReporter live([&] { return now; }, [&](const std::string& line) { posted.push_back(line); });
    live.Feed("partial", 7);
    EXPECT_TRUE(posted.empty());
    // Completes "partial line" and "b" in the same piece. Only the later one is posted, without
    // its trailing blanks.
    live.Feed(" line\r\nb  \r\n", 12);
    EXPECT_EQ(posted, std::vector<std::string>{"b"});  // the last complete line of the piece
    now += 0.2;
    // Only 0.2 seconds after the last post, so "c" is held back.
    live.Feed("c\n", 2);
    ASSERT_EQ(posted.size(), 1u);
    now += 0.31;
    // By now 0.51 seconds have passed. A waiting line goes out on the next Feed, whatever that
    // piece holds; "d" stays behind as the start of the next line.
    live.Feed("d", 1);  // no new line end, but c is still waiting
    EXPECT_EQ(posted.back(), "c");
    now += 1;
    const std::string wide(600, 'w');
    live.Feed(wide.data(), wide.size());
    live.Feed("\n", 1);
    // The line is "d" and 600 letters, 601 bytes in all, and is cut to 512.
    EXPECT_EQ(posted.back(), "d" + std::string(511, 'w'));

    std::vector<std::string> fresh;
    LiveLineReporter second([&] { return now; }, [&](const std::string& line) { fresh.push_back(line); });
    // A new reporter posts its first line at once, with no half second to wait.
    second.Feed("a\r\nb\r\n", 6);
    ASSERT_EQ(fresh, std::vector<std::string>{"b"});
    now += 1;
    std::string cut = std::string(511, 'x') + "\xe2\x82\xac\n";  // the 512-byte limit splits the euro sign
    second.Feed(cut.data(), cut.size());
    // 511 letters leave room for one of the character's three bytes, so the whole character is
    // dropped.
    EXPECT_EQ(fresh.back(), std::string(511, 'x'));
}

}  // namespace

// Output cut into pieces anywhere (even inside a line, between CR and LF, or inside the 512-byte
// head of a long line) shows the same last line as the whole output in one piece.
TEST(LiveLine, PieceBoundariesDoNotChangeTheLineShown)
{
    // The first 512 bytes are the 510 letters and two of the five blanks. Trimming those leaves
    // just the letters.
    const std::string long_line = std::string(510, 'p') + "     " + std::string(40, 'q');
    const std::pair<std::string, std::string> cases[] = {
        {"one\ntwo\n", "two"},
        {"one\ntwo\n\n  \t\n\r\n", "two"},  // blank lines after it do not replace it
        {"first\r\nsecond  \t\r\nthird", "second"},  // an unfinished line is never shown
        {"a\n" + long_line + "\n", std::string(510, 'p')},  // first 512 bytes, blanks trimmed
        {std::string(520, ' ') + "x\nlast\n", "last"},
        {"keep\n" + std::string(520, ' ') + "x\n", "keep"},  // text beyond 512 bytes does not count
        {"progress 10%\rprogress 50%\rprogress 100%\r", "progress 100%"},
    };
    for (const auto& [text, want] : cases) {
        // Size 1 separates each CR from its LF, 511 ends a piece one byte short of the 512-byte
        // head, and the last size feeds everything at once.
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{511}, text.size()}) {
            double now = 0;
            std::string shown;
            // Each reading moves the clock on by a second, so the half-second limit never holds a
            // line back and only the cutting is tested.
            LiveLineReporter live([&] { return now += 1; }, [&](const std::string& line) { shown = line; });
            for (size_t at = 0; at < text.size(); at += piece)
                live.Feed(text.data() + at, std::min(piece, text.size() - at));
            EXPECT_EQ(shown, want) << "piece " << piece << " of " << text.substr(0, 40);
        }
    }
}

// A sandbox that fails while it is set up (a file the view covers went away before bubblewrap got
// to it) ran nothing, so the command is tried with a fresh view; one that keeps failing is reported
// as not run, and the command never ran.
TEST(ShellRunner, ASandboxThatFailsToSetUpIsTriedAgainBeforeTheCommandIsReportedNotRun)
{
    if (!shell_sandbox::Available())
        GTEST_SKIP() << "no working bubblewrap here";
    const std::string real = shell_sandbox::BwrapPath();
    const std::string bin = vt_test::MakeTempDir("fake-bwrap");
    const std::string cwd = vt_test::MakeTempDir("cwd");
    const std::string left = bin + "/failures-left";
    // Each call with a count above 0 lowers it by one, prints a setup error and exits with 1. At 0
    // the call is handed to the real bwrap with its arguments unchanged.
    vt_test::WriteFile(bin + "/bwrap", "#!/bin/sh\n"
                                       "n=$(cat '" + left + "')\n"
                                       "if [ \"$n\" -gt 0 ]; then\n"
                                       "  echo $((n - 1)) > '" + left + "'\n"
                                       "  echo \"bwrap: Can't mkdir /gone: No such file or directory\" >&2\n"
                                       "  exit 1\n"
                                       "fi\n"
                                       "exec '" + real + "' \"$@\"\n");
    ::chmod((bin + "/bwrap").c_str(), 0755);
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + saved).c_str(), 1);
    // Builds its own request because RunShell does not set the sandbox mode, and these runs must
    // go through bwrap.
    const auto run = [&](int failures) {
        vt_test::WriteFile(left, std::to_string(failures) + "\n");
        ShellRunRequest request;
        request.command = "print -r -- ran";
        request.cwd = cwd;
        request.sandbox = ShellSandbox::kAlways;
        request.timeout_ms = 20000;
        request.cancel = std::make_shared<std::atomic<bool>>(false);
        CmdResult result;
        RunOnePosix(request, result);
        return result;
    };
    // The count goes from 2 to 1 to 0 over two failed tries, and the third try runs the command.
    const CmdResult twice = run(2);
    EXPECT_EQ(twice.stdout, "ran") << twice.stderr;
    EXPECT_EQ(vt_test::ReadFile(left), "0\n");
    // Three failures use up the three tries. A fourth would find the count at 0 and print "ran",
    // so the empty stdout below shows that there was none.
    const CmdResult never = run(3);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(never.exit_code, -1);
    EXPECT_EQ(never.stdout, "");
    EXPECT_NE(never.stderr.find(shell_sandbox::kSetupFailed), std::string::npos) << never.stderr;
    EXPECT_EQ(vt_test::ReadFile(left), "0\n");
}
