// Building a long chat's first request ahead, on a copy, and handing what it learned to the
// request that follows (request_warmup.h).
#include "conversation/request_warmup.h"

#include "conversation/request_wire.h"

using request_wire::StartsHistory;

namespace {

// Mebibytes of history, or messages, from which a first request walks for tens of milliseconds.
constexpr uint64_t kWarmHistoryBytes = 4ull << 20;
// Counted apart from the bytes, so a chat of very many short messages qualifies too: 20000
// messages of 50 bytes hold about 1 MB, well under the byte mark.
constexpr size_t kWarmMessages = 20000;

}  // namespace

// Takes values, not references, so a later change to the chat shows up as a difference when
// TakeOver compares. A setting that can alter which messages are left out has to be filled in
// here, or a warm-up made under its old value would still be accepted.
RequestState RequestState::Of(const ChatHistory& history)
{
    RequestState state;
    state.thinking = history.Settings().thinking;
    state.reasoning_dialect = history.RequestReasoningDialect();
    state.responses_api = history.RequestUsesResponsesApi();
    state.spool_workspace = history.ElisionSpoolWorkspace();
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

// The JSON that the build returns is dropped: the result is what the build leaves behind in
// `memory`, which is then moved out.
std::shared_ptr<RequestWarmup> Warm(ChatHistory& copy, RequestMemory& memory, const RequestShape& shape)
{
    auto warmup = std::make_shared<RequestWarmup>();
    warmup->shape = shape;
    warmup->state = RequestState::Of(copy);
    // Read before the build below, so it stands for the chat as it was copied whatever the build
    // does to the count.
    warmup->requests_built = memory.requests_built;
    // A warm-up that came along with the copy would let the build start past messages instead of
    // walking them.
    memory.pending_warmup.reset();
    copy.BuildChatRequestJson(shape);
    if (memory.left_out_prefix.messages.empty())
        return nullptr;
    warmup->prefix = std::move(memory.left_out_prefix);
    warmup->sticky_calls_shortened = memory.sticky_calls_shortened;
    warmup->sticky_results_elided = memory.sticky_results_elided;
    warmup->sticky_messages_dropped = memory.sticky_messages_dropped;
    warmup->spool_cache = std::move(memory.elision_spool_cache);
    warmup->spool_by_message = std::move(memory.elision_spool_by_message);
    return warmup;
}

bool Offer(const ChatHistory& history, RequestMemory& memory, std::shared_ptr<RequestWarmup> warmup)
{
    // A refused offer leaves a warm-up that is already pending in place.
    if (!warmup || warmup->requests_built != memory.requests_built || !StartsHistory(warmup->prefix, history))
        return false;
    memory.pending_warmup = std::move(warmup);
    return true;
}

bool TakeOver(const ChatHistory& history, RequestMemory& memory, const RequestShape& shape)
{
    // Taken out before the checks, so each return below leaves none pending.
    const std::shared_ptr<RequestWarmup> warmup = std::move(memory.pending_warmup);
    memory.pending_warmup.reset();
    // The cheap comparisons come first; the state is gathered only when they pass. A prefix the
    // chat has learned itself wins over the warm-up's.
    if (!warmup || warmup->shape != shape || warmup->requests_built != memory.requests_built ||
        !memory.left_out_prefix.messages.empty() || !(warmup->state == RequestState::Of(history)) ||
        !StartsHistory(warmup->prefix, history))
        return false;
    // Moved, not copied: a copy would touch every left-out message once more.
    memory.left_out_prefix = std::move(warmup->prefix);
    memory.sticky_calls_shortened = warmup->sticky_calls_shortened;
    memory.sticky_results_elided = warmup->sticky_results_elided;
    memory.sticky_messages_dropped = warmup->sticky_messages_dropped;
    // merge moves over only keys the chat lacks: an entry it already has stays as it is.
    memory.elision_spool_cache.merge(warmup->spool_cache);
    memory.elision_spool_by_message.merge(warmup->spool_by_message);
    return true;
}

}  // namespace request_warmup
