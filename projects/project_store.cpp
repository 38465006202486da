// Projects on disk: creation with project.json and the PROJECT.md template, loading, listing,
// deletion and the contract read for the system prompt.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "app/base/atomic_file.h"
#include "app/base/json_write.h"
#include "app/base/launch_policy.h"
#include "app/base/path_safety.h"
#include "app/base/utf8_scrub.h"
#include "conversation/chat_history.h"
#include "projects/project_manager.h"
#include "projects/project_store_internal.h"
#include "app/base/path_text.h"
#include "app/base/ascii_trim.h"

using namespace project_store;

namespace {

// Keeps each project as a folder directly under one Projects folder, and treats a readable
// project.json as what makes a folder a project. Creation writes that record after the subfolders
// and before PROJECT.md, and undoes its steps on failure; loading rebuilds a ProjectInfo from the
// record, and listing and look-up by id go through loading. Deletion trusts neither the record nor
// the path's spelling and checks the folder on disk first. No project list is held in memory, so
// each call sees the current state of the disk.
constexpr std::size_t kDefaultInstructionsLimit = 8000;

// project.json escapes every "/" as "\/" as well, which the shared JSON writer leaves alone. No
// escape sequence of that writer holds a "/", so the slashes can be escaped afterwards.
std::string JsonQuote(const std::string& text)
{
    const std::string quoted = vt_json::Quoted(text);
    std::string out;
    out.reserve(quoted.size() + 8);
    for (const char c : quoted) {
        if (c == '/')
            out += '\\';
        out += c;
    }
    return out;
}

// LoadProjectByRoot reads these members back by the same keys. "root_path" is written for the
// record, but loading takes the root from the folder it read.
std::string ProjectJsonText(const ProjectInfo& info)
{
    std::string out = "{\n  \"version\": 1,\n";
    out += "  \"id\": " + JsonQuote(info.id) + ",\n";
    out += "  \"name\": " + JsonQuote(info.name) + ",\n";
    out += "  \"root_path\": " + JsonQuote(info.root_path) + ",\n";
    out += "  \"created_at\": " + JsonQuote(info.created_at) + ",\n";
    out += "  \"updated_at\": " + JsonQuote(info.updated_at) + "\n}";
    return out;
}

std::string ProjectContractTemplate(const std::string& name)
{
    std::string t = "# " + name + "\n\n";
    t += "This file is the project contract. While this project is attached to a chat, "
         "Vantorell loads it into the model context on every request and treats it as the "
         "source of truth for project-related work.\n\n"
         "> New project: replace the placeholder below. Tell Vantorell what this project "
         "is for and ask it to fill in PROJECT.md, or edit this file directly.\n\n"
         "## Purpose\n\n"
         "_Replace this line with what the project is for, who it serves, and what a good "
         "result looks like._\n\n"
         "## Project Rules\n\n"
         "- Answer normal unrelated questions normally; do not force every request into this project.\n"
         "- Follow these instructions when the user's request is related to this project.\n"
         "- Do not invent sources, policies, or workflows that are not provided.\n"
         "- Do not modify project files unless the user explicitly asks.\n\n"
         "## Layout\n\n"
         "Reference files live in `Sources/` (add them with Project \xE2\x80\xBA Add Source Files... in the "
         "project strip while this project is attached). Reusable instruction plans live in `Workflows/`. Durable "
         "notes about this project belong in the Vantorell Notes folder (`projects/` subfolder), not here. "
         "Deliverables can be written to `Outputs/` when a request asks for it.\n";
    return t;
}

bool ReadWhole(const std::string& path, std::string& out)
{
    return vt::ReadWholeFile(path, out) == 0;
}

// Text form of a scalar member; false for null, objects and arrays.
bool MemberText(const Poco::JSON::Object& obj, const std::string& key, std::string& out)
{
    out.clear();
    // A missing member is accepted as empty text, so a record lacking some members still loads; a
    // member that is present but null or a container makes the caller reject the whole record.
    if (!obj.has(key))
        return true;
    const Poco::Dynamic::Var value = obj.get(key);
    if (value.isEmpty() || value.type() == typeid(Poco::JSON::Object::Ptr) ||
        value.type() == typeid(Poco::JSON::Array::Ptr))
        return false;
    if (value.isBoolean()) {
        out = value.extract<bool>() ? "true" : "false";
        return true;
    }
    // Numbers are taken as their text, so an id of 7 reads as "7". A conversion that throws is
    // caught in LoadProjectByRoot.
    out = value.convert<std::string>();
    return true;
}

// The last path component without its extension (a leading dot does not count).
std::string LeafStem(const std::string& path)
{
    std::string leaf = vt_path::FileName(path);
    const std::size_t dot = leaf.rfind('.');
    if (dot != std::string::npos && dot != 0)
        leaf.erase(dot);
    return leaf;
}

// True for the folder `leaf` of `projects` (not a link) when it holds nothing but empty "Sources",
// "Workflows" and "Outputs" folders: what a creation that a kill cut short leaves behind, listed
// nowhere for want of a project.json, yet holding the name.
bool LeftByACutCreation(const std::string& projects, const std::string& leaf)
{
    const OpenFolder top(OpenFolder(projects), leaf);
    // An entirely empty folder passes as well: the creation may have stopped right after making
    // it.
    std::vector<DirEntry> entries;
    if (!top.Read(entries))
        return false;
    for (const DirEntry& e : entries) {
        std::vector<DirEntry> inside;
        // The kind is tested before the folder is opened, and one stray file, unknown name or
        // non-empty subfolder is enough to leave the folder alone.
        if (e.kind != DirEntry::kFolder || (e.name != "Sources" && e.name != "Workflows" && e.name != "Outputs") ||
            !OpenFolder(top, e.name).Read(inside) || !inside.empty())
            return false;
    }
    return true;
}

}  // namespace

