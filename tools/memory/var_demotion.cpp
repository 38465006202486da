// Large tool results stored as variable files: when to demote, the file name, the staged write,
// and the read of a file that already lies in the working folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/base/ascii_case.h"
#include "app/base/path_safety.h"
#include "conversation/chat_folders.h"
#include "conversation/tool_staged_write.h"
#include "tools/core/secret_guard.h"
#include "tools/memory/notes_text.h"
#include "tools/memory/var_internal.h"
#include "tools/memory/var_store.h"
#include "app/base/path_text.h"

namespace varstore {

namespace {

constexpr size_t kHintPartMax = 40;
constexpr uint64_t kReadReuseMax = 67108864;
constexpr int kLastCounter = 9999;

std::string HintPart(const std::string& hint)
{
    if (ExtensionOfHint(hint).empty())
        return {};
    std::string part = path_safety::SanitizeFilename(std::string(LastWordOf(hint, " \t\\/")), "");
    std::replace(part.begin(), part.end(), '.', '-');
    part.resize(ClampToUtf8Boundary(part, kHintPartMax));
    return part;
}

// The counters already used by names "<prefix>NNNN<suffix>" in `folder`, read in one listing so
// that a folder full of variables costs one pass instead of one failed create per taken name.
// Without a listing every counter is left to the exclusive create.
std::bitset<kLastCounter + 1> TakenCounters(const std::string& folder, const std::string& prefix,
                                            const std::string& suffix)
{
    std::bitset<kLastCounter + 1> taken;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return taken;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name.size() != prefix.size() + 4 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        int counter = 0;
        bool digits = true;
        for (const char c : name.substr(prefix.size(), 4)) {
            digits = digits && c >= '0' && c <= '9';
            counter = counter * 10 + (c - '0');
        }
        if (digits)
            taken.set(static_cast<size_t>(counter));
    }
    ::closedir(dir);
    return taken;
}

// A read of a file that already lies inside `folder`: the card points at that file and nothing
// new is written. False when the hint names no such file.
bool ReuseReadFile(const std::string& hint, const std::string& body, bool body_is_whole_file,
                   const std::string& folder, const DemotionConfig& config, DemoteOutcome& out)
{
    std::string path(LastWordOf(hint, " \t"));
    if (path.empty())
        return false;
    struct stat st {};
    if (path.find('\\') != std::string::npos && path[0] != '/' &&
        ::lstat(vt_path::Join(folder, path).c_str(), &st) != 0)
        std::replace(path.begin(), path.end(), '\\', '/');
    std::error_code ec;
    const std::string canonical_path =
        std::filesystem::weakly_canonical(path[0] == '/' ? path : vt_path::Join(folder, path), ec).string();
    if (ec)
        return false;
    std::string canonical_folder = std::filesystem::weakly_canonical(folder, ec).string();
    if (ec || canonical_folder.empty())
        return false;
    if (canonical_folder.back() != '/')
        canonical_folder += '/';
    // Letter case counts: a sibling folder that differs only in case is another folder here.
    if (canonical_path.size() <= canonical_folder.size() || !canonical_path.starts_with(canonical_folder))
        return false;
    if (::stat(canonical_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // The echo's last word need not be the file the tool read ("x .npmrc" read, ".npmrc" named):
    // what is opened here goes through the credential guard like every tool's reads.
    if (!DetectSecretStorePath(canonical_path).empty())
        return false;
    // The card describes the file as it lies on disk: a body the tool cut or converted is not it.
    notes_text::FileBytes content;
    const bool read = !body_is_whole_file && static_cast<uint64_t>(st.st_size) <= kReadReuseMax &&
                      notes_text::ReadFileBytes(canonical_path, content, 0);
    out.demoted = true;
    out.relative_path = canonical_path.substr(canonical_folder.size());
    out.full_path.clear();
    out.card = BuildHandleCard(out.relative_path, read ? content.View() : std::string_view(body), hint, config, true,
                               false);
    return true;
}

}  // namespace

DemoteOutcome MaybeDemoteToolBody(const std::string& tool_name, const std::string& hint, const std::string& body,
                                  const std::string& folder, const DemotionConfig& config, bool body_is_whole_file)
{
    if (folder.empty() || body.size() <= config.size_threshold_bytes)
        return {};
    if (std::string_view(body).starts_with(kCardSentinel))
        return {};
    const std::string vars = EnsureVarsDir(folder);
    if (vars.empty())
        return {};
    DemoteOutcome out;
    if (vt_ascii::Lower(tool_name) == "read" && ReuseReadFile(hint, body, body_is_whole_file, folder, config, out))
        return out;

    const std::string prefix = path_safety::SanitizeFilename(tool_name, "tool") + "_";
    const std::string hint_part = HintPart(hint);
    const std::string suffix = (hint_part.empty() ? "" : "_" + hint_part) + ".txt";
    const std::bitset<kLastCounter + 1> taken = TakenCounters(vars, prefix, suffix);
    // Written whole, then moved in under the first free name (never over a file): a full disk or
    // a kill mid-write leaves no cut body under a name a later read would take for the output.
    const std::string path = tool_staged_write::WriteUnderFreeName(
        vars, body, kLastCounter,
        [&](int n) {
            const int counter = n + 1;
            if (taken.test(static_cast<size_t>(counter)))
                return std::string();
            char number[8];
            std::snprintf(number, sizeof number, "%04d", counter);
            return prefix + number + suffix;
        },
        0644).path;
    if (path.empty())
        return {};
    out.demoted = true;
    out.relative_path = vt_path::Join(kVarsLaneName, path.substr(path.rfind('/') + 1));
    out.full_path = path;
    out.card = BuildHandleCard(out.relative_path, body, hint, config, false, false);
    return out;
}

}  // namespace varstore
