// The wording of the model manager: sizes, the questions asked before a link download and the
// notes shown after it. Plain functions, so the wording is checked without a window.
#pragma once

#include <cstdint>
#include <string>

namespace model_links {

inline constexpr int64_t kSpareBytes = 1073741824;  // kept free beyond the file itself

// "512 B", "1.0 KB", "4.7 GB"; 1024-based up to TB, as every size the program shows.
std::string FormatSize(uint64_t bytes);
// "unknown size" below 1, else FormatSize.
std::string SizeText(int64_t probedBytes);

// The free-space check before a download. `freeBytes` is -1 when unknown.
struct SpaceCheck {
    bool refused = false;
    std::string line;   // "Free space on the drive: ...\n" or empty
    std::string error;  // the refusal note
};
SpaceCheck CheckSpace(const std::string& name, int64_t probedBytes, int64_t freeBytes);

// Downloads larger than this are confirmed first, with their size and the free space.
inline constexpr int64_t kConfirmDownloadBytes = 4000000000;
// The question before a large download; `freeBytes` is -1 when unknown.
std::string LargeDownloadQuestion(const std::string& name, int64_t bytes, int64_t freeBytes);

std::string IdenticalCopyNote(const std::string& name, const std::string& label);
std::string DownloadQuestion(const std::string& name, int64_t probedBytes, const std::string& freeLine,
                             const std::string& folder);

struct ReplaceFacts {
    std::string name;
    std::string label;         // the folder of the existing copy, empty when loose
    int64_t probedBytes = -1;
    int64_t yourBytes = -1;    // -1 when unknown
    bool loaded = false;
    std::string keepBothFolder;  // empty when Keep both is not offered
    std::string freeLine;
};
std::string ReplaceQuestion(const ReplaceFacts& facts);

// The note after a finished download. `label` is the model folder of a companion file, and
// `modelLoaded` says its model is loaded right now.
std::string CompletionNote(const std::string& name, bool isCompanion, const std::string& label, bool modelLoaded);
// "Downloading <name> - 1.0 MB of 4.0 MB (25%)"; the total part only when it is known.
std::string ProgressNote(const std::string& name, const std::string& progressText, long percent);
// A message on one line: blank lines and line breaks become single spaces.
std::string OneLine(std::string message);

// The delete confirmation for a model file.
std::string DeleteQuestion(const std::string& name, const std::string& path, bool configured);

}  // namespace model_links
