// ls: at most 500 entries are examined; rows are written while they fit the byte budget, and a
// notice says how many were shown.
#include "tools/files/ls.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "app/base/ascii_case.h"
#include "app/base/byte_format.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "tools/files/read_common.h"
#include "app/base/local_time.h"

namespace {

// The cap limits the entries kept, not the names read: the loop in ListDirectory goes on counting
// past it, so the notice can still give the folder's full total.
constexpr size_t kMaxEntries = 500;
constexpr size_t kMinNameWidth = 20;
constexpr size_t kSizeWidth = 10;
// "1.5 KB", "2.00 MB", "3.00 GB".
constexpr ByteStyle kLsByteStyle{.mb_decimals = 2, .gb_decimals = 2};

const char kEmptyFolderHint[] =
    "HINT: this directory is empty.  If the user is asking about source code, project files, or named saved "
    "locations they likely have a saved path for, check the User notes index and read the matching notes file "
    "(usually paths.md) FIRST -- before climbing to a parent directory or guessing sibling paths.  The cwd path "
    "below is the conversation workspace, not a clue to where the user's files actually live.\n";

// A modification time of 0 is treated as unknown, and so is an empty result from the formatter;
// both give the em dash, written as its three UTF-8 bytes.
std::string TimeText(time_t modified)
{
    const std::string text = modified == 0 ? std::string() : VtLocalTimeText(modified, "%Y-%m-%d %H:%M");
    return text.empty() ? "\xE2\x80\x94" : text;
}

// Letters compared without case, otherwise unsigned bytes; a prefix first; names equal but for
// case fall back to their bytes so the order is stable.
bool NameBefore(const LsEntry& a, const LsEntry& b)
{
    // Only the shared length is compared here. "lib" and "Lib2" agree on three letters, so the
    // length test below puts "lib" first.
    const size_t n = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(vt_ascii::Lower(a.name[i]));
        const auto y = static_cast<unsigned char>(vt_ascii::Lower(b.name[i]));
        if (x != y)
            return x < y;
    }
    if (a.name.size() != b.name.size())
        return a.name.size() < b.name.size();
    // Reached only for names of equal length that differ at most in case: "README" comes before
    // "readme" because 'R' is 0x52 and 'r' is 0x72.
    return a.name < b.name;
}

// Pads by bytes, not by displayed characters, and never cuts a name. With a width of 20 the folder
// "src" becomes "src/", 16 spaces, a two-space gap, 10 blanks for the size, another gap and the
// time.
std::string Row(const LsEntry& entry, size_t name_width)
{
    std::string row = entry.name;
    if (entry.directory)
        row += '/';
    if (row.size() < name_width)
        row.append(name_width - row.size(), ' ');
    row += "  ";
    const std::string size = entry.directory ? std::string() : VtHumanBytes(entry.size, kLsByteStyle);
    // Padding goes in before the text, so sizes line up on the right: "1.5 KB" has 6 characters
    // and gets 4 spaces. A folder's empty size gets all 10, which keeps the time column in place.
    if (size.size() < kSizeWidth)
        row.append(kSizeWidth - size.size(), ' ');
    row += size;
    row += "  ";
    row += entry.modified;
    row += '\n';
    return row;
}

// Takes the result over as it stands, so a chip pushed before the failure, such as the lane chip,
// is still reported.
LsResult Failed(LsResult result, const std::string& message, ToolClock::time_point start)
{
    read_detail::Fail(result, message, start);
    return result;
}

}  // namespace