// New projects are made here, listing looks nowhere else, and DeleteProject refuses whatever is
// not directly inside, so moving this folder cuts off the existing projects.
std::string ProjectManager::GetProjectsDir()
{
    return vt_path::Join(VantorellUserRootDirForProjects(), "Projects");
}

bool ProjectManager::EnsureProjectsRoot()
{
    return EnsureFolder(GetProjectsDir());
}

std::string ProjectManager::GetSkillsDir()
{
    return vt_path::Join(VantorellUserRootDirForProjects(), "Skills");
}

std::string ProjectManager::ProjectJsonPath(const std::string& root)
{
    return vt_path::Join(root, "project.json");
}

std::string ProjectManager::ProjectInstructionsPath(const std::string& root)
{
    return VtProjectInstructionsPath(root);
}

std::string ProjectManager::ProjectSourcesPath(const std::string& root)
{
    return VtProjectSourcesPath(root);
}

std::string ProjectManager::ProjectWorkflowsPath(const std::string& root)
{
    return VtProjectWorkflowsPath(root);
}

// Lowers ASCII letters, keeps digits and turns each run of other bytes into one "_", then trims
// the ends: "My Project (v2)" gives "my_project_v2". Bytes of non-ASCII letters count as other, so
// a name made only of them gives "project". Different names can give the same id.
std::string ProjectManager::SanitizeId(const std::string& text)
{
    std::string id;
    // Set while the last character added stands for a run, so further separators add nothing.
    bool in_run = false;
    for (const char c : text) {
        if (c >= 'A' && c <= 'Z') {
            id += static_cast<char>(c - 'A' + 'a');
            in_run = false;
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            id += c;
            in_run = false;
        } else if (!in_run) {
            id += '_';
            in_run = true;
        }
    }
    const std::size_t first = id.find_first_not_of('_');
    if (first == std::string::npos)
        return "project";
    const std::size_t last = id.find_last_not_of('_');
    return id.substr(first, last - first + 1);
}

