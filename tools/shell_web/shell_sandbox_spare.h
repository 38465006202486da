// A sandbox started ahead of a chat's next command, so that the command is handed to one already
// set up instead of waiting for bubblewrap to build it. Every sandboxed command runs the same way:
// bubblewrap starts a small zsh that reads the command line from its standard input and runs
// `/bin/zsh -f -c <line>` in its place; a spare is such a sandbox started before the line is known.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "app/base/vt_process.h"

namespace shell_sandbox {

// The command the sandbox runs for a line handed over on its standard input (the arguments after
// bubblewrap's own): the line runs as `/bin/zsh -f -c <line>` with standard input from /dev/null,
// in the same environment and folder, as the sandbox's first process.
std::vector<std::string> HandedCommandArgv();
// What that command reads for `line`.
std::string HandedCommandInput(const std::string& line);

// Whether every mount a sandbox's arguments `argv` name (its binds and covers) is still in the
// mount table of the sandbox bubblewrap `bwrap` runs, at the place named. A cover is mounted on a
// name: when another program removes or renames the name, the cover comes off and the name, made
// again, leads to the file uncovered (its identity may be the same: a second name made first and
// renamed back, or a new file given the old one's inode). Waits a moment for bubblewrap to finish
// setting the sandbox up; false when it has not.
bool EveryMountHolds(pid_t bwrap, const std::vector<std::string>& argv);

// One spare at most, started on a thread of its own that lives as long as this object does (a
// sandbox ends with the thread that started it). A spare runs one command and is gone; it is used
// only when the command's own start would be the same in every respect: the same arguments to
// bubblewrap (so the same view of the chat's folders, built anew for the command), folder and
// environment, every path those arguments name still the same file as when the spare was
// started, and every cover and bind it made still mounted where it was made. A cover over a file
// is lost when its name is removed or the file replaced (an editor's save renames a new file over
// the old), so either means a fresh start, which covers what is there now.
class SpareSandbox {
public:
    SpareSandbox();
    ~SpareSandbox();
    SpareSandbox(const SpareSandbox&) = delete;
    SpareSandbox& operator=(const SpareSandbox&) = delete;

    // Starts a spare for `options` (bubblewrap with HandedCommandArgv, its filter descriptor left
    // to the spare), dropping the one waiting. Returns at once.
    void Prepare(vt_process::Options options);
    // The spare, when it matches `options` as above and still runs; else null, and it is dropped.
    // Waits for a start under way.
    std::unique_ptr<vt_process::StartedRun> Take(const vt_process::Options& options);
    // How many commands were handed to a spare so far.
    size_t Handed() const { return handed_.load(); }

private:
    // What a path named in the arguments is: its identity, or why it could not be looked at.
    struct FileId {
        int error = 0;
        dev_t device = 0;
        ino_t inode = 0;
        mode_t mode = 0;
        bool operator==(const FileId&) const = default;
    };
    struct Waiting {
        vt_process::Options options;
        std::vector<FileId> files;
        std::unique_ptr<vt_process::StartedRun> run;
    };
    static std::vector<FileId> NamedFiles(const vt_process::Options& options);
    static bool SameStart(const vt_process::Options& a, const vt_process::Options& b);
    void Starter();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<vt_process::Options> request_;  // to start next
    bool starting_ = false;
    bool stop_ = false;
    std::unique_ptr<Waiting> waiting_;
    std::atomic<size_t> handed_ = 0;
    std::thread thread_;  // started with the first spare
};

}  // namespace shell_sandbox
