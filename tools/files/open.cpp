// open: direct path first, then a fuzzy match in the argument's folder, then in the recent
// listings. The launcher runs in a session of its own and is not waited for beyond a short
// grace: a launcher that stays with its viewer is collected in the background.
#include "tools/files/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "app/base/atomic_file.h"
#include "app/base/launch_policy.h"
#include "app/base/vt_process.h"
#include "tools/core/child_environment.h"
#include "tools/core/secret_guard.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_call_guard.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "tools/files/file_class.h"
#include "tools/files/fuzzy_names.h"
#include "tools/files/read.h"
#include "tools/files/read_common.h"
#include "app/base/path_text.h"

// Turns a path or loose name into one existing target, then launches it, shows it as text or
// refuses it. OpenFile runs Resolve, which gives either a target or a finished error, and hands
// the target to OpenTarget, where the secret-store and approval checks come before ActionFor
// chooses the action. Launches end in ShellOpenFile, which starts the program held in the launcher
// settings, the state that calls share under a mutex. ResolveOpenTarget and OpenApprovalReason use
// the same lookup and classification without opening, so a caller can learn beforehand whether the
// user must be asked.
extern char** environ;

namespace {

// LauncherOutput creates files under this prefix and RemoveAbandonedLauncherOutputs searches by
// it, so both must keep using the same constant.
constexpr std::string_view kLauncherOutputPrefix = "vantorell-open-";
// How much of a file the look for a web page reads.
constexpr size_t kSniffBytes = 1024;

// An empty TMPDIR counts as unset; otherwise the pattern built from it would point into the root
// folder.
std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

std::mutex& LauncherMutex()
{
    // A local static is built on first use, so the lock is usable even from code that runs during
    // static initialisation.
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference without locking: the caller must hold LauncherMutex for as long as it uses
// it.
OpenLauncher& CurrentLauncher()
{
    static OpenLauncher launcher;
    return launcher;
}

// Returns a copy made under the lock, so a launch keeps one consistent program and grace time even
// if SetOpenLauncher runs meanwhile.
OpenLauncher Launcher()
{
    std::lock_guard<std::mutex> lock(LauncherMutex());
    return CurrentLauncher();
}

// The launcher's output goes to a file of its own, not a pipe: a viewer that inherits it and
// keeps writing never blocks on a reader that has gone. The file is removed when this ends.
class LauncherOutput {
public:
    // Creates the empty output file. On failure path stays empty, which is the only sign of it,
    // and ShellOpenFile tests for that before spawning.
    LauncherOutput()
    {
        // Named with this process's id: a start after a crash removes what it left.
        std::string pattern = TempFolder() + "/" + std::string(kLauncherOutputPrefix) + std::to_string(::getpid()) +
                              "-XXXXXX";
        // mkstemp replaces the six X characters in place and creates the file under that unused
        // name, so pattern holds the real name afterwards.
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            return;
        ::close(fd);
        // Set only once the file exists, so the destructor never unlinks a name this object did
        // not create.
        path = std::move(pattern);
    }
    ~LauncherOutput()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
    // A copy would own the same path, and the first of the two to end would remove the file under
    // the other.
    LauncherOutput(const LauncherOutput&) = delete;
    LauncherOutput& operator=(const LauncherOutput&) = delete;

    // The first 4096 bytes written.
    std::string Read() const
    {
        std::string text(kMaxOutput, '\0');
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // A failed open or read ends as empty text, not as an error; the caller then falls back to
        // the exit code.
        const ssize_t got = fd < 0 ? 0 : ::read(fd, text.data(), text.size());
        if (fd >= 0)
            ::close(fd);
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return text;
    }

    std::string path;

private:
    static constexpr size_t kMaxOutput = 4096;
};

// An empty path means resolution failed, so it is answered here without asking the file system.
bool Exists(const std::string& path)
{
    return !path.empty() && (IsFile(path) || IsDirectory(path));
}

// Puts the outcome first and the elapsed time last, around chips already present: an empty list
// becomes "launched" followed by the time.
OpenResult Finish(OpenResult result, const char* outcome, ToolClock::time_point start)
{
    result.chips.insert(result.chips.begin(), outcome);
    result.chips.push_back(VtElapsedChip(start));
    return result;
}

OpenResult Error(const char* outcome, const std::string& message, ToolClock::time_point start)
{
    OpenResult result;
    result.error = message;
    return Finish(std::move(result), outcome, start);
}

// Each pair is folder, then name. The folder is printed too, so equal names from different folders
// can be told apart in the next call.
OpenResult Ambiguous(const std::string& arg, const std::vector<std::pair<std::string, std::string>>& matches,
                     ToolClock::time_point start)
{
    std::string text = "Multiple files match \"" + arg + "\":\n\n";
    for (const auto& [folder, name] : matches)
        text += "  " + folder + "/" + name + "\n";
    text += "\nAsk the user which one to open, or call /open with a more specific name.";
    return Error("ambiguous", text, start);
}

// Used when a fuzzy match gave a name but the file system no longer has it; the message shows both
// what was asked and what it led to.
OpenResult Vanished(const std::string& arg, const std::string& candidate, ToolClock::time_point start)
{
    return Error("failed", "Resolved \"" + arg + "\" to \"" + candidate + "\" but the item is no longer there.", start);
}

OpenResult Launch(const std::string& target, bool web_page, ToolClock::time_point start)
{
    // ShellOpenFile reports success as an empty string, so any text here is the reason for the
    // failure.
    const std::string reason = ShellOpenFile(target);
    if (!reason.empty())
        return Error("failed", "Could not launch \"" + target + "\": " + reason, start);
    OpenResult result;
    result.body = web_page ? "Opened " + target +
                                 " in the default web browser. Its source was not read into this chat; use read to "
                                 "see it.\n"
                           : "Opened " + target + " in the default application.\n";
    return Finish(std::move(result), "launched", start);
}

OpenResult RefuseExecutable(const std::string& target, const std::string& ext, ToolClock::time_point start)
{
    return Error("blocked",
                 "Refused to open \"" + target + "\".\nThis file type can execute code (extension: ." + ext +
                     "). Tools cannot launch executable or scriptable files for safety reasons.\nAsk the user to "
                     "open it manually from the file manager if they want to run it.",
                 start);
}

// What open does with an existing regular file.
enum class FileAction { kRefuseExecutable, kLaunchPage, kLaunch, kRefuseType, kRead };

// Kind 2 is tested first, so no extension rule below can turn a refused type into a launch. Of the
// rest, kind 1 is launched if its extension is listed and refused if not, and other kinds are read
// as text, apart from web pages.
FileAction ActionFor(const std::string& target)
{
    const int kind = ClassifyForOpen(target);
    if (kind == 2)
        return FileAction::kRefuseExecutable;
    const std::string ext = LowerExt(target);
    // These two extensions are launched whatever kind they have short of 2; without this a page
    // not of kind 1 would be shown as source text.
    const bool web_page = ext == "html" || ext == "htm";
    if (web_page || (kind == 1 && LaunchableExtensions().count(ext) != 0)) {
        // A second gate after the extension list: a file it turns down is reported in the same way
        // as an executable one.
        if (!VtMayOpenWithDefaultApp(target))
            return FileAction::kRefuseExecutable;
        return web_page ? FileAction::kLaunchPage : FileAction::kLaunch;
    }
    return kind == 1 ? FileAction::kRefuseType : FileAction::kRead;
}

// stat follows symbolic links, so a link to a regular file passes, while a dangling link or a
// failing stat gives false.
bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What to do with a target that exists.
OpenResult OpenTarget(const std::string& target, const ToolContext& ctx, ToolClock::time_point start)
{
    // The guard runs on the path found, not only on the name given: a fuzzy match or a name from
    // a listing may lead into a credential store.
    if (const std::string reason = DetectSecretStorePath(target); !reason.empty())
        return Error("blocked", BlockedCallMessage(reason), start);
    // An approved call opens the file its card named, holding what it held then, or nothing.
    if (ctx.approved && !ctx.approved_files.empty()) {
        // The name is resolved again on the approved call, so changed folders or listings can lead
        // to another file than the card showed. Only an identical path goes on.
        if (target != ctx.approved_target)
            return Error("blocked",
                         "Did not open \"" + target + "\": the approved card named \"" + ctx.approved_target +
                             "\". Call open again to ask the user about this file.",
                         start);
        if (tool_approval::ChangedApprovedFile(ctx.approved_files))
            return Error("blocked",
                         "Did not open \"" + target +
                             "\": it changed after its approval card was shown, so it is no longer the file the "
                             "user approved. Call open again to ask the user about the file as it is now.",
                         start);
    }
    // Must come before the regular-file test, which a folder fails. Folders get no classification
    // and no approval question.
    if (IsDirectory(target))
        return Launch(target, false, start);
    if (!IsRegularFile(target))
        return Error("failed", read_detail::NotRegularFileMessage(target), start);
    // Worked out for approved calls as well, so an approval cannot launch a type that is refused.
    const FileAction action = ActionFor(target);
    const std::string ext = LowerExt(target);
    switch (action) {
    case FileAction::kRefuseExecutable:
        return RefuseExecutable(target, ext, start);
    case FileAction::kLaunchPage:
    case FileAction::kLaunch:
        // The card was decided on what the file was then; what it is now decides the launch.
        if (!ctx.approved) {
            if (const std::string reason = OpenApprovalReason(target, ctx); !reason.empty())
                return Error("blocked",
                             "Did not open \"" + target + "\": it needs the user's approval first. " + reason +
                                 "\nCall open again to ask the user.",
                             start);
        }
        return Launch(target, action == FileAction::kLaunchPage, start);
    case FileAction::kRefuseType:
        return Error("blocked",
                     "Refused to open \"" + target +
                         "\".\nTools only launch images, audio, video, PDFs, macro-free Office documents and "
                         "archives" +
                         (ext.empty() ? std::string(" (this file has no extension).") : " (extension: ." + ext + ").") +
                         "\nAsk the user to open it manually from the file manager if they want to.",
                     start);
    case FileAction::kRead:
        break;
    }
    const ReadResult read = ReadFile(target, ctx);
    OpenResult result;
    result.chips = read.chips;
    // ReadFile ends its chips with its own elapsed time. That one is dropped for a time measured
    // from the start of this call, which includes finding the file; ReadFile must therefore keep
    // the elapsed chip last.
    if (!result.chips.empty())
        result.chips.pop_back();
    result.chips.push_back(VtElapsedChip(start));
    result.body = read.body;
    result.error = read.error;
    result.body_language = read.body_language;
    return result;
}

// Where a call leads: the target found (which exists), or the error that ends the call first.
struct Resolution {
    // Callers test only this field: when it is empty, error holds the complete answer.
    std::string target;
    OpenResult error;
};

Resolution Found(std::string target) { return {std::move(target), {}}; }
Resolution Failed(OpenResult error) { return {{}, std::move(error)}; }

// Tries three stages and stops at the first that decides: the exact path, a fuzzy match in the
// folder named in the argument, then one over the recent listings. For "docs/repor" with no such
// file, docs is searched; one match is taken, several end the call as ambiguous, and none moves on
// to the listings. Messages quote arg as it was given, not the cleaned form.
Resolution Resolve(const std::string& arg, const ToolContext& ctx, const std::vector<LsListing>& listings,
                   ToolClock::time_point start)
{
    if (arg.empty())
        return Failed(Error("failed", "Usage: /open <path or fuzzy name>", start));
    const std::string cleaned = StripCopiedPowerShellListingColumns(arg);
    const std::string direct = tool_path_safety::ResolveReadOnlyToolPath(cleaned, ctx.cwd, ctx.project_root);
    if (Exists(direct))
        return Found(direct);

    // Quotes go before the split: in a quoted "docs/repor" one quote would otherwise stay with the
    // folder and the other with the name.
    const std::string t = StripMatchingQuotes(cleaned);
    const std::string name = vt_path::BaseName(t);
    const std::string folder_text = vt_path::ParentDir(t);
    // Without both a name and a folder part there is nothing to search here, and the listings
    // decide.
    if (!name.empty() && !folder_text.empty()) {
        const std::string folder =
            tool_path_safety::ResolveReadOnlyToolPath(folder_text, ctx.cwd, ctx.project_root);
        std::vector<std::string> entries;
        if (!folder.empty() && IsDirectory(folder) && EnumerateDirectoryEntryNames(folder, entries)) {
            const std::vector<size_t> matches = FuzzyMatchBasenames(name, entries);
            if (matches.size() == 1) {
                const std::string candidate = vt_path::Join(folder, entries[matches[0]]);
                const std::string target = ResolveToolPath(candidate, ctx.cwd);
                // The entry was there when the folder was read but may have gone since, and Found
                // promises a target that exists.
                if (!Exists(target))
                    return Failed(Vanished(arg, candidate, start));
                return Found(target);
            }
            // No match at all is not an error yet: control falls through to the recent listings.
            if (matches.size() > 1) {
                std::vector<std::pair<std::string, std::string>> lines;
                for (size_t m : matches)
                    lines.emplace_back(folder, entries[m]);
                return Failed(Ambiguous(arg, lines, start));
            }
        }
    }

    if (listings.empty()) {
        return Failed(Error("not found",
                            "Could not resolve \"" + arg +
                                "\". It is not a direct path, and no recent file listing is available to "
                                "fuzzy-match against. List the folder first, then open a more specific name.",
                            start));
    }
    std::vector<std::string> names;
    // Runs parallel to names: owner[i] is the listing names[i] came from. Listings of two and
    // three names give 0, 0, 1, 1, 1, so a match at index 3 is the second name of listing 1.
    std::vector<size_t> owner;
    for (size_t l = 0; l < listings.size(); ++l) {
        for (const std::string& n : listings[l].names) {
            names.push_back(n);
            owner.push_back(l);
        }
    }
    // All listings are matched in one go, so hits in different folders are reported as ambiguous
    // instead of the first listing winning.
    const std::vector<size_t> matches = FuzzyMatchBasenames(StripCopiedPowerShellListingColumns(cleaned), names);
    if (matches.empty()) {
        return Failed(Error("not found",
                            "Could not resolve \"" + arg +
                                "\".\nDirect path resolution failed and no fuzzy match was found in the most recent "
                                "file listing.\nList the folder first, then open a more specific name.",
                            start));
    }
    if (matches.size() > 1) {
        std::vector<std::pair<std::string, std::string>> lines;
        for (size_t m : matches)
            lines.emplace_back(listings[owner[m]].folder, names[m]);
        return Failed(Ambiguous(arg, lines, start));
    }
    const std::string candidate = vt_path::Join(listings[owner[matches[0]]].folder, names[matches[0]]);
    const std::string target = ResolveToolPath(candidate, ctx.cwd);
    // A listing may be older than what is on disk, so the match is checked before it counts as
    // found.
    if (!Exists(target))
        return Failed(Vanished(arg, candidate, start));
    return Found(target);
}

}  // namespace

// Reads and replaces under one lock, so no other change can slip in between and the returned value
// is the one to restore.
OpenLauncher SetOpenLauncher(const OpenLauncher& launcher)
{
    std::lock_guard<std::mutex> lock(LauncherMutex());
    OpenLauncher previous = CurrentLauncher();
    CurrentLauncher() = launcher;
    return previous;
}

// Starts the launcher, watches it for the grace time and turns an early exit into a message. The
// output file matters only on a nonzero exit.
std::string ShellOpenFile(const std::string& target)
{
    const OpenLauncher launcher = Launcher();
    const std::string program = vt_process::FindExecutable(launcher.program);
    if (program.empty())
        return "Could not launch '" + launcher.program + "' (" + std::strerror(ENOENT) + ").";
    // Removed on every return, even while a launcher still writes: unlinking takes away only the
    // name, and the open file lives on until its last user closes it.
    LauncherOutput output;
    vt_process::SpawnOptions options;
    // The target is an argument of its own, so spaces and quotes in the path need no escaping.
    options.argv = {program, target};
    options.logFile = output.path;
    options.newSession = true;
    // The viewer inherits the launcher's environment, so variables with secret names are taken out
    // before the start.
    options.unsetEnv = child_environment::SecretNamesToScrub(environ);
    int error = 0;
    // Without an output file nothing is spawned and error stays 0, which the message below reports
    // as EIO.
    std::shared_ptr<vt_process::Child> child = output.path.empty() ? nullptr : vt_process::Spawn(options, error);
    if (!child)
        return "Could not launch '" + launcher.program + "' (" + std::strerror(error != 0 ? error : EIO) + ").";
    int exit_code = -1;
    bool exited = child->Exited(&exit_code);
    // Polls every 5 ms, about 40 times for the default grace of 200 ms. The steady clock keeps a
    // change of the system time from stretching or cutting the wait, and a grace of 0 leaves just
    // the one check above.
    for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(launcher.grace_ms);
         !exited && std::chrono::steady_clock::now() < give_up; exited = child->Exited(&exit_code))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!exited) {
        // Still running: it has handed the file over and waits for the viewer (xdg-open on a
        // desktop it does not know does that), or it is about to. Either way the file opens.
        vt_process::ReapInBackground(std::move(child));
        return {};
    }
    if (exit_code == 0)
        return {};
    // Read only after the exit, when the launcher has written what it had to say; trailing line
    // ends are cut because the text goes into the middle of a message.
    std::string text = output.Read();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // Exit code 3 and the three phrases lead to one message that says what the user can do. This
    // comes before the raw text is returned, which would otherwise win.
    if (exit_code == 3 || text.find("no method available for opening") != std::string::npos ||
        text.find("No application is registered as handling this file") != std::string::npos ||
        text.find("No application knows how to open") != std::string::npos)
        return "No application is associated with this file type. Open it manually from the file manager or set a "
               "default application.";
    if (!text.empty())
        return text;
    return "Launch failed (exit " + std::to_string(exit_code) + ").";
}

