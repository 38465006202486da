// Path rules for tool arguments. Everything here compares "/" and "\" alike and lowers ASCII
// letters only, so results never depend on the locale.
#include "tools/core/tool_path_safety.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "app/base/ascii_case.h"
#include "conversation/chat_folders.h"
#include "tools/core/tool_path.h"
#include "app/base/path_text.h"

namespace tool_path_safety {

namespace {

// Trim, one pair of matching quotes, no ".." component, relative, no leading "./".
// False when the argument cannot name anything relative.
bool NormalizeRelativeArgument(const std::string& raw, std::string& out)
{
    std::string text = TrimAsciiWhitespace(raw);
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = TrimAsciiWhitespace(std::string_view(text).substr(1, text.size() - 2));
    if (text.empty())
        return false;
    size_t start = 0;
    // `<=` also admits the empty component after a final separator, while `start` passes the size
    // after the last one, which ends the loop. Only a whole ".." component is refused: "a/../b"
    // fails, "a..b" passes.
    while (start <= text.size()) {
        const size_t end = std::min(text.find_first_of("/\\", start), text.size());
        if (text.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    if (vt_path::IsSeparator(text[0]))
        return false;
    // Refuses a drive path such as "C:\x", which would otherwise pass as relative because it does
    // not begin with a separator.
    if (text.size() >= 3 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
        text[1] == ':' && vt_path::IsSeparator(text[2]))
        return false;
    while (text.size() >= 2 && text[0] == '.' && vt_path::IsSeparator(text[1]))
        text.erase(0, 2);
    // May be empty although the result is true: "./" loses both its characters above. Callers have
    // to cope with that.
    out = std::move(text);
    return true;
}

const char* LaneFolderFor(const std::string& lowered_word)
{
    // The keys are lower case because the caller lowers the word first; the value is the folder's
    // spelling on disk. "SCRIPTS" thus finds "Scripts", which matters where file names are
    // case-sensitive.
    static constexpr std::array<std::pair<std::string_view, const char*>, 9> kLanes = {{
        {"extracted", "Extracted"},
        {"scripts", "Scripts"},
        {"documents", "Documents"},
        {"spreadsheets", "Spreadsheets"},
        {"pdfs", "PDFs"},
        {"filled forms", "Filled Forms"},
        {"word", "Word"},
        {"tooloutputs", "ToolOutputs"},
        {"web pages", "Web Pages"},
    }};
    for (const auto& [word, folder] : kLanes) {
        if (word == lowered_word)
            return folder;
    }
    return nullptr;
}

// Where a Workspace folder's lanes live: its chat folder, the shared folder or the user root.
std::string LaneBaseFor(const std::string& cwd)
{
    const std::string c(vt_path::TrimTrailingSeparators(cwd));
    if (vt_ascii::Lower(vt_path::FileName(c)) != "workspace")
        return {};
    const std::string parent(vt_path::TrimTrailingSeparators(ParentDir(c)));
    if (parent.empty())
        return {};
    // The chat folder is tried first. Otherwise the names of the folders above decide: a parent
    // called "shared" counts only if its own parent carries the expected name, and a parent
    // carrying that name itself counts directly. Any other Workspace has no lanes.
    const std::string chat = chat_folders::ChatFolderFromWorkspaceCwd(c);
    if (!chat.empty())
        return chat;
    const std::string parent_name = vt_ascii::Lower(vt_path::FileName(parent));
    const std::string grandparent = ParentDir(parent);
    if (parent_name == "shared" &&
        vt_ascii::Lower(vt_path::FileName(vt_path::TrimTrailingSeparators(grandparent))) == "vantorell")
        return parent;
    if (parent_name == "vantorell")
        return parent;
    return {};
}

bool Exists(const std::string& path)
{
    return !path.empty() && (IsFile(path) || IsDirectory(path));
}

}  // namespace

bool IsKnownProjectRelativePath(const std::string& path)
{
    std::string text;
    // The last test also refuses a first name that merely begins with two dots, such as "..x".
    if (!NormalizeRelativeArgument(path, text) || text.empty() || text.rfind("..", 0) == 0)
        return false;
    text = vt_ascii::Lower(text);
    // Has to precede the prefix and folder tests, which look for "/" only. "Project\Inputs\a.csv"
    // becomes "project/inputs/a.csv", then "inputs/a.csv", and matches. The changed text serves
    // the decision alone and is not returned.
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.rfind("project/", 0) == 0)
        text.erase(0, 8);
    if (text == "project.md" || text == "project.json" || text == "requirements.txt")
        return true;
    static constexpr std::array<std::string_view, 6> kFolders = {"inputs",  "outputs", "workflows",
                                                                 "notes",   "sources", "templates"};
    for (const std::string_view folder : kFolders) {
        // The folder name must end at a slash or at the end of the text, so "inputs/a" matches and
        // "inputs2/a" does not.
        if (text == folder || (text.size() > folder.size() && text.compare(0, folder.size(), folder) == 0 &&
                               text[folder.size()] == '/'))
            return true;
    }
    return false;
}

std::string TryResolveConversationLanePath(const std::string& path, const std::string& cwd)
{
    std::string text;
    if (!NormalizeRelativeArgument(path, text))
        return {};
    const size_t sep = text.find_first_of("/\\");
    // Without a separator `sep` is npos and the whole text is the lane word, so "Scripts" alone
    // names the lane folder.
    const char* lane = LaneFolderFor(vt_ascii::Lower(text.substr(0, sep)));
    if (lane == nullptr)
        return {};
    const std::string base = LaneBaseFor(cwd);
    if (base.empty())
        return {};
    const std::string lane_dir = ResolveToolPath(lane, base);
    if (lane_dir.empty())
        return {};
    const std::string rest = sep == std::string::npos ? std::string() : text.substr(sep + 1);
    const std::string candidate = rest.empty() ? lane_dir : ResolveToolPath(rest, lane_dir);
    // The check is needed because `rest` is resolved afresh and can leave the lane:
    // "Scripts//tmp/x" leaves "/tmp/x", which is absolute, and a variable's value may hold ".."
    // that the earlier test never saw. IsUnderCwd follows links as well, so a link leading out of
    // the lane is refused too.
    return !candidate.empty() && IsUnderCwd(candidate, lane_dir) ? candidate : std::string();
}

std::string ResolveProjectAwareToolPath(const std::string& path, const std::string& cwd,
                                        const std::string& project_root)
{
    // Known project names go to the project without looking at the disk, even when the working
    // directory holds a file of the same name. The working directory is used for other paths, or
    // when no project path can be formed.
    if (!project_root.empty() && IsKnownProjectRelativePath(path)) {
        std::string in_project = ResolveToolPath(path, project_root);
        if (!in_project.empty())
            return in_project;
    }
    return ResolveToolPath(path, cwd);
}

std::string ResolveReadOnlyToolPath(const std::string& path, const std::string& cwd, const std::string& project_root,
                                    bool* lane)
{
    // Cleared first, so the flag is set properly on every return path.
    if (lane != nullptr)
        *lane = false;
    // The ordinary resolution wins over the lanes: an existing Scripts folder in the working
    // directory hides the lane of that name. When neither exists, the ordinary path is returned,
    // so a result does not mean that the file is there.
    std::string resolved = ResolveProjectAwareToolPath(path, cwd, project_root);
    if (Exists(resolved))
        return resolved;
    std::string in_lane = TryResolveConversationLanePath(path, cwd);
    if (Exists(in_lane)) {
        if (lane != nullptr)
            *lane = true;
        return in_lane;
    }
    return resolved;
}

bool IsUnderCwd(const std::string& path, const std::string& folder)
{
    if (path.empty() || folder.empty())
        return false;
    // File names are case-sensitive here, "\\" is an ordinary byte of a name and a link inside a
    // root may lead anywhere, so both sides are compared byte for byte where the kernel would
    // take them.
    const auto key = [](const std::string& k) {
        std::string followed = FollowLinks(k);
        // FollowLinks gives nothing for a relative path, which is then compared as text without
        // its trailing slashes.
        if (followed.empty()) {
            followed = k;
            while (followed.size() > 1 && followed.back() == '/')
                followed.pop_back();
        }
        return followed;
    };
    const std::string p = key(path);
    const std::string f = key(folder);
    if (p.size() < f.size() || p.compare(0, f.size(), f) != 0)
        return false;
    // The match must end at a component: "/a/bc" is not under "/a/b", because a "c" follows the
    // prefix. The folder counts as under itself, and the middle test serves the root "/", whose
    // own slash is already part of the prefix.
    return p.size() == f.size() || f.back() == '/' || p[f.size()] == '/';
}

std::vector<std::string> ReachedFolders(const std::string& cwd, const std::vector<std::string>& others)
{
    std::vector<std::string> folders;
    // The chat folder takes the place of its Workspace instead of being added to it. The other
    // folders follow in their given order, with duplicates kept.
    if (std::string chat = chat_folders::ChatFolderFromWorkspaceCwd(cwd); !chat.empty())
        folders.push_back(std::move(chat));
    else if (!cwd.empty())
        folders.push_back(cwd);
    for (const std::string& folder : others)
        if (!folder.empty())
            folders.push_back(folder);
    return folders;
}

std::string ParentDir(const std::string& path)
{
    // A trailing separator counts: "/a/b/" gives "/a/b", so callers that want the real parent trim
    // first. "/a" gives an empty text, not "/".
    const size_t sep = path.find_last_of("/\\");
    if (sep == std::string::npos)
        return {};
    // Keeps the separator of a drive root: "C:\x" gives "C:\" rather than "C:".
    if (sep == 2 && path[1] == ':')
        return path.substr(0, 3);
    return path.substr(0, sep);
}

bool IsDriveRoot(const std::string& path)
{
    // The file-system root or the root of a mounted volume: never offered as a whole.
    const std::string real = FollowLinks(path);
    if (real.empty())
        return false;
    if (real == "/")
        return true;
    struct stat here {};
    struct stat parent {};
    // At least one character is kept, so the parent of "/data" is "/" and not an empty path.
    const std::string up = real.substr(0, std::max<size_t>(1, real.rfind('/')));
    // A folder on another device than its parent is a mount point, and one with the same inode is
    // its own parent. If either status call fails, the answer is false.
    return ::stat(real.c_str(), &here) == 0 && ::stat(up.c_str(), &parent) == 0 &&
           (here.st_dev != parent.st_dev || here.st_ino == parent.st_ino);
}

std::string AllowedWriteRootsDiagnostic(const std::string& cwd, const std::string& project_root,
                                        const std::string& skills_dir, const std::vector<std::string>& granted)
{
    // Each entry begins with a line break, so the text can be appended directly to a message. The
    // cwd line appears even when empty; the other roots are left out when empty.
    std::string out = "\n  cwd:      " + cwd;
    if (!project_root.empty())
        out += "\n  project:  " + project_root;
    if (!skills_dir.empty())
        out += "\n  skills:   " + skills_dir;
    for (const std::string& root : granted) {
        if (!root.empty())
            out += "\n  granted:  " + root;
    }
    return out;
}

std::string ConversationLaneWriteHint(const std::string& raw, const std::string& cwd)
{
    const std::string lane_path = TryResolveConversationLanePath(raw, cwd);
    // Covers both an argument that names no lane and a lane path where nothing exists. The hint is
    // then empty and can be appended without a test.
    if (!Exists(lane_path))
        return {};
    const std::string first = vt_ascii::Lower(raw.substr(0, raw.find_first_of("/\\")));
    std::string hint = "\n\nNote: \"" + raw + "\" exists as a chat-folder lane item (" + lane_path +
                       "), but lane prefixes such as Scripts/, ToolOutputs/ and Extracted/ resolve only for "
                       "read-only tools. write, overwrite_file, edit, copy and delete resolve relative paths "
                       "inside Workspace";
    if (first == "scripts") {
        hint += ". To change a runnable script, create a corrected version with python_create_script "
                "(python_run_script only runs Scripts-lane files).";
    } else {
        hint += "; to work on this file, copy it into Workspace first (copy reads lane paths) and change the copy.";
    }
    return hint;
}

bool SamePath(const std::string& a, const std::string& b)
{
    // Two empty paths are not the same path. The comparison below is purely textual: "/a/b/"
    // equals "/a/b", but "/a/./b" does not, and links are not followed as they are in IsUnderCwd.
    if (a.empty() || b.empty())
        return false;
    // File names are case-sensitive here and "\\" is an ordinary byte of a name.
    const auto key = [](std::string_view path) {
        while (path.size() > 1 && path.back() == '/')
            path.remove_suffix(1);
        return path;
    };
    return key(a) == key(b);
}

std::string Basename(const std::string& path)
{
    return vt_path::FileName(path);
}

}  // namespace tool_path_safety