bool ProjectManager::CreateProject(const std::string& name, ProjectInfo& info, std::string& error)
{
    info = ProjectInfo {};
    error.clear();
    const std::string trimmed = TrimCSpace(name);
    if (trimmed.empty()) {
        error = "Project name cannot be blank.";
        return false;
    }
    if (!EnsureProjectsRoot()) {
        error = "Could not create the Vantorell Projects folder.";
        return false;
    }
    // The folder gets the cleaned name while the record keeps the trimmed one, so the two can
    // differ. Names that clean to the same folder name collide, and the second is refused.
    const std::string leaf = path_safety::SanitizeFilename(trimmed, "Project");
    const std::string root = vt_path::Join(GetProjectsDir(), leaf);
    // Created exclusively: a folder that is already there (or appears meanwhile) is never used,
    // unless all it holds is the empty start of a project whose creation was cut short.
    int made = FileOrDirExists(root) ? EEXIST : MakeFolderExclusive(root);
    // Taking over such a leftover counts as having made the folder, so the steps below, cleanup
    // included, run as for a new one.
    if (made == EEXIST && LeftByACutCreation(GetProjectsDir(), leaf))
        made = 0;
    if (made == EEXIST) {
        error = "A project folder with that name already exists.";
        return false;
    }
    if (made != 0) {
        error = "Could not create the project folder.";
        return false;
    }
    // A creation that fails part-way (a full disk, no rights) takes back what it made: a folder
    // without its project.json is no project to list, yet its name would refuse every retry.
    // Only empty folders go, so nothing anyone put there meanwhile is lost.
    bool wrote_record = false;
    // Always returns false so that callers can write "return fail(...)". The subfolders go before
    // the root because rmdir removes only empty folders; its result is ignored, as a folder that
    // has gained content is meant to stay.
    const auto fail = [&](std::string text) {
        if (wrote_record)
            ::unlink(ProjectJsonPath(root).c_str());
        for (const char* sub : {"Sources", "Workflows", "Outputs"})
            ::rmdir(vt_path::Join(root, sub).c_str());
        ::rmdir(root.c_str());
        error = std::move(text);
        return false;
    };
    for (const char* sub : {"Sources", "Workflows", "Outputs"}) {
        const std::string path = vt_path::Join(root, sub);
        // A subfolder that already exists is fine: it comes from the cut-short creation taken over
        // above.
        if (MakeFolderExclusive(path) != 0 && !IsFolder(path))
            return fail(std::string("Could not create project subfolder: ") + sub);
    }
    // Filled apart from `info`, which stays reset until both files are written, so a failed call
    // hands out no half-made project.
    ProjectInfo made_info;
    made_info.id = SanitizeId(trimmed);
    made_info.name = trimmed;
    made_info.root_path = root;
    made_info.created_at = ChatHistory::CurrentTimestamp();
    // Copied rather than read from the clock again, so both times of a new project are equal.
    made_info.updated_at = made_info.created_at;
    if (!WriteUtf8File(ProjectJsonPath(root), ProjectJsonText(made_info)))
        return fail("Could not write project.json.");
    wrote_record = true;
    // Written last; if it fails, the project.json just written is removed too, and the same name
    // can be tried again.
    if (!WriteUtf8File(ProjectInstructionsPath(root), ProjectContractTemplate(trimmed)))
        return fail("Could not write PROJECT.md.");
    info = std::move(made_info);
    return true;
}

// Returns false, with `info` reset, for an empty root, a missing, empty or malformed record, or
// one that yields no name. Missing id and name are filled in from what is known, so a sparse
// record still loads.
bool ProjectManager::LoadProjectByRoot(const std::string& root, ProjectInfo& info)
{
    info = ProjectInfo {};
    std::string text;
    if (root.empty() || !ReadWhole(ProjectJsonPath(root), text) || text.empty())
        return false;
    ProjectInfo read;
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(text);
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr))
            return false;
        const Poco::JSON::Object::Ptr obj = parsed.extract<Poco::JSON::Object::Ptr>();
        // Read only to check its kind: a null or container "root_path" still rejects the record,
        // but the text is not used.
        std::string stored_root;
        if (!obj || !MemberText(*obj, "id", read.id) || !MemberText(*obj, "name", read.name) ||
            !MemberText(*obj, "root_path", stored_root) || !MemberText(*obj, "created_at", read.created_at) ||
            !MemberText(*obj, "updated_at", read.updated_at))
            return false;
    } catch (...) {
        // The parser throws on malformed text and conversions can throw as well; either way the
        // folder just does not load.
        return false;
    }
    // The folder that was read is the project's root; a stored path only repeats what was true
    // when the project was created, and may name another project's folder.
    read.root_path = root;
    // Runs before the name is filled in, so with both missing the id comes from the whole path:
    // "/d/Projects/Tax" gives "d_projects_tax", while the name becomes "Tax".
    if (read.id.empty())
        read.id = SanitizeId(read.name.empty() ? root : read.name);
    if (read.name.empty())
        read.name = LeafStem(root);
    if (read.name.empty())
        return false;
    info = std::move(read);
    return true;
}

std::vector<ProjectInfo> ProjectManager::ListProjects()
{
    std::vector<ProjectInfo> projects;
    // Listing creates the Projects folder when it is missing, so a first run gives an empty list.
    if (!EnsureProjectsRoot())
        return projects;
    const std::string dir = GetProjectsDir();
    std::vector<DirEntry> entries;
    ReadFolder(dir, entries);
    for (const DirEntry& e : entries) {
        // Links are reported as another kind, so a project linked into the Projects folder is not
        // listed.
        if (e.kind != DirEntry::kFolder)
            continue;
        ProjectInfo info;
        // A folder whose record does not load is left out without a message; one damaged project
        // does not hide the others.
        if (LoadProjectByRoot(vt_path::Join(dir, e.name), info))
            projects.push_back(std::move(info));
    }
    std::sort(projects.begin(), projects.end(),
              [](const ProjectInfo& a, const ProjectInfo& b) { return a.name < b.name; });
    return projects;
}

bool ProjectManager::LoadProjectById(const std::string& id, ProjectInfo& info)
{
    info = ProjectInfo {};
    // Lists and parses all projects on each call. Where ids coincide, the first in the listing's
    // order is returned.
    for (ProjectInfo& p : ListProjects()) {
        if (p.id == id) {
            info = std::move(p);
            return true;
        }
    }
    return false;
}

