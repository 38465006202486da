/*
 * Splits a run request into a script reference and its arguments, and turns the reference into the
 * path of a script that may be run. ResolveRunnableScriptPath chooses a resolver by the
 * reference's form: a lane prefix, a bare name or a path. Each resolver checks the extension and
 * the filename before it looks for the file, and reports through a shared Outputs object. A lane
 * prefix pins the search to that lane, while a bare name tries Scripts, Workflows and Skills in
 * turn. Paths are accepted only inside one of those lanes, which is decided by comparing
 * normalized text.
 */
#include "tools/python/script_resolution.h"

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "app/base/path_safety.h"
#include "server/server_manager.h"
#include "tools/core/tool_path.h"
#include "tools/python/python_arg_policy.h"
#include "tools/python/python_resources.h"
#include "app/base/path_text.h"

#include <climits>
#include <unistd.h>

namespace {

// Shared by bare names with a wrong extension and by paths that lie outside the lanes.
constexpr const char* kNoLaneText =
    "python_run_script only runs .py files from the conversation Scripts folder, the active project Workflows "
    "folder, or the Vantorell Skills folder. Use the bare filename (e.g. report.py), or pin a lane with "
    "Scripts/name.py, Workflows/name.py (active project), or Skills/name.py.";

std::string ReservedText(const std::string& name)
{
    return "Reserved Python helper filename: " + name +
           ". Built-in helpers are run through their tool names, not through python_run_script.";
}

// Lets one prefix test cover both "Scripts/a.py" and "Scripts\a.py". The result serves lane
// matching only, and the Workflows and Skills resolvers receive their subfolders with backslashes.
std::string ToBackslashes(std::string text)
{
    for (char& c : text) {
        if (c == '/')
            c = '\\';
    }
    return text;
}

// Looks at the last dot only, so "report.PY" passes and "report.py.txt" does not.
bool HasExtensionPy(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && vt_ascii::Lower(name.substr(dot)) == ".py";
}

// A name without a dot gets ".py"; one with a dot must end in ".py" (any case).
bool FixExtension(std::string& name)
{
    if (name.find('.') == std::string::npos) {
        name += ".py";
        return true;
    }
    return HasExtensionPy(name);
}

// "" when the name passes; else "unsafe" or "reserved".
std::string NameCheck(const std::string& name)
{
    // A name the sanitizer would change is refused rather than replaced, so the script that runs
    // has exactly the name that was asked for.
    if (name.empty() || path_safety::SanitizeFilename(name, "") != name)
        return "unsafe";
    if (python_arg_policy::IsReservedBuiltInPythonHelperName(name))
        return "reserved";
    return {};
}

// Holds references to the caller's three strings, so a resolver can set the outcome and return it
// in one statement. Fail touches only the error and Ok only the path and display name; neither
// clears what the other one set.
struct Outputs {
    std::string& path;
    std::string& display;
    std::string& error;
    bool Fail(std::string text)
    {
        error = std::move(text);
        return false;
    }
    bool Ok(std::string p, std::string d)
    {
        path = std::move(p);
        display = std::move(d);
        return true;
    }
};

// Subfolders are allowed here. The filename alone is checked for extension and name, and the whole
// relative path then goes to ResolveProjectWorkflowScript.
bool ResolveWorkflows(const std::string& rest_in, const std::string& project_root, const PythonScriptResolvers& r,
                      Outputs& out)
{
    if (project_root.empty())
        return out.Fail("python_run_script Workflows/... paths require an active project.");
    std::string rest = TrimAsciiWhitespace(rest_in);
    if (rest.empty())
        return out.Fail("python_run_script Workflows/... path must include a script filename.");
    if (rest.find(':') != std::string::npos)
        return out.Fail("python_run_script Workflows/... does not accept ':' in the path. Use "
                        "Workflows/<script>.py, Workflows/<folder>/<script>.py, or the script's absolute path.");
    std::string base = vt_path::FileName(rest);
    if (base.empty())
        return out.Fail("python_run_script Workflows/... path must end in a script filename.");
    // The dot is looked for in the filename, not in the whole path, so a folder such as "v1.2"
    // does not count as an extension. Both strings get ".py" because `base` is the one checked and
    // `rest` the one looked up.
    if (base.find('.') == std::string::npos) {
        base += ".py";
        rest += ".py";
    } else if (!HasExtensionPy(base)) {
        return out.Fail("python_run_script Workflows/... paths must point to a .py file.");
    }
    const std::string check = NameCheck(base);
    if (check == "unsafe")
        return out.Fail("Unsafe Python workflow script filename: " + base);
    if (check == "reserved")
        return out.Fail(ReservedText(base));
    PythonScriptInfo info;
    std::string error;
    if (r.ResolveProjectWorkflowScript(project_root, rest, info, error))
        return out.Ok(info.path, info.name);
    // The resolver's own message is preferred, with a general one only when it gave none.
    return out.Fail(error.empty() ? "Python project workflow script not found: " + rest : error);
}

bool ResolveSkills(const std::string& rest_in, const PythonScriptResolvers& r, Outputs& out)
{
    const std::string rest = TrimAsciiWhitespace(rest_in);
    if (rest.empty())
        return out.Fail("python_run_script Skills/... path must include a script filename.");
    if (rest.find(':') != std::string::npos)
        return out.Fail("python_run_script Skills/... does not accept ':' in the path. Use "
                        "Skills/<skill>/<script>.py, Skills/<script>.py, or the script's absolute path.");
    std::string folder;
    std::string file = rest;
    const size_t last = rest.find_last_of("/\\");
    // For "pdf\tools\fill" the folder is "pdf\tools\", with its last separator kept, and the file
    // is "fill", which becomes "fill.py" below. Joining them again for the lookup therefore needs
    // no separator.
    if (last != std::string::npos) {
        const size_t first = rest.find_first_of("/\\");
        file = rest.substr(last + 1);
        // Refuses a path that begins with a separator, and one that ends with a separator and so
        // names no file.
        if (first == 0 || TrimAsciiWhitespace(file).empty())
            return out.Fail("python_run_script Skills/... path must end in a script filename, e.g. "
                            "Skills/<skill>/<script>.py.");
        folder = rest.substr(0, last + 1);
    }
    if (!FixExtension(file))
        return out.Fail("python_run_script Skills/... paths must point to a .py file.");
    const std::string check = NameCheck(file);
    if (check == "unsafe")
        return out.Fail("Unsafe Python skill script filename: " + file);
    if (check == "reserved")
        return out.Fail(ReservedText(file));
    PythonScriptInfo info;
    std::string error;
    // Without a folder the skill script is looked up by filename alone; with one, the folder is
    // part of the lookup.
    const bool ok = folder.empty() ? r.ResolveSkillScript(file, info, error)
                                   : r.ResolveQualifiedSkillScript(folder + file, info, error);
    if (ok)
        return out.Ok(info.path, info.name);
    return out.Fail(error.empty() ? "Python skill script not found: " + file : error);
}

// Looks in the conversation's folder itself, without the resolvers. A missing file is an error
// here and does not lead on to Workflows or Skills.
bool ResolveScriptsLane(const std::string& rest_in, const std::string& cwd, Outputs& out)
{
    std::string rest = TrimAsciiWhitespace(rest_in);
    if (rest.empty())
        return out.Fail("python_run_script Scripts/... path must include a script filename.");
    if (rest.find_first_of("/\\:") != std::string::npos)
        return out.Fail("python_run_script Scripts/... takes one filename (Scripts/<script>.py) \xE2\x80\x94 the "
                        "conversation Scripts folder is flat. For a script elsewhere on disk, pass its absolute "
                        "path.");
    if (!FixExtension(rest))
        return out.Fail("python_run_script Scripts/... paths must point to a .py file.");
    const std::string check = NameCheck(rest);
    if (check == "unsafe")
        return out.Fail("Unsafe Python script filename: " + rest);
    if (check == "reserved")
        return out.Fail(ReservedText(rest));
    // Resolved only after the name has passed, so a bad name is reported as such even when there
    // is no Scripts folder.
    const std::string scripts = UserScriptsDirForCwd(cwd);
    if (scripts.empty())
        return out.Fail("Conversation Scripts folder could not be resolved.");
    const std::string file = vt_path::Join(scripts, rest);
    if (!FileExistsRegular(file))
        return out.Fail("Python script not found in the conversation Scripts folder: " + rest);
    return out.Ok(file, rest);
}

// The first lane that has the name wins, so a script in Scripts hides one of the same name in
// Workflows or Skills. Changing the order changes which script runs.
bool ResolveBareName(const std::string& reference, const std::string& cwd, const std::string& project_root,
                     const PythonScriptResolvers& r, Outputs& out)
{
    std::string name = reference;
    if (!FixExtension(name))
        return out.Fail(kNoLaneText);
    const std::string check = NameCheck(name);
    if (check == "unsafe")
        return out.Fail("Unsafe Python script filename: " + name);
    if (check == "reserved")
        return out.Fail(ReservedText(name) + " Use a project-specific filename such as custom_" + name +
                        " for user scripts.");
    const std::string scripts = UserScriptsDirForCwd(cwd);
    if (!scripts.empty() && FileExistsRegular(vt_path::Join(scripts, name)))
        return out.Ok(vt_path::Join(scripts, name), name);
    PythonScriptInfo info;
    // Errors from single lanes are dropped, because a miss in one only means trying the next; the
    // final message names all three.
    std::string ignored;
    if (!project_root.empty() && r.ResolveProjectWorkflowScript(project_root, name, info, ignored))
        return out.Ok(info.path, info.name);
    if (r.ResolveSkillScript(name, info, ignored))
        return out.Ok(info.path, info.name);
    const std::string checked = vt_path::Join(scripts, name);
    // This lookup only selects a more helpful message. A script found in the Workspace is still
    // refused, with advice to create it again through python_create_script.
    if (!cwd.empty() && FileExistsRegular(vt_path::Join(cwd, name)))
        return out.Fail("Python script not found in runnable script lanes. A file named " + name +
                        " exists in the conversation Workspace, but python_run_script does not run Workspace files "
                        "created by write/overwrite_file. Recreate the runnable script with python_create_script " +
                        name + ", then run python_run_script with that filename. Workspace path: " +
                        vt_path::Join(cwd, name) + ". Conversation Scripts path checked: " + checked);
    return out.Fail("Python script not found in this conversation's Scripts folder, the active project Workflows "
                    "folder, or the Vantorell Skills folder. Conversation Scripts path checked: " +
                    checked);
}

bool ResolvePathReference(const std::string& reference, const std::string& cwd, const std::string& project_root,
                          const PythonScriptResolvers& r, Outputs& out)
{
    // Unlike the lane forms, a path must spell out its ".py"; nothing is added here.
    if (!HasExtensionPy(reference))
        return out.Fail("python_run_script path arguments must point to a .py file.");
    const std::string resolved = ResolveToolPath(reference, cwd);
    if (resolved.empty())
        return out.Fail("Could not resolve Python script path: " + reference);
    // The checks use the filename of the resolved path, so they apply to the file that would run
    // and not to the text as typed.
    const std::string base = vt_path::BaseName(resolved);
    const std::string check = NameCheck(base);
    if (check == "unsafe")
        return out.Fail("Unsafe Python script filename in path: " + base);
    if (check == "reserved")
        return out.Fail(ReservedText(base));
    const std::string scripts = UserScriptsDirForCwd(cwd);
    // Location is tested before existence. A missing file inside a lane gets a "not found"
    // message, while a path outside the lanes is refused whether or not it exists. Without an
    // active project the Workflows lane is left out.
    const bool in_lane = (!scripts.empty() && IsPathUnderRootForCompare(resolved, scripts)) ||
                         (!project_root.empty() &&
                          IsPathUnderRootForCompare(resolved, r.ProjectWorkflowsPath(project_root))) ||
                         IsPathUnderRootForCompare(resolved, r.SkillsDir());
    if (in_lane) {
        if (FileExistsRegular(resolved))
            return out.Ok(resolved, base);
        return out.Fail("Python script not found at: " + resolved);
    }
    // Has to follow the lane test: a lane folder that lies inside `cwd` must still be runnable.
    if (!cwd.empty() && IsPathUnderRootForCompare(resolved, cwd) && FileExistsRegular(resolved))
        return out.Fail("Python script exists in the conversation Workspace, but python_run_script does not run "
                        "Workspace files created by write/overwrite_file. Recreate the runnable script with "
                        "python_create_script, then run python_run_script with that script filename. Workspace "
                        "path: " +
                        resolved);
    return out.Fail(kNoLaneText);
}

}  // namespace

