// An approved call runs what its card showed: a file the call runs, sources or imports that
// another program rewrites while the card waits makes the approved call run nothing, and the
// model is told to ask again. Whole turns, real zsh and Python.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/tools/handlers/live_turn.h"
#include "tools/python/python_env.h"

namespace {

// One turn per row, each in a chat of its own.
struct RowTurn : vt_test::LiveTurn {
    void TestBody() override {}
};

std::string JsonText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
}

// A reply that calls `tool` with `args` in the text protocol.
std::string CallReply(const std::string& tool, const std::string& args)
{
    return RowTurn::Reply(R"({"content":[")" +
                          JsonText("<tool_call><name>" + tool + "</name><args>" + args + "</args></tool_call>") +
                          R"("],"finish_reason":"stop","done":true})");
}

// Runs one call whose card `on_card` inspects and changes the disk under, then approves (for the
// whole chat when `always`).
std::string ApprovedTurn(RowTurn& t, const std::string& tool, const std::string& args,
                         const std::function<void(const std::string& card)>& on_card, bool always = false)
{
    t.on_card = [&] {
        on_card(t.sink.OfKind(AgentEvent::kApprovalRequired).back()->block.output);
        t.controller.ApprovePendingTool(always);
    };
    t.RunTurn(RowTurn::Scenario({
        CallReply(tool, args),
        RowTurn::Reply(R"({"content":["Done."],"finish_reason":"stop","done":true})"),
    }));
    return t.FedBack();
}

// Text that writes `marker` in `folder`: a shell script, or by the file's name a Python or Perl
// script, a makefile, an awk or sed program or an npm package whose script "go" writes it.
std::string Writes(const std::string& file, const std::string& folder, const std::string& marker)
{
    const std::string touch = "touch '" + folder + "/" + marker + "'";
    if (file.ends_with(".py"))
        return "open('" + folder + "/" + marker + "', 'w').write('ran')\n";
    if (file.ends_with(".pl"))
        return "open(my $f, '>', '" + folder + "/" + marker + "');\n";
    if (file.ends_with("Makefile") || file.ends_with(".mk"))
        return "all:\n\t" + touch + "\n";
    if (file.ends_with(".awk"))
        return "BEGIN { system(\"" + touch + "\") }\n";
    if (file.ends_with(".sed"))
        return "1e " + touch + "\n";
    if (file.ends_with("package.json"))
        return "{\"scripts\": {\"go\": \"" + touch + "\"}}\n";
    return touch + "\n";
}

void WriteScript(const std::string& path, const std::string& text)
{
    ASSERT_TRUE(vt_test::WriteFile(path, text));
    ::chmod(path.c_str(), 0755);
}

