// One job of the worker: the command line per kind, the environment of the child, argument files,
// and (with the real python3) time-outs and cancels that leave no process behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "tests/app/base/process_test_helpers.h"
#include "tests/tools/python/fake_runtime.h"
#include "tools/python/python_env.h"

namespace {

using python_test::ChatTree;
using python_test::FakeRuntime;
using python_test::MakeJob;
using python_test::RunNow;

// The argv line of the single recorded call, without the interpreter's own flags.
std::string ArgvOf(const std::string& calls)
{
    const size_t at = calls.find("argv\t");
    return at == std::string::npos ? std::string() : calls.substr(at + 5, calls.find('\n', at) - at - 5);
}

class RunOneTest : public ::testing::Test {
protected:
    void SetUp() override { tree = python_test::MakeChatTree(); }
    std::string Lane(const std::string& name) { return tree.chat + "/" + name; }
    std::string Helper(const std::string& kind) { return BuiltInHelperScriptsDir() + "/" + kind + ".py"; }

    FakeRuntime runtime{"3.12.4"};
    ChatTree tree;
};

TEST_F(RunOneTest, CommandLinePerKind)
{
    const std::string home = std::getenv("HOME");
    struct Case {
        std::string kind;
        std::string input;
        std::string args;     // after the script path, tab-separated
        std::string command;  // the echo
    };
    const std::vector<Case> cases = {
        {"python_health", "", "", "python_health"},
        {"csv_inspect", "~/data.csv", home + "/data.csv", "csv_inspect " + home + "/data.csv"},
        {"csv_inspect", "~bob/data.csv", "~bob/data.csv", "csv_inspect ~bob/data.csv"},
        {"csv_report", "a.csv", "a.csv\t" + Lane("Documents"), "csv_report a.csv"},
        {"csv_to_xlsx", "a.csv", "a.csv\t" + Lane("Spreadsheets"), "csv_to_xlsx a.csv"},
        {"xlsx_report", "", "\t" + Lane("Documents"), "xlsx_report"},
        {"xlsx_create_workbook", "{}", "{}\t" + Lane("Spreadsheets"), "xlsx_create_workbook"},
        {"pdf_extract_text", "a.pdf", "a.pdf\t" + Lane("PDFs"), "pdf_extract_text a.pdf"},
        {"pdf_fill_form", " form.pdf  \r\n{\"a\": 1}", "form.pdf\t{\"a\": 1}\t" + Lane("Filled Forms"),
         "pdf_fill_form form.pdf"},
        {"pdf_fill_form", "form.pdf", "form.pdf\t\t" + Lane("Filled Forms"), "pdf_fill_form form.pdf"},
        {"docx_extract_text", "a.docx", "a.docx\t" + Lane("Word"), "docx_extract_text a.docx"},
        {"zip_extract", "a.zip", "a.zip\t" + Lane("Extracted"), "zip_extract a.zip"},
    };
    for (const Case& c : cases) {
        runtime.ClearCalls();
        const PythonRunResult r = RunNow(MakeJob(c.kind, c.input, tree.workspace));
        EXPECT_EQ(r.exit_code, 0) << c.kind << r.stderr_text;
        EXPECT_EQ(r.interpreter, "python3");
        EXPECT_EQ(r.command, c.command);
        std::string expected = "-X\tutf8\t-B\t-u\t" + Helper(c.kind);
        if (!c.args.empty() || c.kind != "python_health")
            expected += "\t" + c.args;
        EXPECT_EQ(ArgvOf(runtime.Calls()), expected) << c.kind;
    }
    const PythonRunResult unknown = RunNow(MakeJob("csv_magic", "", tree.workspace));
    EXPECT_EQ(unknown.stderr_text, "Unknown built-in Python helper/script runner: csv_magic");
    EXPECT_EQ(unknown.exit_code, -1);
}

TEST_F(RunOneTest, LargeArgumentsGoThroughAFileThatIsRemoved)
{
    for (const bool fail : {false, true}) {
        runtime.SetExit(fail ? 1 : 0);
        runtime.ClearCalls();
        RunNow(MakeJob("xlsx_create_workbook", std::string(24576, 'x'), tree.workspace));
        EXPECT_EQ(ArgvOf(runtime.Calls()).find('@'), std::string::npos) << "24,576 bytes are passed directly";
        runtime.ClearCalls();
        const PythonRunResult r = RunNow(MakeJob("xlsx_create_workbook", std::string(24577, 'x'), tree.workspace));
        const std::string argv = ArgvOf(runtime.Calls());
        const std::string prefix = "\t@" + BuiltInHelperScriptsDir() + "/Args/xlsx_create_workbook_spec.json.tmp.";
        ASSERT_NE(argv.find(prefix), std::string::npos) << argv;
        EXPECT_NE(runtime.Calls().find("argfile 24577\n"), std::string::npos) << "the file existed during the run";
        const std::string file = argv.substr(argv.find('@') + 1, argv.find('\t', argv.find('@')) - argv.find('@') - 1);
        EXPECT_FALSE(FileExistsRegular(file)) << file;
        EXPECT_EQ(r.exit_code, fail ? 1 : 0);
    }
    runtime.SetExit(0);
}

TEST_F(RunOneTest, ChildEnvironment)
{
    const std::string path = std::getenv("PATH");
    ::unsetenv("LANG");
    RunNow(MakeJob("python_health", "", tree.workspace));
    std::string calls = runtime.Calls();
    EXPECT_NE(calls.find("PATH=/usr/local/bin:" + path + "\n"), std::string::npos);
    EXPECT_NE(calls.find("LANG=C.UTF-8\n"), std::string::npos);
    EXPECT_NE(calls.find("PYTHONIOENCODING=utf-8\n"), std::string::npos);
    EXPECT_NE(calls.find("cwd=" + tree.workspace + "\n"), std::string::npos);
    runtime.ClearCalls();
    ::setenv("LANG", "", 1);
    ::setenv("PATH", "", 1);
    RunNow(MakeJob("python_health", "", tree.workspace));
    ::setenv("PATH", path.c_str(), 1);
    calls = runtime.Calls();
    EXPECT_NE(calls.find("LANG=\n"), std::string::npos) << "an empty LANG is left alone";
    EXPECT_NE(calls.find("PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin\n"), std::string::npos);

    // The shell's environment: no secret-looking name and nothing outside the allow-list, for
    // helpers, scripts and installs alike.
    ::setenv("OPENAI_API_KEY", "sk-env-marker-2f61", 1);
    ::setenv("VT_UNLISTED", "unlisted-marker-77d0", 1);
    ::setenv("PYTHONPATH", "/tmp/shadowing-modules", 1);
    vt_test::WriteFile(tree.scripts + "/show.py", "");
    for (const auto& [kind, input] : std::vector<std::pair<std::string, std::string>>{
             {"python_health", ""}, {"csv_inspect", "a.csv"}, {"python_run_script", "show.py"},
             {"python_install_package", "openpyxl"}}) {
        runtime.ClearCalls();
        vt_test::WriteFile(vt_python::VenvDir() + "/calls.log", "");
        RunNow(MakeJob(kind, input, tree.workspace));
        calls = runtime.Calls() + vt_test::ReadFile(vt_python::VenvDir() + "/calls.log");
        ASSERT_NE(calls.find("argv"), std::string::npos) << kind;
        EXPECT_EQ(calls.find("marker"), std::string::npos) << kind << "\n" << calls;
        EXPECT_EQ(calls.find("/tmp/shadowing-modules"), std::string::npos) << kind << "\n" << calls;
        EXPECT_NE(calls.find("OPENAI_API_KEY=<unset>\n"), std::string::npos) << kind;
    }
    for (const char* name : {"OPENAI_API_KEY", "VT_UNLISTED", "PYTHONPATH"})
        ::unsetenv(name);
}

TEST_F(RunOneTest, ScriptsAndInstalls)
{
    vt_test::WriteFile(tree.scripts + "/report.py", "");
    PythonRunResult r = RunNow(MakeJob("python_run_script", "report.py --out result.txt", tree.workspace));
    EXPECT_EQ(r.command, "python_run_script report.py \"--out result.txt\"");
    runtime.ClearCalls();
    r = RunNow(MakeJob("python_run_script", "report.py\n--out result.txt\nx\n" + std::string(200, 'a'), tree.workspace));
    EXPECT_EQ(r.command, "python_run_script report.py \"--out result.txt\" x " + std::string(80, 'a') + "\xE2\x80\xA6");
    EXPECT_EQ(ArgvOf(runtime.Calls()).find("\t" + tree.scripts + "/report.py\t--out result.txt\tx\t"),
              std::string("-X\tutf8\t-B\t-u").size());
    runtime.SetExit(2);
    r = RunNow(MakeJob("python_run_script", "report.py\n--out result.txt\n--year=2024", tree.workspace));
    runtime.SetExit(0);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.stderr_text,
              "[hint] Each python_run_script args line is passed to the script as ONE argv token. The line \"--out "
              "result.txt\" became a single token, which argument parsers reject. Put the flag and its value on "
              "separate lines, or write it as one token with '=' (e.g. --flag=value).");

