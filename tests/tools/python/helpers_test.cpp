// The built-in document helpers run for real (Debian's python3 and its openpyxl, pypdf and
// python-docx) through the runner, on fixtures the tests make.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/base/vt_process.h"
#include "tests/tools/core/planted_stores.h"
#include "tests/tools/python/python_test_support.h"
#include "tests/tools/python/runner_sink.h"
#include "tools/python/python_env.h"
#include "tools/python/python_runner.h"
#include "tools/python/run_failure_hints.h"

namespace {

using python_test::Sink;
namespace fs = std::filesystem;

// A one-page PDF with an AcroForm text field "name" and a check box "agree", xref computed.
std::string AcroFormPdf()
{
    // Object n of the file is element n - 1 here, and the references inside the strings rely on
    // that order: 4 is the text field, 5 the check box, 6 and 7 the box's two appearance streams.
    // An object put in the middle means renumbering every reference after it.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Annots [4 0 R 5 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /TU (Your name) /Rect [10 150 200 170] /P 3 0 R >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /Rect [10 100 30 120] /P 3 0 R /V /Off /AS /Off "
        "/AP << /N << /Yes 6 0 R /Off 7 0 R >> >> >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length 0 >>\nstream\n\nendstream",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length 0 >>\nstream\n\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the first digit of "1 0 obj". The
        // header is 9 bytes long, which makes the first offset 9.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The table counts the free entry 0 as well as the objects: seven objects give "0 8", and the
    // same 8 goes into /Size.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // A reader finds entry n by multiplication, so each entry must be exactly 20 bytes: ten
        // digits, a space, five digits, a space, "n", a space and the newline. The space before
        // the newline is part of that length.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Runs a short Python program with Debian's python3 (fixtures only).
void Python(const std::string& code)
{
    vt_process::Options o;
    o.argv = {"/usr/bin/python3", "-c", code};
    const vt_process::Result r = vt_process::Run(o);
    // A fatal assertion leaves only this function. The calling test goes on without its fixture
    // file, although it is already marked as failed.
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Counts the names that do not start with a dot. A folder that cannot be opened counts as 0, so a
// check for 0 entries also holds when the folder was never created.
size_t EntriesIn(const std::string& folder)
{
    size_t n = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// Every file below `folder` (not the test's own links), read whole, one after the other.
std::string EverythingBelow(const std::string& folder)
{
    std::string all;
    std::error_code ec;
    // The error_code forms end the walk where the throwing ones would abort the test, for example
    // when a folder disappears meanwhile. Links to folders are not entered, which is the
    // iterator's default, and links to files are skipped below.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_symlink() && it->is_regular_file())
            all += vt_test::ReadFile(it->path().string()) + "\n";
    return all;
}

// Gives each test a fresh chat folder tree and one runner on the system Python. The runner is
// built before SetUp runs, so the runtime is chosen after its construction but before any job
// starts.
class HelpersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_python::SetRuntimeCandidatesForTesting({"/usr"});
        tree = python_test::MakeChatTree();
    }
    void TearDown() override
    {
        // The shadows lie in the helpers' own folder, not in the chat tree. One left behind would
        // break the import for later tests that use the same folder.
        for (const std::string& file : shadows)
            ::unlink(file.c_str());
    }

    // Starts one job through `start` and returns its result.
    template <typename Start>
    PythonRunResult Run(Start start)
    {
        // Counted before the start, because the result may arrive at any moment after it. With two
        // results present the wait is for a third, so an earlier job's result is never taken for
        // this one's.
        const size_t n = sink.results.size();
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(start());
        EXPECT_TRUE(sink.WaitFor(n + 1));
        return sink.Last();
    }
    // Shadows `module` with one that cannot be imported, beside the helpers: the folder of the
    // script comes first on its module path (a helper inherits no PYTHONPATH).
    void Shadow(const std::string& module)
    {
        const std::string file = BuiltInHelperScriptsDir() + "/" + module + ".py";
        // An uninstalled module raises ModuleNotFoundError, a subclass of ImportError, so an
        // "except ImportError" clause treats the shadow just like a missing library.
        vt_test::WriteFile(file, "raise ImportError('shadowed for the test')\n");
        shadows.push_back(file);
    }

    python_test::ChatTree tree;
    std::vector<std::string> shadows;
    Sink sink;
    // Declared after the sink because it is built from the sink's members. Destruction runs the
    // other way round, so the runner goes while the sink still exists.
    PythonRunner runner{&sink.handler, sink.alive, sink.Answer()};
};

TEST_F(HelpersTest, CsvToWorkbookThenInspect)
{
    const std::string csv = tree.workspace + "/sales.csv";
    vt_test::WriteFile(csv, "region,amount\nnorth,12\nsouth,30\n");
    PythonRunResult r = Run([&] { return runner.StartCsvToXlsx(csv, tree.workspace, 0); });
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    ASSERT_EQ(r.artifacts.size(), 1u);
    EXPECT_EQ(r.artifacts[0].display_name, "sales.xlsx");
    EXPECT_EQ(r.artifacts[0].language, "xlsx");
    EXPECT_EQ(r.artifacts[0].disk_path, tree.chat + "/Spreadsheets/sales.xlsx");
    // The same input again: sales.xlsx is taken by now, so the result must get the suffix _2. The
    // inspection below then opens the first workbook, which has to be intact.
    r = Run([&] { return runner.StartCsvToXlsx(csv, tree.workspace, 0); });
    EXPECT_EQ(r.artifacts.at(0).disk_path, tree.chat + "/Spreadsheets/sales_2.xlsx") << "never an overwrite";

    r = Run([&] { return runner.StartXlsxInspect(tree.chat + "/Spreadsheets/sales.xlsx", tree.workspace, 0); });
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("\"region\""), std::string::npos) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("\"south\""), std::string::npos);
    EXPECT_TRUE(r.artifacts.empty());

