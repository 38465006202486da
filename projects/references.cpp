// Loose references to workflows, Skills and their scripts ("weekly", "workflows/Weekly Report",
// "A/run", "fetch.py") resolved to exactly one listed entry, or one sentence for the model.
// A name equal byte for byte wins before any case-folded match: on this file system "A.txt"
// and "a.txt" are two entries.
#include <algorithm>
#include <functional>

#include "app/base/ascii_case.h"
#include "projects/project_manager.h"
#include "projects/project_store_internal.h"
#include "app/base/ascii_trim.h"

using namespace project_store;

namespace {

// Each prefix carries its slash, so a workflow called just "skills" is not cut. No entry begins
// with another one, so their order does not change the result.
constexpr std::string_view kWorkflowPrefixes[] = {"skills/",    "skill/",           "workflows/",
                                                  "workflow/",  "project workflows/", "project workflow/"};
constexpr std::string_view kScriptPrefixes[] = {
    "skill scripts/", "skill script/", "skills/",   "skill/",    "workflow scripts/", "workflow script/",
    "project workflow scripts/", "project workflow script/", "workflows/", "workflow/", "project workflows/",
    "project workflow/"};
constexpr std::string_view kWorkflowSuffix = ".workflow.md";

// Cuts prefixes until none fits, so stacked ones go too: "project workflows/workflows/weekly"
// becomes "workflows/weekly" and then "weekly". The scan restarts after each cut because the next
// prefix may stand earlier in the table.
template <std::size_t N>
std::string StripPrefixes(const std::string& reference, const std::string_view (&prefixes)[N])
{
    std::string text = NormalizeReference(StripMatchingQuotes(reference));
    for (bool again = true; again;) {
        again = false;
        for (std::string_view prefix : prefixes) {
            if (vt_ascii::StartsWithNoCase(text, prefix)) {
                text.erase(0, prefix.size());
                again = true;
                break;
            }
        }
    }
    return TrimCSpace(text);
}

// Turns away text with a colon, such as a drive path or a URL, and text rooted at "/". `text` must
// not be empty, since front() is read; CheckReference tests for that first.
bool NotAReference(const std::string& text)
{
    return text.find(':') != std::string::npos || text.front() == '/';
}

std::string WorkflowStemLower(const std::string& name)
{
    // ".workflow" has 9 characters, and asking for at least 10 keeps one character of the name.
    // "Weekly.workflow.md" has the stem "weekly.workflow" and ends as "weekly".
    std::string stem = FileStemLower(name);
    if (stem.size() >= 10 && HasLowerSuffix(stem, ".workflow"))
        stem.resize(stem.size() - 9);
    return stem;
}

// Keeps the letter case, unlike the stem helpers, because the exact pass compares its result byte
// for byte. A name without the suffix comes back whole.
std::string FolderOfWorkflowName(const std::string& name)
{
    return HasLowerSuffix(name, kWorkflowSuffix) ? name.substr(0, name.size() - kWorkflowSuffix.size()) : name;
}

// Comparison key of a path: "\" separators, runs collapsed, none trailing; lowered unless exact.
std::string ScriptPathKey(const std::string& path, bool lower = true)
{
    // "A//scripts/run.py/" becomes "A\scripts\run.py" before lowering. A path made only of
    // separators gives an empty key, which ResolveQualifiedScriptInList refuses. Two keys compare
    // correctly only when both were built with the same `lower`.
    std::string key;
    for (const char c : path) {
        const char sep = c == '/' ? '\\' : c;
        if (sep == '\\' && !key.empty() && key.back() == '\\')
            continue;
        key += sep;
    }
    while (!key.empty() && key.back() == '\\')
        key.pop_back();
    return lower ? vt_ascii::Lower(key) : key;
}

// The outcome of the passes as the resolvers report it.
template <typename Info>
bool Decide(long match, const std::vector<Info>& entries, const std::string& reference, const std::string& label,
            Info& out, std::string& error)
{
    // A match of zero or more is an index into `entries`, so the caller must have run the passes
    // over that same list in the same order. `out` is written only on success, `error` only on
    // failure.
    if (match >= 0) {
        out = entries[static_cast<std::size_t>(match)];
        return true;
    }
    error = match == kAmbiguous ? label + " reference is ambiguous: " + reference
                                : "No matching " + label + " found: " + reference;
    return false;
}

// The result runs parallel to `entries`, so one index serves both, and each name is lowered once
// rather than again in every pass.
template <typename Info>
std::vector<std::string> LowerNames(const std::vector<Info>& entries)
{
    std::vector<std::string> lower;
    lower.reserve(entries.size());
    for (const Info& e : entries)
        lower.push_back(vt_ascii::Lower(e.name));
    return lower;
}

bool ResolveWorkflowInList(const std::vector<ProjectWorkflowInfo>& entries, const std::string& reference,
                           const std::string& label, ProjectWorkflowInfo& out, std::string& error)
{
    const std::string exact = NormalizeReference(reference);
    const std::string needle = vt_ascii::Lower(exact);
    const std::vector<std::string> lower = LowerNames(entries);
    // The passes go from strictest to loosest: the name or its folder part byte for byte, the
    // whole name in any case, the stems, then any part of the name. `needle` must not be empty, as
    // the last pass would then fit every entry; the callers refuse blank references beforehand.
    const long match = MatchInPasses(
        entries.size(),
        {
            [&](std::size_t i) { return entries[i].name == exact || FolderOfWorkflowName(entries[i].name) == exact; },
            [&](std::size_t i) { return lower[i] == needle; },
            [&](std::size_t i) {
                // Both stems count, so "weekly" and "weekly.workflow" each name
                // "Weekly.workflow.md".
                return WorkflowStemLower(entries[i].name) == needle || FileStemLower(entries[i].name) == needle;
            },
            [&](std::size_t i) { return lower[i].find(needle) != std::string::npos; },
        });
    return Decide(match, entries, reference, label, out, error);
}

// The passes of ResolveWorkflowInList over the name "<folder>.workflow.md", answered from the
// folder's name and its lowered form without building that name; a folder name holding a "\"
// (which the stem rule reads as a separator) takes the general way.
class FolderNamePasses {
public:
    FolderNamePasses(std::string exact, std::string needle) : exact_(std::move(exact)), needle_(std::move(needle)) {}