LsResult ListDirectory(const std::string& arg, const ToolContext& ctx)
{
    const auto start = ToolClock::now();
    LsResult result;
    const std::string text = arg.empty() ? ctx.cwd : arg;
    bool lane = false;
    const std::string path = tool_path_safety::ResolveReadOnlyToolPath(text, ctx.cwd, ctx.project_root, &lane);
    if (path.empty())
        return Failed(std::move(result), "Could not resolve path: " + text, start);
    if (lane)
        result.chips.push_back("conversation lane");
    if (!IsDirectory(path)) {
        return Failed(std::move(result),
                      (IsFile(path) ? "Not a directory (is a file): " : "Directory not found: ") + path, start);
    }
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        // Saved at once, because building the message strings below could change errno.
        const int error = errno;
        const char* why = error == EPERM || error == EACCES ? " (access denied)" : error == ENOENT ? " (no entries)" : "";
        return Failed(std::move(result), "Could not read directory: " + path + why, start);
    }
    // For "/" the slash is already there, so entries become "/etc" and not "//etc".
    const std::string prefix = path.back() == '/' ? path : path + "/";
    std::vector<LsEntry> folders;
    std::vector<LsEntry> others;
    size_t total = 0;
    bool capped = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Counted before the cap and before stat, so the total also includes entries that never
        // become a row.
        ++total;
        if (folders.size() + others.size() >= kMaxEntries) {
            capped = true;
            continue;
        }
        const std::string full = prefix + name;
        struct stat st {};
        // stat follows links, so a link to a folder is listed as a folder. lstat then catches
        // dangling links, which still get a row; an entry that fails both, for example one deleted
        // since readdir, is left out.
        if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0)
            continue;
        LsEntry item{name, S_ISDIR(st.st_mode), 0, TimeText(st.st_mtime)};
        if (!item.directory)
            item.size = static_cast<uint64_t>(st.st_size);
        (item.directory ? folders : others).push_back(std::move(item));
    }
    ::closedir(dir);
    // Sorting comes after the cap, so a capped listing holds the first 500 usable entries readdir
    // delivered, put in order, and not the first 500 by name.
    std::sort(folders.begin(), folders.end(), NameBefore);
    std::sort(others.begin(), others.end(), NameBefore);

    size_t name_width = kMinNameWidth;
    // The extra 1 is for the slash that Row adds to folder names.
    for (const LsEntry& e : folders)
        name_width = std::max(name_width, e.name.size() + 1);
    for (const LsEntry& e : others)
        name_width = std::max(name_width, e.name.size());
    const uint64_t budget = ContextByteBudget(ctx.context_tokens, kReadBudgetCap);

    std::string listing;
    size_t written = 0;
    bool over_budget = false;
    for (const std::vector<LsEntry>* list : {&folders, &others}) {
        for (const LsEntry& e : *list) {
            std::string row = Row(e, name_width);
            // Only whole rows are written, and one that fills the budget exactly still fits. The
            // first that doesn't fit ends the listing, even if a later, shorter one would. The
            // notice below is not counted against the budget.
            if (listing.size() + row.size() > budget) {
                over_budget = true;
                break;
            }
            listing += row;
            ++written;
        }
        // The inner break leaves only the current list; without this one, files would follow a
        // cut-off folder list.
        if (over_budget)
            break;
    }
    // The over_budget test matters when even the first row was too long: nothing is written then,
    // but the folder is not empty.
    if (written == 0 && !capped && !over_budget)
        listing = std::string(kEmptyFolderHint) + "(empty directory: " + path + ")\n";
    if (capped || over_budget) {
        // With 620 entries, 500 kept and 320 fitting, this reads "showing 320 of 620 entries",
        // followed by the context size because the budget cut it.
        listing += "\n[... truncated: showing " + std::to_string(written) + " of " + std::to_string(total) + " entries";
        if (over_budget)
            listing += " to fit model context (ctx=" + std::to_string(ctx.context_tokens) + " tokens)";
        listing += " ...]\n";
    }
    result.chips.push_back(std::to_string(total) + (total == 1 ? " entry" : " entries"));
    if (capped || over_budget)
        result.chips.push_back("truncated");
    result.chips.push_back(VtElapsedChip(start));
    result.body = std::move(listing);
    return result;
}
