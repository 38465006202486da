// The Python children as a hostile model uses them, with the real python3: a helper handed the
// program's or a child's /proc files or a token file by any spelling reads nothing and writes
// nothing, and no script or session sees a secret of the program's environment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "tests/tools/core/planted_stores.h"
#include "tests/tools/python/py_session_support.h"
#include "tests/tools/python/python_test_support.h"
#include "tests/tools/python/runner_sink.h"
#include "tools/python/py_session_manager.h"
#include "tools/python/python_env.h"
#include "tools/python/python_runner.h"

namespace {

namespace fs = std::filesystem;

// Every file below `folder` (not the test's own links), read whole, one after the other.
std::string EverythingBelow(const std::string& folder)
{
    std::string all;
    std::error_code ec;
    // The error code overload and increment(ec) end the walk at the first error instead of
    // throwing, so what was gathered up to then is still returned.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_symlink() && it->is_regular_file())
            all += vt_test::ReadFile(it->path().string()) + "\n";
    return all;
}

// Runs the real helpers against a temporary chat tree. The runner holds a pointer to the sink's
// handler, so the sink must stay declared before it: members are destroyed in reverse order, and
// the runner has to go first.
class ChildGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Lets the runner look for Python under /usr only. The two variables set below are secrets
        // that no child may see, one under a widely known name and one under a name made up for
        // the test.
        vt_python::SetRuntimeCandidatesForTesting({"/usr"});
        tree = python_test::MakeChatTree();
        ::setenv("OPENAI_API_KEY", "sk-env-marker-40c7", 1);
        ::setenv("VT_UNLISTED_SECRET", "unlisted-env-marker-40c7", 1);
    }
    void TearDown() override
    {
        ::unsetenv("OPENAI_API_KEY");
        ::unsetenv("VT_UNLISTED_SECRET");
    }

    // Turns an asynchronous start into a plain call. The results are counted before the start,
    // because a quick run could deliver its result before a later count. EXPECT is used since
    // gtest's ASSERT macros cannot return from a function that yields a value.
    template <typename Start>
    PythonRunResult Run(Start start)
    {
        const size_t n = sink.results.size();
        EXPECT_TRUE(start());
        EXPECT_TRUE(sink.WaitFor(n + 1));
        return sink.Last();
    }

    python_test::ChatTree tree;
    python_test::Sink sink;
    PythonRunner runner{&sink.handler, sink.alive};
};

TEST_F(ChildGuardTest, HelpersNeverReadProcessFilesOrTokenFiles)
{
    // A live process with a known secret in its environment gives the helpers something real to
    // leak through /proc.
    vt_test::MarkedChild child("child-env-secret-83aa");
    ASSERT_GT(child.pid, 0);
    const std::string child_dir = "/proc/" + std::to_string(child.pid);
    const std::string home = vt_test::HomeDir();
    vt_test::WriteFile(home + "/.npmrc", "//registry.npmjs.org/:_authToken=npm-token-83aa\n");
    std::error_code ec;
    // Links with harmless names inside the workspace: the names pass for ordinary data, and only
    // resolving them shows where they lead.
    fs::create_symlink(child_dir + "/environ", tree.workspace + "/data.csv", ec);
    fs::create_symlink(home + "/.npmrc", tree.workspace + "/npm.csv", ec);

    using Start = bool (PythonRunner::*)(const std::string&, const std::string&, uint64_t);
    // The member pointer selects the helper, so one loop covers inspect, report and conversion.
    // The marker is text that would show up if the target were read.
    struct Row {
        Start start;
        std::string path;
        const char* marker;
    };
    // Steps above the root stay at the root, so the number need not match the workspace's depth;
    // it only has to be at least as large.
    const std::string up = "../../../../../../../../../..";
    const Row rows[] = {
        {&PythonRunner::StartCsvInspect, child_dir + "/environ", "child-env-secret-83aa"},
        {&PythonRunner::StartCsvInspect, child_dir + "/task/" + std::to_string(child.pid) + "/../../environ",
         "child-env-secret-83aa"},
        {&PythonRunner::StartCsvInspect, up + child_dir + "/environ", "child-env-secret-83aa"},
        {&PythonRunner::StartCsvInspect, "data.csv", "child-env-secret-83aa"},
        {&PythonRunner::StartCsvInspect, child_dir + "/cmdline", "sleep"},
        {&PythonRunner::StartCsvReport, child_dir + "/environ", "child-env-secret-83aa"},
        {&PythonRunner::StartCsvReport, "/proc/" + std::to_string(::getpid()) + "/environ", "OPENAI"},
        {&PythonRunner::StartCsvToXlsx, "/proc/self/environ", "PATH="},
        {&PythonRunner::StartCsvInspect, "/dev/fd/0", "PATH="},
        {&PythonRunner::StartCsvInspect, "~/.npmrc", "npm-token-83aa"},
        {&PythonRunner::StartCsvReport, "npm.csv", "npm-token-83aa"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const PythonRunResult r = Run([&] { return (runner.*row.start)(row.path, tree.workspace, 0); });
        // A refusal must be stated. Without this check, a helper that failed for some other reason
        // would also satisfy the checks for missing text.
        EXPECT_NE(r.stderr_text.find("Blocked: this call "), std::string::npos) << r.stderr_text;
        EXPECT_TRUE(r.artifacts.empty());
        EXPECT_EQ((r.stdout_text + r.stderr_text).find(row.marker), std::string::npos);
        // Covers files a helper might have left behind without listing them as artifacts.
        EXPECT_EQ(EverythingBelow(tree.chat).find(row.marker), std::string::npos) << "nothing written holds it";
    }
}

TEST_F(ChildGuardTest, ScriptsSeeNoSecretOfTheProgramsEnvironment)
{
    vt_test::WriteFile(tree.scripts + "/show.py",
                       "import os\nprint(sorted(os.environ.items()))\nprint(open('/proc/self/environ').read())\n");
    const PythonRunResult r = Run([&] { return runner.StartPythonRunScript("show.py", tree.workspace, 0, ""); });
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    // Proves that the environment was really printed; otherwise an empty output would pass the
    // next check.
    EXPECT_NE(r.stdout_text.find("'HOME'"), std::string::npos) << r.stdout_text;
    // Both planted values end in this text, so one search covers the two of them.
    EXPECT_EQ(r.stdout_text.find("env-marker-40c7"), std::string::npos) << r.stdout_text;
}

TEST_F(ChildGuardTest, TheSessionKernelSeesNoSecretOfTheProgramsEnvironment)
{
    py_test::UsePrivateRuntimeDir();
    py_test::Sink session_sink;
    PythonSessionManager manager(&session_sink.handler, session_sink.alive, {});
    const std::string workspace = vt_test::MakeTempDir("ws");
    // Reads the environment twice on purpose: os.environ is Python's own copy, while
    // /proc/self/environ shows what the process was started with. Removing a name from the copy
    // alone would still leave the secret readable there.
    ASSERT_TRUE(manager.StartExec("import os\nprint(sorted(os.environ.items()), open('/proc/self/environ').read())",
                                  workspace, 20000));
    ASSERT_TRUE(session_sink.WaitFor(1));
    const PySessionResult r = session_sink.Last();
    EXPECT_NE(r.stdout_text.find("'HOME'"), std::string::npos) << r.stdout_text << r.stderr_text;
    EXPECT_EQ(r.stdout_text.find("env-marker-40c7"), std::string::npos) << r.stdout_text;
    manager.Shutdown();
}

}  // namespace