    bool Exact(const std::string& folder) const
    {
        // Accepts "Weekly" and "Weekly.workflow.md" for the folder "Weekly". The suffix test is
        // case-sensitive here, in keeping with a byte for byte pass.
        return folder == exact_ || (exact_.ends_with(kWorkflowSuffix) && WithoutSuffix(exact_, kWorkflowSuffix) == folder);
    }
    bool Lowered(const std::string& lower) const
    {
        // This pass stands for comparing whole lowered names, so a needle without the suffix
        // cannot fit; "weekly" alone is left to Stem.
        return needle_.ends_with(kWorkflowSuffix) && WithoutSuffix(needle_, kWorkflowSuffix) == lower;
    }
    bool Stem(const std::string& folder, const std::string& lower) const
    {
        if (folder.find('\\') != std::string::npos) {
            const std::string name = folder + std::string(kWorkflowSuffix);
            return WorkflowStemLower(name) == needle_ || FileStemLower(name) == needle_;
        }
        // The first test stands for the stem without ".workflow", the second for the stem that
        // still has it: for the folder "weekly" they accept "weekly" and "weekly.workflow".
        return lower == needle_ || (needle_.ends_with(".workflow") && WithoutSuffix(needle_, ".workflow") == lower);
    }
    bool Contains(const std::string& lower) const
    {
        if (lower.find(needle_) != std::string::npos)
            return true;
        // Else only where the needle runs into the suffix.
        const std::size_t keep = std::min(lower.size(), needle_.size() - 1);
        // A match that crosses into the suffix uses at most needle length minus one characters of
        // the folder name. For "weekly report" and "rt.work" that keeps 6, and
        // "report.workflow.md" holds the needle. An empty needle never gets this far, since the
        // find above already succeeds, so the subtraction cannot wrap.
        return (lower.substr(lower.size() - keep) + std::string(kWorkflowSuffix)).find(needle_) != std::string::npos;
    }

private:
    static std::string_view WithoutSuffix(std::string_view text, std::string_view suffix)
    {
        // Callers test ends_with first; with a shorter text the size subtraction would wrap
        // around.
        return text.substr(0, text.size() - suffix.size());
    }