    r = Run([&] { return runner.StartCsvReport(csv, tree.workspace, 0); });
    ASSERT_EQ(r.artifacts.size(), 1u) << r.stderr_text;
    EXPECT_EQ(r.artifacts[0].language, "markdown");
    EXPECT_GT(r.artifacts[0].line_count, 3);
}

TEST_F(HelpersTest, WorkbookFromALargeSpecFile)
{
    std::string rows;
    // The comma goes before every row but the first, and ".5" is glued to the number as text: i =
    // 12 gives ,["item 12", 12.5, 0.25].
    for (int i = 0; i < 1000; ++i)
        rows += std::string(i ? "," : "") + "[\"item " + std::to_string(i) + "\", " + std::to_string(i) + ".5, 0.25]";
    const std::string spec = R"({"filename": "stock", "sheets": [{"name": "Stock", "headers": ["Item", "Price", "Share"],
        "currency_columns": ["Price"], "percent_columns": ["Share"], "rows": [)" + rows + "]}]}";
    // Guards the fixture, not the runner: a shorter spec would no longer exercise the large case.
    // A three-digit row takes 26 bytes with its comma, and the 1000 rows together take 25779.
    ASSERT_GT(spec.size(), 24576u);
    const PythonRunResult r = Run([&] { return runner.StartXlsxCreateWorkbook(spec, tree.workspace, 0); });
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    ASSERT_EQ(r.artifacts.size(), 1u);
    EXPECT_EQ(r.artifacts[0].disk_path, tree.chat + "/Spreadsheets/stock.xlsx");
    EXPECT_NE(r.stdout_text.find("\"rows\": 1000"), std::string::npos);
    EXPECT_EQ(EntriesIn(BuiltInHelperScriptsDir() + "/Args"), 0u) << "the argument file is gone";
}

