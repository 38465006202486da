// Files an approval card saw, and the check that they still are so when the approved call runs:
// the scripts a shell command runs or sources, the modules a script imports, the file open hands
// on. What changed in between runs nothing; the model is told to ask again.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/base/path_text.h"
#include "app/base/user_folders.h"
#include "app/base/vt_sha256.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "tools/shell_web/shell_run_files.h"

namespace tool_approval {

namespace {

// These prefixes are part of the stored witness: ChangedApprovedFile reads them to choose how to
// compute the witness again, so they must differ from each other and from "stat:", "other:",
// "absent" and "unreachable:".
constexpr std::string_view kContent = "sha256:";
constexpr std::string_view kModule = "module:";
// A module folder is followed this far; what lies beyond is named by the folder's own state.
constexpr size_t kModuleEntries = 4096;
// 1 << 20 is 1,048,576 bytes; a module file above that is known by its stat data instead of its
// content.
constexpr size_t kModuleContentBytes = size_t{1} << 20;

// The change time is included because a program can set the modification time back after a write,
// but that very call moves the change time on.
std::string Identity(const struct stat& st)
{
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mode) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
}

// The file at `path` as a card sees it: its witness and, when read, its bytes.
struct FileLook {
    bool exists = false;
    bool regular = false;
    uint64_t size = 0;
    // Stays empty when the content was not asked for, the path is not a regular file, or the read
    // gave nothing; `size` then tells an unread file from an empty one.
    std::string bytes;
    std::string witness;
};

FileLook LookAt(const std::string& path, bool content)
{
    FileLook look;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Absence is a witness of its own: a file missing both times compares equal, and one that
        // appears after approval counts as changed.
        look.witness = errno == ENOENT || errno == ENOTDIR ? "absent" : "unreachable:" + std::to_string(errno);
        return look;
    }
    look.exists = true;
    look.regular = S_ISREG(st.st_mode);
    look.size = static_cast<uint64_t>(st.st_size);
    if (!look.regular || !content) {
        look.witness = (look.regular ? "stat:" : "other:") + Identity(st);
        return look;
    }
    look.bytes = ReadScriptForApproval(path);
    look.witness = std::string(kContent) + vt_sha256::HexDigestOf(look.bytes);
    // Bytes not all read (too many, or kept back as a secret) are known by the file's identity too.
    if (look.bytes.size() > kScriptReadLimit || look.bytes.size() < look.size)
        look.witness += " " + Identity(st);
    return look;
}

// readdir promises no order, so the names are sorted; otherwise the same folder could give a
// different digest. A folder that cannot be opened gives an empty list.
std::vector<std::string> SortedEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every file under `path` (itself when a file) as "relative name, witness" lines.
void AddTree(const std::string& path, const std::string& label, std::string& state, size_t& budget, int depth = 0)
{
    struct stat st {};
    // Past the limits a path is named by its stat witness and not entered. stat follows links, so
    // the depth limit is also what ends a link that leads back to a parent folder.
    if (budget == 0 || depth > 16 || ::stat(path.c_str(), &st) != 0) {
        state += label + " " + FileWitness(path, false) + "\n";
        return;
    }
    // The budget is shared by reference across the whole walk, so it bounds the total number of
    // entries, not those of one folder.
    --budget;
    if (S_ISDIR(st.st_mode)) {
        state += label + "/\n";
        for (const std::string& name : SortedEntries(path))
            AddTree(path + "/" + name, label + "/" + name, state, budget, depth + 1);
        return;
    }
    const bool content = S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kModuleContentBytes;
    state += label + " " + FileWitness(path, content) + "\n";
}

// For "utils" this takes "utils", "utils.py" and "utils.cpython-312.pyc", but not
// "utils_extra.py".
bool IsEntryOf(const std::string& entry, const std::string& name)
{
    return entry == name || entry.starts_with(name + ".");
}

// A plain prefix test that resolves no links. The closing slash in each folder keeps "/usr/bin2/x"
// from matching, and "/usr/local/bin/" is not in the list.
bool InSystemFolder(const std::string& path)
{
    for (std::string_view folder : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/", "/usr/lib/", "/usr/libexec/",
                                    "/usr/share/", "/lib/", "/lib64/", "/etc/"})
        if (path.starts_with(folder))
            return true;
    return false;
}

// A zero byte among the first 8192 marks the content as binary; a shorter text is searched whole.
bool LooksBinary(std::string_view bytes)
{
    return bytes.substr(0, 8192).find('\0') != std::string_view::npos;
}

// Python looks for a script's modules in the folder of the real file, so links are followed before
// the parent is taken.
std::string FolderOfScript(const std::string& path)
{
    return tool_path_safety::ParentDir(FollowLinks(path));
}

