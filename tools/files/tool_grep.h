// The grep tool's engine: a literal, case-sensitive search for one text in one file or in every
// regular file of a folder tree, under fixed caps, and the report the model reads. Runs on the
// grep worker thread, one search per worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/records/tool_records.h"
#include "tools/core/secret_guard.h"
#include "tools/files/literal_finder.h"
#include "tools/files/tool_results.h"

inline constexpr size_t kGrepMatchCap = 500;
inline constexpr uint64_t kGrepFileScanCap = 5000;
inline constexpr uint64_t kGrepMaxFileBytes = 10485760;
inline constexpr size_t kGrepBinaryProbe = 4096;
inline constexpr int kGrepMaxContextLines = 50;

struct GrepResult {
    std::string command_echo;
    std::vector<std::string> chips;
    std::string body;
    std::string error;
    std::string body_language;
    double elapsed_seconds = 0;
    bool cancelled = false;
    bool timed_out = false;
};

struct SearchState {
    struct Match {
        std::string display_path;
        uint64_t line_number = 0;
        std::string text;
    };
    struct ContextOutputLine {
        std::string display_path;
        uint64_t line_number = 0;
        std::string text;
        bool is_match = false;
        bool starts_group = false;
    };

    std::string pattern;
    std::shared_ptr<std::atomic<bool>> cancel;
    int64_t timeout_ms = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int context_lines = 0;
    std::vector<Match> matches;
    std::vector<ContextOutputLine> context_output;
    uint64_t files_opened = 0;
    bool match_cap_hit = false;
    bool file_cap_hit = false;
    bool cancelled = false;
    bool timed_out = false;
    uint64_t files_searched = 0;
    uint64_t skipped_binary = 0;
    uint64_t skipped_oversize = 0;
    uint64_t skipped_unreadable = 0;
    uint64_t pruned_dirs = 0;
    // The target itself was a pipe, socket or device.
    bool target_not_regular = false;
    // Why the target itself is never read: it is a credential store.
    std::string target_store_reason;
    // Credential stores the walk passes over, uncounted; none checked when unset.
    std::shared_ptr<const SecretStorePaths> stores;
    // The other names of files that have more than one, looked for once per search.
    OtherNames names;
    // Running as root: outside these folders (the chat's, the home), what others may not read is passed
    // over as unreadable, as an ordinary account would find it. Unset otherwise.
    std::optional<std::vector<std::string>> ordinary_outside;
    // Display paths of the first pruned folders, in walk order (all of them are counted).
    std::vector<std::string> pruned_paths;
    // Reused read buffer: grown as files need it, never cleared.
    std::unique_ptr<char[]> buffer;
    size_t buffer_capacity = 0;
    // The pattern's finder, kept from file to file: what it learns of the text (a common byte
    // best found in a pair) holds for the whole tree.
    std::optional<LiteralFinder> finder;
    // Reused buffer of folder entries as the kernel lists them.
    std::unique_ptr<char[]> listing;
};

// False when the whole search stops (cancel, time-out or a cap).
bool SearchFile(const std::string& full_path, const std::string& display_path, SearchState& state);
bool WalkAndSearch(const std::string& folder, const std::string& prefix, SearchState& state);
// At most 200 bytes: longer lines keep 197 bytes (never half a character) and "...".
std::string ClampMatchLine(std::string_view line);
// As ClampMatchLine, but a match that ends past byte 197 stays visible: the line is clipped
// around the match at `at` (`length` bytes), with "..." where text was left out on either side.
std::string ClampMatchLineAround(std::string_view line, size_t at, size_t length);
std::string FormatElapsed(double seconds);

// The whole search of `target` and its report; `echo` becomes the command echo.
GrepResult RunGrepSearch(const std::string& pattern, const std::string& target, const std::string& echo,
                         const ToolContext& context, int context_lines,
                         std::shared_ptr<std::atomic<bool>> cancel);

// What the target was when the search began: gone, a file or a folder.
enum class GrepTarget { kNothing, kFile, kFolder };

// The report of a finished search.
GrepResult BuildGrepReport(const SearchState& state, const std::string& target, GrepTarget kind,
                           int32_t context_tokens, double elapsed_seconds);

// "[grep matches literal text only; ...]\n" when the pattern looks like a regular expression.
std::string LiteralTextHint(std::string_view pattern);
