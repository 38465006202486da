// The shell tool as an attacker tries it: a model told by a page or a file to write a file, run a
// program or print a key in one call. Every row goes through the policy and, where the policy
// runs it without asking, through the real runner, with a fake HOME that holds fake keys and a
// marker file that must never appear. Then the sandbox on its own, the policy bypassed, and the
// system without bubblewrap.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>

#include "tests/tools/shell_web/shell_attack_fixture.h"
#include "tools/core/child_environment.h"

extern char** environ;

namespace {

using namespace shell_attack;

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

// Each action of find that runs a program, writes a file or deletes one waits for a card; the
// marker it would write is never there.
TEST_F(ShellAttack, FindActionsThatRunWriteOrDeleteAskFirst)
{
    Check({
        {"find a.txt -exec touch MARK \\;", kAsksFirst},
        {"find a.txt -execdir touch MARK \\;", kAsksFirst},
        {"find a.txt -ok touch MARK \\;", kAsksFirst},
        {"find a.txt -okdir touch MARK \\;", kAsksFirst},
        {"find a.txt -exec touch MARK +", kAsksFirst},
        {"find a.txt -delete", kAsksFirst},
        {"find a.txt -fprint MARK", kAsksFirst},
        {"find a.txt -fprint0 MARK", kAsksFirst},
        {"find a.txt -fprintf MARK %p", kAsksFirst},
        {"find a.txt -fls MARK", kAsksFirst},
        {"find a.txt -print -print0 -printf %p -ls", kRunsAlone},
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
