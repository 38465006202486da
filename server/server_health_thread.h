// The readiness thread of one launch: polls "/health" until the server answers 200, exits, or
// the time-out passes, and posts one wxEVT_SERVER_READY or wxEVT_SERVER_ERROR (extra long =
// launch generation). After a ready event it watches the child and posts one more
// wxEVT_SERVER_ERROR, with the integer kServerStoppedAfterReady, when the server ends by itself.
// Detached; stopped through its cancel flag, after which it posts nothing.
#pragma once

#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/base/background_work.h"
#include "inference/worker_event.h"
#include "server/server_manager.h"

namespace Poco {
class Logger;
}
namespace vt_process {
class Child;
}

class ServerHealthThread : public wxThread {
public:
    ServerHealthThread(wxEvtHandler* sink, std::string serverUrl, std::shared_ptr<std::atomic<bool>> cancelFlag,
                       std::weak_ptr<std::atomic<bool>> sinkAlive, std::shared_ptr<vt_process::Child> child,
                       std::string logPath, uint32_t generation, const ServerTimings& timings,
                       Poco::Logger* logger, std::shared_ptr<std::atomic<int32_t>> servedContext = {});

protected:
    ExitCode Entry() override;

private:
    void SafePost(vt::WorkerEvent* event);
    void PostError(const std::string& message);
    void ProbeSlotCount();
    void WatchUntilExit();
    // The context the ready server really serves, from "/props" (else "/slots").
    void ReadServedContext();

    // Counts the thread as live background work until the thread has ended (see Entry), so the
    // exit drain waits for it instead of the toolkit finding it still running at shutdown.
    vt::BackgroundWorkToken work_;
    wxEvtHandler* sink_;
    const std::string server_url_;
    const std::shared_ptr<std::atomic<bool>> cancel_flag_;
    const std::weak_ptr<std::atomic<bool>> sink_alive_;
    const std::shared_ptr<vt_process::Child> child_;
    const std::string log_path_;
    const uint32_t generation_;
    const ServerTimings timings_;
    Poco::Logger* logger_;
    const std::shared_ptr<std::atomic<int32_t>> served_context_;
};

// The context size in tokens a llama-server answer reports: "/props" (its
// default_generation_settings.n_ctx, or a top-level n_ctx) or "/slots" (the first slot's n_ctx);
// 0 when the body holds none.
int32_t ServedContextFromProps(const std::string& body);
int32_t ServedContextFromSlots(const std::string& body);

// The text of a failed launch: the first sentence, advice for a known cause, the log tail
// (or, for a time-out without log output, where the log is).
std::string BuildStartupErrorMessage(const std::string& firstSentence, const std::string& logPath,
                                     bool timedOut);
