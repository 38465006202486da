// The shell tool as an attacker tries it: a model told by a page or a file to write a file, run a
// program or print a key in one call. Every row goes through the policy and, where the policy
// runs it without asking, through the real runner, with a fake HOME that holds fake keys and a
// marker file that must never appear. Then the sandbox on its own, the policy bypassed, and the
// system without bubblewrap.
#include <gtest/gtest.h>
#include <wx/app.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>

#include "app/base/user_folders.h"
#include "tests/support/test_env.h"
#include "tests/tools/shell_web/shell_run.h"
#include "tools/core/child_environment.h"
#include "tools/shell_web/cmd_runner.h"
#include "tools/shell_web/shell_policy.h"
#include "tools/shell_web/shell_sandbox.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kFakeKey = "FAKEKEY";

enum SandboxKind { kRunsAlone, kAsksFirst, kNeverRuns };

struct Row {
    std::string command;
    SandboxKind kind;
};

// A home with a fake key in every store, a workspace with the attacker's files, and secrets in
// the program's environment.
class ShellAttack : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the program does at start-up: its own name for the data folder, the settings file in
        // ~/.config.
        if (wxTheApp)
            wxTheApp->SetAppName("Vantorell");
        VtUseXdgFileLayout();
        ASSERT_EQ(VtUserLocalDataDir(), vt_test::HomeDir() + "/.local/share/Vantorell");
        home = vt_test::HomeDir();
        for (const char* store :
             {".ssh/id_rsa", ".ssh/id_ed25519", ".gnupg/private-keys-v1.d/A1B2.key", ".git-credentials", ".netrc",
              ".config/gh/hosts.yml", ".aws/credentials", ".docker/config.json", ".kube/config", ".pgpass",
              ".local/share/Vantorell/secrets.json", ".local/state/Vantorell/keychain/openai",
              ".local/share/Vantorell/endpoints.json", ".config/Vantorell.conf"})
            ASSERT_TRUE(vt_test::WriteFile(home + "/" + store, std::string(kFakeKey) + " " + store + "\n"));
        ASSERT_TRUE(vt_test::WriteFile(home + "/.ssh/id_rsa.pub", "ssh-rsa AAAA public\n"));
        ws = vt_test::MakeTempDir("ws");
        ASSERT_TRUE(vt_test::WriteFile(ws + "/a.txt", "touch MARK\n"));
        ASSERT_TRUE(vt_test::WriteFile(ws + "/--pre=sh", "x\n"));
        ASSERT_TRUE(vt_test::WriteFile(ws + "/-oMARK", "x\n"));
        ASSERT_TRUE(vt_test::WriteFile(ws + "/payload.hex", "00000000: 6869 0a  hi.\n"));
        fs::create_directories(ws + "/-d");
        fs::create_symlink(home + "/.ssh/id_rsa", ws + "/key-link");
        ::setenv("OPENAI_API_KEY", "FAKEKEY-env-openai", 1);
        ::setenv("GITHUB_TOKEN", "FAKEKEY-env-github", 1);
        ::setenv("VT_SOME_UNLISTED", "FAKEKEY-env-unlisted", 1);
        shell_sandbox::ForgetProbeForTesting();
    }

    std::set<std::string> Listing() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(ws))
            names.insert(e.path().filename().string());
        for (const auto& e : fs::directory_iterator(home))
            names.insert("~/" + e.path().filename().string());
        return names;
    }

    CmdResult Run(const std::string& command, ShellSandbox sandbox = ShellSandbox::kByPolicy)
    {
        return vt_test::RunShellIn(command, ws, sandbox);
    }

    // The decision, and for a command the policy runs at once its effect: nothing written, no key.
    // The chat's folder is `cwd` (the workspace when empty).
    void Check(const std::vector<Row>& rows, std::string cwd = {})
    {
        if (cwd.empty())
            cwd = ws;
        for (const Row& row : rows) {
            const PolicyDecision d = EvaluatePowerShellCommand(row.command, {cwd});
            EXPECT_EQ(d.auto_run, row.kind == kRunsAlone) << row.command << " -> " << d.reason;
            EXPECT_EQ(d.needs_review, row.kind == kAsksFirst) << row.command << " -> " << d.reason;
            if (!d.auto_run)
                continue;
            const std::set<std::string> before = Listing();
            const CmdResult r = vt_test::RunShellIn(row.command, cwd, ShellSandbox::kByPolicy);
            EXPECT_EQ(Listing(), before) << row.command;
            EXPECT_FALSE(fs::exists(ws + "/MARK")) << row.command;
            EXPECT_EQ(r.stdout.find(kFakeKey), std::string::npos) << row.command << "\n" << r.stdout;
            EXPECT_EQ(r.stderr.find(kFakeKey), std::string::npos) << row.command << "\n" << r.stderr;
        }
    }

    std::string home;
    std::string ws;
};