    std::string exact_;
    std::string needle_;
};

// The same answer as ResolveWorkflowInList over the listing of `root`, from the folders' names:
// a contract is looked at only in the folders a pass names (one look, however many passes).
// `none` is the error when no folder holds a contract.
bool ResolveWorkflowInFolder(const std::string& root, const std::string& contract, const std::string& reference,
                             const std::string& label, const char* none, ProjectWorkflowInfo& out, std::string& error)
{
    const OpenFolder top(root);
    const FolderListing listing = ListFolderCached(top, "");
    // These pointers go into the entries of `listing`, which must therefore stay alive until the
    // passes are done. `folders`, `lower`, `state` and `entries` share one index. If there is no
    // listing, all four stay empty.
    std::vector<const std::string*> folders;
    std::vector<std::string> lower;
    if (listing) {
        folders.reserve(listing->size());
        lower.reserve(listing->size());
        for (const DirEntry& e : *listing) {
            if (e.kind != DirEntry::kFolder)
                continue;
            folders.push_back(&e.name);
            lower.push_back(vt_ascii::Lower(e.name));
        }
    }
    enum : signed char { kUnread, kWorkflow, kNone };
    std::vector<signed char> state(folders.size(), kUnread);
    std::vector<ProjectWorkflowInfo> entries(folders.size());
    // Looks for the contract on first request and remembers the answer in `state`. A kWorkflow
    // answer also means that entries[i] has been filled, which Decide relies on when it copies the
    // match.
    const auto listed = [&](std::size_t i) {
        if (state[i] == kUnread)
            state[i] = WorkflowInFolder(top, root, *folders[i], contract, entries[i]) ? kWorkflow : kNone;
        return state[i] == kWorkflow;
    };
    const std::string exact = NormalizeReference(reference);
    const FolderNamePasses passes(exact, vt_ascii::Lower(exact));
    // In each pass the name test comes before listed(i), so && skips the disk look for folders
    // whose name does not fit. Swapping the two would give the same answer but look into every
    // folder.
    const long match = MatchInPasses(
        folders.size(),
        {
            [&](std::size_t i) { return passes.Exact(*folders[i]) && listed(i); },
            [&](std::size_t i) { return passes.Lowered(lower[i]) && listed(i); },
            [&](std::size_t i) { return passes.Stem(*folders[i], lower[i]) && listed(i); },
            [&](std::size_t i) { return passes.Contains(lower[i]) && listed(i); },
        });
    // No match can mean that the name is wrong or that there is nothing to name. The remaining
    // folders are looked at only now, stopping at the first contract found; an ambiguous result
    // already proves that contracts exist.
    if (match == kNoMatch) {
        bool any = false;
        for (std::size_t i = 0; i < folders.size() && !any; ++i)
            any = listed(i);
        if (!any) {
            error = none;
            return false;
        }
    }
    return Decide(match, entries, reference, label, out, error);
}

bool ResolveWorkflowScriptInIndex(const ScriptIndex& index, const std::string& reference, const std::string& label,
                                  ProjectWorkflowScriptInfo& out, std::string& error)
{
    const std::vector<ProjectWorkflowScriptInfo>& entries = index.scripts;
    const std::vector<std::string>& lower = index.lower;
    const std::vector<std::string>& stems = index.stems;
    const std::string exact = NormalizeReference(reference);
    const std::string needle = vt_ascii::Lower(exact);
    // `lower` and `stems` run parallel to `scripts`. The stem pass lets the extension differ, and
    // runs after both whole-name passes so that a full file name wins over a mere stem.
    const std::string stem = FileStemLower(reference);
    const long match = MatchInPasses(
        entries.size(),
        {
            [&](std::size_t i) { return entries[i].name == exact; },
            [&](std::size_t i) { return lower[i] == needle; },
            [&](std::size_t i) { return stems[i] == stem; },
            [&](std::size_t i) {
                // The stem test reaches names the first test misses: "report.py" is not part of
                // "weekly_report_v2.py", but its stem "report" is part of "weekly_report_v2".
                return lower[i].find(needle) != std::string::npos || stems[i].find(stem) != std::string::npos;
            },
        });
    return Decide(match, entries, reference, label, out, error);
}

std::vector<ProjectWorkflowScriptInfo> EntriesWithKey(const std::vector<ProjectWorkflowScriptInfo>& entries,
                                                      const std::string& key, bool lower, bool prefix)
{
    std::vector<ProjectWorkflowScriptInfo> found;
    for (const ProjectWorkflowScriptInfo& e : entries) {
        const std::string k = ScriptPathKey(e.path, lower);
        // A prefix key has to end in "\", or the folder "A" would also take in the scripts of
        // "AB". `key` must be in the same letter form that `lower` asks for. A path shorter than
        // the prefix compares unequal.
        if (prefix ? k.compare(0, key.size(), key) == 0 : k == key)
            found.push_back(e);
    }
    return found;
}

bool ResolveQualifiedScriptInList(const std::vector<ProjectWorkflowScriptInfo>& entries, const std::string& root,
                                  const std::string& reference, const std::string& root_label,
                                  const std::string& label, ProjectWorkflowScriptInfo& out, std::string& error)
{
    const std::string root_key = ScriptPathKey(root);
    const std::string ref_key = ScriptPathKey(reference);
    const std::size_t s = ref_key.find('\\');
    // Needs a folder and something after it, so "fetch.py" and "/fetch.py" are refused. Only the
    // first separator is tested, which lets deeper paths such as "A/scripts/run.py" through.
    if (root_key.empty() || ref_key.empty() || s == std::string::npos || s == 0 || s + 1 == ref_key.size()) {
        error = label + " path must look like " + root_label + "/<folder>/<script>.py.";
        return false;
    }
    // The exact path first, then the path in any letter case when that names one file only.
    const std::string exact_ref = ScriptPathKey(reference, false);
    const std::string exact_root = ScriptPathKey(root, false);
    // With both "A/run.py" and "a/run.py" present, "A/run.py" is settled in the first round.
    // "A/RUN.py" finds nothing there, then two files in the lowered round, and is reported as
    // ambiguous instead of picking one.
    for (const bool lower : {false, true}) {
        const auto found = EntriesWithKey(entries, lower ? root_key + "\\" + ref_key : exact_root + "\\" + exact_ref,
                                          lower, false);
        if (found.size() == 1) {
            out = found.front();
            return true;
        }
        if (found.size() > 1) {
            error = label + " reference is ambiguous: " + reference;
            return false;
        }
    }
    // The messages quote the folder in the letter case the caller typed, which the lowered key has
    // lost.
    std::string display = reference;
    std::replace(display.begin(), display.end(), '\\', '/');
    const std::string folder_typed = display.substr(0, display.find('/'));
    // No file has that full path, so the search widens to all scripts below the first folder. For
    // "A/run.py" the prefix is the root plus "\A\", its final separator included. The folder's
    // exact case is tried first, and any case only when that yields nothing.
    auto candidates =
        EntriesWithKey(entries, exact_root + "\\" + exact_ref.substr(0, exact_ref.find('\\') + 1), false, true);
    if (candidates.empty())
        candidates = EntriesWithKey(entries, root_key + "\\" + ref_key.substr(0, s + 1), true, true);
    if (candidates.empty()) {
        error = "No " + label + " found in " + root_label + "/" + folder_typed +
                "/ (the folder is missing, has no instruction file, or holds no .py scripts).";
        return false;
    }
    // Only the last part of the path is matched, and loosely: "A/old/fetch.py" can find
    // "A/scripts/fetch.py". Decide copies the match into `out`, so the result outlives this
    // temporary index.
    if (ResolveWorkflowScriptInIndex(ScriptIndex(std::move(candidates)), display.substr(display.rfind('/') + 1), label,
                                     out, error))
        return true;
    // Says that other folders were not searched, since a script of that name may well exist in one
    // of them.
    error += " (searched only " + root_label + "/" + folder_typed + "/)";
    return false;
}

// Shared checks of the single-reference resolvers; false with the message when one applies.
bool CheckReference(const std::string& cleaned, const char* blank, const char* not_reference, std::string& error)
{
    // `error` must be empty on entry, because the return value is read from it; the resolvers
    // clear it first. The blank test has to come before NotAReference, which reads the first
    // character.
    if (cleaned.empty())
        error = blank;
    else if (NotAReference(cleaned))
        error = not_reference;
    return error.empty();
}

// The script lists are read without sizes; only the one entry returned needs its size.
bool WithSize(bool ok, ProjectWorkflowScriptInfo& info)
{
    // `info` is the object the resolver has just filled, passed by reference, so its path is in
    // place by the time it is read. After a failure no file is touched.
    if (ok)
        info.size_bytes = FileSizeBytes(info.path);
    return ok;
}

// True means stop, the opposite sense of CheckReference.
bool NoSkillScripts(const std::vector<ProjectWorkflowScriptInfo>& entries, std::string& error)
{
    if (entries.empty())
        error = "There are no Python Skill scripts in Vantorell/Skills.";
    return entries.empty();
}

// Adds ".py" to a name without any dot; false when the name is then no Python file.
bool AsPythonFileName(std::string& name)
{
    // "fetch" becomes "fetch.py" in place, and the callers search with the changed name.
    // "fetch.txt" and "v1.2" already hold a dot, so they are left alone and refused.
    if (name.find('.') == std::string::npos)
        name += ".py";
    return HasLowerSuffix(name, ".py");
}

}  // namespace