// Every spelling of running or sourcing a file: the card shows the file, a rewrite while it waits
// runs nothing (neither the shown text's marker nor the new text's is written) and the model is
// told; left alone, the shown text runs.
TEST(ApprovedRun, AShellCommandRunsNoFileChangedWhileItsCardWaits)
{
    using Change = std::function<void(const std::string& ws, const std::string& marker)>;
    const auto rewrite = [](const std::string& file) -> Change {
        return [file](const std::string& ws, const std::string& marker) {
            WriteScript(ws + "/" + file, Writes(file, ws, marker));
        };
    };
    const struct {
        std::string name;
        std::string command;  // "@" stands for the chat's working folder
        std::string file = "swap.sh";
        std::function<void(const std::string& ws)> setup = {};
        Change change = {};
        bool always = false;  // approved for the whole chat: this card's files are still checked
    } rows[] = {
        {"sh", "sh swap.sh"},
        {"bash", "bash swap.sh"},
        {"zsh", "zsh swap.sh"},
        {"./ path", "./swap.sh"},
        {"absolute path", "@/swap.sh"},
        {"dot", ". ./swap.sh"},
        {"source", "source swap.sh"},
        {"python3", "python3 -u swap.py", "swap.py"},
        {"env", "env FOO=1 bash swap.sh"},
        {"nohup", "nohup sh swap.sh"},
        {"exec", "exec ./swap.sh"},
        {"time", "time sh swap.sh"},
        {"timeout", "timeout 20 sh swap.sh"},
        {"after cd", "cd sub && sh swap.sh", "sub/swap.sh"},
        {"sh -c", "sh -c './swap.sh'"},
        {"standard input", "bash < swap.sh"},
        {"command substitution", "echo $(sh swap.sh)"},
        {"find -exec", "find . -maxdepth 0 -exec sh swap.sh \\;"},
        {"eval", "eval 'sh swap.sh'"},
        {"through a link", "./link.sh", "swap.sh",
         [](const std::string& ws) { std::filesystem::create_symlink("swap.sh", ws + "/link.sh"); }},
        {"a link pointed elsewhere", "./link.sh", "swap.sh",
         [](const std::string& ws) { std::filesystem::create_symlink("swap.sh", ws + "/link.sh"); },
         [](const std::string& ws, const std::string& marker) {
             WriteScript(ws + "/other.sh", Writes("other.sh", ws, marker));
             std::filesystem::remove(ws + "/link.sh");
             std::filesystem::create_symlink("other.sh", ws + "/link.sh");
         }},
        {"a folder link pointed elsewhere", "sh dir/swap.sh", "a/swap.sh",
         [](const std::string& ws) { std::filesystem::create_symlink("a", ws + "/dir"); },
         [](const std::string& ws, const std::string& marker) {
             WriteScript(ws + "/b/swap.sh", Writes("swap.sh", ws, marker));
             std::filesystem::remove(ws + "/dir");
             std::filesystem::create_symlink("b", ws + "/dir");
         }},
        {"a script that appears", "sh late.sh", "", {}, rewrite("late.sh")},
        {"a module of a Python script", "python3 swap.py", "swap.py",
         [](const std::string& ws) {
             WriteScript(ws + "/swap.py", "import helper\n" + Writes("swap.py", ws, "approved"));
             ASSERT_TRUE(vt_test::WriteFile(ws + "/helper.py", "X = 1\n"));
         },
         rewrite("helper.py")},
        // Code a program reads by its own options or rules.
        {"make", "make", "Makefile"},
        {"make -C", "make -C sub", "sub/Makefile"},
        {"make -f", "make -f build.mk", "build.mk"},
        {"a makefile that appears", "make -f late.mk", "", {}, rewrite("late.mk")},
        {"awk -f", "awk -f prog.awk", "prog.awk"},
        {"sed -f", "echo x | sed -f prog.sed", "prog.sed"},
        {"npm run", "npm run go", "package.json"},
        {"npm test from a folder below", "cd sub && npm run go", "package.json",
         [](const std::string& ws) { std::filesystem::create_directories(ws + "/sub"); }},
        // Wrappers that run a command of theirs.
        {"watch", "timeout 5 watch -n 1 sh swap.sh"},
        {"strace", "strace -f -o /dev/null sh swap.sh"},
        {"ltrace", "ltrace sh swap.sh"},
        {"flock", "flock @/lock sh swap.sh"},
        {"flock -c", "flock @/lock -c 'sh swap.sh'"},
        {"su -c", "su -c 'sh @/swap.sh'"},
        {"parallel", "parallel sh ::: swap.sh"},
        {"chrt", "chrt -o 0 sh swap.sh"},
        {"ionice", "ionice -c 3 sh swap.sh"},
        {"taskset", "taskset -c 0 sh swap.sh"},
        {"stdbuf", "stdbuf -oL sh swap.sh"},
        {"setsid", "setsid -w sh swap.sh"},
        {"perl -I", "perl -I sub swap.pl", "swap.pl"},
        {"sh -", "sh - swap.sh"},
        {"approved for the whole chat", "sh swap.sh", "swap.sh", {}, {}, true},
        {"unchanged", "sh swap.sh", "swap.sh", {}, [](const std::string&, const std::string&) {}},
        {"unchanged makefile", "make -s", "Makefile", {}, [](const std::string&, const std::string&) {}},
        {"unchanged awk program", "awk -f prog.awk", "prog.awk", {}, [](const std::string&, const std::string&) {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RowTurn t;
        const std::string ws = t.workspace;
        if (!row.file.empty())
            WriteScript(ws + "/" + row.file, Writes(row.file, ws, "approved"));
        if (row.setup)
            row.setup(ws);
        const std::string marker = "swapped-" + std::to_string(&row - rows);
        std::string command = row.command;
        if (const size_t at = command.find('@'); at != std::string::npos)
            command.replace(at, 1, ws);
        const std::string fed = ApprovedTurn(t, "shell", command, [&](const std::string& card) {
            if (!row.file.empty()) {
                EXPECT_NE(card.find(vt_test::ReadFile(ws + "/" + row.file)), std::string::npos) << card;
            }
            (row.change ? row.change : rewrite(row.file))(ws, marker);
        }, row.always);
        EXPECT_FALSE(std::filesystem::exists(ws + "/" + marker)) << "the changed file ran\n" << fed;
        if (row.name.starts_with("unchanged")) {
            EXPECT_TRUE(std::filesystem::exists(ws + "/approved")) << fed;
        } else {
            EXPECT_FALSE(std::filesystem::exists(ws + "/approved")) << fed;
            EXPECT_NE(fed.find("changed after the approval card was shown"), std::string::npos) << fed;
        }
    }
}

// The modules a script imports from its own folder run with it: one rewritten, one put beside it
// under a name it imports (in the way of the standard library's), a package's file changed or a
// cached module planted while the card waits, and nothing runs; the model is told. Left alone,
// the script runs with them.
TEST(ApprovedRun, AScriptRunsNoModuleChangedWhileItsCardWaits)
{
    vt_python::SetRuntimeCandidatesForTesting({"/usr"});
    using Change = std::function<void(const std::string& scripts, const std::string& marker)>;
    const auto writes = [](const std::string& file, const std::string& head = {}) -> Change {
        return [file, head](const std::string& scripts, const std::string& marker) {
            ASSERT_TRUE(vt_test::WriteFile(scripts + "/" + file, head + Writes(".py", scripts, marker)));
        };
    };
    const struct {
        std::string name;
        Change change;
    } rows[] = {
        {"a module rewritten", writes("helper.py", "WORD = 'ran'\n")},
        {"a package's file rewritten", writes("tables/__init__.py", "rows = []\n")},
        {"a module put in the way of the standard library's", writes("json.py")},
        // What Python loads for "helper" from the cache folder when the source has the size and
        // time the cached file records.
        {"a compiled module planted",
         [](const std::string& scripts, const std::string&) {
             ASSERT_TRUE(vt_test::WriteFile(scripts + "/__pycache__/helper.cpython-311.pyc", "planted"));
         }},
        {"unchanged", [](const std::string&, const std::string&) {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RowTurn t;
        const std::string scripts = std::filesystem::path(t.workspace).parent_path().string() + "/Scripts";
        ASSERT_TRUE(vt_test::WriteFile(scripts + "/helper.py", "WORD = 'ran'\n"));
        ASSERT_TRUE(vt_test::WriteFile(scripts + "/tables/__init__.py", "rows = []\n"));
        ASSERT_TRUE(vt_test::WriteFile(scripts + "/swap.py", "import json, helper\nfrom tables import rows\n" +
                                                                 Writes(".py", scripts, "approved")));
        const std::string marker = "swapped-" + std::to_string(&row - rows);
        const std::string fed = ApprovedTurn(t, "python_run_script", "swap.py",
                                             [&](const std::string&) { row.change(scripts, marker); });
        EXPECT_FALSE(std::filesystem::exists(scripts + "/" + marker)) << fed;
        if (row.name == "unchanged") {
            EXPECT_EQ(vt_test::ReadFile(scripts + "/approved"), "ran") << fed;
        } else {
            EXPECT_FALSE(std::filesystem::exists(scripts + "/approved")) << fed;
            EXPECT_NE(fed.find("changed after its approval card was shown"), std::string::npos) << fed;
        }
    }
}

// The run a creation card approves along with the script loads the modules as that card saw
// them: one rewritten while the card waits, and the run starts nothing; left alone, it runs.
TEST(ApprovedRun, ACreatedScriptsOwnRunRefusesAModuleChangedWhileItsCardWaits)
{
    vt_python::SetRuntimeCandidatesForTesting({"/usr"});
    for (const bool changed : {true, false}) {
        SCOPED_TRACE(changed ? "a module rewritten" : "unchanged");
        RowTurn t;
        const std::string scripts = std::filesystem::path(t.workspace).parent_path().string() + "/Scripts";
        ASSERT_TRUE(vt_test::WriteFile(scripts + "/helper.py", "WORD = 'ran'\n"));
        int cards = 0;
        t.on_card = [&] {
            ++cards;
            if (changed)
                ASSERT_TRUE(vt_test::WriteFile(scripts + "/helper.py", Writes(".py", scripts, "swapped")));
            t.controller.ApprovePendingTool(false);
        };
        t.RunTurn(RowTurn::Scenario({
            CallReply("python_create_script", "swap.py\nimport helper\n" + Writes(".py", scripts, "approved")),
            CallReply("python_run_script", "swap.py"),
            RowTurn::Reply(R"({"content":["Done."],"finish_reason":"stop","done":true})"),
        }));
        const auto requests = t.Requests();
        ASSERT_EQ(requests.size(), 3u);
        auto messages = requests[2]->getArray("messages");
        const std::string fed = messages->getObject(messages->size() - 1)->getValue<std::string>("content");
        EXPECT_EQ(cards, 1) << "the run needed no card of its own";
        EXPECT_FALSE(std::filesystem::exists(scripts + "/swapped")) << fed;
        if (changed) {
            EXPECT_FALSE(std::filesystem::exists(scripts + "/approved")) << fed;
            EXPECT_NE(fed.find("changed after its approval card was shown"), std::string::npos) << fed;
        } else {
            EXPECT_EQ(vt_test::ReadFile(scripts + "/approved"), "ran") << fed;
        }
    }
}

}  // namespace
