// Which files a command line runs or sources, as zsh would find them: each spelling of the same
// run names the same file; a name only the running shell knows is listed as such.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/test_env.h"
#include "tools/shell_web/shell_run_files.h"

namespace {

using shell_run_files::RunKind;

std::string KindWord(RunKind kind)
{
    switch (kind) {
    case RunKind::kScript:
        return "script ";
    case RunKind::kSourced:
        return "sourced ";
    case RunKind::kProgram:
        return "program ";
    case RunKind::kSearched:
        return "searched ";
    }
    return {};
}

// The files found, "<kind> <path>" with the test folder as "@"; the system's programs and the
// places searched for them are left out.
std::vector<std::string> Found(const shell_run_files::RunFiles& found, const std::string& root)
{
    std::vector<std::string> out;
    for (const auto& f : found.files) {
        const std::string name = f.path.substr(f.path.rfind('/') + 1);
        if (!f.path.starts_with(root) ||
            (f.kind == RunKind::kSearched && name != "only.sh" && name != "env.sh" && name != "tool"))
            continue;
        out.push_back(KindWord(f.kind) + "@" + f.path.substr(root.size()) + (f.python ? " (python)" : ""));
    }
    return out;
}

TEST(ShellRunFiles, EverySpellingOfARunNamesTheFile)
{
    const std::string root = vt_test::MakeTempDir("runfiles");
    const std::string cwd = root + "/w";
    ASSERT_TRUE(vt_test::WriteFile(cwd + "/x.sh", "echo x\n"));
    ASSERT_TRUE(vt_test::WriteFile(cwd + "/sub/y.sh", "echo y\n"));
    ASSERT_TRUE(vt_test::WriteFile(root + "/bin2/tool", "#!/bin/sh\n"));
    ASSERT_TRUE(vt_test::WriteFile(root + "/bin2/env.sh", "X=1\n"));
    ASSERT_TRUE(vt_test::WriteFile(root + "/bin2/only.sh", "echo on path\n"));
    ::chmod((root + "/bin2/tool").c_str(), 0755);
    const std::vector<std::string> path = {root + "/bin1", root + "/bin2"};
    const std::string x = "script @/w/x.sh";
    const struct {
        std::string command;
        std::vector<std::string> files;
        std::vector<std::string> unknown;
    } rows[] = {
        {"sh x.sh", {x}, {}},
        {"bash -e x.sh arg", {x}, {}},
        {"zsh -f -o errexit x.sh", {x}, {}},
        {"/bin/sh " + cwd + "/x.sh", {x}, {}},
        {"sh \"x\".sh", {x}, {}},
        {"env -i FOO=1 bash x.sh", {x}, {}},
        {"nohup sh x.sh", {x}, {}},
        {"time timeout -s KILL 5 nice -n 3 sh x.sh", {x}, {}},
        {"exec -a name sh x.sh", {x}, {}},
        {"command sh x.sh", {x}, {}},
        {"echo | xargs -n 1 sh x.sh", {x}, {}},
        {"sh < x.sh", {x}, {}},
        {"bash -s < x.sh", {x}, {}},
        {"sh -c 'sh x.sh'", {x}, {}},
        {"eval 'sh x.sh'", {x}, {}},
        {"echo $(sh x.sh) `sh x.sh`", {x}, {}},
        {"find . -name q -exec sh x.sh {} \\;", {x}, {}},
        {"sudo -u nobody sh x.sh", {x}, {}},
        {"cd sub && sh y.sh; sh ../x.sh", {"script @/w/sub/y.sh", "script @/w/sub/../x.sh"}, {}},
        {"(cd sub; sh y.sh); sh x.sh", {"script @/w/sub/y.sh", x}, {}},
        {"env -C sub sh y.sh", {"script @/w/sub/y.sh"}, {}},
        {"./x.sh", {"program @/w/x.sh"}, {}},
        {"sub/../x.sh", {"program @/w/sub/../x.sh"}, {}},
        {". ./x.sh", {"sourced @/w/x.sh"}, {}},
        {"source x.sh", {"sourced @/w/x.sh"}, {}},
        {"python3 -u -W ignore x.py", {"script @/w/x.py (python)"}, {}},
        {"bash --rcfile x.sh -i", {"sourced @/w/x.sh"}, {}},
        {"sh <<EOF\nsh x.sh\nEOF", {x}, {}},
        // bash looks on PATH for a script its folder does not hold.
        {"bash only.sh", {"searched @/w/only.sh", "searched @/bin1/only.sh", "script @/bin2/only.sh"}, {}},
        // zsh's "." looks on PATH only, "source" in the folder first.
        {". env.sh", {"searched @/bin1/env.sh", "sourced @/bin2/env.sh"}, {}},
        {"source env.sh", {"searched @/w/env.sh", "searched @/bin1/env.sh", "sourced @/bin2/env.sh"}, {}},
        {"tool --help", {"searched @/bin1/tool", "program @/bin2/tool"}, {}},
        {"sh $F", {}, {"$F"}},
        {"sh *.sh", {}, {"*.sh"}},
        {"sh ~other/x.sh", {}, {"~other/x.sh"}},
        {"cat x.sh | sh", {}, {"sh (its code comes from the command before it)"}},
        {"python3 -m tool", {}, {"python3 -m tool (a module found when it runs)"}},
        {"$SHELL x.sh", {}, {"$SHELL x.sh"}},
        {"PATH=/tmp tool", {}, {"tool (PATH is set for this command)"}},
        {"cd \"$D\" && sh x.sh", {}, {"x.sh"}},
        {"find . -execdir sh x.sh \\;", {}, {"x.sh"}},
        {"sh -c 'echo ok'; python3 -c 'print(1)'; echo sh x.sh", {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        const shell_run_files::RunFiles found = shell_run_files::Find(row.command, cwd, path, root + "/home");
        EXPECT_EQ(Found(found, root), row.files);
        EXPECT_EQ(found.unknown, row.unknown);
    }
}

}  // namespace
