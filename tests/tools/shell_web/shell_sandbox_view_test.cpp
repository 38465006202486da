// What a command run without asking sees of the account's files: the chat's folders and the
// system, nothing else; inside the chat's folders, nothing the guard refuses, under any name. Each
// secret carries a marker of its own, and no row prints any.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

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
        {"rg -z FAKEKEY .", kRunsAlone},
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