// The clock starts before the lookup, so the elapsed chip covers finding the target as well as
// opening it.
OpenResult OpenFile(const std::string& arg, const ToolContext& ctx, const std::vector<LsListing>& listings)
{
    const auto start = ToolClock::now();
    Resolution found = Resolve(arg, ctx, listings, start);
    if (found.target.empty())
        return std::move(found.error);
    return OpenTarget(found.target, ctx, start);
}

// Drops the error, since the caller only needs the target. A later OpenFile resolves again and may
// land elsewhere, which OpenTarget checks for approved calls.
std::string ResolveOpenTarget(const std::string& arg, const ToolContext& ctx, const std::vector<LsListing>& listings)
{
    return Resolve(arg, ctx, listings, ToolClock::now()).target;
}

std::string OpenApprovalReason(const std::string& target, const ToolContext& ctx)
{
    // OpenTarget blocks secret-store paths in any case, so asking the user about one would lead
    // nowhere.
    if (!IsRegularFile(target) || !DetectSecretStorePath(target).empty())
        return {};
    const FileAction action = ActionFor(target);
    if (action != FileAction::kLaunchPage && action != FileAction::kLaunch)
        return {};
    const std::string ext = LowerExt(target);
    // The tests run from cheap to costly: the extension needs no file access, the content test
    // reads the first 1024 bytes. The first that hits supplies the text the user sees.
    if (IsWebContentExtension(ext))
        return "Opening a web page (." + ext +
               ") hands it to the desktop's browser, which loads every address the page names and runs its "
               "scripts: requests out of this machine carrying whatever the page put into them.";
    // Catches a page under another name: a picture.png that begins with "<html>" gets past the
    // extension test but not this one.
    if (LooksLikeWebContent(tool_approval::ReadCheckedFileStart(target, kSniffBytes)))
        return "This file holds a web page whatever its name says (." + ext +
               "), and the desktop may hand it to the browser by its content, which loads every address the page "
               "names and runs its scripts.";
    if (tool_approval::ModelWroteFile(ctx, target))
        return "The model wrote or changed this file in this chat; the application that opens it may load "
               "addresses or run code the file names.";
    return {};
}