// Removes the folder only after a chain of checks: its normalized path lies directly under
// Projects, the path as given leads to that same folder, and it holds project.json. The order
// matters, since the later checks rely on `target` having passed the first. Each refusal returns
// false with a text in `error` and nothing removed.
bool ProjectManager::DeleteProject(const ProjectInfo& project, std::string& error)
{
    error.clear();
    const std::string& given = project.root_path;
    if (given.empty()) {
        error = "Project root path is blank.";
        return false;
    }
    const std::string projects = NormalizeExistingPathForCompare(GetProjectsDir());
    const std::string target = NormalizeExistingPathForCompare(given);
    const std::string not_child =
        "Refusing to delete project because its folder is not a direct child of the Vantorell Projects folder.";
    // With "/d/Projects" (11 characters), "/d/Projects/Tax" passes: it is longer than 12, has "/"
    // at index 11 and no slash after index 12. "/d/Projects2/x" fails on the "2" at index 11, and
    // "/d/Projects/Tax/Sources" on its further slash.
    const bool direct_child = !projects.empty() && !target.empty() && target.size() > projects.size() + 1 &&
                              target.compare(0, projects.size(), projects) == 0 &&
                              target[projects.size()] == '/' &&
                              target.find('/', projects.size() + 1) == std::string::npos;
    if (!direct_child) {
        error = not_child;
        return false;
    }
    struct stat as_given {};
    // This stat follows links and so describes the folder the given path really leads to, for the
    // comparison below.
    if (::stat(given.c_str(), &as_given) != 0 || !S_ISDIR(as_given.st_mode)) {
        error = "Project folder no longer exists.";
        return false;
    }
    // What gets removed is the direct child itself, never a folder that ".." or a link in the
    // given path leads to.
    struct stat child {};
    // The normalized path drops ".." as text, whereas the system resolves links first, so
    // "link/../Tax" can mean two different folders. Equal device and inode numbers prove that both
    // paths reach the same one; lstat also refuses a target that is itself a link.
    if (::lstat(target.c_str(), &child) != 0 || !S_ISDIR(child.st_mode) || child.st_dev != as_given.st_dev ||
        child.st_ino != as_given.st_ino) {
        error = not_child;
        return false;
    }
    // Keeps a folder that merely sits in Projects, without being a project, from being deleted.
    if (!IsRegularFile(vt_path::Join(target, "project.json"))) {
        error = "Refusing to delete this folder because it does not contain project.json.";
        return false;
    }
    std::error_code ec;
    // Links inside the project are removed as links, and what they point to stays. With the error
    // code passed in, file system errors are reported there rather than thrown.
    std::filesystem::remove_all(std::filesystem::path(target), ec);
    // Removal can stop part-way, so after this failure some of the project's files may already be
    // gone.
    if (ec || FileOrDirExists(target)) {
        error = "Could not delete the project folder. It may be open in another program.";
        return false;
    }
    return true;
}

// The return value, not `note`, tells success: a truncated text returns true with a note. On
// false, `text` is empty and `note` gives the reason.
bool ProjectManager::ReadProjectInstructions(const std::string& root, std::string& text, std::string& note,
                                             std::size_t max_bytes)
{
    text.clear();
    note.clear();
    const std::string path = ProjectInstructionsPath(root);
    // A dangling link counts as existing, so it is reported below as not openable rather than
    // missing.
    if (!FileOrDirExists(path)) {
        note = "PROJECT.md is missing.";
        return false;
    }
    std::string raw;
    if (!IsRegularFile(path) || !ReadWhole(path, raw)) {
        note = "PROJECT.md could not be opened.";
        return false;
    }
    // The byte order mark goes before trimming, so a file holding only the mark counts as blank
    // and the mark does not reach the prompt.
    if (raw.compare(0, 3, "\xEF\xBB\xBF") == 0)
        raw.erase(0, 3);
    std::string trimmed = TrimCSpace(raw);
    if (trimmed.empty()) {
        note = "PROJECT.md is blank.";
        return false;
    }
    const std::size_t limit = max_bytes == 0 ? kDefaultInstructionsLimit : max_bytes;
    // Measured after trimming, so blank space around the text does not use up the limit, which
    // counts bytes.
    if (trimmed.size() > limit) {
        // Cutting at a character boundary keeps a multi-byte UTF-8 character from being split:
        // with a limit of 8000 and a three-byte character starting at offset 7999, the text ends
        // at 7999 bytes.
        trimmed.resize(vt_utf8::CharBoundaryPrefix(trimmed, limit));
        note = "PROJECT.md was truncated to the first " + std::to_string(limit) + " characters.";
    }
    text = std::move(trimmed);
    return true;
}
