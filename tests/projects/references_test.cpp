// Loose references to workflows, Skills and their scripts, against one fixture tree.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "projects/project_manager.h"
#include "projects/project_store_internal.h"
#include "tests/projects/project_fixture.h"
#include "tests/support/test_env.h"

namespace {

using project_fixture::Make;

// Checks how loosely written references find a workflow, a Skill or one of their scripts. Each
// test builds a folder tree with Make and then sends Case rows through Resolve, which picks the
// ProjectManager call for the row's Kind and turns the outcome into one string that is either a
// found path or an error text. The first tests cover the matching rules, the empty folders and a
// large Skills folder. The last one changes a single tree step by step, so its steps depend on
// their order, and it runs once with listings kept in memory and once with saved ones.
enum class Kind { kWorkflow, kWorkflowScript, kSkill, kSkillScript, kQualifiedSkillScript };

// One look-up. The "=" keeps the two outcomes apart, so an error text can never be mistaken for a
// path.
struct Case {
    Kind kind;
    std::string reference;
    std::string expected;  // path below the user root ("=" prefix), or the error text
};

// Resolves `c` and returns "=" + the path below the user root, or the error.
std::string Resolve(const std::string& project, const Case& c)
{
    std::string path;
    std::string error;
    bool ok = false;
    // Workflows and Skills fill the same info type. Only the workflow call takes the project, so
    // project may be empty for the Skill kinds.
    if (c.kind == Kind::kWorkflow || c.kind == Kind::kSkill) {
        ProjectWorkflowInfo info;
        ok = c.kind == Kind::kWorkflow ? ProjectManager::ResolveProjectWorkflow(project, c.reference, info, error)
                                       : ProjectManager::ResolveSkill(c.reference, info, error);
        path = info.path;
    } else {
        ProjectWorkflowScriptInfo info;
        if (c.kind == Kind::kWorkflowScript)
            ok = ProjectManager::ResolveProjectWorkflowScript(project, c.reference, info, error);
        else if (c.kind == Kind::kSkillScript)
            ok = ProjectManager::ResolveSkillScript(c.reference, info, error);
        else
            ok = ProjectManager::ResolveQualifiedSkillScript(c.reference, info, error);
        path = info.path;
    }
    // Success has to come with a path and no error, failure with an error and no path. Any other
    // mix returns a text that no row expects, so a call that fails but leaves a path behind does
    // not pass unnoticed.
    if (ok != error.empty() || ok == path.empty())
        return "inconsistent result: " + path + " / " + error;
    // The + 1 skips the slash after the root: with the root "/h/V", "/h/V/Skills/a.py" becomes
    // "=Skills/a.py". This relies on each found path starting with the user root.
    return ok ? "=" + path.substr(project_fixture::UserRoot().size() + 1) : error;
}

TEST(References, ResolveAgainstOneTree)
{
    const std::string root = project_fixture::UserRoot();
    // The tree is built around collisions and gaps. A and B both hold run.py, and fetch.py exists
    // in two spellings. C has a contract but no script, weekly-notes a script but no contract, and
    // twice has the same script in both allowed places. In folder-contract the trailing slash
    // makes SKILL.md a folder, which still counts as the contract.
    Make(root, {"Projects/P/project.json", "Projects/P/Workflows/Weekly Report/WORKFLOW.md",
                "Projects/P/Workflows/Weekly Review/WORKFLOW.md", "Projects/P/Workflows/A/WORKFLOW.md",
                "Projects/P/Workflows/A/run.py", "Projects/P/Workflows/A/scripts/tool.py",
                "Projects/P/Workflows/B/WORKFLOW.md", "Projects/P/Workflows/B/run.py",
                "Projects/P/Workflows/C/WORKFLOW.md", "Skills/weekly-report/SKILL.md", "Skills/weekly-report/fetch.py",
                "Skills/weekly-report/scripts/weekly-report.py", "Skills/data-cleanup/SKILL.md",
                "Skills/data-cleanup/Fetch.py", "Skills/util.py", "Skills/weekly-notes/notes.md",
                "Skills/weekly-notes/notes.py", "Skills/twice/SKILL.md", "Skills/twice/twice.py",
                "Skills/twice/scripts/twice.py", "Skills/folder-contract/SKILL.md/", "Skills/folder-contract/run.py",
                "Skills/odd\\name/SKILL.md"});
    const std::string project = root + "/Projects/P";
    using K = Kind;
    // An exact name wins over one that differs in case, and a part of a name is enough if it fits
    // one candidate only. "report" fits just Weekly Report, while "weekly" also fits Weekly Review
    // and is ambiguous. "Fetch" gets ".py" added and equals data-cleanup's Fetch.py exactly, but
    // "FETCH.PY" equals neither file and fits both without regard to case. A folder in front of
    // the script narrows the search to that folder, and the error then says so.
    const Case cases[] = {
        {K::kWorkflow, "weekly report", "=Projects/P/Workflows/Weekly Report/WORKFLOW.md"},
        {K::kWorkflow, "WEEKLY REPORT.workflow.md", "=Projects/P/Workflows/Weekly Report/WORKFLOW.md"},
        {K::kWorkflow, "report", "=Projects/P/Workflows/Weekly Report/WORKFLOW.md"},
        {K::kWorkflow, "\"workflows/Weekly Report\"", "=Projects/P/Workflows/Weekly Report/WORKFLOW.md"},
        {K::kWorkflow, "./workflows\\Weekly Report", "=Projects/P/Workflows/Weekly Report/WORKFLOW.md"},
        {K::kWorkflow, "weekly", "project workflow reference is ambiguous: weekly"},
        {K::kWorkflow, "monthly", "No matching project workflow found: monthly"},
        {K::kWorkflow, "workflows/./", "project workflow reference is ambiguous: ./"},
        {K::kWorkflow, "C:\\x", "Not a project workflow reference."},
        {K::kWorkflow, "a:b", "Not a project workflow reference."},
        {K::kWorkflow, "\\x", "Not a project workflow reference."},
        {K::kWorkflow, "/x", "Not a project workflow reference."},
        {K::kWorkflow, " workflows/ ", "Project workflow reference is blank."},

        {K::kWorkflowScript, "run.py", "project workflow script reference is ambiguous: run.py"},
        {K::kWorkflowScript, "A/run.py", "=Projects/P/Workflows/A/run.py"},
        {K::kWorkflowScript, "workflows\\a\\RUN", "=Projects/P/Workflows/A/run.py"},
        {K::kWorkflowScript, "A/scripts/tool.py", "=Projects/P/Workflows/A/scripts/tool.py"},
        {K::kWorkflowScript, "tool", "=Projects/P/Workflows/A/scripts/tool.py"},
        {K::kWorkflowScript, "A/missing.py",
         "No matching project workflow script found: missing.py (searched only Workflows/A/)"},
        {K::kWorkflowScript, "C/run.py",
         "No project workflow script found in Workflows/C/ (the folder is missing, has no instruction file, or "
         "holds no .py scripts)."},
        {K::kWorkflowScript, "A/", "Project workflow script path must end in a script filename, e.g. "
                                   "Workflows/<folder>/<script>.py."},
        {K::kWorkflowScript, "run.txt", "Project workflow scripts must be .py files."},
        {K::kWorkflowScript, "report.v2", "Project workflow scripts must be .py files."},
        {K::kWorkflowScript, "workflow scripts/", "Project workflow script reference is blank."},

        {K::kSkill, "Data-Cleanup", "=Skills/data-cleanup/SKILL.md"},
        {K::kSkill, "workflows/weekly", "=Skills/weekly-report/SKILL.md"},
        {K::kSkill, "weekly-report/SKILL.md", "No matching Skill found: weekly-report/SKILL.md"},
        {K::kSkill, "http://x", "Not a Skill reference."},
        // A folder without its contract is no Skill, whatever its name.
        {K::kSkill, "weekly-notes", "No matching Skill found: weekly-notes"},
        {K::kSkill, "folder-contract", "=Skills/folder-contract/SKILL.md"},
        {K::kSkill, "t", "Skill reference is ambiguous: t"},
        // A name's stem is read after its last "\\" too.
        {K::kSkill, "name", "=Skills/odd\\name/SKILL.md"},
        {K::kSkill, "cleanup.workflow", "=Skills/data-cleanup/SKILL.md"},
        {K::kSkill, "Weekly-Report.Workflow.MD", "=Skills/weekly-report/SKILL.md"},
        {K::kSkill, "report.work", "=Skills/weekly-report/SKILL.md"},

        {K::kSkillScript, "fetch.py", "=Skills/weekly-report/fetch.py"},
        {K::kSkillScript, "Fetch", "=Skills/data-cleanup/Fetch.py"},
        {K::kSkillScript, "FETCH.PY", "Skill script reference is ambiguous: FETCH.PY"},
        {K::kSkillScript, "skill scripts/util", "=Skills/util.py"},
        {K::kSkillScript, "weekly-report", "=Skills/weekly-report/scripts/weekly-report.py"},
        {K::kSkillScript, "weekly-report/fetch.py", "Skill script reference must be a filename, not a nested path."},
        {K::kSkillScript, "fetch.sh", "Skill scripts must be .py files."},
        // The exact name beside the contract and in scripts/ both count; beside no contract, none.
        {K::kSkillScript, "twice.py", "Skill script reference is ambiguous: twice.py"},
        {K::kSkillScript, "notes.py", "No matching Skill script found: notes.py"},
        {K::kSkillScript, "run.py", "=Skills/folder-contract/run.py"},

        {K::kQualifiedSkillScript, "weekly-report/fetch.py", "=Skills/weekly-report/fetch.py"},
        {K::kQualifiedSkillScript, "weekly-report\\scripts\\weekly-report.py",
         "=Skills/weekly-report/scripts/weekly-report.py"},
        {K::kQualifiedSkillScript, "fetch.py", "Skill script path must look like Skills/<folder>/<script>.py."},
        {K::kQualifiedSkillScript, "data-cleanup/run.py",
         "No matching Skill script found: run.py (searched only Skills/data-cleanup/)"},
        {K::kQualifiedSkillScript, "../weekly-report/fetch.py",
         "No Skill script found in Skills/../ (the folder is missing, has no instruction file, or holds no .py "
         "scripts)."},
        {K::kQualifiedSkillScript, "/etc/x.py", "Not a Skill script reference."},
        {K::kQualifiedSkillScript, "weekly-report/fetch", "Skill scripts must be .py files."},
    };
    // The look-ups change nothing in the tree, so the rows are independent of each other, and the
    // printed reference tells which one failed.
    for (const Case& c : cases)
        EXPECT_EQ(Resolve(project, c), c.expected) << c.reference;
}

TEST(References, EmptyFolders)
{
    // The Skill rows below need a user root without any Skills, so the tree of the test above must
    // not be in it any more.
    const std::string project = project_fixture::MakeProject("Empty");
    // With nothing to search, the answer names the empty place instead of reporting that "x" has
    // no match, which would suggest a spelling mistake. The qualified row gets the same text as
    // the plain one, although it names a folder.
    const Case cases[] = {
        {Kind::kWorkflow, "x", "This project has no workflow files in Workflows/."},
        {Kind::kWorkflowScript, "x",
         "This project has no runnable workflow scripts (.py) in Workflows/ \xE2\x80\x94 checked flat files, workflow "
         "folders, and their scripts/ subfolders. Create one with python_create_script."},
        {Kind::kSkill, "x", "There are no Skill files in Vantorell/Skills."},
        {Kind::kSkillScript, "x", "There are no Python Skill scripts in Vantorell/Skills."},
        {Kind::kQualifiedSkillScript, "a/x.py", "There are no Python Skill scripts in Vantorell/Skills."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Resolve(project, c), c.expected) << c.reference;
}

// Hundreds of Skill folders are looked through by several threads at once, for a script named
// exactly and for the whole list; the answers are those of a few folders wherever it stands.
TEST(References, ScriptsAmongHundredsOfSkills)
{
    const std::string root = project_fixture::UserRoot();
    // Three digits with leading zeros give 0 as "many-000" and 350 as "many-350". The names then
    // sort in number order, which puts 000 and 699 at the two ends of the list.
    const auto folder = [](int i) {
        char name[32];
        std::snprintf(name, sizeof name, "many-%03d", i);
        return std::string(name);
    };
    // Each folder gets a contract, as a script in a folder without one would not be found.
    for (int i = 0; i < 700; ++i)
        Make(root, {"Skills/" + folder(i) + "/SKILL.md"});
    // One script stands in the first folder, one in the middle and one in the last, so a share of
    // the work that was dropped would lose one of them. The two ends.py are far apart, so the
    // ambiguity is seen only if results from distant folders are brought together.
    Make(root, {"Skills/many-000/first-only.py", "Skills/many-350/scripts/middle-only.py",
                "Skills/many-699/scripts/last-only.py", "Skills/many-001/ends.py", "Skills/many-698/scripts/ends.py"});
    // "last-on" is no complete name, so it needs the list of all scripts and not just a check for
    // one file name. "nowhere" comes back with ".py" added, the name that was searched for.
    const Case cases[] = {
        {Kind::kSkillScript, "first-only", "=Skills/many-000/first-only.py"},
        {Kind::kSkillScript, "middle-only.py", "=Skills/many-350/scripts/middle-only.py"},
        {Kind::kSkillScript, "last-only.py", "=Skills/many-699/scripts/last-only.py"},
        {Kind::kSkillScript, "ends.py", "Skill script reference is ambiguous: ends.py"},
        {Kind::kSkillScript, "last-on", "=Skills/many-699/scripts/last-only.py"},
        {Kind::kSkillScript, "nowhere", "No matching Skill script found: nowhere.py"},
    };
    // Skill scripts belong to no project, so the project path is left empty.
    for (const Case& c : cases)
        EXPECT_EQ(Resolve("", c), c.expected) << c.reference;
    // Removes the 700 folders so that no later look-up in this user root has to go through them or
    // match their scripts. A failed EXPECT above does not end the test, so this still runs.
    for (int i = 0; i < 700; ++i)
        std::filesystem::remove_all(root + "/Skills/" + folder(i));
}

// Listings are reused while a folder stays as it was: kept in memory, or saved and taken in again
// by the next process (here: the kept ones forgotten before each look-up). With the clock pushed
// two minutes ahead every folder counts as settled at once, so each change below is seen only
// through the folders' own times; a stale listing would resolve to a file that is gone or miss a
// new one.
class ReusedListings : public testing::TestWithParam<bool> {};

TEST_P(ReusedListings, FollowEveryChange)
{
    const bool reload = GetParam();
    const std::string root = project_fixture::UserRoot();
    const std::string skills = root + "/Skills";
    // relist-a keeps its script in scripts/ and relist-b starts without one, so later steps can
    // change either level. The names start with "relist" so that they do not collide with other
    // fixtures.
    Make(root, {"Skills/relist-a/SKILL.md", "Skills/relist-a/scripts/relist-tool.py", "Skills/relist-b/SKILL.md",
                "Projects/Relist/project.json", "Projects/Relist/Workflows/W/WORKFLOW.md"});
    const std::string project = root + "/Projects/Relist";
    // Gives the time in nanoseconds, cut to the full second: 1000 seconds become (1000 + 120) *
    // 1,000,000,000. The widening to 64 bits comes before the multiplication, which would overflow
    // a 32-bit time value.
    project_store::SetListingClockForTesting([] {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return (static_cast<int64_t>(now.tv_sec) + 120) * 1'000'000'000;
    });
    namespace fs = std::filesystem;
    constexpr Kind kScript = Kind::kSkillScript;
    // A row is a change followed by one look-up, and an empty change looks again at an unchanged
    // tree. The rows build on each other, so they can be neither reordered nor dropped singly.
    // They touch different levels on purpose: a file added to scripts/ alters the time of scripts/
    // but not that of the Skill folder above it, and a renamed Skill folder alters that of
    // Skills/, so a check of one level alone would miss some of them.
    struct Step {
        const char* what;
        // The functions refer to root, skills and project by reference, which works because those
        // outlive the table.
        std::function<void()> change;
        Kind kind;
        std::string reference;
        std::string expected;
    } steps[] = {
        {"first listing", [] {}, kScript, "relist-tool", "=Skills/relist-a/scripts/relist-tool.py"},
        {"listing reused", [] {}, kScript, "relist-tool", "=Skills/relist-a/scripts/relist-tool.py"},
        {"first Skill lookup", [] {}, Kind::kSkill, "relist-b", "=Skills/relist-b/SKILL.md"},
        {"Skill added", [&] { Make(root, {"Skills/relist-new/SKILL.md"}); }, Kind::kSkill, "relist-new",
         "=Skills/relist-new/SKILL.md"},
        {"helper added beside a contract", [&] { Make(root, {"Skills/relist-b/relist-fetch.py"}); }, kScript,
         "relist-fetch", "=Skills/relist-b/relist-fetch.py"},
        {"helper added to scripts/", [&] { Make(root, {"Skills/relist-a/scripts/relist-more.py"}); }, kScript,
         "relist-more", "=Skills/relist-a/scripts/relist-more.py"},
        {"helper of the same name added to another Skill", [&] { Make(root, {"Skills/relist-new/relist-more.py"}); },
         kScript, "relist-more", "Skill script reference is ambiguous: relist-more.py"},
        {"helper removed", [&] { fs::remove(skills + "/relist-a/scripts/relist-tool.py"); }, kScript, "relist-tool",
         "No matching Skill script found: relist-tool.py"},
        {"Skill folder renamed", [&] { fs::rename(skills + "/relist-b", skills + "/relist-c"); }, kScript,
         "relist-fetch", "=Skills/relist-c/relist-fetch.py"},
        {"renamed Skill", [] {}, Kind::kSkill, "relist-c", "=Skills/relist-c/SKILL.md"},
        {"contract removed", [&] { fs::remove(skills + "/relist-c/SKILL.md"); }, kScript, "relist-fetch",
         "No matching Skill script found: relist-fetch.py"},
        {"Skill without its contract", [] {}, Kind::kSkill, "relist-c", "No matching Skill found: relist-c"},
        {"scripts/ turned into a link to a folder outside",
         [&] {
             // The outside folder holds a script that would match if the link were followed.
             // relist-a keeps a script of its own beside its contract, so it still has something
             // to list.
             Make(root, {"Outside/relist-out.py", "Skills/relist-a/relist-keep.py"});
             // The real scripts/ has to go first, because a link cannot be created under a name
             // that is taken.
             fs::remove_all(skills + "/relist-a/scripts");
             // A scripts/ folder that is a link is not searched, so the look-up finds nothing
             // although the file can be reached through it.
             fs::create_directory_symlink(root + "/Outside", skills + "/relist-a/scripts");
         },
         kScript, "relist-out", "No matching Skill script found: relist-out.py"},
        {"first workflow script", [&] { Make(project, {"Workflows/W/scripts/relist-run.py"}); },
         Kind::kWorkflowScript, "relist-run", "=Projects/Relist/Workflows/W/scripts/relist-run.py"},
        {"workflow script renamed",
         [&] { fs::rename(project + "/Workflows/W/scripts/relist-run.py", project + "/Workflows/W/scripts/go.py"); },
         Kind::kWorkflowScript, "relist-run", "No matching project workflow script found: relist-run.py"},
        {"workflow folder added beside", [&] { Make(project, {"Workflows/V/WORKFLOW.md", "Workflows/V/go.py"}); },
         Kind::kWorkflowScript, "go", "project workflow script reference is ambiguous: go.py"},
        {"Skill folder turned into a link",
         [&] {
             // With a contract, the outside folder has all that a Skill needs. The failed look-up
             // can then only come from relist-link being a link.
             Make(root, {"Outside/SKILL.md"});
             fs::create_directory_symlink(root + "/Outside", skills + "/relist-link");
         },
         Kind::kSkill, "relist-link", "No matching Skill found: relist-link"},
    };
    for (const Step& step : steps) {
        // The change comes first, then the forgetting, then the look-up. Forgetting before the
        // change would test no more than that, but the look-up must come last to meet a listing
        // older than the change.
        step.change();
        // Drops the listings held in memory, so the look-up has to start from the saved ones,
        // which still describe the tree before this step's change.
        if (reload)
            project_fixture::AsInANewProcess();
        // Resolve does not read the expected field, so it stays empty here. EXPECT lets the run go
        // on after a failure, so the clock is put back and the folders are removed in any case.
        EXPECT_EQ(Resolve(project, {step.kind, step.reference, ""}), step.expected) << step.what;
    }
    // Takes the pushed clock away again, so that tests running later in this process do not see
    // folders as settled too early.
    project_store::SetListingClockForTesting(nullptr);
    // relist-b is missing here because a step renamed it to relist-c. For relist-link, remove_all
    // deletes the link and leaves its target, which the next line removes.
    for (const char* folder : {"relist-a", "relist-c", "relist-new", "relist-link"})
        fs::remove_all(skills + "/" + folder);
    fs::remove_all(root + "/Outside");
    fs::remove_all(project);
}

// Bool() supplies false and true, so the whole sequence runs twice, under names ending in "Kept"
// and "Saved" instead of bare numbers.
INSTANTIATE_TEST_SUITE_P(KeptOrSaved, ReusedListings, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Saved" : "Kept"; });

}  // namespace
