// Child processes: run a program to completion with captured output, or start a long-running
// one (log file or pipes). Every child leads its own process group so that it and everything
// it starts are signalled together.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vt_process {

struct Options {
    std::vector<std::string> argv;          // program name or path first; passed unchanged
    std::string cwd;                         // empty: the application's own
    std::vector<std::string> env;            // NAME=VALUE entries added to the environment
    std::vector<std::string> unsetEnv;       // inherited names removed
    std::string stdinText;                   // empty: standard input is /dev/null
    bool mergeStderr = false;                // standard error captured into `out`
    uint64_t timeoutMs = 0;                  // from the call; 0 = none
    std::shared_ptr<std::atomic<bool>> cancel;  // true stops the child
    uint64_t maxOutputBytes = 0;             // most bytes kept per stream; 0 = no limit
    // Every chunk read (stream 0 = stdout, 1 = stderr), including bytes beyond the cap.
    std::function<void(const char* data, size_t length, int stream)> onOutput;
    // Time a stopped group gets between SIGTERM and SIGKILL.
    uint64_t termGraceMs = 1000;
    // After the program itself has ended, how long output is still read from processes that
    // left its group (and so survived the group kill) but hold its output pipes open.
    uint64_t drainAfterExitMs = 2000;
    // When open, the child gets this descriptor as its descriptor 3 (a sandbox reads its filter
    // from there); every other descriptor above 2 is closed as always.
    int passAsFd3 = -1;
};

struct Result {
    bool started = false;
    int error = 0;          // errno-style code of a failed start
    int exitCode = -1;      // exit status, 128 + signal number, or -1 when not known
    bool timedOut = false;
    bool cancelled = false;
    bool truncated = false;
    bool groupKilled = false;  // other processes of the group outlived the program and were killed
    std::string out;
    std::string err;
    double seconds = 0;
};

struct SpawnOptions {
    std::vector<std::string> argv;
    std::string cwd;
    std::string logFile;                // Spawn: receives stdout and stderr; empty = /dev/null
    bool newSession = false;            // Spawn: the child leads a session (and group) of its own
    std::vector<std::string> env;       // SpawnPiped: NAME=VALUE entries added
    std::vector<std::string> unsetEnv;  // SpawnPiped: inherited names removed
    // Spawn: the child is killed when this process ends, even by SIGKILL. Armed only when
    // started from the main thread (the signal follows the thread that starts the child).
    bool endWithParent = false;
};

// Parent ends of SpawnPiped's pipes, owned and closed by the caller; -1 when not open.
struct PipeEnds {
    int stdinWrite = -1;
    int stdoutRead = -1;
    int stderrRead = -1;
};

// A long-running child, shared by its owner and its watchers. The exit status is collected
// only by Exited (directly or through Terminate), so an owner keeps polling Exited or calls
// Terminate before dropping the handle.
class Child {
public:
    explicit Child(int pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int Pid() const { return pid_; }
    // True once the child has exited; `exitCode` gets the code (-1 until known).
    bool Exited(int* exitCode = nullptr);
    // The same, and when the child has ended, whatever is left of its group is killed before
    // the child is collected: nothing it started outlives it.
    bool ExitedKillingGroup(int* exitCode = nullptr);
    // SIGTERM to the group, SIGKILL after `graceMs`; true when the child has exited at the end.
    bool Terminate(int graceMs);
    // Blocks until the child has exited and collects it; its exit code, or -1 when not known.
    int Wait();
    // SIGKILL to the group at once, while the child has not been collected (so its pid, the
    // group id, cannot have been reused). Does not wait.
    void KillGroup();

private:
    bool CheckLocked(bool killGroupOnExit);
    void SignalGroupLocked(int sig);

    std::mutex mutex_;
    const int pid_;
    bool exited_ = false;
    int exitCode_ = -1;
};

// Collects `child` on a thread of its own once it ends, for a child that nobody waits for (a
// launcher that stays with the program it started). Nothing waits for that thread at exit.
void ReapInBackground(std::shared_ptr<Child> child);

// Path of an executable for `name` (a path when it contains '/', else searched along PATH).
std::string FindExecutable(const std::string& name);

// Path of the executable `name` in the first of the ":"-separated `folders` that holds one, with
// no folders added; empty when none does.
std::string FindInFolders(const std::string& name, const std::string& folders);

// Makes writes to a pipe or socket whose reader went away fail with EPIPE instead of ending the
// process with SIGPIPE; Linux has no per-descriptor switch for it. Called once at start-up.
void IgnoreSigpipeProcessWide();

// Blocks until the child has ended and its output pipes are closed (or abandoned, see
// Options::drainAfterExitMs). Never throws; start failures are in Result::error.
Result Run(const Options& options);

// A child started before its input is known, its output and its input pipes open: what it is
// handed at Finish is written to its standard input, and from there it is watched as Run watches
// one (the time-out counted from Finish). One that is never finished is killed with its group
// when dropped.
class StartedRun {
public:
    // Starts `options` (its program, folder, environment and descriptor 3; standard input always a
    // pipe). Null with `error` set when it could not start.
    static std::unique_ptr<StartedRun> Start(const Options& options, int& error);
    ~StartedRun();
    StartedRun(const StartedRun&) = delete;
    StartedRun& operator=(const StartedRun&) = delete;

    // False once the child has ended (or been finished).
    bool Running();
    // The child's process id; -1 once it has been finished.
    pid_t Pid() const;
    // Writes `options.stdinText`, closes the input and watches the child to its end with the
    // time-out, cancel flag, cap and output callback of `options`; its program and environment
    // are those it was started with. Once only: a second call returns a Result not started.
    Result Finish(const Options& options);

private:
    struct State;
    explicit StartedRun(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Output to a log file, environment inherited unchanged. Null with `error` set on failure.
std::shared_ptr<Child> Spawn(const SpawnOptions& options, int& error);

// Three pipes; the parent ends stay blocking. Null with `error` set and `pipes` all -1 on failure.
std::shared_ptr<Child> SpawnPiped(const SpawnOptions& options, PipeEnds& pipes, int& error);

}  // namespace vt_process
