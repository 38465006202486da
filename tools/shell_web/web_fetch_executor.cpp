// The web fetch executor: one request at a time on a detached worker.
#include "tools/shell_web/web_fetch_executor.h"

#include <algorithm>

#include "tools/shell_web/web_fetch.h"
#include "tools/shell_web/web_url.h"
#include "app/base/ascii_trim.h"

// Carries one page fetch from the window to a background job and its outcome back to the handlers
// given here. Start packs the request into three functions for the job runner, the first of which
// calls Run on the worker. Run and Cancel meet only in the runner's cancel flag: Cancel has it set
// and aborts the hop registered under it, while Run reads it before and after the fetch.
WebFetchExecutor::WebFetchExecutor(wxEvtHandler* window, vantorell_ui_event_post::WeakAlive alive, Answer answer,
                                   Failure failure)
    : jobs(window, std::move(alive)), answer_(std::move(answer)), failure_(std::move(failure))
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
    // The functions hold copies and Run is static, so a job still working after the executor is
    // destroyed touches none of its members.
    return jobs.Start(
        [url, command_echo, context = std::move(copy)](const DetachedJobRunner::CancelFlag& cancel) {
            return Run(url, command_echo, context, cancel);
        },
        [answer = answer_](WebFetchResult result) {
            if (answer)
                answer(std::move(result));
        },
        [failure = failure_](const std::string& message) {
            if (failure)
                failure(message);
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
    // The assignment above replaced the whole record, so the echo set earlier is gone and has to
    // be written again.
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