// What the card says of one file the command runs, and the files bound with it.
void DescribeRunFile(const shell_run_files::RunFile& file, const ToolContext& context, ShellFileBinding& binding)
{
    using shell_run_files::RunKind;
    const bool program = file.kind == RunKind::kProgram;
    // Scripts, sourced files and files read for code are shown. A program is shown when it lies
    // off the search path and outside the system folders, or is inside a root, or was written by
    // the model; so /usr/bin/git found on the path normally adds no text.
    const bool shown = file.kind == RunKind::kScript || file.kind == RunKind::kSourced || file.kind == RunKind::kRead ||
                       (program && ((!file.on_path && !InSystemFolder(file.path)) ||
                                    InsideSomeRoot(file.path, context) || ModelWroteFile(context, file.path)));
    const FileLook look = LookAt(file.path, shown);
    // Bound before the early return: a program the card does not mention still stops the run if
    // its stat data changes.
    binding.files.push_back({file.path, look.witness});
    if (!shown)
        return;
    std::string lead = file.kind == RunKind::kSourced ? "It sources "
                       : file.kind == RunKind::kRead ? "It reads what it runs from "
                       : program                     ? "It runs the program "
                                                     : "It runs ";
    lead += file.path;
    const std::string real = FollowLinks(file.path);
    if (!real.empty() && real != file.path && look.exists)
        lead += " (which leads to " + real + ")";
    // The order of these cases matters. A missing file also has `regular` false, and an unread one
    // has empty bytes that would otherwise pass as text. A truly empty file has size 0 and reaches
    // ShownCode.
    if (!look.exists)
        binding.text += lead + ", which does not exist now.\n\n";
    else if (!look.regular)
        binding.text += lead + ", which is not a regular file: what it holds is neither shown nor checked.\n\n";
    else if (look.bytes.empty() && look.size > 0)
        binding.text += lead + " (" + std::to_string(look.size) + " bytes, not read: not shown).\n\n";
    else if (look.bytes.size() > kScriptReadLimit || LooksBinary(look.bytes))
        binding.text += lead + " (" + std::to_string(look.bytes.size()) + (look.bytes.size() > kScriptReadLimit ? "+" : "") +
                        " bytes, not text: not shown).\n\n";
    else
        binding.text += ShownCode(lead, look.bytes);
    if (file.python && look.regular) {
        const std::string folder = FolderOfScript(file.path);
        binding.text += LocalModulesLine(look.bytes, folder);
        for (ApprovedFile& module : BindLocalModules(look.bytes, folder))
            binding.files.push_back(std::move(module));
    }
}

}  // namespace

std::string FileWitness(const std::string& path, bool content)
{
    return LookAt(path, content).witness;
}

// Hashes the state of whatever could answer to the module name, not of one file. With no match the
// state is empty, which still has a digest, so creating utils.py after approval changes the
// witness of "utils".
std::string ModuleWitness(const std::string& folder, const std::string& name)
{
    std::string state;
    size_t budget = kModuleEntries;
    for (const std::string& entry : SortedEntries(folder))
        if (IsEntryOf(entry, name))
            AddTree(folder + "/" + entry, entry, state, budget);
    // Python may run cached bytecode in place of the source, so a changed cache file has to count
    // as a change too.
    const std::string cache = folder + "/__pycache__";
    for (const std::string& entry : SortedEntries(cache))
        if (IsEntryOf(entry, name))
            AddTree(vt_path::Join(cache, entry), "__pycache__/" + entry, state, budget);
    return std::string(kModule) + vt_sha256::HexDigestOf(state);
}

// The stored path is folder, slash and module name; it need not exist on disk, since
// ChangedApprovedFile splits it again at the last slash.
std::vector<ApprovedFile> BindLocalModules(std::string_view code, const std::string& folder)
{
    std::vector<ApprovedFile> bound;
    if (folder.empty())
        return bound;
    for (const std::string& name : ImportedModuleNames(code))
        bound.push_back({folder + "/" + name, ModuleWitness(folder, name)});
    return bound;
}

// Returns the first file whose witness differs, or null when all match. The pointer refers into
// `files` and lasts no longer than that vector's elements.
const ApprovedFile* ChangedApprovedFile(const std::vector<ApprovedFile>& files)
{
    for (const ApprovedFile& file : files) {
        std::string now;
        if (file.witness.starts_with(kModule)) {
            const size_t slash = file.path.rfind('/');
            now = ModuleWitness(file.path.substr(0, slash), file.path.substr(slash + 1));
        } else {
            // Content is read again only for a "sha256:" witness. One that was "absent" needs just
            // the stat, as any file found there gives a different text.
            now = FileWitness(file.path, file.witness.starts_with(kContent));
        }
        if (now != file.witness)
            return &file;
    }
    return nullptr;
}

std::string ApprovedFileName(const ApprovedFile& file)
{
    if (!file.witness.starts_with(kModule))
        return file.path;
    const size_t slash = file.path.rfind('/');
    return "the module " + file.path.substr(slash + 1) + " that the script imports from " + file.path.substr(0, slash);
}

ShellFileBinding BindShellRunFiles(const std::string& command, const ToolContext& context)
{
    const shell_run_files::RunFiles found = shell_run_files::Find(
        command, context.cwd, shell_run_files::SplitSearchPath(shell_run_files::ChildSearchPath(std::getenv("PATH"))),
        VtHomeDir());
    ShellFileBinding binding;
    for (const shell_run_files::RunFile& file : found.files)
        DescribeRunFile(file, context, binding);
    // The text can be empty while `files` is not, when each program found is bound but not shown;
    // the heading is then left out.
    if (!binding.text.empty())
        binding.text = "Files the command runs, as they are now; if one of them changes before the command starts, "
                       "nothing runs:\n\n" + binding.text;
    if (!found.unknown.empty()) {
        binding.text += "Which file these parts run is only known when the command runs, so they are not checked "
                        "for changes after approval:";
        for (const std::string& part : found.unknown)
            binding.text += "\n  " + part;
    }
    // Each described file ends with a blank line, which is dropped when nothing follows it.
    while (binding.text.ends_with('\n'))
        binding.text.pop_back();
    return binding;
}

}  // namespace tool_approval
