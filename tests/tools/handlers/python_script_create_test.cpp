// Saving a script with python_create_script on a real chat folder, checked by the real python3:
// names, limits, collisions, the project lane and what a failure leaves behind.
#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "app/base/vt_sha256.h"
#include "projects/project_manager.h"
#include "tests/tools/handlers/handler_fixture.h"
#include "tools/handlers/python_script_create.h"

namespace {

namespace fs = std::filesystem;
using tool_handlers::CreatePythonScriptArtifact;

// Calls the script creator directly through Create, and in the last test through the dispatcher,
// then checks the returned fields against what is on disk. Each test starts from a fresh chat
// folder, so the numbering of names depends only on the calls made in that test. Without a project
// root the scripts land in the chat's Scripts folder; setting context.project_root before a call
// sends them to the project's workflow folder instead. Listing the folder afterwards shows whether
// refusals, syntax errors and races left stray files.
struct ScriptCreation : vt_test::HandlerBench {
    std::string scripts;

    ScriptCreation() { scripts = chat + "/Scripts"; }

    tool_handlers::PythonCreateScriptResult Create(const std::string& args)
    {
        return CreatePythonScriptArtifact(args, workspace, context.project_root);
    }

    // Sorted because a directory iterator gives no fixed order. Subfolders are listed too, and a
    // missing folder makes the iterator throw, so a caller that expects an empty list also relies
    // on the folder being there.
    std::vector<std::string> Names(const std::string& folder) const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ScriptCreation, NamesAreCheckedAndCollisionsNumbered)
{
    // The content has no final line feed, so one is added: 11 characters become 12 bytes, and the
    // hash covers the text with that line feed. The extension is accepted in capitals and kept as
    // typed.
    auto r = Create("Report.PY\nprint('hi')");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.final_name, "Report.PY");
    EXPECT_EQ(r.path, scripts + "/Report.PY");
    EXPECT_EQ(vt_test::ReadFile(r.path), "print('hi')\n");
    EXPECT_EQ(r.size, 12u);
    EXPECT_EQ(r.line_count, 1);
    EXPECT_EQ(r.sha256, vt_sha256::HexDigestOf("print('hi')\n"));
    ASSERT_EQ(r.chips.size(), 4u);
    EXPECT_EQ(r.chips[0], "created");
    EXPECT_EQ(r.chips[2], "1 line");
    EXPECT_TRUE(r.output.starts_with("Created Python script artifact at " + scripts + "/Report.PY\n\nFinal filename: "
                                     "Report.PY\n\nNEXT STEP FOR THE ASSISTANT:"));

    // The number goes between stem and extension, and a name without an extension gets ".py".
    EXPECT_EQ(Create("Report.PY\nprint(2)\n").final_name, "Report_2.PY");
    EXPECT_EQ(Create("analyse\nx = 1\n").final_name, "analyse.py");

    struct Refusal {
        std::string args;
        std::string chip;
        std::string error;
    };
    // The first chip tells the two kinds of refusal apart: "blocked" for a name that is not
    // acceptable, "failed" for a good name with no content after it.
    const std::vector<Refusal> refusals = {
        {"notes.txt\nx=1", "blocked", "python_create_script only creates .py files."},
        {"re?port.py\nx=1", "blocked", "Unsafe Python script filename 're?port.py'. Try 're_port.py'."},
        {"sub/x.py\nx=1", "blocked", "python_create_script accepts a filename only, not a path."},
        {" \nx=1", "blocked", "python_create_script requires a filename on the first line of args."},
        {"empty.py\n", "failed", "python_create_script requires script content after the filename line."},
    };
    for (const Refusal& c : refusals) {
        r = Create(c.args);
        EXPECT_TRUE(r.error.starts_with(c.error)) << c.args << ": " << r.error;
        ASSERT_EQ(r.chips.size(), 2u) << c.args;
        EXPECT_EQ(r.chips[0], c.chip);
        EXPECT_TRUE(r.path.empty());
    }
    // The list still holds just the three accepted scripts, so no refusal wrote a file. Capitals
    // sort before small letters in this byte-wise order.
    EXPECT_EQ(Names(scripts), (std::vector<std::string>{"Report.PY", "Report_2.PY", "analyse.py"}));
}

TEST_F(ScriptCreation, SizeLimitCountsTheAddedLineFeed)
{
    std::string body;
    // Fills the body with 81-byte comment lines, which are valid Python and so pass the syntax
    // check. 6472 of them make 524232 bytes; the last line adds the missing 56 as "#", 54 letters
    // and a line feed.
    while (body.size() + 81 <= 524288)
        body += "#" + std::string(79, 'x') + "\n";
    body += "#" + std::string(524288 - body.size() - 2, 'y') + "\n";
    ASSERT_EQ(body.size(), 524288u);
    auto r = Create("big.py\n" + body);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.size, 524288u);

    // Swapping the final line feed for a letter keeps the body at 524288 bytes, but the line feed
    // that is then added makes it 524289. The message shows 512.0 KB on both sides because one
    // byte disappears in the rounding.
    body.pop_back();
    body += "y";
    r = Create("big.py\n" + body);
    EXPECT_EQ(r.error, "Python script content exceeds cap: 512.0 KB (max 512.0 KB).");
    EXPECT_EQ(r.chips.at(0), "too large");
}