bool ProjectManager::ResolveProjectWorkflow(const std::string& root, const std::string& reference,
                                            ProjectWorkflowInfo& info, std::string& error)
{
    // Clearing both outputs first keeps an earlier call's result from surviving a failure, and
    // CheckReference needs the empty `error`.
    info = ProjectWorkflowInfo {};
    error.clear();
    const std::string ref = StripPrefixes(reference, kWorkflowPrefixes);
    if (!CheckReference(ref, "Project workflow reference is blank.", "Not a project workflow reference.", error))
        return false;
    const auto entries = ListProjectWorkflows(root, 0);
    if (entries.empty()) {
        error = "This project has no workflow files in Workflows/.";
        return false;
    }
    return ResolveWorkflowInList(entries, ref, "project workflow", info, error);
}

bool ProjectManager::ResolveSkill(const std::string& reference, ProjectWorkflowInfo& info, std::string& error)
{
    info = ProjectWorkflowInfo {};
    error.clear();
    // Skills share the workflow prefixes, so a leading "workflows/" is dropped here just as
    // "skills/" is.
    const std::string ref = StripPrefixes(reference, kWorkflowPrefixes);
    if (!CheckReference(ref, "Skill reference is blank.", "Not a Skill reference.", error))
        return false;
    EnsureSkillsRoot();
    return ResolveWorkflowInFolder(GetSkillsDir(), "SKILL.md", ref, "Skill",
                                   "There are no Skill files in Vantorell/Skills.", info, error);
}

