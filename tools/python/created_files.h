// The files a user script produced, as file cards: the ones it names on "artifact:" lines, else
// those that appeared in the chat's folders during the run, with a "[workspace changes]" manifest
// for the model. Also the helpers that turn a file on disk into a card.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tools/python/python_run_result.h"

struct SnapshotFile {
    std::string path;
    int64_t ctime_ns = 0;  // status-change time
};

// Files under the scan roots before or after a run, sorted by path, and when the walk began.
struct PythonRunSnapshot {
    std::vector<SnapshotFile> files;
    int64_t taken_ns = 0;  // CLOCK_REALTIME_COARSE, the clock file times come from
};

// Each walked tree yields at most this many files.
constexpr uint32_t kSnapshotFilesPerTree = 50000;

std::vector<std::string> PythonAutoArtifactScanRoots(const std::string& cwd, const std::string& project_root);
std::vector<std::string> PythonArtifactRoots(const std::string& cwd, const std::string& project_root);
PythonRunSnapshot SnapshotPythonRunArtifactFiles(const std::string& cwd, const std::string& project_root);
// Regular files below `folder` (skipped folder names left out, links not followed), appended to
// `out` while `counter` is below kSnapshotFilesPerTree.
void CollectFilesRecursive(const std::string& folder, std::vector<SnapshotFile>& out, uint32_t& counter);

bool AttachExplicitPythonRunArtifacts(PythonRunResult& result, const std::string& cwd, const std::string& project_root);
void AttachNewFilesUnderVantorell(PythonRunResult& result, const PythonRunSnapshot& before, const std::string& cwd,
                                  const std::string& project_root);
void AddPresentedDiskFile(PythonRunResult& result, const std::string& path);
uint64_t FileSizeBytes(const std::string& path);
uint32_t CountFileLines(const std::string& path);
std::string ScanRootForCwd(const std::string& cwd);
// "python", "markdown", "text", ... by extension; empty for others.
std::string PresentedKindForPath(const std::string& path);
