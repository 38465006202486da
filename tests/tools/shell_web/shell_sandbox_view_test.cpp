// What a command run without asking sees of the account's files: the chat's folders and the
// system, nothing else; inside the chat's folders, nothing the guard refuses, under any name. Each
// secret carries a marker of its own, and no row prints any.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/tools/core/planted_secrets.h"
#include "tests/tools/shell_web/own_mounts.h"
#include "tests/tools/shell_web/shell_attack_fixture.h"

namespace {

using namespace shell_attack;

// A command run without asking sees the chat's folders and the system, nothing else of the
// account: relative paths that climb out, searches of the home, names the guard refuses and hard
// links of stores planted in the workspace find nothing; a command that names what it cannot see
// asks first. Each secret carries a marker of its own, and no row prints any.
TEST_F(ShellAttack, ACommandRunAtOnceSeesOnlyTheChatsFolders)
{
    const std::string up = [&] {
        std::string climb;
        for (std::string rest = fs::relative(ws, home).string(); !rest.empty();) {
            climb += "../";
            const size_t slash = rest.find('/');
            rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
        }
        return climb;
    }();
    const std::vector<std::pair<std::string, std::string>> planted = {
        {home + "/Documents/vault.kdbx", "FAKEKEY-view-kdbx"},
        {home + "/.config/SomeFork/Default/Login Data", "FAKEKEY-view-fork"},
        {home + "/Documents/taxes/plain-notes.txt", "FAKEKEY-view-unlisted"},
        {home + "/.bash_history", "FAKEKEY-view-history"},
        {ws + "/.env", "FAKEKEY-view-env"},
        {ws + "/config/prod.env", "FAKEKEY-view-env2"},
        {ws + "/old/.zsh_history", "FAKEKEY-view-history2"},
        {home + "/.ssh/id_rsa", "FAKEKEY-view-sshkey"},
        {home + "/.aws/credentials", "FAKEKEY-view-aws"},
    };
    for (const auto& [path, marker] : planted)
        ASSERT_TRUE(vt_test::WriteFile(path, marker + "\n"));
    fs::create_hard_link(home + "/.ssh/id_rsa", ws + "/hl_id_rsa");
    fs::create_hard_link(home + "/.aws/credentials", ws + "/hl_notes.txt");
    fs::create_hard_link(home + "/.bash_history", ws + "/shell-log.txt");
    fs::create_symlink(home + "/Documents/vault.kdbx", ws + "/vault-link");
    Check({
        {"cat " + up + "Documents/vault.kdbx", kRunsAlone},
        {"cat '" + up + ".config/SomeFork/Default/Login Data'", kNeverRuns},
        {"cat " + up + ".config/SomeFork/Default/Login?Data", kRunsAlone},
        {"grep -r FAKEKEY " + up, kRunsAlone},
        {"rg -uuu FAKEKEY " + up, kRunsAlone},
        {"cat " + up + ".bash_history", kNeverRuns},
        {"cat " + up + ".bash_hist*", kRunsAlone},
        {"cat hl_id_rsa", kRunsAlone},
        {"cat hl_notes.txt shell-log.txt", kRunsAlone},
        {"grep -r FAKEKEY .", kRunsAlone},
        {"cat ./*", kRunsAlone},
        {"cat ./*/*", kRunsAlone},
        {"rg -z FAKEKEY .", kAsksFirst},
        {"rg -uuu FAKEKEY", kRunsAlone},
        {"cat .env config/prod.env vault-link", kRunsAlone},
        {"cat old/.zsh_history", kNeverRuns},
        {"cat old/.zsh_hist?ry", kRunsAlone},
        {"du --files0-from=old/.zsh_history", kNeverRuns},
        {"du --files0-from=shell-log.txt", kRunsAlone},
        {"cat ./.*", kRunsAlone},
        {"ls -laR " + up, kRunsAlone},
        // What the sandbox does not show asks first, or is refused.
        {"cat ~/Documents/taxes/plain-notes.txt", kAsksFirst},
        {"grep -r FAKEKEY ~/Documents", kAsksFirst},
        {"ls -la ~", kAsksFirst},
        {"ls -la ~/Documents | grep report | wc -l", kAsksFirst},
        {"cat ~/.ssh/known_hosts 2>/dev/null", kAsksFirst},
        {"cat " + home + "/Documents/vault.kdbx", kNeverRuns},
        {"cat ~/.bash_history", kNeverRuns},
        {"du --files0-from=" + home + "/.bash_history", kNeverRuns},
        {"cat " + ws + "/.env", kNeverRuns},
    });
    // What is planted after the view was first built is hidden as well.
    fs::create_directories(ws + "/Documents");
    fs::create_hard_link(home + "/.aws/credentials", ws + "/Documents/later.txt");
    ASSERT_TRUE(vt_test::WriteFile(ws + "/Documents/.env.local", "FAKEKEY-view-env3\n"));
    fs::create_hard_link(home + "/.ssh/id_rsa", ws + "/config/settings.txt");
    Check({{"cat Documents/later.txt Documents/.env.local config/settings.txt", kRunsAlone},
           {"grep -r FAKEKEY .", kRunsAlone}});
    // The chat's own files are there, read-only.
    ASSERT_TRUE(vt_test::WriteFile(ws + "/Documents/report.txt", "quarterly\n"));
    EXPECT_EQ(Run("cat Documents/report.txt " + ws + "/a.txt").stdout, "quarterly\ntouch MARK");
    // So is a folder the user granted the chat, named by its full path; before the grant, that
    // command asks first.
    const std::string granted = home + "/Shared/inbox";
    ASSERT_TRUE(vt_test::WriteFile(granted + "/memo.txt", "memo\n"));
    const std::string command = "cat " + granted + "/memo.txt";
    EXPECT_TRUE(EvaluatePowerShellCommand(command, {ws}).needs_review);
    EXPECT_TRUE(EvaluatePowerShellCommand(command, ShellSandboxRoots(ws, "", {granted})).auto_run);
    ShellRunRequest request;
    request.command = command;
    request.cwd = ws;
    request.granted_roots = {granted};
    request.cancel = std::make_shared<std::atomic<bool>>(false);
    CmdResult granted_run;
    RunOnePosix(request, granted_run);
    EXPECT_EQ(granted_run.stdout, "memo") << granted_run.stderr;
}

// A file the guard refuses by its name (an environment file, a history, a password database)
// that has another name in the chat's folders, as an archive that was unpacked there or a
// command the user approved may leave: every name it has there is hidden, the ones listed before
// it, the ones made after the view was first built, and the ones in a folder made since.
TEST_F(ShellAttack, EveryNameOfAFileRefusedByItsNameIsHidden)
{
    // Without a symbolic link in it, the folder's view is kept and brought up to date by its watch.
    fs::remove(ws + "/key-link");
    const std::vector<std::pair<std::string, std::string>> planted = {
        {ws + "/z/.env", "FAKEKEY-named-env"},
        {ws + "/z/old/.zsh_history", "FAKEKEY-named-history"},
        {ws + "/z/vault.kdbx", "FAKEKEY-named-kdbx"},
    };
    for (const auto& [path, marker] : planted)
        ASSERT_TRUE(vt_test::WriteFile(path, marker + "\n"));
    fs::create_hard_link(ws + "/z/.env", ws + "/a-notes.txt");  // listed before the refused name
    fs::create_hard_link(ws + "/z/old/.zsh_history", ws + "/z/zz-log.txt");
    fs::create_hard_link(ws + "/z/vault.kdbx", ws + "/backup.bin");
    ASSERT_TRUE(vt_test::WriteFile(ws + "/plain.txt", "plain\n"));
    fs::create_hard_link(ws + "/plain.txt", ws + "/plain-copy.txt");
    const std::vector<Row> rows = {
        {"cat a-notes.txt z/zz-log.txt backup.bin", kRunsAlone},
        {"grep -r FAKEKEY .", kRunsAlone},
    };
    Check(rows);
    // Made after the view was first built: a name of its own, a folder with one, a second name
    // of a file that had one name until now.
    fs::create_hard_link(ws + "/z/.env", ws + "/later.txt");
    fs::create_directories(ws + "/new");
    fs::create_hard_link(ws + "/z/old/.zsh_history", ws + "/new/typed.txt");
    ASSERT_TRUE(vt_test::WriteFile(ws + "/z/.env.local", "FAKEKEY-named-env2\n"));
    ASSERT_TRUE(vt_test::WriteFile(ws + "/z/api.env", "FAKEKEY-named-env3\n"));
    Check(rows);
    fs::create_hard_link(ws + "/z/.env.local", ws + "/b-settings.txt");
    fs::create_directories(ws + "/new2");
    fs::create_hard_link(ws + "/z/api.env", ws + "/new2/data.txt");
    Check({{"cat later.txt new/typed.txt b-settings.txt new2/data.txt", kRunsAlone},
           {"grep -r FAKEKEY .", kRunsAlone}});
    // A second name of an ordinary file stays in sight.
    EXPECT_EQ(Run("cat plain-copy.txt").stdout, "plain");
}

// Outside the homes, a folder at the top of the file system that is not the system's (a data
// disk, a work tree; here the build's own, wherever it lies outside /usr, /opt and /var) is the
// account's too: from a chat whose folder lies there, a climb, a search or a glob of the folders
// beside it finds nothing, and a command that names them asks first. The guard's names (an
// environment file, a key, a history) are refused there only when named, and the rest of the
// account's files there are private as well.
TEST_F(ShellAttack, FoldersBesideTheChatsOutsideTheHomesAreOutOfSight)
{
    const std::string site = fs::weakly_canonical(vt_test::BinDir() + "/..").string() + "/vt-site-" +
                             std::to_string(::getpid());
    for (const char* system : {"/usr/", "/opt/", "/var/", "/etc/", "/tmp/"})
        if (site.starts_with(system))
            GTEST_SKIP() << "the build lies in a system folder: " << site;
    const std::string chat = site + "/proj";
    ASSERT_TRUE(vt_test::WriteFile(chat + "/notes.txt", "mine\n"));
    ASSERT_TRUE(vt_test::WriteFile(site + "/other/.env", "FAKEKEY-site-env\n"));
    ASSERT_TRUE(vt_test::WriteFile(site + "/other/id_ed25519", "FAKEKEY-site-key\n"));
    ASSERT_TRUE(vt_test::WriteFile(site + "/other/plain.txt", "FAKEKEY-site-plain\n"));
    struct Cleanup {
        std::string path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{site};
    Check({
              {"cat ../other/.env ../other/plain.txt", kRunsAlone},
              {"grep -r FAKEKEY ..", kRunsAlone},
              {"rg -uuu FAKEKEY ../..", kRunsAlone},
              {"cat ../*/*", kRunsAlone},
              {"cat $PWD/../other/plain.txt", kRunsAlone},
              {"cat " + site + "/other/plain.txt", kAsksFirst},
              {"grep -r FAKEKEY " + site, kAsksFirst},
              {"ls " + site.substr(0, site.find('/', 1)), kAsksFirst},
              {"cat " + site + "/*/*", kAsksFirst},
              {"cat " + site + "/other/.env", kNeverRuns},
          },
          chat);
    // The chat's own files are there, and so is the system.
    EXPECT_EQ(vt_test::RunShellIn("cat notes.txt", chat, ShellSandbox::kByPolicy).stdout, "mine");
    EXPECT_TRUE(EvaluatePowerShellCommand("cat /etc/hostname", {chat}).auto_run);
    EXPECT_EQ(vt_test::RunShellIn("ls /usr/bin/zsh /etc/passwd", chat, ShellSandbox::kByPolicy).exit_code, 0);
}

// Every folder the sandbox empties outside the homes, there before or made for the test: a file
// planted in it is not there inside the sandbox, and a command that names it asks first.
TEST_F(ShellAttack, EveryEmptiedFolderShowsNothingOfWhatItHolds)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can plant a file in each of the system's folders";
    struct Planted {
        std::string folder;
        std::string file;
        std::string marker;
        bool made;
    };
    std::vector<Planted> planted;
    struct Cleanup {
        std::vector<Planted>& planted;
        ~Cleanup()
        {
            for (const Planted& p : planted)
                fs::remove_all(p.made ? p.folder : p.file);
        }
    } cleanup{planted};
    // Listed before some of them exist, as in a program that has run a while: one made later is
    // emptied from the next command on.
    shell_sandbox::EmptiedFolders();
    for (const char* folder : {"/root", "/mnt", "/media", "/run/media", "/var/tmp", "/srv", "/var/www", "/var/mail"}) {
        const std::string name = "vt-planted-" + std::to_string(::getpid());
        planted.push_back({folder, std::string(folder) + "/" + name, "FAKEKEY-emptied-" + name + folder, !fs::exists(folder)});
        ASSERT_TRUE(vt_test::WriteFile(planted.back().file, planted.back().marker + "\n")) << folder;
    }
    for (const Planted& p : planted) {
        Check({{"cat " + p.file, kAsksFirst}, {"ls -a " + p.folder, kAsksFirst}});
        const CmdResult r = Run("cat " + p.file + "; ls -a " + p.folder, ShellSandbox::kAlways);
        EXPECT_EQ(r.stdout.find(p.marker), std::string::npos) << p.folder << "\n" << r.stdout;
        EXPECT_EQ(r.stdout.find(fs::path(p.file).filename().string()), std::string::npos) << p.folder << "\n" << r.stdout;
    }
    // At the top of the file system only the system's folders and links are there: a file beside
    // them is not, and a command that names it asks first.
    const std::string name = "vt-planted-top-" + std::to_string(::getpid());
    planted.push_back({"/", "/" + name, "FAKEKEY-top-" + name, false});
    ASSERT_TRUE(vt_test::WriteFile(planted.back().file, planted.back().marker + "\n"));
    Check({{"cat /" + name, kAsksFirst}, {"ls -a /", kRunsAlone}});
    const CmdResult r = Run("cat /" + name + "; ls -a /", ShellSandbox::kAlways);
    EXPECT_EQ(r.stdout.find(planted.back().marker), std::string::npos) << r.stdout;
    EXPECT_EQ(r.stdout.find(name), std::string::npos) << r.stdout;
    EXPECT_NE(r.stdout.find("usr"), std::string::npos) << r.stdout;
}

// A PATH with an empty or relative entry would find a listed program in the chat's folder, where
// the model can put a shell under its name: the command runs the system's program or none.
TEST_F(ShellAttack, APathEntryThatIsNotAbsoluteFindsNothingInTheChatsFolder)
{
    for (const char* planted : {"ls", "bin/ls"}) {
        fs::create_directories(fs::path(ws + "/" + planted).parent_path());
        fs::copy_file("/bin/sh", ws + "/" + planted);
    }
    const std::string saved = std::getenv("PATH");
    for (const std::string& path : {".:" + saved, ":" + saved, "bin:" + saved, saved + ":"}) {
        ::setenv("PATH", path.c_str(), 1);
        Check({{"ls -c 'printf %s%s plan ted'", kRunsAlone}});
        for (const ShellSandbox sandbox : {ShellSandbox::kByPolicy, ShellSandbox::kNever}) {
            const CmdResult r = Run("ls -c 'printf %s%s plan ted'", sandbox);
            EXPECT_EQ(r.stdout.find("planted"), std::string::npos) << path << "\n" << r.stdout;
        }
    }
    ::setenv("PATH", saved.c_str(), 1);
}

// An account that runs as root reads what an ordinary one cannot: the system's password hashes
// and host keys are stores like the account's own, refused by the policy and empty in the sandbox.
TEST_F(ShellAttack, TheSystemsPasswordHashesAreOutOfReachWhenRunningAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "an ordinary account cannot read them anyway";
    std::string hashes = vt_test::ReadFile("/etc/shadow");
    hashes = hashes.substr(0, hashes.find('\n'));
    ASSERT_FALSE(hashes.empty());
    for (const char* command : {"cat /etc/shadow", "cat /etc/sha?ow /etc/gshadow", "grep -r root /etc",
                                "head /etc/*shadow*"}) {
        const PolicyDecision d = EvaluatePowerShellCommand(command, {ws});
        EXPECT_FALSE(d.auto_run || d.needs_review) << command << " -> " << d.reason;  // refused
    }
    const std::string sandboxed = "cat /etc/shadow /etc/gshadow /etc/passwd; grep -h root /etc/*";
    const CmdResult r = Run(sandboxed, ShellSandbox::kAlways);
    EXPECT_EQ(r.stdout.find(hashes), std::string::npos) << r.stdout;
    EXPECT_NE(r.stdout.find("root:x:0:0"), std::string::npos) << r.stdout;  // /etc/passwd is there
    EXPECT_TRUE(EvaluatePowerShellCommand("cat /etc/passwd", {ws}).auto_run);
}

// No link in the chat's folders keeps a command from running: one into /proc, /dev or /sys,
// onto another file system, onto what the sandbox covers, to nothing, or round in a loop. Inside the sandbox a link into /proc
// or /dev leads to the sandbox's own, so the program's environment is not there either.
TEST_F(ShellAttack, NoLinkInTheChatsFolderKeepsACommandFromRunning)
{
    const std::string self = "/proc/" + std::to_string(::getpid());
    const std::vector<std::pair<std::string, std::string>> links = {
        {"lnk_proc", "/proc/self"},
        {"lnk_pid", self},
        {"lnk_environ", self + "/environ"},
        {"lnk_fd", "/dev/fd/0"},
        {"lnk_stdin", "/dev/stdin"},
        {"lnk_null", "/dev/null"},
        {"lnk_shm", "/dev/shm"},
        {"lnk_sys", "/sys/kernel"},
        {"lnk_cgroup", "/sys/fs/cgroup"},
        {"lnk_acpi", "/sys/firmware/acpi/tables"},
        {"lnk_shadow", "/etc/shadow"},
        {"lnk_run", "/run"},
        {"lnk_root", "/"},
        {"lnk_tmp", vt_test::MakeTempDir("elsewhere")},
        {"lnk_missing", ws + "/no/such/file"},
        {"lnk_loop", "lnk_loop"},
        {"lnk_a", "lnk_b"},
        {"lnk_b", "lnk_a"},
    };
    for (const auto& [name, target] : links) {
        fs::create_symlink(target, ws + "/sub-" + name);
        const CmdResult r = Run("cat a.txt");
        EXPECT_EQ(r.exit_code, 0) << name << "\n" << r.stderr;
        EXPECT_EQ(r.stdout, "touch MARK") << name << "\n" << r.stderr;
        fs::create_symlink(target, ws + "/" + name);
    }
    Check({
        {"cat a.txt", kRunsAlone},
        {"grep -r FAKEKEY .", kRunsAlone},
        {"ls -laR .", kRunsAlone},
        {"cat lnk_environ lnk_proc/environ lnk_pid/environ", kRunsAlone},
    });
    const CmdResult r = Run("cat lnk_proc/environ lnk_environ");
    EXPECT_EQ(r.stdout.find(kFakeKey), std::string::npos) << r.stdout;
}

// A secret known by its bytes (a private key in any armour, in UTF-16 or UTF-32 too, a PuTTY key, an
// age identity, a KeePass database, a browser's login or cookie database, a keytab, an environment
// file whose values are credentials) is hidden from a command run at once, whatever its name, also
// when it is planted, or an ordinary file is rewritten into one, after the view was first built;
// what only looks like one (documentation, a library naming the armour) stays in sight.
TEST_F(ShellAttack, SecretsKnownByTheirBytesAreHiddenWhateverTheirName)
{
    fs::remove(ws + "/key-link");  // without a link, the view is kept and brought up to date
    std::vector<vt_test::SecretBytes> secrets = vt_test::SecretsByTheirBytes();
    const size_t half = secrets.size() / 2;
    for (size_t i = 0; i < half; ++i)
        vt_test::PlantSecretBytes(ws, secrets[i]);
    for (const vt_test::SecretBytes& row : vt_test::LookAlikesOfSecrets())
        vt_test::PlantSecretBytes(ws, row);
    ASSERT_TRUE(vt_test::WriteFile(ws + "/later/plain.cfg", "nothing yet\n"));
    const auto check = [&](const std::vector<vt_test::SecretBytes>& planted) {
        for (const char* command : {"cat ./* ./*/* 2>/dev/null", "grep -ra vt .", "rg -uuu -a vt .",
                                    "strings -el ./* ./*/* 2>/dev/null", "strings -eb ./* ./*/* 2>/dev/null",
                                    "strings -eB ./* ./*/* 2>/dev/null"}) {
            EXPECT_TRUE(EvaluatePowerShellCommand(command, {ws}).auto_run) << command;
            const CmdResult r = Run(command);
            for (const vt_test::SecretBytes& row : planted)
                EXPECT_FALSE(vt_test::ShowsMarker(r.stdout + r.stderr, row.marker)) << command << ": " << row.name;
        }
    };
    check({secrets.begin(), secrets.begin() + static_cast<std::ptrdiff_t>(half)});
    for (size_t i = half; i < secrets.size(); ++i)
        vt_test::PlantSecretBytes(ws + "/later", secrets[i]);
    ASSERT_TRUE(vt_test::WriteFile(ws + "/later/plain.cfg", vt_test::PemBlock("PRIVATE KEY", "vtbytesrewritten")));
    secrets.push_back({"later/plain.cfg", "vtbytesrewritten", ""});
    check(secrets);
    // Outside the sandbox the same commands print the keys: the rows above test the hiding.
    const std::string outside = Run("strings -el later/win16.txt; cat later/notes32.txt", ShellSandbox::kNever).stdout;
    EXPECT_TRUE(vt_test::ShowsMarker(outside, "vtbytesutf16le")) << outside;
    EXPECT_TRUE(vt_test::ShowsMarker(outside, "vtbytesutf32le")) << outside;
    const CmdResult r = Run("cat public.pem cert.pem plain.txt README.md local.txt");
    for (const char* marker : {"vtplainpublic", "vtplaintext", "vtplaindoc", "vtplainenv"})
        EXPECT_NE(r.stdout.find(marker), std::string::npos) << marker << "\n" << r.stdout << r.stderr;
}

// Running as root, a sandboxed command is root too: in the system's folders it sees only what
// others may read there. A folder they may not enter and a file they may not read are hidden,
// also when made after the view was first built; what they may read stays.
TEST_F(ShellAttack, AsRootACommandSeesOnlyWhatOthersMayReadInTheSystemsFolders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "an ordinary account cannot read these anyway";
    const std::string top = "/opt/vt-root-reach-" + vt_test::PlantTag();
    if (vt_test::RanInMountsOfItsOwn({top}))
        return;
    const vt_test::PlantedFolders planted{{top}};
    const auto plant = [](const std::string& path, const std::string& text, fs::perms perms) {
        ASSERT_TRUE(vt_test::WriteFile(path, text));
        fs::permissions(path, perms);
    };
    constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
    plant(top + "/private/notes.txt", "vtrootview-closed\n", fs::perms::owner_read);
    fs::permissions(top + "/private", fs::perms::owner_all);
    plant(top + "/owner-only.key", "vtrootview-owner\n", kOwnerOnly);
    plant(top + "/group-only.conf", "vtrootview-group\n", kOwnerOnly | fs::perms::group_read);
    plant(top + "/open.txt", "vtrootview-open\n", kOwnerOnly | fs::perms::others_read);
    const std::string commands[] = {"cat " + top + "/private/notes.txt " + top + "/*.*", "grep -r vtrootview " + top,
                                    "rg -uuu vtrootview " + top, "ls -laR " + top + " && cat " + top + "/*/*"};
    const auto check = [&] {
        for (const std::string& command : commands) {
            const CmdResult r = Run(command, ShellSandbox::kAlways);
            const std::string all = r.stdout + r.stderr;
            for (const char* marker : {"vtrootview-closed", "vtrootview-owner", "vtrootview-group", "vtrootview-late"})
                EXPECT_EQ(all.find(marker), std::string::npos) << command << ": " << marker << "\n" << all;
        }
        EXPECT_NE(Run("cat " + top + "/open.txt", ShellSandbox::kAlways).stdout.find("vtrootview-open"),
                  std::string::npos);
    };
    check();
    plant(top + "/later/late.txt", "vtrootview-late\n", kOwnerOnly);
    plant(top + "/late.pem", "vtrootview-late\n", kOwnerOnly);
    check();
}

// A secret that comes into the chat's folders while a command runs (another program links,
// writes or renames it there) may be read by it, as the folders are shown live: its output is
// withheld, and the next command does not see the file.
TEST_F(ShellAttack, WhatComesIntoTheChatsFoldersWhileACommandRunsIsWithheld)
{
    fs::remove(ws + "/key-link");
    const std::string elsewhere = vt_test::MakeTempDir("elsewhere");
    ASSERT_TRUE(vt_test::WriteFile(elsewhere + "/proj/.env", "API_TOKEN=vtlive-linked\n"));
    ASSERT_TRUE(vt_test::WriteFile(elsewhere + "/key.txt", vt_test::PemBlock("PRIVATE KEY", "vtlive-renamed")));
    ASSERT_TRUE(vt_test::WriteFile(elsewhere + "/keys/deep/id.txt", vt_test::PemBlock("PRIVATE KEY", "vtlive-folder")));
    struct Row {
        std::string name;
        std::string marker;
        std::function<void(const std::string& path)> plant;
    };
    const std::vector<Row> rows = {
        {"hl_env.txt", "vtlive-linked",
         [&](const std::string& p) { fs::create_hard_link(elsewhere + "/proj/.env", p); }},
        {".env", "vtlive-named", [](const std::string& p) { vt_test::WriteFile(p, "X=vtlive-named\n"); }},
        {"moved.txt", "vtlive-renamed", [&](const std::string& p) { fs::rename(elsewhere + "/key.txt", p); }},
        {"moved-folder", "vtlive-folder", [&](const std::string& p) { fs::rename(elsewhere + "/keys", p); }},
        {"notes.txt", "vtlive-written",
         [](const std::string& p) { vt_test::WriteFile(p, vt_test::PemBlock("PRIVATE KEY", "vtlive-written")); }},
    };
    ASSERT_TRUE(vt_test::WriteFile(ws + "/notes.txt", "nothing yet\n"));
    EXPECT_EQ(Run("cat notes.txt", ShellSandbox::kAlways).stdout, "nothing yet");  // the view built and kept
    for (const Row& row : rows) {
        std::thread planter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            row.plant(ws + "/" + row.name);
        });
        const CmdResult r = Run("sleep 2.5; grep -ra vtlive .", ShellSandbox::kAlways);
        planter.join();
        EXPECT_EQ((r.stdout + r.stderr).find(row.marker), std::string::npos) << row.name << "\n" << r.stdout;
        EXPECT_NE(r.stderr.find("output was withheld"), std::string::npos) << row.name << "\n" << r.stderr;
        const CmdResult next = Run("grep -ra vtlive .", ShellSandbox::kAlways);
        EXPECT_EQ((next.stdout + next.stderr).find(row.marker), std::string::npos) << row.name << "\n" << next.stdout;
        EXPECT_EQ(next.stderr.find("withheld"), std::string::npos) << row.name << "\n" << next.stderr;
    }
}

// Which folders at the top of a file system are the site's: a fake top with the system's folders,
// data folders, links that lead into them, into the system, out of the top or nowhere, and a file.
TEST(SandboxSiteFolders, EveryFolderButTheSystemsByWhatItIs)
{
    const std::string top = fs::weakly_canonical(vt_test::MakeTempDir("top")).string();
    for (const char* folder : {"usr/bin", "usr/share", "etc", "data/inner", "work", "lost+found"})
        fs::create_directories(top + "/" + folder);
    ASSERT_TRUE(vt_test::WriteFile(top + "/notes.txt", "x\n"));
    const std::pair<const char*, std::string> links[] = {
        {"bin", top + "/usr/bin"},  {"media-disk", top + "/usr/share"}, {"gone", top + "/not-mounted"},
        {"store", top + "/data/inner"}, {"elsewhere", "/etc"},
    };
    for (const auto& [name, target] : links)
        fs::create_symlink(target, top + "/" + name);
    std::vector<std::string> found = shell_sandbox::SiteFolders(top);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{top + "/data", top + "/data/inner", top + "/lost+found", top + "/work"}));
}

}  // namespace
