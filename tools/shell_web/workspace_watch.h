// What shell commands change in the working folder, at a cost that follows what changed: every
// folder the workspace scan would enter gets a change watch (inotify) and the names of its regular
// files are listed once, with no file's status read. The watch then lives on from command to
// command: before each one only the notifications that came in since are applied, and afterwards
// only the files they name, and folders that appeared, are looked at. The answer is the same
// Delta and after-snapshot a pair of full scans gives, so the manifest and the cards are unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/base/change_watch.h"
#include "tools/shell_web/workspace_delta.h"

namespace workspace_delta {

// Entries listed before giving up on the rest of the tree (the folders past it are not watched).
inline constexpr int kWatchCap = 50000;

struct Changes {
    Delta delta;
    // The created and modified files only.
    Snapshot after;
};

// One command at a time: Begin before it, Collect after it.
class FolderWatch {
public:
    explicit FolderWatch(int cap = kWatchCap) : cap_(cap) {}
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Makes the watch of `root` current: the first time, for another root, or after folders were
    // moved or removed or notifications lost, the tree is listed again; otherwise the
    // notifications since the last command are applied. False when not even `root` can be
    // watched (then the caller compares two full scans instead).
    bool Begin(const std::string& root);

    // What changed since Begin. The delta is marked truncated only when something changed and
    // part of the tree was past the cap or notifications were lost, so a command that changed
    // nothing gets no cap notice.
    Changes Collect();

private:
    struct Event {
        int wd;
        uint32_t mask;
        std::string name;
    };

    void Rebuild(const std::string& root);
    void CloseInstance();
    // Watches `folder` and the folders below it, listing their files; false past the cap.
    bool WatchTree(const std::string& folder);
    bool WatchFolder(const std::string& folder, std::vector<std::string>& pending);
    std::vector<Event> ReadEvents();
    // Brings the names and watches up to date with `events`; a folder moved or removed, or lost
    // notifications, leave the watch stale until the next Begin lists the tree again.
    void Apply(const std::vector<Event>& events);
    // Whether `path` was a regular file of a watched folder when the names were last brought up
    // to date.
    bool Existed(const std::string& path) const;
    // Adds the regular files below a folder that appeared during the command as created.
    void AddAppearedFolder(const std::string& folder, Changes& changes, int& budget) const;

    const int cap_;
    vt::ChangeWatch watch_ = vt::ChangeWatch::None();
    int budget_ = 0;
    bool stale_ = true;
    bool truncated_ = false;
    bool lost_ = false;
    int64_t start_ns_ = 0;
    std::string root_;
    std::unordered_map<int, std::string> folders_;  // watch descriptor to folder path
    // The names of the regular files of each watched folder.
    std::unordered_map<std::string, std::unordered_set<std::string>> files_;
};

}  // namespace workspace_delta
