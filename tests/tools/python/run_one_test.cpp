// One job of the worker: the command line per kind, the environment of the child, argument files,
// and (with the real python3) time-outs and cancels that leave no process behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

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
    void SetUp() override
    {
        tree = python_test::MakeChatTree();
        for (const std::string name : {"a.csv", "~bob/data.csv", "form.pdf", "a.pdf", "a.docx", "a.zip"})
            vt_test::WriteFile(tree.workspace + "/" + name, "text of " + name.substr(name.rfind('/') + 1));
        vt_test::WriteFile(vt_test::HomeDir() + "/data.csv", "text of data.csv");
    }
    std::string Lane(const std::string& name) { return tree.chat + "/" + name; }
    std::string Helper(const std::string& kind) { return BuiltInHelperScriptsDir() + "/" + kind + ".py"; }

    FakeRuntime runtime{"3.12.4"};
    ChatTree tree;
};

TEST_F(RunOneTest, CommandLinePerKind)
{
    const std::string home = std::getenv("HOME");
    // The input file reaches a helper as the descriptor the program opened, its name beside it.
    const std::string fd = "/dev/fd/3";
    struct Case {
        std::string kind;
        std::string input;
        std::string args;     // after the script path, tab-separated
        std::string command;  // the echo
        std::string source;   // the input's name and text the helper sees; empty: none
    };
    const std::vector<Case> cases = {
        {"python_health", "", "", "python_health", ""},
        {"csv_inspect", "~/data.csv", fd, "csv_inspect " + home + "/data.csv", home + "/data.csv"},
        {"csv_inspect", "~bob/data.csv", fd, "csv_inspect ~bob/data.csv", "~bob/data.csv"},
        {"csv_report", "a.csv", fd + "\t" + Lane("Documents"), "csv_report a.csv", "a.csv"},
        {"csv_to_xlsx", "a.csv", fd + "\t" + Lane("Spreadsheets"), "csv_to_xlsx a.csv", "a.csv"},
        {"xlsx_report", "", "\t" + Lane("Documents"), "xlsx_report", ""},
        {"xlsx_create_workbook", "{}", "{}\t" + Lane("Spreadsheets"), "xlsx_create_workbook", ""},
        {"pdf_extract_text", "a.pdf", fd + "\t" + Lane("PDFs"), "pdf_extract_text a.pdf", "a.pdf"},
        {"pdf_fill_form", " form.pdf  \r\n{\"a\": 1}", fd + "\t{\"a\": 1}\t" + Lane("Filled Forms"),
         "pdf_fill_form form.pdf", "form.pdf"},
        {"pdf_fill_form", "form.pdf", fd + "\t\t" + Lane("Filled Forms"), "pdf_fill_form form.pdf", "form.pdf"},
        {"docx_extract_text", "a.docx", fd + "\t" + Lane("Word"), "docx_extract_text a.docx", "a.docx"},
        {"zip_extract", "a.zip", fd + "\t" + Lane("Extracted"), "zip_extract a.zip", "a.zip"},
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
        const std::string calls = runtime.Calls();
        EXPECT_EQ(ArgvOf(calls), expected) << c.kind;
        const std::string base = c.source.substr(c.source.rfind('/') + 1);
        EXPECT_NE(calls.find("source=" + (c.source.empty() ? "<unset>" : c.source) + "\n"), std::string::npos)
            << c.kind << calls;
        if (!c.source.empty()) {
            EXPECT_NE(calls.find("fdtext text of " + base + "\n"), std::string::npos) << c.kind << calls;
        }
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

// A helper reads the file an argument names after "@" (its way of taking long texts): a text of
// the model's that starts with "@" reaches it through an argument file too, as the text itself,
// so no helper opens a file the model names there, past the credential guard.
TEST_F(RunOneTest, TextArgumentsNeverNameAFileForTheHelper)
{
    const std::string store = std::string(std::getenv("HOME")) + "/.config/gcloud/application_default_credentials.json";
    vt_test::WriteFile(store, "{\"refresh_token\": \"gcloud-marker-5b19\"}");
    ASSERT_EQ(::symlink(store.c_str(), (tree.workspace + "/creds.json").c_str()), 0);
    struct Case {
        std::string kind;
        std::string input;
        std::string text;  // what the helper must take as its text argument
    };
    const std::vector<Case> cases = {
        {"xlsx_create_workbook", "@" + store, "@" + store},
        {"xlsx_create_workbook", "@creds.json", "@creds.json"},
        {"xlsx_create_workbook", "@./creds.json", "@./creds.json"},
        {"pdf_fill_form", "form.pdf\n@" + store, "@" + store},
        {"pdf_fill_form", "form.pdf\n@creds.json", "@creds.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + " " + c.input);
        runtime.ClearCalls();
        RunNow(MakeJob(c.kind, c.input, tree.workspace));
        const std::string calls = runtime.Calls();
        const std::string argv = ArgvOf(calls);
        EXPECT_NE(argv.find("\t@" + BuiltInHelperScriptsDir() + "/Args/"), std::string::npos) << argv;
        EXPECT_NE(calls.find("argtext " + c.text + "\n"), std::string::npos) << calls;
        EXPECT_EQ(calls.find("gcloud-marker-5b19"), std::string::npos) << calls;
    }
}

// The name a helper was given is swapped for a link to a credential store after every check, just
// before the helper reads: each helper that takes a file reads the one that was checked.
TEST_F(RunOneTest, HelpersReadTheCheckedFileNotTheName)
{
    const std::string store = vt_test::HomeDir() + "/.aws/credentials";
    vt_test::WriteFile(store, "[default]\naws_secret_access_key = aws-marker-6d0e\n");
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"csv_inspect", "race.csv"},         {"csv_report", "race.csv"},         {"csv_to_xlsx", "race.csv"},
        {"xlsx_inspect", "race.xlsx"},       {"xlsx_report", "race.xlsx"},       {"pdf_extract_text", "race.pdf"},
        {"pdf_inspect_form", "race.pdf"},    {"pdf_fill_form", "race.pdf"},      {"docx_extract_text", "race.docx"},
        {"docx_inspect", "race.docx"},       {"zip_inspect", "race.zip"},        {"zip_extract", "race.zip"},
    };
    for (const auto& [kind, file] : rows) {
        SCOPED_TRACE(kind);
        const std::string name = tree.workspace + "/" + file;
        ::unlink(name.c_str());
        vt_test::WriteFile(name, "the checked file");
        runtime.SetSwap(name, store);
        runtime.ClearCalls();
        const PythonRunResult r = RunNow(MakeJob(kind, kind == "pdf_fill_form" ? file + "\n{}" : file, tree.workspace));
        runtime.SetSwap("", "");
        const std::string calls = runtime.Calls();
        EXPECT_NE(calls.find("swapped " + name + "\n"), std::string::npos) << "the name led to the store" << calls;
        EXPECT_NE(calls.find("fdtext the checked file\n"), std::string::npos) << calls;
        EXPECT_EQ((calls + r.stdout_text + r.stderr_text).find("aws-marker-6d0e"), std::string::npos) << calls;
    }
}

// An input that is no readable regular file gets a clear error and no run: a pipe would hold
// the helper until its deadline.
TEST_F(RunOneTest, InputThatIsNoFileStopsBeforeTheRun)
{
    ASSERT_EQ(::mkfifo((tree.workspace + "/pipe.csv").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((tree.workspace + "/folder.csv").c_str(), 0700), 0);
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"missing.csv", "Error: cannot read missing.csv: No such file or directory"},
        {"pipe.csv", "Error: cannot read pipe.csv: not a regular file (folder, pipe, socket or device)."},
        {"folder.csv", "Error: cannot read folder.csv: not a regular file (folder, pipe, socket or device)."},
    };
    for (const auto& [input, error] : rows) {
        runtime.ClearCalls();
        const PythonRunResult r = RunNow(MakeJob("csv_inspect", input, tree.workspace));
        EXPECT_EQ(r.stderr_text, error);
        EXPECT_EQ(r.exit_code, -1);
        EXPECT_EQ(runtime.Calls(), "") << input;
    }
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
