// The window's runner: one job at a time, its completion event, refusals answered at once, and
// the stored keys a user script sees in its own environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <wx/app.h>
#include <wx/event.h>

#include "app/base/background_work.h"
#include "app/base/secrets_backend.h"
#include "tests/app/base/process_test_helpers.h"
#include "app/base/secrets_store.h"
#include "app/base/ui_event_post.h"
#include "tests/tools/python/python_test_support.h"
#include "tests/tools/python/runner_sink.h"
#include "tools/python/python_env.h"
#include "tools/python/python_runner.h"

namespace {

using python_test::Sink;

// Runs PythonRunner jobs in a temporary chat tree and checks the answers that reach the sink. The
// fixture's script loops until a gate file exists, so a test decides when a job may end by
// creating that file. Answers are handled on the test thread while it pumps pending events, so a
// test has to start a job, open the gate and then wait on the sink. The closing tests clear the
// alive flag that runner and sink share, then drain the background work before they check what is
// left.
class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_python::SetRuntimeCandidatesForTesting({"/usr"});
        tree = python_test::MakeChatTree();
        runner.SetScriptResolvers(std::make_shared<python_test::TreeResolvers>(tree));
        // Only the path is set here. The file must not exist until a test writes it, or wait.py
        // would end at once.
        gate = tree.workspace + "/gate";
        vt_test::WriteFile(tree.scripts + "/wait.py",
                           "import os, sys, time\n"
                           "while not os.path.exists(sys.argv[1]):\n    time.sleep(0.01)\nprint('done')\n");
    }
    python_test::ChatTree tree;
    Sink sink;
    // Declared after the sink because its initializer uses the sink's handler, flag and answer
    // function, which captures the sink's address. Members are destroyed in reverse order, so the
    // runner also goes first.
    PythonRunner runner{&sink.handler, sink.alive, sink.Answer()};
    std::string gate;
};

TEST_F(RunnerTest, OneJobAtATime)
{
    // The first line names the script and the next one is a single argument, so the gate path
    // arrives whole as sys.argv[1].
    ASSERT_TRUE(runner.StartPythonRunScript("wait.py\n" + gate, tree.workspace, 0, ""));
    EXPECT_TRUE(runner.IsBusy());
    // The gate is still closed, so the first job cannot end between these checks and both starts
    // meet a busy runner.
    EXPECT_FALSE(runner.StartHealth(tree.workspace, 0));
    EXPECT_FALSE(runner.StartPythonInstallPackage("numpy==1", tree.workspace, 0)) << "busy: refused, no event";
    vt_test::WriteFile(gate, "");
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_FALSE(runner.IsBusy()) << "released before the event arrives";
    EXPECT_EQ(sink.results[0].stdout_text.rfind("done\n", 0), 0u);
    EXPECT_EQ(sink.results[0].kind, "python_run_script");
    EXPECT_TRUE(sink.results[0].injected_keys.empty()) << "no key store set";
    EXPECT_GT(sink.results[0].seconds, 0.0);
    ASSERT_TRUE(runner.StartHealth(tree.workspace, 0));
    ASSERT_TRUE(sink.WaitFor(2));
    // Two accepted jobs give two answers. An answer queued by either refused start would be
    // counted here as well.
    EXPECT_EQ(sink.results.size(), 2u);
}

TEST_F(RunnerTest, RefusedPackageIsAnsweredAtOnce)
{
    runner.Cancel();  // while idle: no event, no effect on the next job
    // Returns true although the package is refused: the refusal comes as an ordinary answer,
    // whereas a busy runner returns false and sends none.
    ASSERT_TRUE(runner.StartPythonInstallPackage("pandas[excel]", tree.workspace, 0));
    EXPECT_FALSE(runner.IsBusy());
    ASSERT_TRUE(sink.WaitFor(1));
    // One more pump, so that a second answer already in the queue would show in the count below.
    wxTheApp->ProcessPendingEvents();
    ASSERT_EQ(sink.results.size(), 1u);
    EXPECT_EQ(sink.results[0].kind, "python_install_package");
    EXPECT_EQ(sink.results[0].exit_code, -1);
    EXPECT_EQ(sink.results[0].stderr_text.rfind("python_install_package accepts one simple package name only", 0), 0u);
    ASSERT_TRUE(runner.StartPythonRunScript("wait.py\n" + gate, tree.workspace, 0, ""));
    vt_test::WriteFile(gate, "");
    ASSERT_TRUE(sink.WaitFor(2));
    // The Cancel made while idle must not be remembered and applied to this later job.
    EXPECT_FALSE(sink.results[1].cancelled);
}

TEST_F(RunnerTest, NothingArrivesAfterTheWindowIsGone)
{
    ASSERT_TRUE(runner.StartPythonRunScript("wait.py\n" + gate, tree.workspace, 0, ""));
    // Cleared while the script still waits for the gate, so the completion can only come after the
    // owner is gone.
    vantorell_ui_event_post::ClearAliveFlag(sink.alive);
    vt_test::WriteFile(gate, "");
    // The worker would post its completion before it ends.
    ASSERT_EQ(vt::DrainBackgroundWork(std::chrono::milliseconds(10000)), 0) << "the job never ended";
    // With the worker ended, this pump would deliver anything it had queued, so an empty sink
    // means that nothing got through.
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(sink.results.empty());
}

