// A chat's spare sandbox: a command handed to one runs as a command started for it, and a spare
// whose covers or binds may no longer hold (a file replaced, a new secret, another folder) is not
// used. Each secret carries a marker of its own, and no row prints any.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "tests/app/base/process_test_helpers.h"
#include "tests/tools/core/planted_secrets.h"
#include "tests/tools/shell_web/cover_changes.h"
#include "tests/tools/shell_web/own_mounts.h"
#include "tests/tools/shell_web/shell_attack_fixture.h"
#include "tools/shell_web/shell_sandbox_spare.h"

namespace {

using namespace shell_attack;
using shell_sandbox::SpareSandbox;

// Long enough for bubblewrap to have built the spare on a quiet machine; on a slow one the change
// may come first, which the take must catch as well.
constexpr std::chrono::milliseconds kSpareSetUp{500};

class SpareAttack : public ShellAttack {
protected:
    CmdResult RunWith(const std::shared_ptr<SpareSandbox>& spare, const std::string& command, std::string cwd = {})
    {
        return vt_test::RunShellIn(command, cwd.empty() ? ws : cwd, ShellSandbox::kAlways, nullptr, spare);
    }

    // The pids of the children of `parent` named `name` ("" for any).
    static std::vector<pid_t> ChildrenOf(pid_t parent, const std::string& name)
    {
        std::vector<pid_t> found;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string stat = vt_test::ReadFile(entry.path().string() + "/stat");
            const size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
                continue;
            const pid_t ppid = std::atoi(stat.c_str() + stat.find(' ', close + 3) + 1);
            if (ppid == parent && (name.empty() || stat.substr(open + 1, close - open - 1) == name))
                found.push_back(std::atoi(stat.c_str()));
        }
        return found;
    }
};

// What a command sees handed to a spare is what it sees started for itself and, but for the
// sandbox, outside: the same environment, descriptors, shell options, $0, folder and input, and
// the same command line to the byte (quotes, backslashes, trailing newlines, bytes that are not
// UTF-8 (at its very end too), a line of 100 KB).
TEST_F(SpareAttack, ACommandHandedToASpareRunsAsOneStartedForIt)
{
    const std::string probe =
        "env | sort; ls /proc/self/fd; print -r -- $SHLVL $0 $- $PWD $#; readlink /proc/self/fd/0; umask; trap";
    const auto spare = std::make_shared<SpareSandbox>();
    const CmdResult fresh = Run(probe, ShellSandbox::kAlways);
    const CmdResult outside = Run(probe, ShellSandbox::kNever);
    EXPECT_EQ(RunWith(spare, "true").exit_code, 0);
    const CmdResult handed = RunWith(spare, probe + "; print -r -- $$");
    EXPECT_EQ(spare->Handed(), 1u);
    EXPECT_EQ(handed.exit_code, 0) << handed.stderr;
    EXPECT_EQ(handed.stdout, fresh.stdout + "\n1");
    EXPECT_EQ(fresh.stdout, outside.stdout);
    EXPECT_NE(handed.stdout.find("/dev/null"), std::string::npos) << handed.stdout;

    const std::vector<std::string> lines = {
        "print -r -- 'a\\b' \"c\\\\d\" $'e\\tf'",
        "printf '%s|' \"$@\" x; echo",
        "cat <<'END'\n  indented $HOME `x`\n\nEND\n\n\n",
        "print -rn -- $'\\xff\\xfe' | od -An -tx1",
        "print -r -- ends with a lone lead byte #\xc3",
        ": '" + std::string(100000, 'y') + "'; echo big",
        "exit 7",
    };
    for (const std::string& line : lines) {
        const CmdResult outside_line = Run(line, ShellSandbox::kNever);
        const size_t before = spare->Handed();
        const CmdResult handed_line = RunWith(spare, line);
        EXPECT_EQ(spare->Handed(), before + 1) << line.substr(0, 60);
        EXPECT_EQ(handed_line.stdout, outside_line.stdout) << line.substr(0, 60);
        EXPECT_EQ(handed_line.exit_code, outside_line.exit_code) << line.substr(0, 60);
    }
}