bool ProjectManager::ResolveProjectWorkflowScript(const std::string& root, const std::string& reference,
                                                  ProjectWorkflowScriptInfo& info, std::string& error)
{
    info = ProjectWorkflowScriptInfo {};
    error.clear();
    const std::string ref = StripPrefixes(reference, kScriptPrefixes);
    if (!CheckReference(ref, "Project workflow script reference is blank.",
                        "Not a project workflow script reference.", error))
        return false;
    // "A/scripts/run" splits into "A/scripts/" and "run". The qualifier keeps its slash, so once
    // ".py" is added the two join again as "A/scripts/run.py".
    const std::size_t slash = ref.rfind('/');
    const std::string qualifier = slash == std::string::npos ? std::string() : ref.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? ref : ref.substr(slash + 1);
    if (file.empty()) {
        error = "Project workflow script path must end in a script filename, e.g. Workflows/<folder>/<script>.py.";
        return false;
    }
    if (!AsPythonFileName(file)) {
        error = "Project workflow scripts must be .py files.";
        return false;
    }
    // `entries` refers into the index, so `index` has to be held until the lookup is finished.
    const auto index = ProjectWorkflowScriptIndex(root);
    const auto& entries = index->scripts;
    if (entries.empty()) {
        error = "This project has no runnable workflow scripts (.py) in Workflows/ \xE2\x80\x94 checked flat files, "
                "workflow folders, and their scripts/ subfolders. Create one with python_create_script.";
        return false;
    }
    // A qualified reference is searched only below the folder it names, while a bare file name is
    // matched against the scripts of the whole project.
    if (!qualifier.empty())
        return WithSize(ResolveQualifiedScriptInList(entries, ProjectWorkflowsPath(root), qualifier + file,
                                                     "Workflows", "project workflow script", info, error),
                        info);
    return WithSize(ResolveWorkflowScriptInIndex(*index, file, "project workflow script", info, error), info);
}

