// The real program with a conversations folder it cannot write (read-only, as a full disk or a
// lost permission leaves it): the window says so once per streak of failed saves, the program
// ended by SIGTERM keeps the unsaved chat as a recovery copy in its data folder, and the next
// start offers it and puts it back among the conversations.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <linux/capability.h>

#include <filesystem>

#include "conversations/recovery_copies.h"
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

// Sends each of `texts` in turn, each once the reply before it has come (`answered` replies came
// before the first).
void SendAnswered(ProgramRun& run, const std::vector<std::string>& texts, size_t answered)
{
    for (const std::string& text : texts) {
        run.Type(text);
        run.Key(WXK_RETURN);
        ++answered;
        ASSERT_TRUE(WaitFor([&] { return Occurrences(run.Log(), "Chat response completed") >= answered; },
                            std::chrono::seconds(30)))
            << run.Log();
    }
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
        SendAnswered(run, {"second question", "third question"}, 1);
        ASSERT_FALSE(HasFatalFailure());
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

// A full disk under the data folder (a full tmpfs over the conversations and recovery folders, in
// a mount namespace of the program's own) and SIGTERM: the recovery copy goes to the first place
// that takes it, the runtime folder here, and the next start offers it from there and puts it
// back. With every place full, the exit status says that the chat was lost, also when the
// window's close hangs and the deadline forces the exit.
TEST(SaveFailureProgram, ADiskTooFullForTheChatKeepsItWhereItCanOrSaysItIsLost)
{
    const struct {
        const char* name;
        bool everywhere;
        bool closeHangs;
    } rows[] = {{"the data folder full", false, false},
                {"every place full", true, false},
                {"every place full, the close hangs", true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramHome home;
        ASSERT_TRUE(home.Prepare());
        ASSERT_TRUE(home.SetScenario(kAnswers));
        const std::string runtime = home.work + "/runtime";
        const std::string cache = home.work + "/cache";
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        std::vector<std::string> full = {home.conversations, home.data + "/recovery"};
        if (row.everywhere) {
            const std::string own =
                "/vantorell-recovery-" + std::to_string(::getuid()) + "-" + recovery_copies::FolderKey(home.data);
            const char* shared = std::getenv("VANTORELL_TEST_SHARED_ROOT");  // the test home's
            ASSERT_NE(shared, nullptr);
            full.insert(full.end(), {runtime, cache, shared + ("/var/tmp" + own), shared + ("/tmp" + own)});
        }
        std::string script = "set -e; full() { mkdir -p -m 0700 \"$1\"; mount -t tmpfs -o size=64k,mode=0700 tmpfs \"$1\"; "
                              "head -c 1048576 /dev/zero > \"$1/.fill\" 2>/dev/null || true; }; ";
        for (const std::string& folder : full)
            script += "full '" + folder + "'; ";
        script += "exec \"$1\"";
        const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime, "XDG_CACHE_HOME=" + cache};
        std::vector<std::string> runEnv = env;
        if (row.closeHangs)
            runEnv.insert(runEnv.end(), {"VANTORELL_TEST_PAUSE=window-close",
                                         "VANTORELL_TEST_PAUSE_MARK=" + home.work + "/close-hangs"});
        std::string log;
        {
            ProgramRun run(home, runEnv,
                           {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c", script,
                            "sh"});
            ASSERT_TRUE(run.WaitForLog("Accepted server ready event")) << run.Log();
            ASSERT_TRUE(run.ShowWindow());
            ASSERT_TRUE(run.WaitForLog("Tool protocol detected")) << run.Log();
            SendAnswered(run, {"first question", "second question"}, 0);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(run.WaitForLog("Background autosave failed")) << run.Log();
            ::kill(run.Pid(), SIGTERM);
            const int status = run.WaitExit();
            log = run.Log();
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), row.everywhere ? 74 : 0) << log;
        }
        std::vector<std::string> copies;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(runtime + "/Vantorell/recovery-" + recovery_copies::FolderKey(home.data), ec))
            copies.push_back(entry.path().string());
        std::printf("[ full disk ] %s: %s\n", row.name,
                    copies.empty() ? "no copy anywhere" : ("copy at " + copies.front()).c_str());
        if (row.everywhere) {
            EXPECT_EQ(row.closeHangs, log.find("Could not keep a recovery copy of the unsaved conversation") ==
                                          std::string::npos)
                << log;
            // The mount points the test made in the shared folders, when nothing else is in them.
            for (const std::string& shared : {full[full.size() - 2], full.back()})
                ::rmdir(shared.c_str());
            continue;
        }
        ASSERT_EQ(copies.size(), 1u) << log;
        for (const char* text : {"first question", "second question", "Second answer."})
            EXPECT_NE(vt_test::ReadFile(copies[0]).find(text), std::string::npos) << text;

        // The next start, with room again, offers the copy from where it is and puts it back.
        ProgramRun next(home, env);
        ASSERT_TRUE(next.WaitForLog("Accepted server ready event")) << next.Log();
        ASSERT_TRUE(next.WaitForLog("Offered the recovery copy " + copies[0])) << next.Log();
        ASSERT_TRUE(WaitFor([] { return vt_test::WindowTree().find("\"Recover Conversation\"") != std::string::npos; },
                            std::chrono::seconds(20)))
            << vt_test::WindowTree();
        ASSERT_TRUE(PointAt("Recover Conversation"));
        next.Key(WXK_RETURN);
        ASSERT_TRUE(WaitFor([&] { return Saved(home, "Second answer.") && !fs::exists(copies[0]); },
                            std::chrono::seconds(20)));
        ::kill(next.Pid(), SIGTERM);
        EXPECT_NE(next.WaitExit(), -1);
    }
}

