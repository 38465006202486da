// The end of the program on SIGTERM or SIGINT (logout, shutdown, Ctrl+C in a terminal), whatever
// window is open: every open dialog is ended and no new one opens, the windows then close the
// ordinary way (saving what they save on close) and the exit sequence runs. A hard deadline ends
// the process when any of that hangs.
#pragma once

#include <wx/modalhook.h>
#include <wx/timer.h>

#include <chrono>
#include <set>
#include <vector>

class SignalShutdown final : private wxModalDialogHook {
public:
    // The exit status of a process that the deadline ended.
    static constexpr int kForcedExitStatus = 143;
    // The exit status of a process that ended with work it could keep nowhere (a chat neither
    // saved nor copied anywhere), however it ended.
    static constexpr int kLostWorkExitStatus = 74;
    // Runs on the main thread when the shutdown begins; the work it returns (if any) runs on the
    // deadline's thread just before a forced exit, must reach nothing the main thread owns, and
    // answers whether it kept everything.
    using LastWords = std::function<std::function<bool()>()>;

    explicit SignalShutdown(std::chrono::milliseconds deadline, LastWords lastWords = {});
    ~SignalShutdown() override;
    SignalShutdown(const SignalShutdown&) = delete;
    SignalShutdown& operator=(const SignalShutdown&) = delete;

    // Starts the shutdown (further calls change nothing). Call it from the event loop.
    void Begin();

private:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;
    // Ends the innermost open dialog; once every modal loop has returned, closes the windows.
    void Step();
    void EndDialog(wxDialog* dialog);

    std::chrono::milliseconds deadline_;
    LastWords lastWords_;
    std::vector<wxDialog*> open_;  // dialogs shown modally, innermost last
    std::set<wxDialog*> ended_;    // those already told to end (ending one twice is an error)
    wxTimer timer_;
    bool begun_ = false;
    bool windowsClosed_ = false;
};
