// Which files a command line runs or sources, as zsh would find them: each spelling of the same
// run names the same file; a name only the running shell knows is listed as such.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/test_env.h"
#include "tools/shell_web/shell_run_files.h"

namespace {

using shell_run_files::RunKind;

// Runs a table of command lines through shell_run_files::Find and compares the files it names, in
// order, and the words it could not resolve. The test first builds a small tree: a working folder
// w with scripts and makefiles, and a search folder bin2, while the search folder bin1 is listed
// but never made. Found then turns Find's result into short strings that the rows can spell out,
// with KindWord giving the first word of each.
std::string KindWord(RunKind kind)
{
    switch (kind) {
    case RunKind::kScript:
        return "script ";
    case RunKind::kSourced:
        return "sourced ";
    case RunKind::kRead:
        return "read ";
    case RunKind::kProgram:
        return "program ";
    case RunKind::kSearched:
        return "searched ";
    }
    // There is no default above, so a compiler can point out a kind added later without a word;
    // this return only serves a value that matches no case.
    return {};
}

// The files found, "<kind> <path>" with the test folder as "@"; the system's programs and the
// places searched for them are left out.
std::vector<std::string> Found(const shell_run_files::RunFiles& found, const std::string& root)
{
    std::vector<std::string> out;
    for (const auto& f : found.files) {
        const std::string name = f.path.substr(f.path.rfind('/') + 1);
        // Two tests are needed because the search folders passed to Find lie under root as well: a
        // try for sh in bin1 would pass the first, so searched places are kept only for the three
        // names the rows ask about. Programs found in folders such as /bin fail the first test. A
        // row about the search for another name has to add that name here.
        if (!f.path.starts_with(root) ||
            (f.kind == RunKind::kSearched && name != "only.sh" && name != "env.sh" && name != "tool"))
            continue;
        // Cuts the root off, so that with root /tmp/r the script /tmp/r/w/x.sh is shown as "script
        // @/w/x.sh" and no row depends on the temporary folder's name.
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
    // The spelling matters: w holds Makefile and w/sub holds makefile, so the rows show both
    // default names being found. Only w has a package.json, so `cd sub && npm start` has to climb
    // to the parent for it.
    for (const char* file : {"Makefile", "sub/makefile", "mk/build.mk", "prog.awk", "s.sed", "package.json"})
        ASSERT_TRUE(vt_test::WriteFile(cwd + "/" + file, "x\n"));
    ::chmod((root + "/bin2/tool").c_str(), 0755);
    // bin1 comes first and holds nothing, so a lookup shows one searched place before its hit:
    // `tool --help` gives bin1/tool as searched and bin2/tool as the program.
    const std::vector<std::string> path = {root + "/bin1", root + "/bin2"};
    const std::string x = "script @/w/x.sh";
    const std::string makefile = "read @/w/Makefile";
    // Fits only a makefile named from w. After `make -C sub` the path is joined without being
    // shortened, w/sub/../mk/build.mk, and with `-f -` the redirected input counts as a script,
    // not as read.
    const std::string build_mk = "read @/w/mk/build.mk";
    const struct {
        // The current folder is followed through the line: `(cd sub; sh y.sh); sh x.sh` looks in
        // sub and then in w again, since a subshell's cd ends with it. After `cd "$D"` the folder
        // is not known, so x.sh moves to the unknown list.
        std::string command;
        // Listed in the order met, and a repeated run once: the row with the same run in $() and
        // in backticks expects one entry. A script named outright is listed even when it does not
        // exist, such as x.py, which the test never writes.
        std::vector<std::string> files;
        // Holds the word or command as text, in some rows with a note in parentheses that says
        // why. One command can fill both lists: `node -r dotenv x.sh` names the script as a file
        // and leaves dotenv here.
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
        // Code a program reads by its own options or rules.
        {"make", {makefile}, {}},
        {"make -j 4 all", {makefile}, {}},
        {"make -C sub", {"read @/w/sub/makefile"}, {}},
        {"make --directory=sub clean", {"read @/w/sub/makefile"}, {}},
        {"make -f mk/build.mk test", {build_mk}, {}},
        {"make -sf mk/build.mk", {build_mk}, {}},
        {"make test --file=mk/build.mk", {build_mk}, {}},
        {"make --makefile mk/build.mk", {build_mk}, {}},
        {"make -C sub -f ../mk/build.mk", {"read @/w/sub/../mk/build.mk"}, {}},
        {"make -f - < mk/build.mk", {"script @/w/mk/build.mk"}, {}},
        {"MAKEFLAGS=-fmk/build.mk make", {}, {"MAKEFLAGS=-fmk/build.mk make (its makefiles are set by a variable)"}},
        {"awk -f prog.awk data.txt", {"read @/w/prog.awk"}, {}},
        {"awk -v n=1 -F: -fprog.awk", {"read @/w/prog.awk"}, {}},
        {"gawk --file=prog.awk", {"read @/w/prog.awk"}, {}},
        {"mawk -W exec prog.awk", {"read @/w/prog.awk"}, {}},
        {"awk '{print}' prog.awk", {}, {}},
        {"echo | sed -f s.sed", {"read @/w/s.sed"}, {}},
        {"sed -n x.sh --file s.sed", {"read @/w/s.sed"}, {}},
        {"sed -e p -nf s.sed x.sh", {"read @/w/s.sed"}, {}},
        {"sed -n p x.sh", {}, {}},
        {"npm run build", {"read @/w/package.json"}, {}},
        {"npm test", {"read @/w/package.json"}, {}},
        {"cd sub && npm start", {"read @/w/package.json"}, {}},
        {"npm --prefix sub run-script lint", {"read @/w/package.json"}, {}},
        {"npm install", {}, {}},
        {"npm run build -w pkg", {}, {"npm run build -w pkg (a workspace's package.json)"}},
        // Wrappers that run a command of theirs.
        {"watch -n 1 sh x.sh", {x}, {}},
        {"watch 'sh x.sh'", {x}, {}},
        {"watch -x sh x.sh", {x}, {}},
        {"strace -f -o /dev/null sh x.sh", {x}, {}},
        {"strace -o '|sh x.sh' true", {x}, {}},
        {"ltrace -o log -e malloc sh x.sh", {x}, {}},
        {"flock /tmp/l sh x.sh", {x}, {}},
        {"flock -w 5 /tmp/l -c 'sh x.sh'", {x}, {}},
        {"su -c 'sh x.sh'", {x}, {}},
        {"su root -c 'sh x.sh'", {x}, {}},
        {"su --command='sh x.sh' root", {x}, {}},
        {"su - root -c 'sh x.sh'", {}, {"x.sh"}},
        {"runuser -u nobody -- sh x.sh", {x}, {}},
        {"runuser nobody -c 'sh x.sh'", {x}, {}},
        {"su root x.sh", {x}, {}},
        {"parallel sh ::: x.sh", {x}, {}},
        {"parallel -j 2 ::: 'sh x.sh'", {x}, {}},
        {"parallel 'sh {}' ::: x.sh", {}, {"parallel 'sh {}' ::: x.sh"}},
        {"parallel sh < list", {}, {"parallel sh"}},
        {"chrt -f 10 sh x.sh", {x}, {}},
        {"ionice -c 2 -n 7 sh x.sh", {x}, {}},
        {"taskset -c 0-5 sh x.sh", {x}, {}},
        {"stdbuf -oL sh x.sh", {x}, {}},
        {"setsid -w sh x.sh", {x}, {}},
        // Options that take a word of their own, which is no script.
        {"perl -I sub x.sh", {x}, {}},
        {"perl -ne 'print' x.sh", {}, {}},
        {"ruby -I sub -r ./sub/y.sh x.sh", {"script @/w/sub/y.sh", x}, {}},
        {"ruby -C sub y.sh", {"script @/w/sub/y.sh"}, {}},
        {"node -r ./x.sh -e 1", {x}, {}},
        {"node --require dotenv/config x.sh", {x}, {"--require dotenv/config (a module found when it runs)"}},
        {"node -r dotenv x.sh", {x}, {"-r dotenv (a module found when it runs)"}},
        // "-" ends the shell's options: the script follows; -s reads the code from the input.
        {"sh - x.sh", {x}, {}},
        {"echo ls | sh -s x.sh", {}, {"sh -s x.sh (its code comes from the command before it)"}},
        {"bash -s arg < x.sh", {x}, {}},
    };
    for (const auto& row : rows) {
        // The compared lists do not include the command, so this trace is what ties a failure to
        // its row.
        SCOPED_TRACE(row.command);
        const shell_run_files::RunFiles found = shell_run_files::Find(row.command, cwd, path, root + "/home");
        EXPECT_EQ(Found(found, root), row.files);
        // Unlike the files, this list is compared unfiltered, so a single stray entry fails the
        // row, even one that expects nothing, such as `npm install`.
        EXPECT_EQ(found.unknown, row.unknown);
    }
}

}  // namespace
