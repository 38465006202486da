// The document helper tools and the Python run, install and session tools: their refusals, the
// paths and inputs that reach the runner, echoes, and the answers when it cannot start.
#include <filesystem>

#include "app/base/user_folders.h"
#include "projects/project_manager.h"
#include "tests/tools/handlers/executor_fakes.h"
#include "tests/tools/handlers/handler_fixture.h"
#include "tools/python/script_resolution.h"

namespace {

namespace fs = std::filesystem;

// Runs tool calls through the dispatcher with recording fakes in place of the Python runner and
// session, then checks the refusal text, the echo, and the input, folder and time-out that reached
// the fake. Tables go through the fixture's `Check`, which the rows compare with "ok" or an exact
// refusal, while `Go` dispatches for real and leaves its start in `python.starts` or
// `session.starts`. Those lists grow for the whole test, so later steps read `back()`. Tests also
// change the shared `context` (time-out, project root) and the `accept` and `with_executors`
// switches between calls, which makes the order of steps matter.
struct PythonToolCalls : vt_test::HandlerBench {
    vt_test::RecordingPython python;
    vt_test::RecordingSession session;
    bool with_executors = true;

    // Reads `with_executors` on each call, so a test can go from a busy runner to none halfway
    // through. Both fakes become null together, which selects the "not available in this context"
    // answers.
    DispatchOutcome Go(const std::string& name, const std::string& args)
    {
        return DispatchInvocation(Call(name, args), context, &grep, &cmd, with_executors ? &python : nullptr,
                                  nullptr, with_executors ? &session : nullptr);
    }