// Expects the form LowerExt gives, lower case without the dot: "svg" is found, "SVG" and ".svg"
// are not.
bool IsWebContentExtension(const std::string& ext)
{
    static const std::unordered_set<std::string> set = {
        "html", "htm",  "xhtml", "xht", "shtml", "svg",  "svgz",     "mht", "mhtml", "xml",
        "xsl",  "xslt", "eml",   "url", "webloc", "website", "desktop", "webarchive", "maff",
    };
    return set.count(ext) != 0;
}

bool LooksLikeWebContent(std::string_view head)
{
    // At most one mark is removed. Left in place, it would stand before the first tag and make
    // each starts_with test below fail.
    for (std::string_view bom : {std::string_view("\xEF\xBB\xBF"), std::string_view("\xFE\xFF"),
                                 std::string_view("\xFF\xFE")}) {
        if (head.starts_with(bom)) {
            head.remove_prefix(bom.size());
            break;
        }
    }
    // A page written as UTF-16 shows its tags with a zero byte between the letters.
    std::string text;
    // Dropping zero bytes serves both byte orders: "<", 0, "h", 0 and 0, "<", 0, "h" both become
    // "<h". Only ASCII letters are lowered, so the locale plays no part.
    for (char c : head.substr(0, kSniffBytes))
        if (c != '\0')
            text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    const size_t begin = text.find_first_not_of(" \t\r\n\f");
    if (begin == std::string::npos)
        return false;
    const std::string_view start = std::string_view(text).substr(begin);
    // An MHTML archive starts with mail headers.
    for (std::string_view header : {"mime-version:", "content-type: multipart/related", "content-location:"})
        if (start.starts_with(header))
            return true;
    // Searched in the whole head, because other mail headers may come before the content type.
    if (text.find("content-type: multipart/related") != std::string::npos ||
        text.find("content-type: text/html") != std::string::npos)
        return true;
    if (start.starts_with("<?xml") || start.starts_with("<!--"))
        return true;
    // The tags a browser takes a page by, each followed by a space, ">" or "/".
    for (std::string_view tag : {"<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font",
                                 "<table", "<a", "<style", "<title", "<b", "<body", "<br", "<p", "<svg", "<img",
                                 "<meta", "<link", "<object", "<embed", "<form", "<base", "<frameset"}) {
        if (!start.starts_with(tag))
            continue;
        // The next character keeps short tags from matching longer words: "<bar>" is no "<b",
        // since "a" follows. "<br>" fails at "<b" and matches later at "<br". A tag that ends the
        // data counts as complete.
        const char after = start.size() > tag.size() ? start[tag.size()] : ' ';
        if (after == ' ' || after == '>' || after == '/' || after == '\t' || after == '\n' || after == '\r')
            return true;
    }
    return false;
}

// Looks only in the current temporary folder, so files left under a different TMPDIR stay where
// they are.
size_t RemoveAbandonedLauncherOutputs(std::time_t program_start)
{
    return vt::RemoveAbandonedTemporaries(TempFolder(), kLauncherOutputPrefix, program_start);
}
