// The files a user script produced, as file cards: the ones it names on "artifact:" lines, else
// those that appeared in the chat's folders during the run, with a "[workspace changes]" manifest
// for the model. Also the helpers that turn a file on disk into a card.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "tools/python/python_run_result.h"

// The files under the scan roots before a run, and when the walk began. Paths live in one buffer
// so that a large chat folder costs no allocation per file.
class PythonRunSnapshot {
public:
    size_t size() const { return sorted_.size(); }
    // The i-th path in byte order.
    std::string_view path(size_t i) const { return At(sorted_[i]); }
    bool Contains(std::string_view path) const;
    void Add(std::string_view path);
    // Sorts the paths and drops repeats; called once the walk is done.
    void Seal();
    void Clear();

    int64_t taken_ns = 0;  // CLOCK_REALTIME_COARSE, the clock file times come from

private:
    struct Span {
        uint32_t start;
        uint32_t length;
    };
    std::string_view At(Span s) const { return std::string_view(paths_).substr(s.start, s.length); }

    std::string paths_;
    std::vector<Span> sorted_;
};

// Each walked tree yields at most this many files.
constexpr uint32_t kSnapshotFilesPerTree = 50000;

std::vector<std::string> PythonAutoArtifactScanRoots(const std::string& cwd, const std::string& project_root);
std::vector<std::string> PythonArtifactRoots(const std::string& cwd, const std::string& project_root);
PythonRunSnapshot SnapshotPythonRunArtifactFiles(const std::string& cwd, const std::string& project_root);

bool AttachExplicitPythonRunArtifacts(PythonRunResult& result, const std::string& cwd, const std::string& project_root);
void AttachNewFilesUnderVantorell(PythonRunResult& result, const PythonRunSnapshot& before, const std::string& cwd,
                                  const std::string& project_root);
void AddPresentedDiskFile(PythonRunResult& result, const std::string& path);
uint64_t FileSizeBytes(const std::string& path);
uint32_t CountFileLines(const std::string& path);
std::string ScanRootForCwd(const std::string& cwd);
// "python", "markdown", "text", ... by extension; empty for others.
std::string PresentedKindForPath(const std::string& path);