    // Makes the new project the active one by setting `context.project_root`, so a bare file name
    // in a later call can resolve to its sources folder. The returned full path is what the
    // runner's input and the echo are compared with.
    std::string AttachProjectWithSource(const std::string& name)
    {
        ProjectInfo project;
        std::string error;
        EXPECT_TRUE(ProjectManager::CreateProject("Ledger", project, error)) << error;
        context.project_root = project.root_path;
        const std::string path = ProjectManager::ProjectSourcesPath(project.root_path) + "/" + name;
        vt_test::WriteFile(path, "a,b\n1,2\n");
        return path;
    }
};

TEST_F(PythonToolCalls, DocumentHelperRefusals)
{
    // The JSON around the filler takes 8 bytes, six before it and two after, so this spec is
    // exactly 262144 bytes, the largest accepted. `spec_over` has one more filler byte and must be
    // refused, which pins the limit as inclusive.
    const std::string spec_fill = "{\"a\":\"" + std::string(262144 - 8, 'x') + "\"}";
    ASSERT_EQ(spec_fill.size(), 262144u);
    const std::string spec_over = "{\"a\":\"" + std::string(262144 - 7, 'x') + "\"}";
    struct Case {
        const char* tool;
        std::string args;
        std::string expect;
    };
    // The rows also fix the order of the checks. Args that are blank as a whole count as missing
    // even when they hold a newline (" \n "), but "data.csv\n" is refused as multi-line although
    // nothing follows the break. Blanks and tabs around a single path are accepted.
    const std::vector<Case> table = {
        {"csv_inspect", "data.csv\n", "csv_inspect accepts one file path only; no multi-line args"},
        {"csv_inspect", "data\r.csv", "csv_inspect accepts one file path only; no multi-line args"},
        {"csv_inspect", "  data.csv \t", "ok"},
        {"csv_inspect", " \n ", "csv_inspect requires a .csv or .tsv file path in args"},
        {"xlsx_inspect", "", "xlsx_inspect requires an .xlsx file path in args"},
        {"zip_extract", "a.zip\nb.zip", "zip_extract accepts one file path only; no multi-line args"},
        {"python_health", "", "ok"},
        {"python_health", " \n", "ok"},
        {"python_health", "now", "python_health does not accept args; it runs the fixed built-in helper only"},
        {"xlsx_create_workbook", " ", "xlsx_create_workbook requires a JSON workbook spec in args"},
        {"xlsx_create_workbook", "[1,2]", "xlsx_create_workbook args must be a JSON object workbook spec"},
        {"xlsx_create_workbook", spec_fill, "ok"},
        {"xlsx_create_workbook", spec_over, "xlsx_create_workbook JSON spec is too large for the first-phase helper"},
        {"pdf_fill_form", "", "pdf_fill_form requires a .pdf file path on the first line of args and a JSON "
                              "{field: value} object on the remaining lines"},
        {"pdf_fill_form", "form.pdf {\"Name\":\"Ann\"}", "pdf_fill_form args must be: path/to/form.pdf on the first "
                                                         "line, then a JSON {field: value, ...} object on the "
                                                         "remaining lines"},
        {"pdf_fill_form", " \n{\"Name\":\"Ann\"}", "pdf_fill_form requires a .pdf file path on the first line"},
        {"pdf_fill_form", "form.pdf\n \n", "pdf_fill_form requires a JSON {field: value, ...} object after the path "
                                           "line"},
        {"pdf_fill_form", "form.pdf\n{\"Name\":\"Ann\"}", "ok"},
    };
    // The args are cut to 40 characters in the failure message, since two rows carry a spec of
    // about 256 KB.
    for (const Case& c : table)
        EXPECT_EQ(Check(c.tool, c.args), c.expect) << c.tool << " [" << c.args.substr(0, 40) << "]";
}

TEST_F(PythonToolCalls, HelpersReceiveFullPathsAndEchoThem)
{
    // The file has to exist under the chat folder for the relative reference to become a full
    // path. Two bytes are enough because the fake runner never opens it.
    vt_test::WriteFile(chat + "/Spreadsheets/sales.xlsx", "PK");
    context.timeout_ms = 0;
    DispatchOutcome o = Go("xlsx_inspect", "Spreadsheets/sales.xlsx");
    EXPECT_EQ(o.kind, DispatchOutcome::kAsync) << o.result.error;
    ASSERT_EQ(python.starts.size(), 1u);
    EXPECT_EQ(python.starts[0].what, "xlsx_inspect");
    EXPECT_EQ(python.starts[0].input, chat + "/Spreadsheets/sales.xlsx");
    // The working folder stays the workspace even though the file was found under the chat folder.
    EXPECT_EQ(python.starts[0].folder, workspace);
    // A zero time-out reaches a document helper unchanged, whereas a script run or a package
    // install replaces it with a default of its own.
    EXPECT_EQ(python.starts[0].timeout_ms, 0);
    EXPECT_EQ(o.result.command_echo, "/xlsx_inspect " + chat + "/Spreadsheets/sales.xlsx");
    EXPECT_EQ(o.result.title, "XLSX Inspect");
    EXPECT_EQ(o.result.icon, "\xF0\x9F\x93\x8A");
    EXPECT_EQ(o.result.output_language, "json");

    // From here on a project is active, and a bare name with no folder must be found among its
    // sources.
    const std::string source = AttachProjectWithSource("budget.csv");
    o = Go("csv_report", "budget.csv");
    EXPECT_EQ(python.starts.back().what, "csv_report");
    EXPECT_EQ(python.starts.back().input, source);
    EXPECT_EQ(o.result.command_echo, "/csv_report " + source);

    // The field map reaches the helper byte for byte behind the rewritten path line.
    vt_test::WriteFile(ProjectManager::ProjectSourcesPath(context.project_root) + "/form.pdf", "%PDF");
    // The double blank inside a value, the CR LF and the final newline are the bytes that trimming
    // or line-ending conversion would alter.
    const std::string map = "{\"Name\": \"Ann  \",\r\n \"Agree\": true}\n";
    o = Go("pdf_fill_form", "form.pdf\n" + map);
    EXPECT_EQ(o.kind, DispatchOutcome::kAsync);
    EXPECT_EQ(python.starts.back().input,
              ProjectManager::ProjectSourcesPath(context.project_root) + "/form.pdf\n" + map);
    // The echo holds only the path, so the values filled into the form do not appear in it.
    EXPECT_EQ(o.result.command_echo, "/pdf_fill_form " + ProjectManager::ProjectSourcesPath(context.project_root) +
                                         "/form.pdf");

    // A path that is not a reference passes unchanged, blanks included.
    o = Go("docx_inspect", " other.docx ");
    EXPECT_EQ(python.starts.back().input, " other.docx ");

    // Unlike the docx path above, a workbook spec loses its outer blanks and newline before it is
    // handed over. Its echo is the bare tool name, with no slash and no spec.
    o = Go("xlsx_create_workbook", "  {\"sheets\": []}\n");
    EXPECT_EQ(python.starts.back().input, "{\"sheets\": []}");
    EXPECT_EQ(o.result.command_echo, "xlsx_create_workbook");
    o = Go("python_health", "");
    EXPECT_EQ(python.starts.back().what, "python_health");
    EXPECT_EQ(o.result.command_echo, "python_health");
    EXPECT_EQ(o.result.icon, "\xF0\x9F\x90\x8D");
}

TEST_F(PythonToolCalls, ABusyOrMissingRunnerAnswersAtOnce)
{
    // The fake still records each start but returns false, which dispatch must turn into an
    // immediate kInvalid answer instead of waiting for a result.
    python.accept = false;
    struct Case {
        const char* tool;
        std::string args;
        std::string error;
    };
    // Every row must have valid args, or a refusal of the args would come back in place of the
    // start failure. An empty `{}` is enough of a field map for pdf_fill_form.
    const std::vector<Case> table = {
        {"csv_inspect", "a.csv", "Could not start CSV inspect helper (another Python helper is already running?)."},
        {"zip_extract", "a.zip", "Could not start ZIP extract helper (another Python helper is already running?)."},
        {"pdf_fill_form", "f.pdf\n{}", "Could not start PDF form fill helper (another Python helper is already "
                                       "running?)."},
        {"python_health", "", "Could not start Python helper (another Python helper is already running?)."},
        {"python_run_script", "report.py",
         "Could not start Python script runner (another Python helper is already running?)."},
        {"python_install_package", "requests",
         "Could not start Python package installer (another Python helper is already running?)."},
    };
    for (const Case& c : table) {
        const DispatchOutcome o = Go(c.tool, c.args);
        EXPECT_EQ(o.kind, DispatchOutcome::kInvalid) << c.tool;
        EXPECT_EQ(o.result.error, c.error);
        EXPECT_EQ(o.result.chips, std::vector<std::string>{"error"});
    }
    // The session has its own `accept` flag, so refusing starts on the runner does not make `py`
    // busy.
    session.accept = false;
    EXPECT_EQ(Go("py", "print(1)").result.error,
              "Could not start the py execution (another session execution is already in flight).");

    // With null executors the answer must name the absent runner or session, not report it as
    // busy.
    with_executors = false;
    EXPECT_EQ(Go("docx_inspect", "a.docx").result.error, "Python runner not available in this context.");
    EXPECT_EQ(Go("python_run_script", "a.py").result.error, "Python runner not available in this context.");
    EXPECT_EQ(Go("py", "1").result.error, "Python session manager not available in this context.");
}

TEST_F(PythonToolCalls, CredentialStoresAreRefusedBeforeTheRunner)
{
    // Both targets are created first, so the refusals concern files that are really there. The
    // image has a PNG signature and extension, which gives the check for empty `images` something
    // to catch when its folder is passed to view_image.
    vt_test::WriteFile(VtUserLocalDataDir() + "/secrets.json", "{}");
    vt_test::WriteFile(vt_test::HomeDir() + "/.ssh/id_rsa.png", "\x89PNG\r\n\x1a\n0000");
    for (const auto& [tool, args] : std::vector<std::pair<std::string, std::string>>{
             {"zip_inspect", VtUserLocalDataDir() + "/secrets.json"}, {"view_image", "~/.ssh"}}) {
        const DispatchOutcome o = Go(tool, args);
        // Only the start of the message is pinned, so the rest of its wording can change without
        // breaking this test.
        EXPECT_TRUE(o.result.error.starts_with("Blocked: this call ")) << tool << ": " << o.result.error;
        EXPECT_TRUE(o.result.images.empty());
    }
    // The fake records a start even when it turns it down, so an empty list proves that the
    // refusal came before the runner was asked.
    EXPECT_TRUE(python.starts.empty());
}

TEST_F(PythonToolCalls, RunScriptReferences)
{
    struct Case {
        std::string args;
        std::string expect;
    };
    // One folder below Workflows is allowed and two are not: "Workflows/sub/clean.py" passes,
    // "Workflows/a/b/c.py" fails. Backslashes, a leading "Project" and a missing .py ending are
    // accepted as well, but another extension is refused with a message that depends on the form
    // of the path.
    const std::vector<Case> table = {
        {"tool.py --in a.csv --out b.csv", "ok"},
        {"workflows/clean.py", "ok"},
        {"Workflows/sub/clean.py", "ok"},
        {"Project\\Workflows\\clean", "ok"},
        {"Scripts/report.py", "ok"},
        {"report", "ok"},
        {"Workflows/a/b/c.py", "python_run_script Workflows/... takes Workflows/<script>.py or "
                               "Workflows/<folder>/<script>.py. For a script elsewhere on disk, pass its absolute "
                               "path."},
        {"Workflows/c:d.py", "python_run_script Workflows/... takes Workflows/<script>.py or "
                             "Workflows/<folder>/<script>.py. For a script elsewhere on disk, pass its absolute path."},
        {"Workflows/ ", "python_run_script Workflows/... path must include a script filename."},
        {"Workflows/clean.sh", "python_run_script Workflows/... paths must point to a .py file."},
        {"report.txt", "python_run_script only runs .py files from the conversation Scripts folder, the active "
                       "project Workflows folder, or the Vantorell Skills folder."},
        {"C:report", "python_run_script path arguments must point to a .py file."},
        {"\n\n", "python_run_script requires a script on args line 1: a bare .py filename (e.g. report.py), or a lane "
                 "selector Scripts/name.py (conversation scripts), Workflows/name.py (active project), or "
                 "Skills/name.py (Vantorell Skills). Later args lines are passed as one argv token each."},
        {"re*port.py", "Unsafe Python script filename: re*port.py"},
        {"Skills/x/re*port.py", "Unsafe Python script filename in path: re*port.py"},
    };
    for (const Case& c : table)
        EXPECT_EQ(Check("python_run_script", c.args), c.expect) << c.args;

    std::string ref;
    std::vector<std::string> tokens;
    // Text after the script on the same line stays one token and is not split at blanks, so this
    // call gives a single token holding both options.
    SplitPythonRunScriptInvocation("tool.py --in a.csv --out b.csv", ref, tokens);
    EXPECT_EQ(ref, "tool.py");
    EXPECT_EQ(tokens, std::vector<std::string>{"--in a.csv --out b.csv"});
    // With args on later lines, each line that is not blank becomes one token, trimmed at both
    // ends. The CR after the script name is dropped and the empty line adds no empty token.
    SplitPythonRunScriptInvocation("tool.py\r\n--in a.csv\n\n --out b.csv \n", ref, tokens);
    EXPECT_EQ(tokens, (std::vector<std::string>{"--in a.csv", "--out b.csv"}));

    // Zero stands for no time-out set, and the script run is then expected to start with 30000 ms.
    context.timeout_ms = 0;
    context.project_root = "/tmp/project";
    const DispatchOutcome o = Go("python_run_script", "tool.py\n--in a.csv");
    EXPECT_EQ(o.kind, DispatchOutcome::kAsync);
    // The echo keeps the line break between script and args, unlike the PDF echo, which stops
    // after the path.
    EXPECT_EQ(o.result.command_echo, "/python_run_script tool.py\n--in a.csv");
    ASSERT_EQ(python.starts.size(), 1u);
    EXPECT_EQ(python.starts[0].input, "tool.py\n--in a.csv");
    EXPECT_EQ(python.starts[0].timeout_ms, 30000);
    // The project root travels beside the input as a separate argument, which the fake stores in
    // `extra`.
    EXPECT_EQ(python.starts[0].extra, "/tmp/project");
}

TEST_F(PythonToolCalls, InstallAndSessionArguments)
{
    // A trailing newline alone makes the args multi-line here, as it does for the file helpers.
    EXPECT_EQ(Check("python_install_package", "requests\n"),
              "python_install_package accepts one package name only; no multi-line args");
    EXPECT_EQ(Check("python_install_package", " "), "python_install_package requires one Python package name");
    // Only the fact of a refusal is checked, not its text.
    EXPECT_NE(Check("python_install_package", "requests; rm -rf /"), "ok");
    context.timeout_ms = 0;
    DispatchOutcome o = Go("python_install_package", "requests");
    EXPECT_EQ(o.kind, DispatchOutcome::kAsync);
    ASSERT_EQ(python.starts.size(), 1u);
    // The expected echo is built from the recorded input, so it must show the package exactly as
    // the installer received it.
    EXPECT_EQ(o.result.command_echo, "/python_install_package " + python.starts[0].input);
    // An install with no time-out set gets ten times the 30000 ms of a script run.
    EXPECT_EQ(python.starts[0].timeout_ms, 300000);

    EXPECT_EQ(Check("py", " \n"), "py requires Python source code as its argument.");
    EXPECT_EQ(Check("py", std::string(524288, '1')), "ok");
    // The message counts 524289 bytes although the args hold 524291, so the outer blank and
    // newline must be trimmed before the size is measured.
    EXPECT_EQ(Check("py", " " + std::string(524289, '1') + "\n"),
              "py code is too large (524289 bytes; limit 524288). Write it to a script with python_create_script and "
              "run it with python_run_script instead.");

    // "a" and 67 three-byte characters: byte 120 falls inside a character, so the echo stops at 118.
    std::string line = "a";
    // The line comes to 1 + 67 * 3 = 202 bytes. After 39 whole characters it stands at 1 + 39 * 3
    // = 118, and the next would end at 121, past the limit of 120.
    for (int i = 0; i < 67; ++i)
        line += "\xE2\x82\xAC";
    o = Go("py", line + "\nprint(2)");
    EXPECT_EQ(o.kind, DispatchOutcome::kAsync);
    EXPECT_EQ(o.result.command_echo, "/py " + line.substr(0, 118) + " ...");
    EXPECT_EQ(Go("py", "print(1)").result.command_echo, "/py print(1)");
    // Only the two `Go` calls may have started anything; the `Check` calls above must leave no
    // record.
    ASSERT_EQ(session.starts.size(), 2u);
    // Shortening affects the echo alone: the session receives the whole source, second line
    // included.
    EXPECT_EQ(session.starts[0].input, line + "\nprint(2)");
    EXPECT_EQ(session.starts[0].folder, workspace);
    EXPECT_EQ(session.starts[0].timeout_ms, 30000);
}

}  // namespace