    r = RunNow(MakeJob("python_run_script", "missing.py", tree.workspace));
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.stderr_text.rfind("Python script not found in this conversation's Scripts folder", 0), 0u);

    runtime.ClearCalls();
    r = RunNow(MakeJob("python_install_package", "PIL", tree.workspace));
    EXPECT_EQ(r.interpreter, "python3 (Vantorell environment)");
    EXPECT_EQ(r.command, "python_install_package pillow");
    EXPECT_NE(vt_test::ReadFile(vt_python::VenvDir() + "/calls.log")
                  .find("argv\t-X\tutf8\t-B\t-m\tpip\tinstall\t--disable-pip-version-check\tpillow\n"),
              std::string::npos);
}

// With the real python3: a script that starts a grandchild, then outlives its deadline or is cancelled.
class RealPythonRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_python::SetRuntimeCandidatesForTesting({"/usr"});
        tree = python_test::MakeChatTree();
        pid_file = tree.workspace + "/pids";
        vt_test::WriteFile(tree.scripts + "/sleeper.py",
                           "import os, subprocess, sys, time\n"
                           "child = subprocess.Popen(['sleep', '60'])\n"
                           "open(sys.argv[1], 'w').write('%d %d' % (os.getpid(), child.pid))\n"
                           "time.sleep(60)\n");
    }
    std::vector<int> Pids()
    {
        std::vector<int> pids;
        int a = 0, b = 0;
        if (std::sscanf(vt_test::ReadFile(pid_file).c_str(), "%d %d", &a, &b) == 2)
            pids = {a, b};
        return pids;
    }
    ChatTree tree;
    std::string pid_file;
};

