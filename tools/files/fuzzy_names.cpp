// Fuzzy name matching. The stop words and the two listing patterns are built once, on first use.
#include "tools/files/fuzzy_names.h"

#include <dirent.h>

#include <algorithm>
#include <regex>
#include <string_view>
#include <unordered_set>

#include "tools/core/tool_path.h"
#include "tools/files/file_class.h"

namespace {

// The regex engine recurses per character; longer texts are never listing rows anyway.
constexpr size_t kLongestListingRow = 4096;

// ASCII only and independent of the locale: the bytes of a UTF-8 letter such as "é" count as
// separators and split a word.
bool IsAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The views point at string literals, which live as long as the program. Words are compared after
// NormalizeForFuzzyText, so an entry must be lower-case letters and digits only.
const std::unordered_set<std::string_view>& StopWords()
{
    static const std::unordered_set<std::string_view> set = {
        "a",     "an",    "and",     "app",   "application", "audio", "by",    "default", "directory", "file",
        "folder", "for",  "from",    "in",    "into",        "launch", "local", "me",     "media",     "mp3s",
        "music", "my",    "of",      "on",    "open",        "play",  "playing", "please", "powershell", "pull",
        "run",   "shell", "show",    "song",  "songs",       "start", "the",   "this",    "to",        "track",
        "tracks", "up",   "use",     "using", "view",        "with",
    };
    return set;
}

}  // namespace

std::string StripMatchingQuotes(const std::string& text)
{
    std::string out = TrimAsciiWhitespace(text);
    // The size check keeps a lone quote from serving as both ends. Blanks just inside the quotes
    // stay, which is why the listing function below trims once more.
    if (out.size() >= 2 && (out.front() == '"' || out.front() == '\'') && out.back() == out.front())
        out = out.substr(1, out.size() - 2);
    return out;
}

std::string StripCopiedPowerShellListingColumns(const std::string& text)
{
    const std::string s = TrimAsciiWhitespace(StripMatchingQuotes(text));
    if (s.empty() || s.size() > kLongestListingRow)
        return s;
    static const std::regex with_folder(
        R"(^\s*([A-Za-z]:[\\/].*?[\\/])\s*(?:[A-Za-z\-]{5,}\s+)?\d{1,2}/\d{1,2}/\d{2,4}\s+\d{1,2}:\d{2}(?::\d{2})?\s*(?:AM|PM|am|pm)?\s+\d+\s+(.+?)\s*$)",
        std::regex::ECMAScript);
    static const std::regex without_folder(
        R"(^\s*(?:[A-Za-z\-]{5,}\s+)?\d{1,2}/\d{1,2}/\d{2,4}\s+\d{1,2}:\d{2}(?::\d{2})?\s*(?:AM|PM|am|pm)?\s+\d+\s+(.+?)\s*$)",
        std::regex::ECMAScript);
    std::smatch match;
    if (std::regex_match(s, match, with_folder))
        return TrimAsciiWhitespace(match[1].str() + match[2].str());
    if (std::regex_match(s, match, without_folder))
        return TrimAsciiWhitespace(match[1].str());
    return s;
}

std::string NormalizeForFuzzyText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool after_alnum = false;
    for (char c : text) {
        if (IsAlnum(c)) {
            out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            after_alnum = true;
        } else {
            // A run of separators adds one space, and none at the start: "My_Song (Live).MP3"
            // becomes "my song live mp3".
            if (after_alnum)
                out += ' ';
            after_alnum = false;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::vector<std::string> TokenizeFuzzyQuery(const std::string& query)
{
    std::vector<std::string> words;
    const std::string normal = NormalizeForFuzzyText(query);
    size_t pos = 0;
    while (pos < normal.size()) {
        // The last word has no space after it, so the npos from find is capped to the size; pos
        // then passes the end and stops the loop.
        const size_t end = std::min(normal.find(' ', pos), normal.size());
        words.push_back(normal.substr(pos, end - pos));
        pos = end + 1;
    }
    std::vector<std::string> kept;
    for (const std::string& word : words) {
        if (StopWords().count(word) == 0)
            kept.push_back(word);
    }
    // "play blue train" keeps "blue" and "train". "play music" consists of stop words alone, so
    // both are kept instead of searching for nothing.
    return kept.empty() ? words : kept;
}

std::vector<size_t> FuzzyMatchBasenames(const std::string& query, const std::vector<std::string>& names)
{
    if (query.empty() || names.empty())
        return {};
    const std::vector<std::string> words = TokenizeFuzzyQuery(query);
    // A query of punctuation only has no words. Without this return, all_of over an empty list
    // would be true and every name would match.
    if (words.empty())
        return {};
    std::vector<std::pair<size_t, size_t>> found;  // (normalised length, position)
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string base = NormalizeForFuzzyText(BasenameLower(names[i]));
        // Words match as substrings in any order, so "art" also finds "party.mp3".
        const bool all = std::all_of(words.begin(), words.end(),
                                     [&](const std::string& w) { return base.find(w) != std::string::npos; });
        if (all)
            found.emplace_back(base.size(), i);
    }
    // Pairs sort by length and then by position, so names of equal length keep their order from
    // `names`.
    std::sort(found.begin(), found.end());
    std::vector<size_t> positions;
    for (size_t i = 0; i < found.size() && i < 5; ++i)
        positions.push_back(found[i].second);
    return positions;
}

bool EnumerateDirectoryEntryNames(const std::string& folder, std::vector<std::string>& names)
{
    if (folder.empty() || !IsDirectory(folder))
        return false;
    DIR* dir = ::opendir(folder.c_str());
    // Opening can still fail for an existing folder, for example without read permission.
    if (dir == nullptr)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The name is copied into the vector because the next readdir may overwrite the entry it
        // points into.
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return true;
}
