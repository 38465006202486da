// The web fetch executor: one request at a time on a detached worker.
#include "tools/shell_web/web_fetch_executor.h"

#include <algorithm>

#include "tools/shell_web/web_fetch.h"
#include "tools/shell_web/web_url.h"
#include "app/base/ascii_trim.h"

wxDEFINE_EVENT(wxEVT_WEB_FETCH_COMPLETE, vt::WorkerEvent);
wxDEFINE_EVENT(wxEVT_WEB_FETCH_ERROR, vt::WorkerEvent);

WebFetchExecutor::WebFetchExecutor(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive)
    : jobs(handler, std::move(alive))
{
}

WebFetchExecutor::~WebFetchExecutor() { Cancel(); }

int64_t WebFetchExecutor::EffectiveTimeoutMs(int64_t timeout_ms)
{
    return timeout_ms <= 0 || timeout_ms > 15000 ? 15000 : timeout_ms;
}

bool WebFetchExecutor::Start(const std::string& url, const std::string& command_echo, const ToolContext& context)
{
    if (TrimCSpace(url).empty())
        return false;
    ToolContext copy = context;
    copy.timeout_ms = EffectiveTimeoutMs(copy.timeout_ms);
    return jobs.Start([url, command_echo, context = std::move(copy)](
                          const DetachedJobRunner::CancelFlag& cancel) -> wxEvent* {
        auto* event = new vt::WorkerEvent(wxEVT_WEB_FETCH_COMPLETE, 0);
        event->SetClientObject(new WebFetchResultClientData(Run(url, command_echo, context, cancel)));
        return event;
    });
}

WebFetchResult WebFetchExecutor::Run(const std::string& url, const std::string& command_echo,
                                     const ToolContext& context, const DetachedJobRunner::CancelFlag& cancel)
{
    WebFetchResult result;
    result.command = command_echo;
    result.body_language = "markdown";
    if (cancel->load(std::memory_order_acquire)) {
        result.cancelled = true;
        result.chips = {"cancelled"};
        result.error = "Web fetch cancelled before it started.";
        return result;
    }
    result = FetchWebPageUrlImpl(url, context, cancel);
    result.command = command_echo;
    if (cancel->load(std::memory_order_acquire))
        MarkCancelled(result);
    return result;
}

void WebFetchExecutor::Cancel() { vt_web::CancelActiveRequest(jobs.Cancel()); }

void WebFetchExecutor::MarkCancelled(WebFetchResult& result)
{
    result.cancelled = true;
    if (std::find(result.chips.begin(), result.chips.end(), "cancelled") == result.chips.end())
        result.chips.insert(result.chips.begin(), "cancelled");
    if (result.body.empty() && result.error.empty())
        result.error = "Web fetch cancelled by user.";
}