TEST_F(RealPythonRunTest, TimeOutEndsTheWholeGroup)
{
    PythonJob job = MakeJob("python_run_script", "sleeper.py\n" + pid_file, tree.workspace);
    // Long enough for a loaded machine to start Python and its child before the deadline.
    job.timeout_ms = 4000;
    const PythonRunResult r = RunNow(std::move(job));
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.stderr_text,
              "[timed out after 4s with no output. The script printed nothing before the deadline. When scanning or "
              "zipping directories, exclude build/IDE folders such as .git, build, node_modules, __pycache__, and "
              "print progress as the script works so partial output survives a timeout]\n");
    ASSERT_EQ(Pids().size(), 2u);
    for (int pid : Pids())
        EXPECT_TRUE(vt_test::ProcessDies(pid));
}

TEST_F(RealPythonRunTest, CancelEndsTheWholeGroup)
{
    PythonJob job = MakeJob("python_run_script", "sleeper.py\n" + pid_file, tree.workspace);
    job.timeout_ms = 60000;
    auto cancel = job.cancel_flag;
    std::thread stopper([&] {
        while (Pids().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancel->store(true);
    });
    const PythonRunResult r = RunNow(std::move(job));
    stopper.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.stderr_text, "[cancelled by user]\n");
    EXPECT_TRUE(r.artifacts.empty()) << "a cancelled run gets no manifest";
    for (int pid : Pids())
        EXPECT_TRUE(vt_test::ProcessDies(pid));
}

}  // namespace