// Accepts two forms. With a line break, the first line is the reference and each later line is one
// argument; on a single line, the reference ends at a ".py" followed by a blank. Both outputs are
// cleared first, so an empty invocation leaves them empty.
void SplitPythonRunScriptInvocation(const std::string& invocation, std::string& reference,
                                    std::vector<std::string>& tokens)
{
    reference.clear();
    tokens.clear();
    if (invocation.empty())
        return;
    const size_t br = invocation.find_first_of("\r\n");
    if (br != std::string::npos) {
        // An invocation that starts with a line break gives an empty reference here, which
        // ResolveRunnableScriptPath then refuses.
        reference = TrimAsciiWhitespace(std::string_view(invocation).substr(0, br));
        size_t at = invocation.find_first_not_of("\r\n", br);
        while (at != std::string::npos && at < invocation.size()) {
            const size_t lf = invocation.find('\n', at);
            // Blanks inside a line are kept, so "my file.txt" stays one argument and needs no
            // quotes.
            const std::string piece =
                TrimAsciiWhitespace(std::string_view(invocation).substr(at, lf == std::string::npos ? std::string::npos : lf - at));
            // Blank lines are skipped, so an empty argument cannot be passed in this form.
            if (!piece.empty())
                tokens.push_back(piece);
            if (lf == std::string::npos)
                break;
            at = lf + 1;
        }
        return;
    }
    const std::string text = TrimAsciiWhitespace(invocation);
    if (text.empty())
        return;
    // Used only for finding ".py" in any case. Lowering ASCII letters keeps the length, so
    // positions found here are valid in `text`.
    const std::string lower = vt_ascii::Lower(text);
    size_t from = 0;
    while (true) {
        const size_t match = lower.find(".py", from);
        if (match == std::string::npos)
            break;
        const size_t end = match + 3;
        if (end == text.size())
            break;
        // Scripts whose names contain blanks work because only a ".py" before a blank ends the
        // reference. In "my.python tool.py --n 5" the first ".py" is followed by "t" and is passed
        // over; the second gives "my.python tool.py".
        if (text[end] == ' ' || text[end] == '\t') {
            reference = text.substr(0, end);
            const std::string rest = TrimAsciiWhitespace(std::string_view(text).substr(end));
            // All remaining text becomes one token; it is not split into words here.
            if (!rest.empty())
                tokens.push_back(rest);
            return;
        }
        from = end;
    }
    // Reached when the text ends in ".py" or has no ".py" before a blank. A plain "report" passes
    // through whole and gets its extension when it is resolved.
    reference = text;
}

