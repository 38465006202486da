// Building a long chat's first request ahead, on a copy, and handing what it learned to the
// request that follows (request_warmup.h).
#include "conversation/request_warmup.h"

#include "conversation/request_wire.h"

using request_wire::StartsHistory;

namespace {

// Mebibytes of history, or messages, from which a first request walks for tens of milliseconds.
constexpr uint64_t kWarmHistoryBytes = 4ull << 20;
constexpr size_t kWarmMessages = 20000;

}  // namespace

RequestState RequestState::Of(const ChatHistory& history)
{
    RequestState state;
    state.thinking = history.thinking;
    state.reasoning_dialect = history.RequestReasoningDialect();
    state.responses_api = history.RequestUsesResponsesApi();
    state.spool_workspace = history.elision_spool_workspace;
    state.calibration_model = history.Calibration().model;
    state.calibration_value = history.Calibration().value;
    state.file_path = history.FilePath();
    state.working_folder = history.UsableToolCwd();
    state.loop_note = history.LoopNote();
    return state;
}

namespace request_warmup {

bool WorthWarming(const ChatHistory& history)
{
    return history.GetMessageCount() >= kWarmMessages ||
           history.EstimateHistoryBytes(history.GetMessageCount()) >= kWarmHistoryBytes;
}

std::shared_ptr<RequestWarmup> Warm(ChatHistory& copy, const RequestShape& shape)
{
    auto warmup = std::make_shared<RequestWarmup>();
    warmup->shape = shape;
    warmup->state = RequestState::Of(copy);
    warmup->requests_built = copy.requests_built;
    copy.pending_warmup.reset();
    copy.BuildChatRequestJson(shape);
    if (copy.left_out_prefix.messages.empty())
        return nullptr;
    warmup->prefix = std::move(copy.left_out_prefix);
    warmup->sticky_calls_shortened = copy.sticky_calls_shortened;
    warmup->sticky_results_elided = copy.sticky_results_elided;
    warmup->sticky_messages_dropped = copy.sticky_messages_dropped;
    warmup->spool_cache = std::move(copy.elision_spool_cache);
    warmup->spool_by_message = std::move(copy.elision_spool_by_message);
    return warmup;
}

bool Offer(ChatHistory& history, std::shared_ptr<RequestWarmup> warmup)
{
    if (!warmup || warmup->requests_built != history.requests_built || !StartsHistory(warmup->prefix, history))
        return false;
    history.pending_warmup = std::move(warmup);
    return true;
}

bool TakeOver(ChatHistory& history, const RequestShape& shape)
{
    const std::shared_ptr<RequestWarmup> warmup = std::move(history.pending_warmup);
    history.pending_warmup.reset();
    if (!warmup || warmup->shape != shape || warmup->requests_built != history.requests_built ||
        !history.left_out_prefix.messages.empty() || !(warmup->state == RequestState::Of(history)) ||
        !StartsHistory(warmup->prefix, history))
        return false;
    // Moved, not copied: a copy would touch every left-out message once more.
    history.left_out_prefix = std::move(warmup->prefix);
    history.sticky_calls_shortened = warmup->sticky_calls_shortened;
    history.sticky_results_elided = warmup->sticky_results_elided;
    history.sticky_messages_dropped = warmup->sticky_messages_dropped;
    history.elision_spool_cache.merge(warmup->spool_cache);
    history.elision_spool_by_message.merge(warmup->spool_by_message);
    return true;
}

}  // namespace request_warmup