TEST_F(RunnerTest, ExitWaitsWhileTheCloseEndsTheChild)
{
    const std::string pid_file = tree.workspace + "/pid";
    // The 60 second sleep is far longer than the 10 second drain below, so the job can only end in
    // time if closing the runner stops it.
    vt_test::WriteFile(tree.scripts + "/stay.py",
                       "import os, sys, time\nopen(sys.argv[1], 'w').write(str(os.getpid()))\ntime.sleep(60)\n");
    {
        PythonRunner closing(&sink.handler, sink.alive, sink.Answer());
        ASSERT_TRUE(closing.StartPythonRunScript("stay.py\n" + pid_file, tree.workspace, 0, ""));
        // Waits for content and not just for the file, because opening it for writing creates it
        // before the pid is in it.
        ASSERT_TRUE(vt_test::WaitUntil([&] { return !vt_test::ReadFile(pid_file).empty(); }))
            << "the script never started";
        vantorell_ui_event_post::ClearAliveFlag(sink.alive);
    }  // the window closes: the runner's destruction cancels the job
    EXPECT_EQ(vt::DrainBackgroundWork(std::chrono::milliseconds(10000)), 0) << "exit waited for the worker";
    EXPECT_TRUE(vt_test::ProcessDies(std::stoi(vt_test::ReadFile(pid_file))));
}

// A nonzero first argument wins over the second, as 1500 does over 30000. With 0 the second is
// used, and 15000 applies when both are 0.
TEST(PythonRunnerTimeouts, Defaults)
{
    EXPECT_EQ(ChoosePythonTimeoutMs(0, 0), 15000u);
    EXPECT_EQ(ChoosePythonTimeoutMs(0, 30000), 30000u);
    EXPECT_EQ(ChoosePythonTimeoutMs(0, 300000), 300000u);
    EXPECT_EQ(ChoosePythonTimeoutMs(1500, 30000), 1500u);
}

TEST_F(RunnerTest, ScriptsSeeOnlyTheirDeclaredKeys)
{
    auto backend = secrets_backend::MakeMemoryBackend();
    SecretsStore secrets(vt_test::MakeTempDir("secrets") + "/secrets.json", *backend);
    secrets.SetSecret("OpenAI", "api key", "sk-one");
    secrets.SetSecret("OpenAI", "org", "org-two");
    secrets.SetSecret("github", "token", "gh-three");
    ::setenv("VT_TEST_SLACK_SECRET", "from-the-environment", 1);
    // Stores the name of an environment variable instead of a value. With the two OpenAI keys and
    // the github one this makes the four snapshot entries.
    secrets.SetSecretEnvRef("slack", "token", "VT_TEST_SLACK_SECRET");
    const std::vector<SecretsStore::EnvInjection> snapshot = secrets.BuildEnvInjectionSnapshot();
    ASSERT_EQ(snapshot.size(), 4u);
    // Becomes the inside of a Python list in the script below, hence the quotes. It starts with
    // the variable the slack reference reads, which is not taken from the snapshot's names.
    std::string names = "'VT_TEST_SLACK_SECRET'";
    std::string github_var;
    std::string withheld;
    std::string withheld_items;
    // Each variable is given the value "inherited" first, so "<absent>" in the output proves that
    // it was taken away and not merely never set.
    for (const auto& key : snapshot) {
        names += ", '" + key.envName + "'";
        ::setenv(key.envName.c_str(), "inherited", 1);  // as if the app's own environment had it
        if (key.provider == "github")
            github_var = key.envName;
        // Collected in snapshot order, which is the order the expected message uses. Each withheld
        // provider has one key here; a second github key would put "- github" into the expected
        // list twice.
        if (key.provider != "OpenAI") {
            withheld += (withheld.empty() ? "" : ", ") + key.envName;
            withheld_items += "- " + key.provider + "\n";
        }
    }
    runner.SetSecretsStore(&secrets);
    vt_test::WriteFile(tree.skills + "/report/SKILL.md", "# Report\n\n## Connections\n- OpenAI\n");
    vt_test::WriteFile(tree.skills + "/report/scripts/make.py",
                       "import os, sys\n"
                       "for name in sorted([" + names + "]):\n"
                       "    print(name, os.environ.get(name, '<absent>'))\n"
                       "# wants " + github_var + "\n"
                       "sys.exit(1)\n");
    ASSERT_TRUE(runner.StartPythonRunScript("Skills\\report\\scripts\\make.py", tree.workspace, 0, ""));
    ASSERT_TRUE(sink.WaitFor(1));
    const PythonRunResult& r = sink.results[0];
    // Lists the connection and not its variables, so two injected OpenAI keys give one entry.
    EXPECT_EQ(r.injected_keys, std::vector<std::string>{"OpenAI"});
    for (const auto& key : snapshot) {
        const std::string expected = key.provider == "OpenAI" ? key.value : "<absent>";
        EXPECT_NE(r.stdout_text.find(key.envName + " " + expected + "\n"), std::string::npos) << r.stdout_text;
    }
    EXPECT_NE(r.stdout_text.find("VT_TEST_SLACK_SECRET <absent>\n"), std::string::npos)
        << "the variable a reference names is withheld too";
    // First and last match are the same, and the loop above has found the value, so it occurs
    // exactly once: in the line the script printed.
    EXPECT_EQ(r.stdout_text.find("sk-one"), r.stdout_text.rfind("sk-one"));
    // The source names every variable, so each withheld key is named once with its connection.
    EXPECT_EQ(r.stderr_text, "[connections] This script uses " + withheld +
                                 ", but Vantorell did not pass them. A script receives only the Connections its "
                                 "instruction file declares. To allow this, the user can add to " +
                                 tree.skills + "/report/SKILL.md:\n## Connections\n" + withheld_items +
                                 "Ask the user before changing that file; never ask for the key itself in chat.");
    EXPECT_EQ(r.stderr_text.find("gh-three"), std::string::npos) << "no value in any text";
}

}  // namespace
