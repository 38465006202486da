/*
 * Tests MakeDirectory and the Python syntax check that looks at a script's text or file. The
 * folder tests compare messages and chips and then look at the disk, to show that a refusal leaves
 * nothing behind. The Python tests point PATH at a private folder holding a link to the real
 * interpreter, a shell script in its place, or nothing. A syntax error makes the check fail, while
 * trouble with running the check itself passes and leaves a message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/base/vt_process.h"
#include "tests/tools/files/file_tools_fixture.h"
#include "tools/files/mkdir.h"
#include "tools/files/mutation_guard.h"
#include "tools/files/python_syntax.h"
#include "tools/files/write_common.h"

namespace fs = std::filesystem;
using vt_test::ChipsBeforeElapsed;
using Chips = std::vector<std::string>;

namespace {

struct MkdirTest : ::testing::Test {
    vt_test::ChatWorkspace ws;
};

TEST_F(MkdirTest, CreatesMissingFoldersAndCountsIntermediates)
{
    // With "a" in place, "a/b/c" makes b and c, and just b counts as intermediate. The trailing
    // newline of the argument is dropped.
    fs::create_directory(ws.cwd + "/a");
    MkdirResult two = MakeDirectory("a/b/c\n", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(two), Chips{"created"});
    EXPECT_EQ(two.body, "Created directory " + ws.cwd + "/a/b/c (including 1 intermediate directory)\n");
    EXPECT_TRUE(fs::is_directory(ws.cwd + "/a/b/c"));
    MkdirResult four = MakeDirectory(ws.cwd + "/p/q/r/s", ws.ctx);
    EXPECT_EQ(four.body, "Created directory " + ws.cwd + "/p/q/r/s (including 3 intermediate directories)\n");
    MkdirResult one = MakeDirectory("solo", ws.ctx);
    EXPECT_EQ(one.body, "Created directory " + ws.cwd + "/solo\n");
    EXPECT_EQ(one.chips.size(), 2u);
}

TEST_F(MkdirTest, ExistingFolderAlsoWhenCreatedMeanwhile)
{
    fs::create_directory(ws.cwd + "/have");
    MkdirResult have = MakeDirectory("have", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(have), Chips{"exists"});
    EXPECT_EQ(have.error, "");
    EXPECT_EQ(have.body, "Directory already exists: " + ws.cwd + "/have\n");

    // The hook runs just before the tool makes the folder, so the tool's own attempt meets one
    // that appeared after its earlier look. That must end as "exists", not as a failure.
    tool_mutation_guard::SetStepHookForTesting([&](std::string_view step, const std::string& target) {
        if (step == "mkdir")
            fs::create_directory(target);
    });
    MkdirResult raced = MakeDirectory("raced", ws.ctx);
    // The hook is a process-wide setting and would otherwise stay active in later tests.
    tool_mutation_guard::SetStepHookForTesting({});
    EXPECT_EQ(ChipsBeforeElapsed(raced), Chips{"exists"});
    EXPECT_EQ(raced.body, "Directory already exists: " + ws.cwd + "/raced\n");
}

TEST_F(MkdirTest, RefusalsCreateNothing)
{
    ws.Write("file", "x");
    // "failed" marks an argument that cannot be used as given, "blocked" a path the rules refuse.
    // The folder in "../out" resolves to a sibling of the cwd, outside the write roots.
    const struct {
        const char* arg;
        const char* chip;
        std::string error;
    } cases[] = {
        {"  ", "failed", "mkdir requires a directory path in <args>."},
        {"file", "failed", "A file already exists at this path: " + ws.cwd + "/file"},
        {"file/sub", "blocked", std::string("A parent path is not a directory (") + std::strerror(ENOTDIR) + ")."},
        {"x/a:b", "blocked", "Directory name 'a:b' has " + std::string(file_change::kUnsafeNameShape) + "."},
        {"dot./y", "blocked", "Directory name 'dot.' has " + std::string(file_change::kUnsafeNameShape) + "."},
        {"line\nfeed", "blocked", tool_mutation_guard::kUnsafePathText},
        {"../out", "blocked", "Refuses to create directories outside the allowed write roots.\n  resolved: " + ws.chat +
                                  "/out\n  cwd:      " + ws.cwd},
    };
    for (const auto& c : cases) {
        MkdirResult r = MakeDirectory(c.arg, ws.ctx);
        EXPECT_EQ(ChipsBeforeElapsed(r), Chips{c.chip}) << c.arg;
        EXPECT_EQ(r.error, c.error) << c.arg;
    }
    // In "x/a:b" the first name is acceptable and the second is not. That x is absent shows the
    // names are checked before the first folder is made.
    EXPECT_FALSE(fs::exists(ws.cwd + "/x"));
    EXPECT_FALSE(fs::exists(ws.cwd + "/dot."));
    EXPECT_FALSE(fs::exists(ws.chat + "/out"));
    // Without a working directory a relative name has no base, so it is refused rather than
    // resolved against the process's own folder.
    ws.ctx.cwd.clear();
    EXPECT_EQ(MakeDirectory("x", ws.ctx).error, "No working directory set; refuse to create.");
}

TEST_F(MkdirTest, ParentThatIsAFileIsNamed)
{
    // The guard pins what exists; the walk names the file that stands in the way.
    ws.Write("f", "x");
    MkdirResult r = MakeDirectory("f", ws.ctx);
    EXPECT_EQ(r.error, "A file already exists at this path: " + ws.cwd + "/f");
}

// Fake interpreters in a folder that alone makes up PATH.
struct PythonCheckTest : ::testing::Test {
    std::string bin = vt_test::MakeTempDir("pybin");
    std::string dir = vt_test::MakeTempDir("pysrc");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Searched in fixed folders, so the result does not depend on PATH. It is empty when no
    // python3 is there, and the tests that need one skip.
    std::string real_python = vt_process::FindInFolders("python3", "/usr/local/bin:/usr/bin:/bin");

    // Runs also after a failed assertion or a skip, so later tests get their PATH back.
    ~PythonCheckTest() override { ::setenv("PATH", saved_path.c_str(), 1); }

    // The script names /bin/sh by its full path. After OnlyFakes it must also use full paths for
    // programs that are not shell builtins. A second call with the same name replaces the script.
    void Fake(const std::string& name, const std::string& script)
    {
        const std::string path = bin + "/" + name;
        vt_test::WriteFile(path, "#!/bin/sh\n" + script + "\n");
        ::chmod(path.c_str(), 0755);
    }
    void UseRealAs(const std::string& name) { fs::create_symlink(real_python, bin + "/" + name); }
    void OnlyFakes() { ::setenv("PATH", bin.c_str(), 1); }
};

TEST_F(PythonCheckTest, RealInterpreterFindsSyntaxErrors)
{
    // The skip has to come before UseRealAs, which would have no target to link to.
    if (real_python.empty())
        GTEST_SKIP() << "no python3";
    UseRealAs("python3");
    OnlyFakes();
    const std::string bad = dir + "/bad.py";
    vt_test::WriteFile(bad, "def f(:\n");
    auto r = tool_python_syntax::CheckFile(bad);
    EXPECT_FALSE(r.passed);
    EXPECT_NE(r.message.find("SyntaxError"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(bad), std::string::npos) << r.message;

    // Eight spaces and one tab line up only if a tab is eight columns wide. Python 3 rejects
    // indentation that depends on the tab width with a TabError.
    const std::string tabs = dir + "/tabs.py";
    vt_test::WriteFile(tabs, "if True:\n        x = 1\n\ty = 2\n");
    r = tool_python_syntax::CheckFile(tabs);
    EXPECT_FALSE(r.passed);
    EXPECT_NE(r.message.find("TabError"), std::string::npos) << r.message;

    const std::string good = dir + "/good.py";
    // The source is 5009 bytes long (2 + 5000 + 7) and must still be checked as a whole, ending
    // with an empty message.
    vt_test::WriteFile(good, "# " + std::string(5000, 'c') + "\nx = 1\n");
    r = tool_python_syntax::CheckFile(good);
    EXPECT_TRUE(r.passed);
    EXPECT_EQ(r.message, "");
}

// Errors the parser accepts and only the symbol table or the code generator raises: the check must
// stay a full compile, from a file and from standard input alike.
TEST_F(PythonCheckTest, ErrorsBeyondTheParserAreFound)
{
    if (real_python.empty())
        GTEST_SKIP() << "no python3";
    UseRealAs("python3");
    OnlyFakes();
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"x = 1\nreturn x\n", "'return' outside function"},
        {"nonlocal x\n", "nonlocal declaration not allowed at module level"},
        {"break\n", "'break' outside loop"},
        {"await f()\n", "'await' outside function"},
        {"def f(a, a):\n    pass\n", "duplicate argument 'a'"},
    };
    const std::string file = dir + "/late.py";
    for (const auto& c : cases) {
        vt_test::WriteFile(file, c.source);
        // Both entries check the same text, one from disk and one passed in. The second receives
        // the path just as a name, and its report must still show it.
        for (const auto& r : {tool_python_syntax::CheckFile(file), tool_python_syntax::CheckSource(c.source, file)}) {
            EXPECT_FALSE(r.passed) << c.source;
            EXPECT_NE(r.message.find(c.error), std::string::npos) << r.message;
            EXPECT_NE(r.message.find(file), std::string::npos) << r.message;
        }
    }
    // The file on disk still holds the duplicate-argument source of the last case, so a pass
    // proves that the given text is checked and not the file.
    const auto good = tool_python_syntax::CheckSource("def f():\n    return 1\n", file);
    EXPECT_TRUE(good.passed);
    EXPECT_EQ(good.message, "");
}

// The user's Python variables and the folder the program runs in change nothing: a warnings
// filter would make a warning a syntax error, and a module on the path or in that folder would
// stand in for the one the error report imports.
TEST_F(PythonCheckTest, TheUsersPythonSettingsAndFolderDoNotReachTheCheck)
{
    if (real_python.empty())
        GTEST_SKIP() << "no python3";
    UseRealAs("python3");
    OnlyFakes();
    const std::string shadow = vt_test::MakeTempDir("pyshadow");
    // Either module would create a file called "ran" beside itself when imported, which leaves a
    // trace even if the check's output looks right.
    for (const std::string& folder : {shadow, dir})
        vt_test::WriteFile(folder + "/traceback.py", "open('" + folder + "/ran', 'w')\n");
    // The current folder and the environment belong to the whole process. They are put back before
    // the expectations, and no assertion that could leave the test early stands in between.
    const fs::path saved_cwd = fs::current_path();
    fs::current_path(dir);
    ::setenv("PYTHONWARNINGS", "error", 1);
    ::setenv("PYTHONPATH", shadow.c_str(), 1);

    // Asserting a non-empty tuple is legal but draws a SyntaxWarning, which the "error" filter
    // would turn into a failure if the variable reached the interpreter.
    const auto warned = tool_python_syntax::CheckSource("assert (1, 'always')\n", dir + "/warn.py");
    // A source that fails is needed too, since the traceback module comes into play when an error
    // is reported.
    const auto bad = tool_python_syntax::CheckSource("def f(:\n", dir + "/bad.py");

    ::unsetenv("PYTHONWARNINGS");
    ::unsetenv("PYTHONPATH");
    fs::current_path(saved_cwd);
    EXPECT_TRUE(warned.passed) << warned.message;
    EXPECT_FALSE(bad.passed);
    // The report starts directly with the file line, without a traceback header or frames of the
    // checking code before it.
    EXPECT_TRUE(bad.message.starts_with("  File \"" + dir + "/bad.py\", line 1")) << bad.message;
    EXPECT_NE(bad.message.find("SyntaxError: "), std::string::npos) << bad.message;
    EXPECT_FALSE(fs::exists(shadow + "/ran"));
    EXPECT_FALSE(fs::exists(dir + "/ran"));
}

TEST_F(PythonCheckTest, OnlyPythonPresentDecidesAlone)
{
    if (real_python.empty())
        GTEST_SKIP() << "no python3";
    // With python3 absent, the verdict comes from python, and the failed start of the first name
    // must not show up in the message.
    UseRealAs("python");
    OnlyFakes();
    const std::string bad = dir + "/bad.py";
    vt_test::WriteFile(bad, "def f(:\n");
    auto r = tool_python_syntax::CheckFile(bad);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.message.find("Could not start"), std::string::npos) << r.message;
}

TEST_F(PythonCheckTest, ProblemsOfTheCheckItselfLetTheWriteGoOn)
{
    const std::string file = dir + "/x.py";
    vt_test::WriteFile(file, "x = 1\n");
    OnlyFakes();
    auto none = tool_python_syntax::CheckFile(file);
    EXPECT_TRUE(none.passed);
    const std::string missing = std::strerror(ENOENT);
    // The bin folder is still empty here, so python3 and then python are tried, and each leaves
    // its own line.
    EXPECT_EQ(none.message, "Could not start python3 (" + missing + ").\nCould not start python (" + missing + ").\n");

    // Status 3 is no verdict on the source, unlike the status 1 used further down with a
    // SyntaxError text.
    Fake("python3", "exit 3");
    auto exit3 = tool_python_syntax::CheckFile(file);
    EXPECT_TRUE(exit3.passed);
    EXPECT_EQ(exit3.message, "Python syntax check could not run (exit 3).");

    // With exec the sleep takes the shell's place, so there is one process to end when the limit
    // of 200 runs out, long before the 30 seconds.
    Fake("python3", "exec /bin/sleep 30");
    auto hang = tool_python_syntax::CheckFile(file, 200);
    EXPECT_TRUE(hang.passed);
    EXPECT_EQ(hang.message, "Python syntax check timed out; not treated as a syntax failure.");

    // The output is 21 + 71680 = 71701 bytes, above the 65536 that are kept. The beginning
    // survives, where the error stands, and the note is added after the cut. C++ turns the doubled
    // backslash into the single one tr needs.
    Fake("python3", "echo 'SyntaxError: invalid'; /usr/bin/head -c 71680 /dev/zero | /usr/bin/tr '\\0' a; exit 1");
    auto flood = tool_python_syntax::CheckFile(file);
    EXPECT_FALSE(flood.passed);
    EXPECT_TRUE(flood.message.starts_with("SyntaxError: invalid\n"));
    EXPECT_TRUE(flood.message.ends_with("\n[... syntax-check output truncated ...]\n"));
    EXPECT_EQ(flood.message.size(), 65536 + std::strlen("\n[... syntax-check output truncated ...]\n"));
}

}  // namespace
