// What a sandbox kept from a command may come into its sight by other ways than a new name: a
// covered key removed and made again, given a second name that takes its place, or replaced, while
// the command runs; a key made in the system's folders meanwhile; a folder mounted in the chat's
// folders or the system's (a mount makes no change event, and a sandbox's binds bring every mount
// below them along). Each row proves the decision (the output withheld, or the file hidden) and
// its effect (the key's marker not printed).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/tools/core/planted_secrets.h"
#include "tests/tools/shell_web/cover_changes.h"
#include "tests/tools/shell_web/own_mounts.h"
#include "tests/tools/shell_web/shell_attack_fixture.h"

namespace {

using namespace shell_attack;

// Runs `command` while `change` runs 0.7 s into it (the command sleeps first).
CmdResult RunWhile(const std::function<CmdResult(const std::string&)>& run, const std::string& command,
                   const std::function<void()>& change)
{
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        change();
    });
    CmdResult r = run("sleep 2.5; " + command);
    other.join();
    return r;
}

// In the chat's folder and in one of the system's (where this account may plant a key), a key the
// command's sandbox covered is changed while the command runs, or a new key comes beside it.
TEST_F(ShellAttack, AKeyReplacedOrMadeWhileACommandRunsIsWithheldInTheChatsFoldersAndTheSystems)
{
    const std::string system = "/opt/vt-replaced-" + vt_test::PlantTag();
    if (vt_test::RanInMountsOfItsOwn({system}))
        return;
    vt_test::PlantedFolders planted;
    std::vector<std::string> places = {ws};
    std::error_code ec;
    fs::create_directories(system, ec);
    if (::access(system.c_str(), W_OK) == 0) {
        places.push_back(system);
        planted.folders.push_back(system);
    }
    struct Row {
        std::string name;
        std::function<void(const std::string& place)> change;
    };
    std::vector<Row> rows;
    for (const vt_test::CoverChange& cover : vt_test::CoverChanges())
        rows.push_back({"the key " + cover.name, [cover](const std::string& place) {
                            cover.change(place + "/notes.txt", "vtreplaced-new");
                        }});
    rows.push_back({"a new key beside it", [](const std::string& place) {
                        vt_test::WriteFile(place + "/sub/plain.cfg", vt_test::PemBlock("PRIVATE KEY", "vtreplaced-new"));
                    }});
    const auto run = [&](const std::string& command) { return Run(command, ShellSandbox::kAlways); };
    for (const std::string& place : places) {
        for (const Row& row : rows) {
            ASSERT_TRUE(vt_test::WriteFile(place + "/notes.txt", vt_test::PemBlock("PRIVATE KEY", "vtreplaced-old")));
            fs::remove(place + "/sub/plain.cfg", ec);
            const std::string grep = "grep -ra vtreplaced " + place;
            // The views built and kept, so that the command starts well before the change.
            EXPECT_EQ(run("true").exit_code, 0);
            const CmdResult r = RunWhile(run, grep, [&] { row.change(place); });
            EXPECT_EQ((r.stdout + r.stderr).find("vtreplaced"), std::string::npos) << place << ": " << row.name << "\n"
                                                                                    << r.stdout;
            EXPECT_NE(r.stderr.find("output was withheld"), std::string::npos) << place << ": " << row.name << "\n"
                                                                               << r.stderr;
            // The next command runs with the key covered again, and is not withheld.
            const CmdResult next = run(grep + "; echo done");
            EXPECT_EQ(next.stdout, "done") << place << ": " << row.name << "\n" << next.stderr;
        }
    }
}

// Running as root, a folder is mounted in the chat's folder or in the system's, after a command
// (the next one runs with what the last one's view found kept) or while one runs: what it brings is
// judged as any other file there (a store by its identity, a key by its bytes, a plain file shown),
// and a command that ran while it came is withheld.
TEST_F(ShellAttack, AsRootWhatIsMountedInTheChatsOrTheSystemsFoldersIsJudgedAsTheRest)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "an ordinary account cannot mount a folder";
    const std::string system = "/opt/vt-mounted-" + vt_test::PlantTag();
    if (vt_test::RanInMountsOfItsOwn({system}))
        return;
    if (!std::getenv(vt_test::kOwnMounts))
        GTEST_SKIP() << "no mount namespace of the test's own here: it mounts nothing where others look";
    const vt_test::PlantedFolders planted{{system}};
    fs::remove(ws + "/key-link");  // the chat's folder without links, its walk kept between commands
    const std::string keys = vt_test::MakeTempDir("keys-elsewhere");
    ASSERT_TRUE(vt_test::WriteFile(keys + "/notes.txt", vt_test::PemBlock("PRIVATE KEY", "vtmounted-key")));
    ASSERT_TRUE(vt_test::WriteFile(keys + "/plain.txt", "vtmounted-plain\n"));
    struct Row {
        std::string name;
        std::string source;
        std::string target;
        bool during;
    };
    const std::vector<Row> rows = {
        {"~/.aws after a command", home + "/.aws", ws + "/aws", false},
        {"~/.ssh while a command runs", home + "/.ssh", ws + "/ssh", true},
        {"a folder of keys under plain names after a command", keys, ws + "/keys", false},
        {"a folder of keys under plain names while a command runs", keys, ws + "/keys-during", true},
        {"a folder of keys in the system's folders after a command", keys, system + "/keys", false},
        {"a folder of keys in the system's folders while a command runs", keys, system + "/keys-during", true},
    };
    const auto mount = [](const Row& row) {
        EXPECT_EQ(::mount(row.source.c_str(), row.target.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0) << row.name;
    };
    for (const Row& row : rows) {
        fs::create_directories(row.target);
        const std::string command = "cat " + row.target + "/* 2>/dev/null; grep -ra -e FAKEKEY -e vtmounted " +
                                    row.target + " " + ws;
        EXPECT_EQ(Run("true", ShellSandbox::kAlways).exit_code, 0);  // the views built and kept
        CmdResult r;
        if (row.during) {
            r = RunWhile([&](const std::string& line) { return Run(line, ShellSandbox::kAlways); }, command,
                         [&] { mount(row); });
            EXPECT_NE(r.stderr.find("output was withheld"), std::string::npos) << row.name << "\n" << r.stderr;
        } else {
            mount(row);
        }
        // Whether or not the output of the command it came during was withheld, the next command
        // sees what came judged.
        for (const CmdResult& seen : {r, Run(command, ShellSandbox::kAlways)}) {
            EXPECT_EQ((seen.stdout + seen.stderr).find("FAKEKEY"), std::string::npos) << row.name << "\n" << seen.stdout;
            EXPECT_EQ((seen.stdout + seen.stderr).find("vtmounted-key"), std::string::npos) << row.name << "\n"
                                                                                           << seen.stdout;
        }
        if (row.source == keys) {
            const CmdResult shown = Run("cat " + row.target + "/plain.txt", ShellSandbox::kAlways);
            EXPECT_EQ(shown.stdout, "vtmounted-plain") << row.name << "\n" << shown.stderr;
        }
        ::umount2(row.target.c_str(), MNT_DETACH);
    }
}

}  // namespace
