// Runs web_fetch_url off the main thread: one request at a time per window, on a detached worker
// that posts exactly one wxEVT_WEB_FETCH_COMPLETE carrying the WebFetchResult. Cancel aborts the
// network call in flight; destroying the executor cancels and never waits.
#pragma once

#include <cstdint>
#include <string>

#include "records/tool_records.h"
#include "inference/detached_job.h"
#include "inference/worker_event.h"
#include "tools/shell_web/tool_web_fetch.h"

// Client object: a WebFetchResultClientData. Every outcome travels in it.
wxDECLARE_EVENT(wxEVT_WEB_FETCH_COMPLETE, vt::WorkerEvent);
// Kept for the window's bindings; nothing posts it.
wxDECLARE_EVENT(wxEVT_WEB_FETCH_ERROR, vt::WorkerEvent);

class WebFetchResultClientData : public wxClientData {
public:
    explicit WebFetchResultClientData(WebFetchResult result) : result(std::move(result)) {}
    ~WebFetchResultClientData() override = default;

    WebFetchResult result;
};

class WebFetchExecutor {
public:
    WebFetchExecutor(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive);
    ~WebFetchExecutor();
    WebFetchExecutor(const WebFetchExecutor&) = delete;
    WebFetchExecutor& operator=(const WebFetchExecutor&) = delete;

    // False (nothing posted) while a request runs, for a blank URL, or when no thread starts.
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
};
