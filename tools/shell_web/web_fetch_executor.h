// Runs web_fetch_url off the main thread: one request at a time per window, on a background job
// whose one WebFetchResult goes to the window's answer function on the window's thread (a job
// that throws gives its message to the failure function instead). Cancel aborts the network call
// in flight; destroying the executor cancels and never waits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "conversation/records/tool_records.h"
#include "inference/detached_job.h"
#include "tools/shell_web/tool_web_fetch.h"

class WebFetchExecutor {
public:
    // Both run on the window's thread: with each request's result, or with what its job threw.
    using Answer = std::function<void(WebFetchResult)>;
    using Failure = std::function<void(const std::string&)>;

    WebFetchExecutor(wxEvtHandler* window, vantorell_ui_event_post::WeakAlive alive, Answer answer,
                     Failure failure);
    ~WebFetchExecutor();
    WebFetchExecutor(const WebFetchExecutor&) = delete;
    WebFetchExecutor& operator=(const WebFetchExecutor&) = delete;

    // False (no answer comes) while a request runs, for a blank URL, or when no thread starts.
    bool Start(const std::string& url, const std::string& command_echo, const ToolContext& context);
    void Cancel();
    bool IsBusy() const { return jobs.IsBusy(); }

    // The time-out a request runs with: 0 and anything above 15000 ms become 15000.
    static int64_t EffectiveTimeoutMs(int64_t timeout_ms);

    // One request as the worker runs it; a cancel flag already set gives the "cancelled before it
    // started" result without a request.
    static WebFetchResult Run(const std::string& url, const std::string& command_echo, const ToolContext& context,
                              const DetachedJobRunner::CancelFlag& cancel);

    // After a run that met a cancel: marks the result cancelled with "cancelled" as its first chip;
    // a result with neither body nor error gets the cancel message. A body is kept.
    static void MarkCancelled(WebFetchResult& result);

private:
    DetachedJobRunner jobs;
    Answer answer_;
    Failure failure_;
};
