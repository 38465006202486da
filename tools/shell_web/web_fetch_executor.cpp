// The web fetch executor and its worker thread.
#include "tools/shell_web/web_fetch_executor.h"

#include <algorithm>

#include "tools/shell_web/web_fetch.h"
#include "tools/shell_web/web_url.h"

wxDEFINE_EVENT(wxEVT_WEB_FETCH_COMPLETE, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_WEB_FETCH_ERROR, wxCommandEvent);

WebFetchExecutor::WebFetchExecutor(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive)
    : handler(handler),
      alive(std::move(alive)),
      cancel(std::make_shared<std::atomic<bool>>(false)),
      busy(std::make_shared<std::atomic<bool>>(false))
{
}

WebFetchExecutor::~WebFetchExecutor() { Cancel(); }

int64_t WebFetchExecutor::EffectiveTimeoutMs(int64_t timeout_ms)
{
    return timeout_ms <= 0 || timeout_ms > 15000 ? 15000 : timeout_ms;
}

bool WebFetchExecutor::Start(const std::string& url, const std::string& command_echo, const ToolContext& context)
{
    if (busy->load(std::memory_order_acquire))
        return false;
    if (vt_web::TrimWebSpace(url).empty())
        return false;
    cancel->store(false, std::memory_order_release);
    busy->store(true, std::memory_order_release);
    ToolContext copy = context;
    copy.timeout_ms = EffectiveTimeoutMs(copy.timeout_ms);
    auto* worker = new WebFetchWorker(handler, alive, cancel, busy, url, command_echo, std::move(copy));
    if (worker->Create() != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR) {
        busy->store(false, std::memory_order_release);
        delete worker;
        return false;
    }
    return true;
}

void WebFetchExecutor::Cancel()
{
    if (cancel)
        vt_web::CancelActiveRequest(cancel);
}

WebFetchWorker::WebFetchWorker(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive,
                               std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<std::atomic<bool>> busy,
                               std::string url, std::string command_echo, ToolContext context)
    : wxThread(wxTHREAD_DETACHED),
      handler(handler),
      alive(std::move(alive)),
      cancel(std::move(cancel)),
      busy(std::move(busy)),
      url(std::move(url)),
      command_echo(std::move(command_echo)),
      context(std::move(context))
{
}

WebFetchWorker::~WebFetchWorker() = default;

void WebFetchWorker::MarkCancelled(WebFetchResult& result)
{
    result.cancelled = true;
    if (std::find(result.chips.begin(), result.chips.end(), "cancelled") == result.chips.end())
        result.chips.insert(result.chips.begin(), "cancelled");
    if (result.body.empty() && result.error.empty())
        result.error = "Web fetch cancelled by user.";
}

wxThread::ExitCode WebFetchWorker::Entry()
{
    // Running as the detached thread: the count ends with the thread itself, after its object
    // is deleted and the toolkit has let go of it.
    if (wxThread::This() == this)
        work.ReleaseAtThreadExit();
    WebFetchResult result;
    result.command = command_echo;
    result.body_language = "markdown";
    if (cancel->load(std::memory_order_acquire)) {
        result.cancelled = true;
        result.chips = {"cancelled"};
        result.error = "Web fetch cancelled before it started.";
    } else {
        result = FetchWebPageUrlImpl(url, context, cancel);
        result.command = command_echo;
        if (cancel->load(std::memory_order_acquire))
            MarkCancelled(result);
    }
    auto* event = new wxCommandEvent(wxEVT_WEB_FETCH_COMPLETE, 0);
    event->SetClientObject(new WebFetchResultClientData(std::move(result)));
    vantorell_ui_event_post::QueueIfAlive(handler, alive, event);
    busy->store(false, std::memory_order_release);
    return 0;
}