// Prefixes are tested before the bare-name and path forms, because a prefixed reference contains a
// separator and would otherwise be resolved as an ordinary path.
bool ResolveRunnableScriptPath(const std::string& reference_in, const std::string& cwd,
                               const std::string& project_root, std::string& path, std::string& display_name,
                               std::string& error, const PythonScriptResolvers& resolvers)
{
    Outputs out{path, display_name, error};
    const std::string reference = TrimAsciiWhitespace(reference_in);
    if (reference.empty())
        return out.Fail("python_run_script requires a script filename or script path.");
    const std::string normal = ToBackslashes(reference);
    const std::string lower = vt_ascii::Lower(normal);
    // rfind with position 0 is a starts-with test. The offsets passed to substr are the prefix
    // lengths, such as 8 + 10 = 18 for "project\workflows\", and must change with them. The
    // remainder comes from `normal`, so its letter case is kept.
    if (lower.rfind("workflows\\", 0) == 0)
        return ResolveWorkflows(normal.substr(10), project_root, resolvers, out);
    if (lower.rfind("project\\workflows\\", 0) == 0)
        return ResolveWorkflows(normal.substr(18), project_root, resolvers, out);
    if (lower.rfind("skills\\", 0) == 0)
        return ResolveSkills(normal.substr(7), resolvers, out);
    if (lower.rfind("scripts\\", 0) == 0)
        return ResolveScriptsLane(normal.substr(8), cwd, out);
    if (reference.find_first_of("/\\:") == std::string::npos)
        return ResolveBareName(reference, cwd, project_root, resolvers, out);
    // Passes the reference with its original slashes, since a backslash does not separate folders
    // in a POSIX path.
    return ResolvePathReference(reference, cwd, project_root, resolvers, out);
}