// A settings file the program cannot read (no permission, or bytes that are not text) is never
// replaced: start-up moves it aside whole, says so in words, and goes on with defaults; what the
// program saves at exit goes into a new file.
TEST(SaveFailureProgram, AnUnreadableSettingsFileIsSetAsideNotReplaced)
{
    ChildrenObeyPermissions();
    const struct {
        const char* name;
        mode_t mode;
        const char* bytes;
        const char* problem;
    } rows[] = {
        {"no permission to read", 0000, "FirstRun=0\nLastSelection=local\n", "it could not be read (Permission denied)"},
        {"bytes that are not text", 0600, "FirstRun=0\nLastSelection=caf\xE9\n\x01\x80junk\n", "its text is not UTF-8"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramHome home;
        ASSERT_TRUE(home.Prepare());
        ASSERT_TRUE(home.SetScenario("{}"));
        const std::string config = home.home + "/.config";
        const std::string settings = config + "/Vantorell.conf";
        const std::string bytes = "Model=" + home.model + "\n" + row.bytes;
        ASSERT_TRUE(vt_test::WriteFile(settings, bytes));
        ASSERT_EQ(::chmod(settings.c_str(), row.mode), 0);
        const std::string alerts = home.work + "/alerts";
        {
            ProgramRun run(home, {"VANTORELL_ALERT_LOG=" + alerts});
            ASSERT_TRUE(run.ShowWindow()) << run.Log();
            ASSERT_TRUE(run.WaitForLog("Main window first painted")) << run.Log();
            ::kill(run.Pid(), SIGTERM);
            EXPECT_NE(run.WaitExit(), -1);
        }
        std::vector<std::string> aside;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(config, ec))
            if (entry.path().filename().string().rfind("Vantorell.conf.unreadable-", 0) == 0)
                aside.push_back(entry.path().string());
        ASSERT_EQ(aside.size(), 1u);
        struct stat st {};
        ASSERT_EQ(::stat(aside[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode);
        EXPECT_EQ(vt_test::ReadFile(aside[0]), bytes);
        const std::string said = vt_test::ReadFile(alerts);
        EXPECT_EQ(said, "Settings Not Read\nVantorell could not read its settings file " + settings + ": " + row.problem +
                            ".\n\nThe file was moved to " + aside[0] +
                            " so that nothing in it is lost. Vantorell starts with its default settings.\n--\n");
        // The exit saved the window's place into a new file of its own.
        EXPECT_NE(vt_test::ReadFile(settings).find("WindowW="), std::string::npos);
        std::printf("[ settings ] %s: set aside as %s (%zu bytes, mode %03o); new file %zu bytes\n", row.name,
                    aside[0].c_str(), vt_test::ReadFile(aside[0]).size(), st.st_mode & 0777,
                    vt_test::ReadFile(settings).size());
        fs::remove(aside[0]);
    }
}

// A connections file nested 300,000 deep and a keys file that is no keys file are said at start-up
// the way an unreadable settings file is: in the program's words, whole, with what was kept and
// where, in no box of the toolkit's. Both files stay as they were, each with a copy beside it.
TEST(SaveFailureProgram, UnreadableConnectionAndKeyFilesAreSaidInWords)
{
    ProgramHome home;
    ASSERT_TRUE(home.Prepare());
    ASSERT_TRUE(home.SetScenario("{}"));
    const std::string deep = "{\"endpoints\":" + std::string(300000, '[') + std::string(300000, ']') + "}";
    const struct {
        const char* name;
        const char* bytes;
        const char* caption;
        const char* start;  // the text up to the file's reason
        const char* end;    // what follows the reason, up to the copy's path
    } files[] = {
        {"endpoints.json", nullptr, "AI Connections Not Read", "Vantorell could not read its AI connections file ",
         ". It starts with the built-in connections only and saves no connection over the file until it is fixed or "
         "reset from AI Providers. A copy of the file as it was is kept at "},
        {"secrets.json", "{\"providers\": [1, 2", "Saved Keys Not Read", "Vantorell could not read its saved keys file ",
         ". No saved key is used this session, and none is saved over the file. A copy of the file as it was is kept "
         "at "},
    };
    for (const auto& file : files)
        ASSERT_TRUE(vt_test::WriteFile(home.data + "/" + file.name, file.bytes ? file.bytes : deep));
    const std::string alerts = home.work + "/alerts";
    ProgramRun run(home, {"VANTORELL_ALERT_LOG=" + alerts});
    ASSERT_TRUE(run.ShowWindow()) << run.Log();
    ASSERT_TRUE(run.WaitForLog("Main window first painted")) << run.Log();
    EXPECT_FALSE(WaitFor([] { return vt_test::WindowTree().find("Vantorell Warning") != std::string::npos; },
                         std::chrono::seconds(2)))
        << vt_test::WindowTree();
    const std::string said = vt_test::ReadFile(alerts);
    size_t at = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = home.data + "/" + file.name;
        EXPECT_EQ(vt_test::ReadFile(path), file.bytes ? file.bytes : deep);
        std::string copy;
        for (const auto& entry : fs::directory_iterator(home.data))
            if (entry.path().filename().string().rfind(std::string(file.name) + ".unreadable-", 0) == 0)
                copy = entry.path().string();
        ASSERT_FALSE(copy.empty());
        EXPECT_EQ(vt_test::ReadFile(copy), vt_test::ReadFile(path));
        // One alert each, in order: caption, the words, the end line.
        const std::string head = std::string(file.caption) + "\n" + file.start + path + ": " + file.name + " ";
        ASSERT_EQ(said.find(head, at), at) << said.substr(0, 2000);
        const size_t end = said.find(file.end + copy + ".\n--\n", at);
        ASSERT_NE(end, std::string::npos) << said.substr(0, 2000);
        EXPECT_LT(end - at, 700u) << "the parser's part is cut short";
        at = end + std::string(file.end).size() + copy.size() + 5;
        // The log has the same words once.
        EXPECT_EQ(Occurrences(run.Log(), file.start + path + ": "), 1u) << run.Log().substr(0, 4000);
    }
    EXPECT_EQ(at, said.size()) << said.substr(0, 2000);
    ::kill(run.Pid(), SIGTERM);
    EXPECT_NE(run.WaitExit(), -1);
}