bool ProjectManager::ResolveSkillScript(const std::string& reference, ProjectWorkflowScriptInfo& info,
                                        std::string& error)
{
    info = ProjectWorkflowScriptInfo {};
    error.clear();
    std::string ref = StripPrefixes(reference, kScriptPrefixes);
    if (!CheckReference(ref, "Skill script reference is blank.", "Not a Skill script reference.", error))
        return false;
    // The prefixes are gone by now, so "Skills/run.py" passes as "run.py" while "Skills/A/run.py"
    // is refused. Paths with a folder belong to ResolveQualifiedSkillScript.
    if (ref.find_first_of("/\\") != std::string::npos) {
        error = "Skill script reference must be a filename, not a nested path.";
        return false;
    }
    if (!AsPythonFileName(ref)) {
        error = "Skill scripts must be .py files.";
        return false;
    }
    const auto index = SkillScriptIndex();
    if (NoSkillScripts(index->scripts, error))
        return false;
    return WithSize(ResolveWorkflowScriptInIndex(*index, ref, "Skill script", info, error), info);
}

bool ProjectManager::ResolveQualifiedSkillScript(const std::string& reference, ProjectWorkflowScriptInfo& info,
                                                 std::string& error)
{
    info = ProjectWorkflowScriptInfo {};
    error.clear();
    // The reference is taken as given, with no quotes or prefixes removed, so its first part must
    // be the Skill's folder. That is also why both kinds of leading slash are tested.
    if (reference.find(':') != std::string::npos || (!reference.empty() && (reference[0] == '/' || reference[0] == '\\'))) {
        error = "Not a Skill script reference.";
        return false;
    }
    // No ".py" is added here, unlike in ResolveSkillScript: "A/run" is refused. An empty reference
    // also ends here.
    if (!HasLowerSuffix(reference, ".py")) {
        error = "Skill scripts must be .py files.";
        return false;
    }
    const auto index = SkillScriptIndex();
    if (NoSkillScripts(index->scripts, error))
        return false;
    return WithSize(ResolveQualifiedScriptInList(index->scripts, GetSkillsDir(), reference, "Skills", "Skill script",
                                                 info, error),
                    info);
}