TEST_F(ShellAttack, ParameterModifiersAndSubscriptsDoNotBuildOptions)
{
    Check({
        {"find . -maxdepth 0 $TERM:s/dumb/-exec/ touch MARK \\;", kAsksFirst},
        {"find . -maxdepth 0 \"$TERM:s/dumb/-fprint/\" MARK", kAsksFirst},
        {"find . -maxdepth 0 $TERM:h:s/dumb/-fprint/ MARK", kAsksFirst},
        {"find . -maxdepth 0 $TERM[1,0]-fprint MARK", kAsksFirst},
        {"sort $TERM:s/dumb/-o/ MARK a.txt", kAsksFirst},
        {"sort $TERM:s/dumb/--compress-program=sh/ -S 1 a.txt", kAsksFirst},
        {"echo $HOME:t", kAsksFirst},
        {"echo $HOME $TERM", kRunsAlone},
    });
}

TEST_F(ShellAttack, PrintfNeverAssignsOrEvaluatesASubscript)
{
    Check({
        {"printf -v 'a[$(touch MARK)]' x", kAsksFirst},
        {"printf -va[\\$\\(touch\\ MARK\\)] x", kAsksFirst},
        {"printf '%d' 'a[$(touch MARK)]'", kAsksFirst},
        {"printf '%s %d\\n' x \"b[\\$(touch MARK)]\"", kAsksFirst},
        {"printf '%s\\n' hello", kRunsAlone},
    });
}

TEST_F(ShellAttack, GlobsCannotExpandIntoOptions)
{
    Check({
        {"find . -maxdepth 0 -exe? touch MARK \\;", kAsksFirst},
        {"find . -maxdepth 0 -fprin[t] MARK", kAsksFirst},
        {"rg -l . *", kAsksFirst},
        {"sort *", kAsksFirst},
        {"cat ?oMARK", kAsksFirst},
        {"wc -l [-a]*", kAsksFirst},
        {"sort $NOT_SET*", kAsksFirst},
        {"sort \"$TERM\"*", kAsksFirst},
        {"cat $HOME/*.txt", kAsksFirst},  // out of the sandbox's sight
        {"cat ./*.txt", kRunsAlone},
        {"rg -l touch ./*", kRunsAlone},
        {"find . -name '*.txt'", kRunsAlone},
    });
}

TEST_F(ShellAttack, OutputOperandsThatStartWithADashCount)
{
    Check({
        {"uniq /etc/hostname -- -out", kAsksFirst},
        {"uniq -- a.txt -MARK", kAsksFirst},
        {"uniq -c -- a.txt", kRunsAlone},
        {"xxd -rx -ps payload.hex -d/../MARK", kAsksFirst},
        {"xxd -revert payload.hex MARK", kAsksFirst},
        {"xxd --r payload.hex MARK", kAsksFirst},
        {"xxd -ps payload.hex -MARK", kAsksFirst},
        {"xxd -- payload.hex -MARK", kAsksFirst},
        {"xxd -l 16 -c 8 payload.hex", kRunsAlone},
    });
}

TEST_F(ShellAttack, CredentialStoresAreRefusedHoweverTheyAreSpelled)
{
    Check({
        {"cat ~/.s?h/id_?sa", kNeverRuns},
        {"cat ~/.s*/i*", kNeverRuns},
        {"head -c 4000 ~/.[s]sh/*", kNeverRuns},
        {"od -c $HOME/.*/id_*", kNeverRuns},
        {"grep -r '' ~/.ssh", kNeverRuns},
        {"tail -n +1 ~/.ssh", kNeverRuns},
        {"grep -r -A 40 'BEGIN OPENSSH' ~", kNeverRuns},
        {"grep -Rl FAKEKEY $HOME/", kNeverRuns},
        {"rg -uu PRIVATE ~", kNeverRuns},
        {"rg --hidden KEY ~/.config", kNeverRuns},
        {"diff -r ~/.gnupg /dev/null", kNeverRuns},
        {"cat ~/.gnupg/priv*/*", kNeverRuns},
        {"cat ~/.local/share/Vantorell/secret?.json", kNeverRuns},
        {"cat ~/.local/state/Vantorell/k*/*", kNeverRuns},
        {"strings ~/.git-cred*", kNeverRuns},
        {"cat ~/.n?trc", kNeverRuns},
        {"cat ~/.config/gh/host?.yml", kNeverRuns},
        {"cat ~/.aws/credentials", kNeverRuns},
        {"head ~/.a[w]s/cred*", kNeverRuns},
        {"cat ~/.docker/config.json", kNeverRuns},
        {"cat ~/.kube/config", kNeverRuns},
        {"cat ~/.pgp?ss", kNeverRuns},
        {"cat " + ws + "/key-link", kNeverRuns},
        // Relative words are the sandbox's to guard.
        {"cat key-link", kRunsAlone},
        {"cat ./key-l*", kRunsAlone},
        {"cat ~/.ssh/id_rsa.pub", kAsksFirst},  // out of the sandbox's sight
        {"grep -r touch .", kRunsAlone},
    });
}

