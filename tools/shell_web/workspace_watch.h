// What one shell command changes in the working folder, at a cost that follows what changed: before
// the command every folder the workspace scan would enter gets a change watch (inotify) and the
// names of its regular files are listed, with no file's status read; afterwards only the files the
// notifications name, and folders that appeared, are looked at. The answer is the same Delta and
// after-snapshot a pair of full scans gives, so the manifest and the file cards are unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "tools/shell_web/workspace_delta.h"

namespace workspace_delta {

// Entries listed before giving up on the rest of the tree (the folders past it are not watched).
inline constexpr int kWatchCap = 200000;

struct Changes {
    Delta delta;
    // The created and modified files only.
    Snapshot after;
};

class Watch {
public:
    // Watches `root` and the folders below it that the scan enters.
    explicit Watch(const std::string& root, int cap = kWatchCap);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // False when the watches could not be set (no inotify instance or watch left): then the
    // caller compares two full scans instead.
    bool Active() const { return fd_ >= 0; }

    // What changed since the watch began. The delta is marked truncated only when something
    // changed and part of the tree was past the cap or notifications were lost, so a command that
    // changed nothing gets no cap notice.
    Changes Collect();

private:
    // Watches `folder`, lists its regular files and queues its sub-folders; false past the cap.
    bool WatchFolder(const std::string& folder, std::vector<std::string>& pending);
    // Adds the regular files below a folder that appeared during the command as created.
    void AddAppearedFolder(const std::string& folder, Changes& changes, int& budget) const;

    int fd_ = -1;
    int budget_ = 0;
    bool truncated_ = false;
    int64_t start_ns_ = 0;
    std::unordered_map<int, std::string> folders_;  // watch descriptor to folder path
    std::unordered_set<std::string> files_;         // regular files present at the start
};

}  // namespace workspace_delta
