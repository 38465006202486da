// Recent listings. Messages are read without copying their text, newest first, and the walk
// stops as soon as enough listings were found: it runs on the GUI thread.
#include "tools/files/recent_listings.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <string_view>
#include <unordered_set>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "conversation/chat_history.h"
#include "conversation/chat_history_internal.h"
#include "tools/core/tool_path.h"
#include "tools/files/fuzzy_names.h"

namespace {

// These limits hold for one whole search, not for each folder: the visit count and the name list
// are passed by reference through the recursion. Depth is counted along one branch, the start
// folder being 0.
constexpr size_t kMaxSearchNames = 500;
constexpr size_t kMaxSearchFolders = 20000;
constexpr int kMaxSearchDepth = 64;

// The line feed is part of the prefix, so the tag must be the entire first line of the message.
constexpr std::string_view kLsPrefix = "[tool: ls]\n";
constexpr std::string_view kPowerShellPrefix = "[tool: powershell]\n";

std::string_view WithoutOneCr(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// Backticks only: a fence followed by a language word does not count.
bool IsFence(std::string_view line)
{
    return line.size() >= 3 && line.find_first_not_of('`') == std::string_view::npos;
}

// The second line of a block (after the first line feed, up to the next, which must exist).
bool SecondLine(std::string_view content, std::string_view& line, size_t& after)
{
    // For "[tool: ls]\n> /ls src\n" the feeds are at 10 and 20, so `line` is "> /ls src" and
    // `after` is 21. `line` points into `content` and may still end in a carriage return.
    const size_t first = content.find('\n');
    if (first == std::string_view::npos)
        return false;
    const size_t second = content.find('\n', first + 1);
    if (second == std::string_view::npos)
        return false;
    line = content.substr(first + 1, second - first - 1);
    after = second + 1;
    return true;
}

// Rows an ls listing writes that are no entry names: the truncation notice and the two rows of
// an empty folder.
bool IsNoticeRow(std::string_view row)
{
    return row.empty() || row.substr(0, 4) == "[..." || row == "(empty directory)" ||
           row.substr(0, 30) == "HINT: this directory is empty." || row.substr(0, 18) == "(empty directory: ";
}

// Folder argument and names of an ls block; false when the block is no ls listing.
bool ParseLsBlock(std::string_view content, std::string& folder_arg, std::vector<std::string>& names)
{
    std::string_view echo;
    size_t pos = 0;
    if (!SecondLine(content, echo, pos) || echo.size() < 2 || echo.substr(0, 2) != "> ")
        return false;
    const std::string_view command = echo.substr(2);
    // "/ls" must end the command or be followed by a blank, so "/lsof" is refused.
    if (command.substr(0, 3) != "/ls" || (command.size() > 3 && command[3] != ' ' && command[3] != '\t'))
        return false;
    std::string_view arg = command.substr(3);
    // With nothing but blanks left the search gives npos; the minimum turns that into the full
    // size, since removing more than the view holds is undefined.
    arg.remove_prefix(std::min(arg.find_first_not_of(" \t"), arg.size()));
    // Blanks inside the argument stay, so a folder name with spaces needs no quotes. An empty
    // argument is passed on and the caller takes the working folder.
    folder_arg = std::string(TrimEndView(arg, " \t\r"));

    std::string_view fence;
    while (pos < content.size()) {
        const size_t end = std::min(content.find('\n', pos), content.size());
        const std::string_view line = WithoutOneCr(content.substr(pos, end - pos));
        // May end up one past the size when the last line has no line feed; the loop condition is
        // tested before `pos` is used again.
        pos = end + 1;
        if (IsFence(line)) {
            // The exact fence is kept because only an equal row closes the block: after a fence of
            // four backticks, a row of three is still a row.
            fence = line;
            break;
        }
    }
    if (fence.empty())
        return false;
    // A missing closing fence is accepted; the rows then run to the end of the message.
    while (pos < content.size()) {
        const size_t end = std::min(content.find('\n', pos), content.size());
        const std::string_view row = WithoutOneCr(content.substr(pos, end - pos));
        pos = end + 1;
        if (row == fence)
            break;
        if (IsNoticeRow(row))
            continue;
        // The name ends at the first pair of spaces, so "notes.txt  12 KB" gives "notes.txt".
        // Without a pair, find returns npos and the whole row is the name.
        std::string_view name = TrimEndView(row.substr(0, row.find("  ")), " \t");
        if (!name.empty() && name.back() == '/')
            name.remove_suffix(1);
        if (!name.empty())
            names.emplace_back(name);
    }
    // True even with no names: the caller then reads the folder itself.
    return true;
}

// Adds a folder's own matches before those of its subfolders. `prefix` is the path relative to the
// start folder, empty or ending in "/", so "main.cpp" found in "src" becomes "src/main.cpp".
void SearchFolder(const std::string& path, const std::string& prefix, int depth, const std::string& pattern,
                  size_t& visits, std::vector<std::string>& names)
{
    // The visit is counted before the folder is opened, so unreadable folders use up the limit
    // too.
    if (visits++ >= kMaxSearchFolders || depth > kMaxSearchDepth || names.size() >= kMaxSearchNames)
        return;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return;
    // Subfolders are collected first and entered after closedir, so a deep tree holds just one
    // directory stream open at a time.
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // The pattern is tested against the bare name, not the relative path.
        if (names.size() < kMaxSearchNames && ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
            names.push_back(prefix + name);
        // lstat does not follow links, so a link to a parent folder cannot send the search round
        // in circles.
        struct stat st {};
        if (::lstat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            folders.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : folders) {
        if (visits >= kMaxSearchFolders || names.size() >= kMaxSearchNames)
            break;
        SearchFolder(path + "/" + name, prefix + name + "/", depth + 1, pattern, visits, names);
    }
}

// The names of a recursive Get-ChildItem search for `filter`; empty when nothing was found.
std::vector<std::string> RecursiveSearch(const std::string& folder, const std::string& filter)
{
    const std::string f = TrimAsciiWhitespace(StripMatchingQuotes(filter));
    if (f.empty())
        return {};
    // From narrow to loose: "main" gives "main", "*main" and "*main*", while "*.cpp" stays alone.
    // Each pattern is a separate walk with its own limits.
    std::vector<std::string> patterns = {f};
    if (f.front() != '*')
        patterns.push_back("*" + f);
    if (f.find_first_of("*?") == std::string::npos)
        patterns.push_back("*" + f + "*");
    std::vector<std::string> all;
    for (const std::string& pattern : patterns) {
        std::vector<std::string> found;
        if (EnumerateDirectoryEntryNamesRecursiveFiltered(folder, pattern, found))
            all.insert(all.end(), found.begin(), found.end());
    }
    std::vector<std::string> unique;
    std::unordered_set<std::string> seen;
    // The first spelling wins, so names found by the narrower pattern keep their place at the
    // front. Names differing only in case count as one.
    for (std::string& name : all) {
        if (seen.insert(vt_ascii::Lower(name)).second)
            unique.push_back(std::move(name));
    }
    return unique;
}

}  // namespace

bool ExtractGetChildItemSpec(const std::string& command, PowerShellGciSpec& spec)
{
    // The first command of a pipeline, split into words at blanks outside quotes.
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (char c : command) {
        if (quote == 0 && c == '|')
            break;
        if (quote == 0 && (c == '\'' || c == '"')) {
            quote = c;
            // Set at the opening quote, so that '' still yields an (empty) word.
            in_word = true;
        } else if (quote != 0 && c == quote) {
            quote = 0;
        } else if (quote == 0 && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (in_word)
                words.push_back(std::move(word));
            // A moved-from string has unspecified content, so it must be cleared before the next
            // word.
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(std::move(word));
    if (words.empty())
        return false;
    const std::string verb = vt_ascii::Lower(words[0]);
    if (verb != "get-childitem" && verb != "gci" && verb != "dir")
        return false;

    // Reset only once the verb is accepted: on a false return the caller's `spec` is unchanged.
    spec = PowerShellGciSpec();
    bool have_path = false;
    // Parameters followed by a value. Skipping that value keeps it from being taken for the
    // folder: in "gci -Depth 2 src" the path is "src", not "2".
    static const std::unordered_set<std::string_view> kValued = {
        "-path", "-literalpath", "-filter", "-include", "-exclude", "-erroraction", "-ea",
        "-warningaction", "-wa", "-informationaction", "-ia", "-depth"};
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string l = vt_ascii::Lower(words[i]);
        const bool next = i + 1 < words.size();
        if ((l == "-path" || l == "-literalpath") && next) {
            // Taken from the original word, not the lowered copy, because paths here are
            // case-sensitive.
            spec.path = words[++i];
            have_path = true;
        } else if (l == "-filter" && next) {
            spec.filter = words[++i];
        } else if (l == "-recurse") {
            spec.recurse = true;
        } else if (l.rfind("-path:", 0) == 0 || l.rfind("-literalpath:", 0) == 0) {
            spec.path = words[i].substr(words[i].find(':') + 1);
            have_path = true;
        } else if (l.rfind("-filter:", 0) == 0) {
            spec.filter = words[i].substr(8);
        } else if (!l.empty() && l[0] == '-') {
            if (kValued.count(l) != 0 && next)
                ++i;
        } else if (!have_path) {
            // Only the first bare word becomes the path; later ones are ignored, but a later -Path
            // still replaces it.
            spec.path = words[i];
            have_path = true;
        }
    }
    return true;
}

bool EnumerateDirectoryEntryNamesRecursiveFiltered(const std::string& folder, const std::string& pattern,
                                                   std::vector<std::string>& names)
{
    names.clear();
    if (folder.empty() || !IsDirectory(folder))
        return false;
    const std::string p = TrimAsciiWhitespace(StripMatchingQuotes(pattern));
    // Patterns are compared with single entry names, which hold no "/", so one with a separator is
    // refused instead of searched for.
    if (p.empty() || p.find_first_of("/\\") != std::string::npos)
        return false;
    size_t visits = 0;
    SearchFolder(folder, "", 0, p, visits, names);
    return true;
}

std::vector<LsListing> CollectRecentLsListings(const ChatHistory& history, const std::string& cwd, size_t max_count)
{
    std::vector<LsListing> listings;
    if (max_count == 0)
        return listings;
    const auto& messages = history.GetMessages();
    for (auto it = messages.rbegin(); it != messages.rend() && listings.size() < max_count; ++it) {
        if (it->isNull())
            continue;
        const std::string* role = chat_detail::FindStringMember(**it, "role");
        const std::string* content = chat_detail::FindStringMember(**it, "content");
        if (role == nullptr || *role != "user" || content == nullptr || content->empty())
            continue;
        // A view into the message held by `history`, valid as long as that message is unchanged.
        const std::string_view text = *content;
        std::string folder_arg;
        std::vector<std::string> names;
        PowerShellGciSpec spec;
        bool powershell = false;
        if (text.substr(0, kLsPrefix.size()) == kLsPrefix) {
            if (!ParseLsBlock(text, folder_arg, names))
                continue;
        } else if (text.substr(0, kPowerShellPrefix.size()) == kPowerShellPrefix) {
            std::string_view echo;
            size_t after = 0;
            // The "> " test also guards the substr(2) after it, which would throw on a shorter
            // line.
            if (!SecondLine(text, echo, after) || echo.substr(0, 2) != "> " ||
                !ExtractGetChildItemSpec(TrimAsciiWhitespace(echo.substr(2)), spec))
                continue;
            folder_arg = spec.path;
            powershell = true;
        } else {
            continue;
        }
        const std::string folder = folder_arg.empty() ? cwd : ResolveToolPath(folder_arg, cwd);
        // A folder that is gone by now is skipped and does not count towards `max_count`.
        if (folder.empty() || !IsDirectory(folder))
            continue;
        // Always so for PowerShell blocks, whose output is not parsed, and for ls blocks without
        // entry rows. The names then come from the disk as it is now, not as the message showed
        // it.
        if (names.empty()) {
            if (powershell && spec.recurse && !spec.filter.empty()) {
                names = RecursiveSearch(folder, spec.filter);
                if (names.empty())
                    continue;
            } else if (!EnumerateDirectoryEntryNames(folder, names)) {
                continue;
            }
        }
        listings.push_back({folder, std::move(names)});
    }
    return listings;
}
