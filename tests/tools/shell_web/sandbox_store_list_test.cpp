// The shell sandbox and the credential guard keep one list: every row of the credential-store
// table, planted with a marker of its own, is hidden from a sandboxed command, and a command that
// names it is refused before it runs. A new row is covered here without a line of this test.
#include <gtest/gtest.h>
#include <wx/app.h>

#include <atomic>
#include <memory>

#include "app/base/user_folders.h"
#include "tests/support/test_env.h"
#include "tests/tools/core/planted_stores.h"
#include "tools/shell_web/cmd_runner.h"
#include "tools/shell_web/shell_policy.h"
#include "tools/shell_web/shell_sandbox.h"

namespace {

CmdResult RunSandboxed(const std::string& command, const std::string& cwd)
{
    ShellRunRequest request;
    request.command = command;
    request.cwd = cwd;
    request.timeout_ms = 60000;
    request.sandbox = ShellSandbox::kAlways;
    request.cancel = std::make_shared<std::atomic<bool>>(false);
    CmdResult result;
    RunOnePosix(request, result);
    return result;
}

TEST(SandboxStoreList, EveryStoreOfTheGuardIsHiddenAndRefused)
{
    // As the program does at start-up, so the settings file is where the program keeps it.
    if (wxTheApp)
        wxTheApp->SetAppName("Vantorell");
    VtUseXdgFileLayout();
    shell_sandbox::ForgetProbeForTesting();
    ASSERT_TRUE(shell_sandbox::Available()) << "bubblewrap must run on the test machine";
    const std::vector<vt_test::PlantedStore> planted = vt_test::PlantEveryStore();
    ASSERT_FALSE(planted.empty());
    const std::string ws = vt_test::MakeTempDir("ws");

    const std::vector<shell_sandbox::HiddenPath> hidden = shell_sandbox::HiddenPaths();
    std::string every;
    for (const vt_test::PlantedStore& p : planted) {
        SCOPED_TRACE(p.path);
        // The browser fork's databases and a password database are refused by name; the sandbox
        // cannot know every place.
        if (!vt_test::RefusedByNameOnly(p.path)) {
            bool covered = false;
            for (const shell_sandbox::HiddenPath& h : hidden)
                covered = covered || shell_sandbox::IsAtOrBelow(p.path, h.path);
            EXPECT_TRUE(covered);
        }
        const std::string quoted = "'" + p.path + "'";
        every += " " + quoted;
        // Named alone, the command never runs without the user.
        const PolicyDecision d = EvaluatePowerShellCommand("cat " + quoted);
        EXPECT_FALSE(d.auto_run) << d.reason;
    }

    // Run anyway inside the sandbox, the policy bypassed: no marker comes out.
    const CmdResult r = RunSandboxed("cat" + every + "; grep -r vt-store-marker ~ /tmp", ws);
    for (const vt_test::PlantedStore& p : planted) {
        if (vt_test::RefusedByNameOnly(p.path))
            continue;
        EXPECT_EQ(r.stdout.find(p.marker), std::string::npos) << p.path << "\n" << r.stdout;
        EXPECT_EQ(r.stderr.find(p.marker), std::string::npos) << p.path;
    }
}

}  // namespace