TEST_F(ScriptCreation, ASyntaxErrorLeavesNothingBehind)
{
    const auto r = Create("broken.py\ndef f(:\n    pass\n");
    EXPECT_TRUE(r.error.starts_with("Python syntax check failed; the script was not created.\n\n")) << r.error;
    // The compiler's message names the script asked for, not a staged name.
    EXPECT_NE(r.error.find("File \"" + scripts + "/broken.py\", line 1"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("SyntaxError"), std::string::npos) << r.error;
    ASSERT_GE(r.chips.size(), 3u);
    EXPECT_EQ(r.chips[0], "failed");
    EXPECT_EQ(r.chips[1], "syntax error");
    // Neither the script nor a staged copy may remain after the failed check.
    EXPECT_TRUE(Names(scripts).empty());
}

TEST_F(ScriptCreation, AProjectChatWritesIntoWorkflows)
{
    ProjectInfo project;
    std::string error;
    // Asserted because the project's root path, used next, is only meaningful after a successful
    // creation.
    ASSERT_TRUE(ProjectManager::CreateProject("Books", project, error)) << error;
    context.project_root = project.root_path;
    const auto r = Create("clean.py\nprint(1)\n");
    const std::string folder = ProjectManager::ProjectWorkflowsPath(project.root_path);
    EXPECT_EQ(r.path, folder + "/clean.py");
    EXPECT_TRUE(r.output.starts_with("Created Python project workflow script at " + folder + "/clean.py"));
    EXPECT_FALSE(fs::exists(scripts + "/clean.py"));
}

TEST_F(ScriptCreation, TakenNamesAreSkippedAndRacesNeverOverwrite)
{
    // A folder that bears a candidate name counts as taken just like a file, so the third script
    // goes from _2 straight to _4.
    fs::create_directories(scripts + "/report_3.py");
    EXPECT_EQ(Create("report.py\nx = 1\n").final_name, "report.py");
    EXPECT_EQ(Create("report.py\nx = 2\n").final_name, "report_2.py");
    EXPECT_EQ(Create("report.py\nx = 3\n").final_name, "report_4.py");

    std::string a;
    std::string b;
    // Each thread writes only its own string, and both are read after the joins. Which thread gets
    // the plain name is open, hence the comparison as sets; the differing contents below show that
    // neither script replaced the other.
    std::thread one([&] { a = Create("race.py\nx = 'one'\n").final_name; });
    std::thread two([&] { b = Create("race.py\nx = 'two'\n").final_name; });
    one.join();
    two.join();
    EXPECT_EQ(std::set<std::string>({a, b}), (std::set<std::string>{"race.py", "race_2.py"}));
    const std::string first = vt_test::ReadFile(scripts + "/race.py");
    const std::string second = vt_test::ReadFile(scripts + "/race_2.py");
    EXPECT_NE(first, second);
    // Four report entries, one of them the folder, and two race scripts.
    EXPECT_EQ(Names(scripts).size(), 6u);  // no staged file left
}

TEST_F(ScriptCreation, TheToolPresentsTheScript)
{
    const DispatchOutcome o = Run("python_create_script", "tidy\nprint('ok')\n");
    EXPECT_EQ(o.kind, DispatchOutcome::kCompleted);
    // The echo repeats the name as the model gave it, while the presented file carries the final
    // name with its extension.
    EXPECT_EQ(o.result.command_echo, "/python_create_script tidy");
    EXPECT_EQ(o.result.icon, "\xF0\x9F\x90\x8D");
    ASSERT_EQ(o.result.presented_files.size(), 1u);
    EXPECT_EQ(o.result.presented_files[0].display_name, "tidy.py");
    EXPECT_EQ(o.result.presented_files[0].language, "python");
    EXPECT_EQ(o.result.presented_files[0].disk_path, scripts + "/tidy.py");
    EXPECT_EQ(o.result.presented_files[0].line_count, 1);

    const DispatchOutcome refused = Run("python_create_script", "x.sh\necho");
    // The validator checks only the shape of the arguments, a filename line followed by code. A
    // wrong extension is found later by the handler, so the call completes with an error and
    // presents no file.
    EXPECT_EQ(refused.kind, DispatchOutcome::kCompleted);
    EXPECT_TRUE(refused.result.presented_files.empty());
    EXPECT_EQ(refused.result.error, "python_create_script only creates .py files.");
    EXPECT_EQ(Check("python_create_script", "x.py"), "python_create_script args must be: filename.py on the first "
                                                     "line, then Python code on subsequent lines");
    EXPECT_EQ(Check("python_create_script", "\t\nx=1"), "python_create_script requires a filename on the first line");
}

}  // namespace