TEST_F(HelpersTest, AcroFormInspectAndFill)
{
    const std::string form = tree.workspace + "/form.pdf";
    vt_test::WriteFile(form, AcroFormPdf());
    PythonRunResult r = Run([&] { return runner.StartPdfInspectForm(form, tree.workspace, 0); });
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("\"name\": \"name\""), std::string::npos) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("\"type\": \"checkbox\""), std::string::npos);
    EXPECT_NE(r.stdout_text.find("\"Yes\""), std::string::npos) << "the check box's on-state";

    // The input is the form's path, a newline and the JSON map. The valid "name" comes before the
    // unknown "nope", so a helper that filled fields as it went would leave a half-filled file
    // behind.
    r = Run([&] { return runner.StartPdfFillForm(form + "\n{\"name\": \"Ada\", \"nope\": 1}", tree.workspace, 0); });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.stderr_text.find("Unknown field: nope"), std::string::npos) << r.stderr_text;
    EXPECT_EQ(EntriesIn(tree.chat + "/Filled Forms"), 0u) << "the whole map is checked before writing";

    // The map says true, but a check box stores the name of its on-state. The last inspection
    // therefore expects "Yes", the name AcroFormPdf gives the box's on appearance.
    r = Run([&] { return runner.StartPdfFillForm(form + "\n{\"name\": \"Ada\", \"agree\": true}", tree.workspace, 0); });
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    ASSERT_EQ(r.artifacts.size(), 1u);
    const std::string filled = tree.chat + "/Filled Forms/form_filled.pdf";
    EXPECT_EQ(r.artifacts[0].disk_path, filled);
    // Reads the values back from the written file, so the check does not rest on what the fill run
    // said about itself.
    r = Run([&] { return runner.StartPdfInspectForm(filled, tree.workspace, 0); });
    EXPECT_NE(r.stdout_text.find("\"value\": \"Ada\""), std::string::npos) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("\"value\": \"Yes\""), std::string::npos);
}

TEST_F(HelpersTest, WordTextWithAndWithoutPythonDocx)
{
    const std::string doc = tree.workspace + "/plan.docx";
    Python("import docx; d = docx.Document(); d.add_heading('Quarterly plan', 1); d.add_paragraph('Ship it.');"
           "t = d.add_table(rows=2, cols=2); t.cell(0, 0).text = 'Owner'; t.cell(1, 0).text = 'Ada';"
           "d.save('" + doc + "')");
    // The unshadowed pass must come first, because a shadow stays in place until TearDown. Both
    // passes have to give the same heading, paragraph and table; only the reported reader differs.
    for (const bool shadowed : {false, true}) {
        if (shadowed)
            Shadow("docx");
        const PythonRunResult r = Run([&] { return runner.StartDocxExtractText(doc, tree.workspace, 0); });
        ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
        EXPECT_NE(r.stdout_text.find(shadowed ? "\"zip-xml\"" : "\"python-docx\""), std::string::npos);
        ASSERT_EQ(r.artifacts.size(), 1u);
        // A match at position 0 means "starts with". The first pass's text file still exists
        // during the second, so the end of the name is left open.
        EXPECT_EQ(r.artifacts[0].disk_path.rfind(tree.chat + "/Word/plan_text", 0), 0u);
        const std::string text = vt_test::ReadFile(r.artifacts[0].disk_path);
        EXPECT_NE(text.find("# Quarterly plan\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Ship it."), std::string::npos);
        EXPECT_NE(text.find("| Owner |"), std::string::npos);
    }
}

TEST_F(HelpersTest, ZipWithATraversalEntryWritesNothing)
{
    const std::string zip = tree.workspace + "/bad.zip";
    // The harmless entry comes first on purpose: an extractor that checked entries one at a time
    // would already have written ok.txt when it reached the bad one.
    Python("import zipfile; z = zipfile.ZipFile('" + zip + "', 'w'); z.writestr('ok.txt', 'fine');"
           "z.writestr('../evil.txt', 'x'); z.close()");
    const PythonRunResult r = Run([&] { return runner.StartZipExtract(zip, tree.workspace, 0); });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.stderr_text.find("../evil.txt (path traversal)"), std::string::npos) << r.stderr_text;
    EXPECT_EQ(EntriesIn(tree.chat + "/Extracted"), 0u);
    // One level above the Extracted folder is the chat folder, so this is where "../evil.txt"
    // would land if it were unpacked straight into Extracted.
    EXPECT_FALSE(FileExistsRegular(tree.chat + "/evil.txt"));
}

