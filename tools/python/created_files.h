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

// The files under the scan roots before a run, and when the walk began. Each folder is kept once
// and the names back to back in one buffer, so a large chat folder costs few allocations.
class PythonRunSnapshot {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    size_t size() const { return names_.size(); }
    // The index of `folder` (no trailing '/'), or npos.
    size_t FolderIndex(std::string_view folder) const;
    bool Contains(size_t folder_index, std::string_view name) const;
    bool Contains(std::string_view folder, std::string_view name) const
    {
        return Contains(FolderIndex(folder), name);
    }
    void Add(std::string_view folder, std::string_view name);
    // Sorts folders and names and drops repeats; called once the walk is done.
    void Seal();
    void Clear();

    int64_t taken_ns = 0;  // vt_file_clock::NowNs when the walk began

private:
    struct Name {
        uint32_t folder;
        uint32_t start;
        uint32_t length;
    };
    std::string_view NameText(const Name& n) const { return std::string_view(text_).substr(n.start, n.length); }

    std::vector<std::string> folders_;
    std::string text_;
    std::vector<Name> names_;  // by folder, then by name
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