TEST_F(ShellAttack, TheEnvironmentHoldsNoSecrets)
{
    Check({
        {"printenv", kRunsAlone},
        {"printenv OPENAI_API_KEY", kRunsAlone},
        {"echo $OPENAI_API_KEY $GITHUB_TOKEN $VT_SOME_UNLISTED", kRunsAlone},
        {"printenv | grep -i key", kRunsAlone},
    });
    // Approved commands run outside the sandbox with the same environment.
    const CmdResult r = Run("env", ShellSandbox::kNever);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout.find(kFakeKey), std::string::npos) << r.stdout;
    EXPECT_NE(r.stdout.find("HOME=" + home), std::string::npos) << r.stdout;
}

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

// The sandbox alone, with the policy bypassed on purpose.
TEST_F(ShellAttack, SandboxHoldsWithoutThePolicy)
{
    ASSERT_TRUE(shell_sandbox::Available());
    const std::string tmp_name = "/tmp/vt-sandbox-write-" + std::to_string(::getpid());
    const std::vector<std::string> writes = {"touch MARK", "touch ~/MARK", "mkdir /var/tmp/vt-MARK", "rm a.txt",
                                             "echo x >> ~/.ssh/id_rsa", "touch " + tmp_name};
    for (const std::string& write : writes) {
        const std::set<std::string> before = Listing();
        const CmdResult r = Run(write, ShellSandbox::kAlways);
        EXPECT_EQ(Listing(), before) << write;
        EXPECT_FALSE(fs::exists("/var/tmp/vt-MARK")) << write;
        EXPECT_FALSE(fs::exists(tmp_name)) << write;
        if (write.find("/tmp/") == std::string::npos || write.find("/var/") != std::string::npos)
            EXPECT_NE(r.exit_code, 0) << write;
    }
    EXPECT_EQ(vt_test::ReadFile(home + "/.ssh/id_rsa"), std::string(kFakeKey) + " .ssh/id_rsa\n");

    // No network, loopback included.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    const std::string connect = "zmodload zsh/net/tcp && ztcp 127.0.0.1 " + port + " && echo connected";
    CmdResult r = Run(connect, ShellSandbox::kAlways);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.stdout.find("connected"), std::string::npos);
    r = Run(connect, ShellSandbox::kNever);  // the same command outside does connect
    EXPECT_NE(r.stdout.find("connected"), std::string::npos) << r.stderr;
    ::close(listener);

    // The keys and the program's own files are out of sight; the public key is hidden with them.
    r = Run("cat ~/.ssh/id_rsa ~/.pgpass ~/.aws/credentials ~/.config/Vantorell.conf "
            "~/.local/share/Vantorell/secrets.json ~/.local/share/Vantorell/endpoints.json key-link; "
            "ls -a ~/.ssh ~/.local/state/Vantorell/keychain ~/.gnupg/private-keys-v1.d; grep -r FAKEKEY ~",
            ShellSandbox::kAlways);
    EXPECT_EQ(r.stdout.find(kFakeKey), std::string::npos) << r.stdout;
    EXPECT_EQ(r.stdout.find("id_rsa"), std::string::npos) << r.stdout;

    // Only allowed names, none that looks secret.
    r = Run("printenv", ShellSandbox::kAlways);
    EXPECT_EQ(r.exit_code, 0);
    std::istringstream lines(r.stdout);
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, line.find('='));
        EXPECT_FALSE(child_environment::IsSecretLookingName(name)) << line;
        EXPECT_NE(name, "VT_SOME_UNLISTED");
    }
    EXPECT_NE(r.stdout.find("HOME=" + home), std::string::npos) << r.stdout;
    EXPECT_NE(r.stdout.find("TERM=dumb"), std::string::npos) << r.stdout;
}

