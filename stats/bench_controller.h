// The "/bench" speed benchmark of one window: N identical requests one after another through a
// chat client of its own, one line per finished run, a summary of medians by prompt-cache state,
// and every run logged as a row under the shared "Benchmarks" folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/event.h>

#include "inference/inference_target.h"
#include "app/base/ui_event_post.h"
#include "stats/bench.h"

class ChatClient;
namespace vt {
class WorkerEvent;
}

class BenchController : public wxEvtHandler {
public:
    struct Callbacks {
        // One progress line (a finished run).
        std::function<void(const std::string&)> line;
        // The final text; the window's busy state ends with it.
        std::function<void(const std::string&)> finished;
    };

    struct Setup {
        InferenceTarget target;
        // The conversation's model text as saved.
        std::string model;
        std::string display_name;
        // The conversation's thinking setting (0 without one).
        int32_t thinking = 0;
        // Where the log goes; empty logs nothing.
        std::string results_folder;
        bench::Options options;
    };

    explicit BenchController(Callbacks callbacks);
    ~BenchController() override;
    BenchController(const BenchController&) = delete;
    BenchController& operator=(const BenchController&) = delete;

    // Starts a series; false with `error` set when one runs already or the first request cannot go.
    bool Start(const Setup& setup, std::string& error);
    // Stops a running series; it finishes with "Stopped by user.".
    void Stop();
    bool running() const { return running_; }
    // The log of the current or last series; empty when none.
    const std::string& log_path() const { return logPath_; }
    // The local time of log rows and names; replaceable so tests fix it.
    std::function<std::time_t()> clock;
    // The client that sends the runs (tests adjust its worker options).
    ChatClient& client() { return *client_; }

private:
    bool SendNext(std::string& error);
    std::string BuildBody(bool cold) const;
    bool AppendTsv(const bench::Run& run);
    void Finish(const std::string& note);
    void OnComplete(vt::WorkerEvent& event);
    void OnError(vt::WorkerEvent& event);

    Callbacks callbacks_;
    Setup setup_;
    vantorell_ui_event_post::AliveFlag alive_;
    std::unique_ptr<ChatClient> client_;
    std::vector<bench::Run> runs_;
    std::string prompt_;
    std::string logPath_;
    int32_t rowsWritten_ = 0;
    std::string writeError_;
    std::string startStamp_;
    uint64_t requestId_ = 0;
    bool running_ = false;
};
