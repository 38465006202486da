// Runs web_fetch_url off the main thread: one request at a time per window, on a detached worker
// that posts exactly one wxEVT_WEB_FETCH_COMPLETE carrying the WebFetchResult. Cancel aborts the
// network call in flight; destroying the executor cancels and never waits.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <wx/clntdata.h>
#include <wx/event.h>
#include <wx/thread.h>

#include "agent/tool_records.h"
#include "app/base/background_work.h"
#include "inference/ui_event_post.h"
#include "tools/shell_web/tool_web_fetch.h"

// Client object: a WebFetchResultClientData. Every outcome travels in it.
wxDECLARE_EVENT(wxEVT_WEB_FETCH_COMPLETE, wxCommandEvent);
// Kept for the window's bindings; nothing posts it.
wxDECLARE_EVENT(wxEVT_WEB_FETCH_ERROR, wxCommandEvent);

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
    bool IsBusy() const { return busy->load(std::memory_order_acquire); }

    // The time-out a request runs with: 0 and anything above 15000 ms become 15000.
    static int64_t EffectiveTimeoutMs(int64_t timeout_ms);

private:
    wxEvtHandler* handler;
    vantorell_ui_event_post::WeakAlive alive;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<bool>> busy;
};

class WebFetchWorker : public wxThread {
public:
    WebFetchWorker(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive,
                   std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<std::atomic<bool>> busy,
                   std::string url, std::string command_echo, ToolContext context);
    ~WebFetchWorker() override;

    ExitCode Entry() override;

    // After a run that met a cancel: marks the result cancelled with "cancelled" as its first chip;
    // a result with neither body nor error gets the cancel message. A body is kept.
    static void MarkCancelled(WebFetchResult& result);

private:
    // Exit waits for a request still winding down, and for the thread's own teardown.
    vt::BackgroundWorkToken work;
    wxEvtHandler* handler;
    vantorell_ui_event_post::WeakAlive alive;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<bool>> busy;
    std::string url;
    std::string command_echo;
    ToolContext context;
};
