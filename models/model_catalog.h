// The catalogue of downloadable models: the built-in list, the cached copy of the vendor's list
// and the rules every entry of a fetched document must pass (the document is untrusted input).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Poco::JSON {
class Object;
}

struct DownloadableModel {
    std::string name;
    std::string tag;
    std::string description;
    std::string author;
    std::string repo;
    std::string file;
    std::string sizeText;
    int64_t sizeBytes = 0;
    std::string mmproj;
    std::string mmprojSizeText;
    int64_t mmprojSizeBytes = 0;
    bool starter = false;
};

// The catalogue as the dialog loads it: the cached document when it can be read and is valid,
// else the built-in list. Never fails.
std::vector<DownloadableModel> LoadModelCatalog();

namespace vt_model_catalog {

inline constexpr size_t kMaxDocumentBytes = 524288;
inline constexpr size_t kMaxEntries = 40;
inline constexpr int64_t kMaxSizeBytes = 2000000000000LL;
inline constexpr const char* kPath = "/catalog.json";

struct ParseResult {
    bool ok = false;
    std::string error;
    std::vector<DownloadableModel> models;
    std::vector<std::string> skipped;
    int32_t needNewerApp = 0;
};

// The built-in list, compiled into the program.
const std::vector<DownloadableModel>& BuiltInModels();

// The running application's version, as the catalogue gate sees it.
std::string& VersionSlot();
std::mutex& VersionMutex();
void SetAppVersion(const std::string& version);
std::string GetAppVersion();

// Validates a catalogue document. Pure; never throws.
ParseResult Parse(const std::string& text, const std::string& appVersion);

bool SameList(const std::vector<DownloadableModel>& a, const std::vector<DownloadableModel>& b);
// A model's size as every other size in the program reads (units of 1024): 12100000000 bytes
// are "11.3 GB", the figure the download question and the progress line give too.
std::string FormatSize(int64_t bytes);

const std::vector<std::string>& AllowedAuthors();
bool IsCleanText(const std::string& text, size_t maximum);
bool IsAllowedAuthor(const std::string& text);
bool IsSafeName(const std::string& text);
bool IsGgufName(const std::string& text);
std::string Lower(const std::string& text);
bool LooksLikeVersion(const std::string& text);
std::vector<int64_t> VersionParts(const std::string& text);
int CompareVersions(const std::string& a, const std::string& b);

// The cache file in the data folder, and reading it (false unless 1 to 524,288 bytes were read
// whole; a larger file is not read at all).
std::string CatalogCachePath();
bool ReadCatalogFile(const std::string& path, std::string& out);

namespace detail {
bool GetString(const Poco::JSON::Object& object, const std::string& key, std::string& out, bool required);
bool GetBytes(const Poco::JSON::Object& object, const std::string& key, int64_t& out, bool required);
}  // namespace detail

}  // namespace vt_model_catalog