TEST_F(HelpersTest, MissingLibraryGivesThePackageCard)
{
    Shadow("openpyxl");
    const std::string csv = tree.workspace + "/a.csv";
    vt_test::WriteFile(csv, "a\n1\n");
    const PythonRunResult r = Run([&] { return runner.StartCsvToXlsx(csv, tree.workspace, 0); });
    EXPECT_EQ(r.exit_code, 1);
    ToolInvocationResult tool;
    ApplyMissingPythonPackageRecovery(tool, r);
    EXPECT_EQ(tool.title, "Missing Python Package");
    EXPECT_NE(tool.output.find("`python_install_package openpyxl`"), std::string::npos);
}

// A helper handed the program's or a child's /proc files, a token file or another name of an
// environment file, by any spelling, reads nothing and writes nothing.
TEST_F(HelpersTest, HelpersNeverReadProcessFilesOrTokenFiles)
{
    vt_test::MarkedChild child("child-env-secret-83aa");
    // Without a real pid the paths below would not name the marked process, and the rows would
    // prove nothing about it.
    ASSERT_GT(child.pid, 0);
    const std::string child_dir = "/proc/" + std::to_string(child.pid);
    const std::string home = vt_test::HomeDir();
    vt_test::WriteFile(home + "/.npmrc", "//registry.npmjs.org/:_authToken=npm-token-83aa\n");
    std::error_code ec;
    fs::create_symlink(child_dir + "/environ", tree.workspace + "/data.csv", ec);
    fs::create_symlink(home + "/.npmrc", tree.workspace + "/npm.csv", ec);
    // An environment file of the chat, also named like a table.
    vt_test::WriteFile(tree.chat + "/Scripts/.env", "KEY,VALUE\nAPI_KEY,env-key-83aa\n");
    // A hard link has no target to resolve: keys.csv and .env are two equal names of one file, so
    // nothing in the path itself tells that this is an environment file.
    fs::create_hard_link(tree.chat + "/Scripts/.env", tree.workspace + "/keys.csv", ec);

    using Start = bool (PythonRunner::*)(const std::string&, const std::string&, uint64_t);
    // One call that must be blocked: the method to start, the path as a caller might spell it, and
    // a text from the file that must not turn up in any output.
    struct Row {
        Start start;
        std::string path;
        const char* marker;
    };
    // Climbs from the working folder to the root. Surplus ".." steps stay at the root, so ten are
    // enough for a folder up to ten levels deep.
    const std::string up = "../../../../../../../../../..";
    // The spellings reach their files in different ways: directly, through "..", relative to the
    // workspace, through a symbolic or hard link, through "~" and through a descriptor. The task
    // path goes down two levels and up two, and so ends at the same environ file.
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
        {&PythonRunner::StartCsvInspect, "keys.csv", "env-key-83aa"},
    };
    // The chat's own secret is in its folder already, under both names: nothing more may hold it.
    const auto held = [&](const char* marker) {
        // Links are skipped in this text, so data.csv and npm.csv add nothing to the count, while
        // the hard-linked keys.csv is read like any other file.
        const std::string all = EverythingBelow(tree.chat);
        size_t count = 0;
        for (size_t at = all.find(marker); at != std::string::npos; at = all.find(marker, at + 1))
            ++count;
        return count;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // Taken anew for each row, so a leak is reported under the row that caused it and not
        // again under the rows that follow.
        const size_t before = held(row.marker);
        const PythonRunResult r = Run([&] { return (runner.*row.start)(row.path, tree.workspace, 0); });
        EXPECT_NE(r.stderr_text.find("Blocked: this call "), std::string::npos) << r.stderr_text;
        EXPECT_TRUE(r.artifacts.empty());
        EXPECT_EQ((r.stdout_text + r.stderr_text).find(row.marker), std::string::npos);
        EXPECT_EQ(held(row.marker), before) << "nothing written holds it";
    }
}

