// KV-slot file names (a versioned digest of model fingerprint and conversation key) and pruning.
#include "server/slot_files.h"

#include "app/base/fnv_hash.h"
#include "server/server_log.h"
#include "app/base/path_text.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace kv_slot_files {
namespace {

// With both components at this limit, a slot file name has 32 + 2 + 32 + 2 + 16 + 6 = 90 bytes.
constexpr size_t kMaxComponentBytes = 32;

std::string WithForwardSlashes(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Whole seconds since 1970, -1 for anything earlier.
long long EpochSeconds(const struct stat& st)
{
    return st.st_mtime < 0 ? -1 : static_cast<long long>(st.st_mtime);
}

// Ties slot names to the state of the model file: 1000 bytes changed at second 1700000000 give
// "|sz=1000|mt=1700000000". If the file cannot be examined the result is empty and the name
// depends on the paths alone.
std::string ModelFingerprint(const std::string& modelPath)
{
    struct stat st {};
    if (::stat(modelPath.c_str(), &st) != 0)
        return {};
    std::string fingerprint;
    if (static_cast<unsigned long long>(st.st_size) != 4294967295ULL)
        fingerprint += "|sz=" + std::to_string(static_cast<long long>(st.st_size));
    fingerprint += "|mt=" + std::to_string(EpochSeconds(st));
    return fingerprint;
}

}  // namespace

std::string Digest(const std::string& bytes)
{
    return vt::Fnv1a64Hex(bytes);
}

std::string NameComponent(const std::string& path)
{
    std::string name = vt_path::FileName(path, vt_path::kNativeSeparator);
    const size_t dot = name.find_last_of('.');
    // A dot in first place is part of the name, so ".cache" stays whole, while "My Model.v2.gguf"
    // loses its last part and ends as "My-Model.v2".
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    for (char& c : name) {
        const unsigned char b = static_cast<unsigned char>(c);
        const bool kept = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '.' ||
                          b == '_' || b == '-';
        if (!kept)
            c = '-';
    }
    // By now each byte outside the kept set is a "-", so the cut cannot split a multi-byte
    // character.
    if (name.size() > kMaxComponentBytes)
        name.resize(kMaxComponentBytes);
    return name;
}

// The two readable parts may coincide for different paths, since they drop folders and are
// shortened; the digest over the full texts tells those apart. The result has no character that
// needs escaping, which ExecuteSlotAction relies on when it builds JSON.
std::string SlotCacheFilenameFor(const std::string& modelPath, const std::string& conversationKey)
{
    if (modelPath.empty() || conversationKey.empty())
        return {};
    const std::string modelPart = NameComponent(modelPath);
    const std::string conversationPart = NameComponent(conversationKey);
    if (modelPart.empty() || conversationPart.empty())
        return {};
    std::string input = "kvslot-v2";
    // The separator marks where one field ends, so shifting text from the model path to the key
    // changes the digest input.
    input += '\x1f';
    input += WithForwardSlashes(modelPath) + ModelFingerprint(modelPath);
    input += '\x1f';
    input += WithForwardSlashes(conversationKey);
    return modelPart + "__" + conversationPart + "__" + Digest(input) + ".kvbin";
}

void PruneFolder(const std::string& dir, Poco::Logger* logger, size_t keep)
{
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), ::closedir);
    if (!folder)
        return;
    std::vector<std::pair<long long, std::string>> files;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || name.size() <= 6 || name.compare(name.size() - 6, 6, ".kvbin") != 0)
            continue;
        struct stat st {};
        if (::stat(vt_path::Join(dir, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        files.emplace_back(EpochSeconds(st), name);
    }
    if (files.size() <= keep)
        return;
    std::sort(files.begin(), files.end());
    // Adding `keep` to the index avoids an unsigned subtraction. With 7 files and 5 kept, indexes
    // 0 and 1 are deleted. A file that cannot be deleted is passed over, and no newer one is taken
    // in its place.
    for (size_t i = 0; i + keep < files.size(); ++i) {
        if (::unlink(vt_path::Join(dir, files[i].second).c_str()) != 0)
            continue;
        server_log::Info(logger, "kvslot: pruned \"" + files[i].second + "\"");
    }
}

}  // namespace kv_slot_files