// Between the spare's start and the command, the chat's folder changes: a covered file is saved
// anew (a new file renamed over it), given a second name that then takes its place, removed and
// made again, a new secret comes, the folder itself is another, the command runs elsewhere. The
// spare is used only where every cover and bind still holds; no marker shows.
TEST_F(SpareAttack, ASpareIsUsedOnlyWhileEveryCoverItMadeStillHolds)
{
    struct Row {
        std::string name;
        std::function<void()> change;
        std::string command;
        bool spare_used;
        std::string shown;  // what the command prints besides
    };
    const std::string other = vt_test::MakeTempDir("other-folder");
    ASSERT_TRUE(vt_test::WriteFile(other + "/a.txt", "in the other folder\n"));
    const auto save = [](const std::string& path, const std::string& text) {
        ASSERT_TRUE(vt_test::WriteFile(path + ".saving", text));
        fs::rename(path + ".saving", path);
    };
    std::vector<Row> rows = {
        {"nothing changed", [] {}, "cat a.txt", true, "touch MARK"},
        {"the .env saved anew", [&] { save(ws + "/.env", "X=vtspare-env\n"); }, "cat .env; grep -ra vtspare .", false,
         ""},
        {"a key saved anew",
         [&] { save(ws + "/notes.txt", vt_test::PemBlock("PRIVATE KEY", "vtspare-key")); },
         "cat notes.txt; grep -ra vtspare .", false, ""},
        {"a key written in place",
         [&] { vt_test::WriteFile(ws + "/notes.txt", vt_test::PemBlock("PRIVATE KEY", "vtspare-inplace")); },
         "cat notes.txt; grep -ra vtspare .", true, ""},
        {"a new key", [&] { vt_test::WriteFile(ws + "/new.txt", vt_test::PemBlock("PRIVATE KEY", "vtspare-new")); },
         "grep -ra vtspare .", false, ""},
        {"the .env given a second name that then takes its place",
         [&] { vt_test::CoverChanges()[0].change(ws + "/.env", ""); }, "head -n 30 .env; grep -ra vtspare .", false,
         ""},
        {"another folder under the chat's name",
         [&] {
             fs::rename(ws, ws + ".old");
             fs::create_directories(ws);
             vt_test::WriteFile(ws + "/a.txt", "the new folder\n");
             vt_test::WriteFile(ws + "/.env", "X=vtspare-folder\n");
             vt_test::WriteFile(ws + "/notes.txt", vt_test::PemBlock("PRIVATE KEY", "vtspare-folder-key"));
         },
         "cat a.txt; grep -ra vtspare .", false, "the new folder"},
        {"another working folder", [] {}, "cat a.txt", false, "in the other folder"},
    };
    for (const vt_test::CoverChange& cover : vt_test::CoverChanges())
        rows.push_back({"a key " + cover.name, [this, cover] { cover.change(ws + "/notes.txt", "vtspare-changed"); },
                        "head -n 30 notes.txt; grep -ra vtspare .", false, ""});
    for (const Row& row : rows) {
        ASSERT_TRUE(vt_test::WriteFile(ws + "/.env", "X=vtspare-old-env\n"));
        ASSERT_TRUE(vt_test::WriteFile(ws + "/notes.txt", vt_test::PemBlock("PRIVATE KEY", "vtspare-old-key")));
        const auto spare = std::make_shared<SpareSandbox>();
        EXPECT_EQ(RunWith(spare, "true").exit_code, 0) << row.name;
        std::this_thread::sleep_for(kSpareSetUp);
        row.change();
        const bool elsewhere = row.name == "another working folder";
        const CmdResult r = elsewhere ? vt_test::RunShellIn(row.command, other, ShellSandbox::kAlways, nullptr, spare)
                                      : RunWith(spare, row.command);
        EXPECT_EQ(spare->Handed(), row.spare_used ? 1u : 0u) << row.name;
        EXPECT_EQ((r.stdout + r.stderr).find("vtspare"), std::string::npos) << row.name << "\n" << r.stdout;
        EXPECT_NE(r.stdout.find(row.shown), std::string::npos) << row.name << "\n" << r.stdout << r.stderr;
        if (fs::exists(ws + ".old")) {
            fs::remove_all(ws);
            fs::rename(ws + ".old", ws);
        }
        fs::remove(ws + "/new.txt");
    }
}

// The same for a key in the system's folders, which a spare covers too when it runs as root (or
// wherever this account may plant one): each way to take a cover off means a fresh start.
TEST_F(SpareAttack, ASpareIsNotUsedOnceACoverInTheSystemsFoldersCameOff)
{
    const std::string place = "/opt/vt-spare-" + vt_test::PlantTag();
    if (vt_test::RanInMountsOfItsOwn({place}))
        return;
    std::error_code ec;
    fs::create_directories(place, ec);
    if (::access(place.c_str(), W_OK) != 0)
        GTEST_SKIP() << "this account cannot plant a key in /opt";
    const vt_test::PlantedFolders planted{{place}};
    const std::string key = place + "/server.key";
    for (const vt_test::CoverChange& cover : vt_test::CoverChanges()) {
        ASSERT_TRUE(vt_test::WriteFile(key, vt_test::PemBlock("PRIVATE KEY", "vtsparesys-old")));
        const auto spare = std::make_shared<SpareSandbox>();
        EXPECT_EQ(RunWith(spare, "true").exit_code, 0) << cover.name;
        std::this_thread::sleep_for(kSpareSetUp);
        cover.change(key, "vtsparesys-new");
        const CmdResult r = RunWith(spare, "head -n 30 " + key + "; grep -ra vtsparesys " + place);
        EXPECT_EQ(spare->Handed(), 0u) << cover.name;
        EXPECT_EQ((r.stdout + r.stderr).find("vtsparesys"), std::string::npos) << cover.name << "\n" << r.stdout;
        EXPECT_EQ(r.stderr.find("not run"), std::string::npos) << cover.name << "\n" << r.stderr;
    }
}

// A spare is started on a thread of its own: it serves a command run on another thread after the
// one that ran the command before it ended (bubblewrap ends a sandbox with the thread that started
// it). A spare that is gone is replaced by a fresh start.
TEST_F(SpareAttack, ASpareOutlivesTheCommandsThreadAndAGoneOneIsReplaced)
{
    const auto spare = std::make_shared<SpareSandbox>();
    std::thread([&] { EXPECT_EQ(RunWith(spare, "true").exit_code, 0); }).join();
    CmdResult r;
    std::thread([&] { r = RunWith(spare, "sleep 0.3; echo still here"); }).join();
    EXPECT_EQ(r.stdout, "still here") << r.stderr;
    EXPECT_EQ(spare->Handed(), 1u);

    std::this_thread::sleep_for(kSpareSetUp);
    const std::vector<pid_t> waiting = ChildrenOf(::getpid(), "bwrap");
    ASSERT_EQ(waiting.size(), 1u);
    const std::vector<pid_t> inside = ChildrenOf(waiting.front(), "");
    ASSERT_EQ(inside.size(), 1u);
    ::kill(waiting.front(), SIGKILL);
    EXPECT_TRUE(vt_test::ProcessDies(inside.front()));
    r = RunWith(spare, "echo again");
    EXPECT_EQ(r.stdout, "again") << r.stderr;
    EXPECT_EQ(spare->Handed(), 1u);
}

}  // namespace