std::string UserScriptsDirForCwd(const std::string& cwd) { return ServerManager::ConversationLaneDirForCwd(cwd, "Scripts"); }

// Works on the text alone, so the path need not exist: "/a/b/../c//./d/" becomes "/a/c/d". A
// relative path is taken from the process's current directory, and is returned unchanged if that
// cannot be read.
std::string NormalizePathForCompare(const std::string& path)
{
    if (path.empty())
        return {};
    std::string absolute = path;
    if (path[0] != '/') {
        char buffer[PATH_MAX];
        if (!::getcwd(buffer, sizeof buffer))
            return path;
        absolute = std::string(buffer) + "/" + path;
    }
    std::vector<std::string> parts;
    size_t at = 0;
    // The bound includes the end of the string; a trailing slash then yields one more empty part,
    // which is dropped below.
    while (at <= absolute.size()) {
        size_t slash = absolute.find('/', at);
        if (slash == std::string::npos)
            slash = absolute.size();
        const std::string part = absolute.substr(at, slash - at);
        if (part == "..") {
            // A ".." at the root has nothing to remove and stays at the root.
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    return out.empty() ? std::string("/") : out;
}

// The root counts as being under itself, and an empty path or root never matches, so a lane
// without a folder accepts nothing.
bool IsPathUnderRootForCompare(const std::string& path, const std::string& root)
{
    if (path.empty() || root.empty())
        return false;
    const std::string p = NormalizePathForCompare(path);
    std::string r = NormalizePathForCompare(root);
    if (p == r)
        return true;
    // The added slash makes the match end at a folder boundary; without it "/work/Scripts2/a.py"
    // would count as lying under "/work/Scripts". The root "/" already ends in one.
    if (r.back() != '/')
        r += '/';
    return p.size() > r.size() && p.compare(0, r.size(), r) == 0;
}