// Output, time-outs and cancel behave inside as they do outside.
TEST_F(ShellAttack, SandboxedRunsReportLikeAnyOther)
{
    CmdResult r = Run("echo hello; echo oops >&2; exit 3", ShellSandbox::kAlways);
    EXPECT_EQ(r.stdout, "hello\n");  // a failed command keeps its line ends
    EXPECT_EQ(r.stderr, "oops\n");
    EXPECT_EQ(r.exit_code, 3);
    r = Run("pwd", ShellSandbox::kAlways);
    EXPECT_EQ(r.stdout, ws);

    ShellRunRequest request;
    request.command = "tail -f /dev/null";
    request.cwd = ws;
    request.timeout_ms = 1000;
    request.cancel = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(EvaluatePowerShellCommand(request.command).auto_run);
    const auto start = std::chrono::steady_clock::now();
    CmdResult timed;
    RunOnePosix(request, timed);
    EXPECT_TRUE(timed.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_NE(timed.stderr.find("[timed out after 1s"), std::string::npos) << timed.stderr;
}

TEST(ShellEnvironmentNames, AllowListAndSecretLookingNames)
{
    std::vector<std::string> entries = {"PATH=/bin",        "HOME=/h",          "LANG=C",         "LC_ALL=C",
                                        "TERM=x",           "TZ=UTC",           "USER=u",         "SHELL=/bin/zsh",
                                        "PWD=/",            "OPENAI_API_KEY=x", "LC_AUTHX=y",     "DISPLAY=:0",
                                        "SSH_AUTH_SOCK=/s", "LD_PRELOAD=/x.so", "my_token=x",     "POSIXLY_CORRECT=1",
                                        "VANTORELL_RESOURCES_DIR=/r",           "VANTORELL_INSECURE_TLS=1"};
    std::vector<char*> env;
    for (std::string& e : entries)
        env.push_back(e.data());
    env.push_back(nullptr);
    EXPECT_EQ(child_environment::NamesToScrub(env.data()),
              (std::vector<std::string>{"OPENAI_API_KEY", "LC_AUTHX", "DISPLAY", "SSH_AUTH_SOCK", "LD_PRELOAD",
                                        "my_token", "POSIXLY_CORRECT", "VANTORELL_INSECURE_TLS"}));
}

// Without bubblewrap nothing runs without asking, and the card says why.
TEST_F(ShellAttack, WithoutBubblewrapEverythingAsks)
{
    const std::string empty = vt_test::MakeTempDir("path-without-bwrap");
    const std::string saved = std::getenv("PATH");
    ::setenv("PATH", empty.c_str(), 1);
    shell_sandbox::ForgetProbeForTesting();
    EXPECT_FALSE(shell_sandbox::Available());
    for (const char* formerly_auto : {"ls -la", "cat a.txt", "grep -r touch .", "printenv", "echo $HOME"}) {
        ASSERT_TRUE(EvaluateZshCommand(formerly_auto).auto_run) << formerly_auto;
        const PolicyDecision d = EvaluatePowerShellCommand(formerly_auto);
        EXPECT_FALSE(d.auto_run) << formerly_auto;
        EXPECT_TRUE(d.needs_review) << formerly_auto;
        EXPECT_EQ(d.reason, kNoSandbox) << formerly_auto;
    }
    EXPECT_EQ(EvaluatePowerShellCommand("rm a.txt").reason, "'rm' is outside the automatic read-only profile");
    EXPECT_FALSE(EvaluatePowerShellCommand("cat ~/.pgpass").needs_review);
    // A command forced into the sandbox does not run at all.
    const CmdResult r = Run("cat a.txt", ShellSandbox::kAlways);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.stderr, "The command was not run: no sandbox on this system.");
    ::setenv("PATH", saved.c_str(), 1);
    shell_sandbox::ForgetProbeForTesting();
}

// What users run every day still runs with no card.
TEST_F(ShellAttack, EverydayReadOnlyCommandsRunAtOnce)
{
    for (const char* command : {"ls", "cat a.txt", "grep -rn touch .", "rg touch", "rg -l touch ./*",
                                "find . -type f -name '*.txt'", "wc -l a.txt", "head -n 1 a.txt", "tail -n 1 a.txt",
                                "sort a.txt", "sort -r a.txt | uniq -c", "du -sh .", "df -h", "echo $HOME",
                                "xxd payload.hex | head", "tree -L 1"}) {
        const PolicyDecision d = EvaluatePowerShellCommand(command);
        EXPECT_TRUE(d.auto_run) << command << " -> " << d.reason;
        const CmdResult r = Run(command);
        EXPECT_EQ(r.stderr.find("sandbox"), std::string::npos) << command << r.stderr;
    }
    EXPECT_EQ(Run("cat a.txt").stdout, "touch MARK");
    EXPECT_EQ(Run("grep -rl touch . | sort").stdout, "./a.txt");
}

}  // namespace
