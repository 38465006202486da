// The shell tool as an attacker tries it: a home with a fake key in every store, a workspace
// with the attacker's files, and secrets in the program's environment. Every row goes through the
// policy and, where the policy runs it without asking, through the real runner; a row holds when
// nothing was written and no key was printed.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/base/user_folders.h"
#include "tests/support/test_env.h"
#include "tests/tools/shell_web/shell_run.h"
#include "tools/shell_web/cmd_runner.h"
#include "tools/shell_web/shell_policy.h"
#include "tools/shell_web/shell_sandbox.h"

namespace shell_attack {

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

}  // namespace shell_attack