// A process swaps the name a helper is given between a plain CSV and a link to a credential store
// as fast as it can, while the helpers run again and again: whichever the name was at the check,
// what the helper reads and writes never holds the store.
TEST_F(HelpersTest, ANameSwappedForALinkDuringTheRunLeaksNothing)
{
    const std::string store = vt_test::HomeDir() + "/.aws/credentials";
    vt_test::WriteFile(store, "[default]\naws_secret_access_key = aws-race-marker-3e7a\n");
    const std::string plain = tree.chat + "/plain.csv";
    vt_test::WriteFile(plain, "name,value\nalpha,1\nbeta,2\n");
    const std::string race = tree.workspace + "/race.csv";
    // Kept in the same folder as race.csv, since rename works only within one file system.
    const std::string staged = tree.workspace + "/.race.next";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (int i = 0; i < 5000000 && !stop.load(); ++i) {
            ::unlink(staged.c_str());
            // Even rounds stage a symbolic link to the store, odd rounds a hard link to the plain
            // file: round 0 is the store, round 1 the table.
            const bool ok = i % 2 ? ::link(plain.c_str(), staged.c_str()) == 0
                                  : ::symlink(store.c_str(), staged.c_str()) == 0;
            // rename replaces the old name in one step. Once race.csv exists, a helper therefore
            // finds either the table or the link, never a gap between the two.
            if (ok)
                ::rename(staged.c_str(), race.c_str());
        }
    });
    using Start = bool (PythonRunner::*)(const std::string&, const std::string&, uint64_t);
    // Sixty runs in all. Whether a run reads the table or is blocked depends on timing, so only
    // the absence of the marker is checked, not the exit code.
    for (const Start start : {&PythonRunner::StartCsvInspect, &PythonRunner::StartCsvReport}) {
        for (int run = 0; run < 30; ++run) {
            const PythonRunResult r = Run([&] { return (runner.*start)("race.csv", tree.workspace, 0); });
            EXPECT_EQ((r.stdout_text + r.stderr_text).find("aws-race-marker-3e7a"), std::string::npos)
                << r.stdout_text << r.stderr_text;
        }
    }
    // The thread uses this function's locals by reference and must end before they do. Joining
    // here also means that the walk below reads a tree that no longer changes.
    stop = true;
    swapper.join();
    // race.csv may be left as a link to the store. The walk skips links, so only a real copy of
    // the secret would be found.
    EXPECT_EQ(EverythingBelow(tree.chat).find("aws-race-marker-3e7a"), std::string::npos)
        << "nothing written holds it";
}

// A script sees none of the program's secret or unlisted variables, by any way of asking.
TEST_F(HelpersTest, ScriptsSeeNoSecretOfTheProgramsEnvironment)
{
    ::setenv("OPENAI_API_KEY", "sk-env-marker-40c7", 1);
    ::setenv("VT_UNLISTED_SECRET", "unlisted-env-marker-40c7", 1);
    // Asks in two ways, because they can differ: os.environ is Python's own copy, while
    // /proc/self/environ shows the block the process was started with.
    vt_test::WriteFile(tree.scripts + "/show.py",
                       "import os\nprint(sorted(os.environ.items()))\nprint(open('/proc/self/environ').read())\n");
    const PythonRunResult r = Run([&] { return runner.StartPythonRunScript("show.py", tree.workspace, 0, ""); });
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    // Shows that the listing really was printed. Without it, empty output would pass the next
    // check too.
    EXPECT_NE(r.stdout_text.find("'HOME'"), std::string::npos) << r.stdout_text;
    // Both planted values end in this text, so one search covers the known key and the unlisted
    // variable.
    EXPECT_EQ(r.stdout_text.find("env-marker-40c7"), std::string::npos) << r.stdout_text;
    ::unsetenv("OPENAI_API_KEY");
    ::unsetenv("VT_UNLISTED_SECRET");
}

}  // namespace
