// Context-budget elision: when a request body would exceed 70 % of the model's context window,
// old tool-call arguments and old tool results in the wire list are shortened, oldest first,
// until the estimate is back at 85 % of that budget. The two newest results are never touched,
// and what was shortened once stays shortened (sticky counts) so consecutive requests share
// their beginning. A history that still does not fit loses its oldest whole turns the same way.
#include <algorithm>
#include <limits>

#include "conversation/chat_history.h"
#include "conversation/chat_history_internal.h"
#include "conversation/image_data_uri.h"
#include "conversation/request_wire.h"
#include "conversation/toolcall_shorten.h"
#include "conversation/vars_folder.h"

using request_wire::StartsTurn;

namespace {

constexpr double kDefaultBytesPerToken = 3.0;
constexpr double kFitShare = 0.85;
constexpr double kImageTokens = 3000.0;
constexpr int kNewestResultsKept = 2;
constexpr size_t kArgCut = 200;
constexpr size_t kArgKeepWhole = 600;
constexpr uint64_t kResultSpoolMinBytes = 2048;
constexpr size_t kErrorSummaryLines = 6;
constexpr size_t kErrorSummaryBytes = 480;

// The spool reference of `text`, through the conversation's cache keyed by the text's hash.
std::string CachedSpool(RequestMemory& memory, const std::string& text, uint64_t min_bytes)
{
    if (memory.elision_spool_workspace.empty())
        return {};
    const uint64_t hash = chat_detail::Fnv1a64(text);
    if (auto it = memory.elision_spool_cache.find(hash); it != memory.elision_spool_cache.end())
        return it->second;
    std::string ref = SpoolElidedToolResult(text, memory.elision_spool_workspace, min_bytes);
    if (!ref.empty())
        memory.elision_spool_cache[hash] = ref;
    return ref;
}

// The spool reference of a wire message's text: found by its stored message when that message's
// text is still the one spooled, else through the text's hash (and remembered by message).
std::string CachedSpool(RequestMemory& memory, const WireMsg& msg, uint64_t min_bytes)
{
    if (memory.elision_spool_workspace.empty())
        return {};
    if (!msg.source || !msg.source_content)
        return CachedSpool(memory, msg.content, min_bytes);
    const ChatMessage* key = msg.source.get();
    const std::string* stored = chat_detail::FindStringMember(*msg.source, "content");
    if (auto it = memory.elision_spool_by_message.find(key); it != memory.elision_spool_by_message.end()) {
        const RequestMemory::SpooledMessage& entry = it->second;
        if (stored == msg.source_content && entry.text == stored && entry.size == msg.content.size())
            return entry.ref;
    }
    std::string ref = CachedSpool(memory, msg.content, min_bytes);
    if (!ref.empty() && stored == msg.source_content)
        memory.elision_spool_by_message[key] = {msg.source, stored, msg.content.size(), ref};
    return ref;
}

// A result already stored as a variable names its file on the card's "file: " line.
std::string VariableCardPath(const std::string& content)
{
    const size_t sentinel = content.find(varstore::kCardSentinel);
    if (sentinel == std::string::npos)
        return {};
    const size_t label = content.find("\nfile: ", sentinel);
    if (label == std::string::npos)
        return {};
    const size_t start = label + 7;
    size_t end = content.find_first_of("\r\n", start);
    if (end == std::string::npos)
        end = content.size();
    std::string path = content.substr(start, end - start);
    if (size_t size_note = path.find("  ("); size_note != std::string::npos)
        path.erase(size_note);
    return path;
}

std::string ErrorSummary(const std::string& content)
{
    const size_t section = content.find("\n[error]\n");
    if (section == std::string::npos)
        return {};
    const size_t fence_start = section + 9;
    const size_t fence_end = content.find('\n', fence_start);
    if (fence_end == std::string::npos || fence_end == fence_start)
        return {};
    const std::string fence = content.substr(fence_start, fence_end - fence_start);
    if (fence.find_first_not_of('`') != std::string::npos)
        return {};
    const size_t body_start = fence_end + 1;
    size_t body_end = content.find("\n" + fence + "\n", body_start);
    if (body_end == std::string::npos)
        body_end = content.size();
    std::string body = content.substr(body_start, body_end - body_start);
    bool cut = false;
    size_t newline = std::string::npos;
    for (size_t lines = 0, pos = 0; lines < kErrorSummaryLines; ++lines, pos = newline + 1) {
        newline = body.find('\n', pos);
        if (newline == std::string::npos)
            break;
    }
    if (newline != std::string::npos) {
        body.erase(newline);
        cut = true;
    }
    if (body.size() > kErrorSummaryBytes) {
        size_t keep = kErrorSummaryBytes;
        while (keep > 0 && (static_cast<unsigned char>(body[keep]) & 0xC0) == 0x80)
            --keep;
        body.erase(keep);
        cut = true;
    }
    const size_t last = body.find_last_not_of(" \t\r\n");
    body.erase(last == std::string::npos ? 0 : last + 1);
    if (cut)
        body += "\n... [error truncated]";
    return body;
}

}  // namespace

bool request_wire::StartsTurn(const WireMsg& msg)
{
    return msg.role == "user" && !msg.is_tool_block && msg.tool_call_id.empty();
}

std::string BuildElidedToolResultText(const std::string& content, const std::string& spool_ref)
{
    const size_t first_lf = content.find('\n');
    const size_t second_lf = first_lf == std::string::npos ? std::string::npos : content.find('\n', first_lf + 1);
    if (second_lf == std::string::npos)
        return content;
    const std::string header = content.substr(0, first_lf);
    const std::string second = content.substr(first_lf + 1, second_lf - first_lf - 1);
    const std::string command = second.compare(0, 2, "> ") == 0 ? second.substr(2) : second;
    std::string tool;
    if (header.size() >= 9 && header.compare(0, 7, "[tool: ") == 0 && header.back() == ']')
        tool = header.substr(7, header.size() - 8);
    const size_t status_at = content.rfind("\n[status:");
    const std::string status = status_at == std::string::npos ? std::string() : content.substr(status_at + 1);
    const std::string error = ErrorSummary(content);

    std::string out = header + "\n" + second + "\n\n";
    if (!spool_ref.empty()) {
        out += "[body elided to fit context. The full result is saved as a variable at " + spool_ref +
               " - grep or read_range that file for the lines you need instead of rerunning `" + command + "`.]\n";
    } else if (tool == "read" || tool == "grep" || tool == "ls" || tool == "pwd") {
        out += "[body elided to fit context. This was a read-only tool result. Repeat `" + command +
               "` only if the user needs the omitted output again.]\n";
    } else {
        out += "[body elided to fit context. This tool may have side effects or is not approved for automatic "
               "replay. Do not rerun `" +
               command + "` just to recover omitted output.]\n";
    }
    if (!error.empty())
        out += "\n[error summary preserved from the elided result]\n" + error + "\n";
    if (!status.empty())
        out += "\n" + status;
    return out;
}

namespace {

// One walk over the wire list: the running size estimate and the target it must reach (none
// when only the sticky counts are being repeated).
struct ElisionWalk {
    RequestMemory& memory;
    std::vector<WireMsg>& wire;
    PrefixWalk& trace;
    uint64_t size;
    uint64_t target;
    bool changed = false;
    // Where each walk stopped: before it, everything it may shorten was shortened.
    size_t calls_stop = 0;
    size_t results_stop = 0;

    void Reduce(uint64_t saved) { size -= std::min(size, saved); }

    // Old native tool calls whose results all lie before `protected_at`.
    void ShortenOldToolCalls(size_t protected_at)
    {
        const LeftOutPrefix& prefix = *trace.prefix;
        calls_stop = protected_at;
        if (protected_at == 0 && prefix.wire_before_repair == 0) {
            memory.sticky_calls_shortened = 0;
            return;
        }
        const vt_toolcall_elision::FullTextRef spool = [this](const std::string& text) {
            return CachedSpool(memory, text, 0);
        };
        // The left-out calls come first and are all shortened (the sticky count covers them).
        auto handled = static_cast<int32_t>(prefix.calls);
        Reduce(prefix.calls_saved);
        memory.last_request_calls_shortened += prefix.calls_shortened;
        changed = changed || prefix.calls_shortened > 0;
        for (size_t i = 0; i < protected_at; ++i) {
            WireMsg& msg = wire[i];
            if (msg.role != "assistant" || !msg.tool_calls)
                continue;
            size_t run_end = i + 1;
            while (run_end < wire.size() && wire[run_end].role == "user" && !wire[run_end].tool_call_id.empty())
                ++run_end;
            if (run_end == i + 1 || run_end > protected_at)
                continue;
            if (handled >= memory.sticky_calls_shortened && size <= target) {
                calls_stop = i;
                break;
            }
            Poco::JSON::Array::Ptr shortened =
                vt_toolcall_elision::ShortenToolCallsArray(msg.tool_calls, kArgCut, kArgKeepWhole, spool);
            ShortenedItem item{i, 0, false};
            if (shortened) {
                const uint64_t before = StringifiedJsonSize(msg.tool_calls) + StringifiedJsonSize(msg.responses_output);
                const uint64_t after = StringifiedJsonSize(shortened);
                msg.tool_calls = shortened;
                msg.responses_output = nullptr;
                item.saved = before > after ? before - after : 0;
                item.counted = true;
                Reduce(item.saved);
                ++memory.last_request_calls_shortened;
                changed = true;
            }
            trace.calls.push_back(item);
            ++handled;
        }
        memory.sticky_calls_shortened = handled;
    }

    // The oldest `elidable` of the left-out results and those at `results` (wire positions,
    // oldest first).
    void ElideOldResults(const std::vector<size_t>& results, size_t elidable)
    {
        const LeftOutPrefix& prefix = *trace.prefix;
        auto handled = static_cast<int32_t>(prefix.results);
        Reduce(prefix.results_saved);
        memory.last_request_results_elided += prefix.results_elided;
        changed = changed || prefix.results > 0;
        results_stop = wire.size();
        for (size_t index : results) {
            if (static_cast<size_t>(handled) >= elidable ||
                (memory.sticky_results_elided <= handled && size <= target)) {
                results_stop = index;
                break;
            }
            WireMsg& msg = wire[index];
            std::string ref = VariableCardPath(msg.content);
            if (ref.empty())
                ref = CachedSpool(memory, msg, kResultSpoolMinBytes);
            std::string replacement = BuildElidedToolResultText(msg.content, ref);
            ShortenedItem item{index, 0, false};
            if (replacement.size() < msg.content.size()) {
                item.saved = msg.content.size() - replacement.size();
                item.counted = true;
                Reduce(item.saved);
                ++memory.last_request_results_elided;
            }
            trace.results.push_back(item);
            msg.content = std::move(replacement);
            ++handled;
            changed = true;
        }
        memory.sticky_results_elided = handled;
    }
};

// A body measured against the context: its estimated size, the budget it should keep to and the
// size a shortening aims for, all in bytes.
struct BodyMeasure {
    double bytes_per_token;
    uint64_t budget;
    uint64_t size;
    uint64_t fit;
};

double BytesPerToken(const ChatHistory& history, const std::string& model)
{
    return history.Calibration().value > 0.0 && history.Calibration().model == model ? history.Calibration().value
                                                                                       : kDefaultBytesPerToken;
}

// `left_out` is what the messages of a left-out prefix add to `body`.
BodyMeasure Measure(const ChatHistory& history, const request_wire::BodySize& body, const std::string& model,
                    int32_t context_tokens, const BodyShare& left_out = {},
                    std::vector<std::pair<size_t, uint64_t>>* images = nullptr)
{
    BodyMeasure m {};
    m.bytes_per_token = BytesPerToken(history, model);
    m.budget = ContextBudgetBytes(history, model, context_tokens);
    // Images count at a fixed token cost, not by the length of their Base64 text.
    if (images)
        images->insert(images->end(), body.images.begin(), body.images.end());
    uint64_t image_bytes = body.image_bytes + left_out.image_bytes;
    uint64_t image_count = body.image_count + left_out.images;
    m.size = body.bytes + left_out.bytes - image_bytes +
             static_cast<uint64_t>(m.bytes_per_token * kImageTokens * static_cast<double>(image_count));
    m.fit = static_cast<uint64_t>(static_cast<double>(m.budget) * kFitShare);
    return m;
}

// The bytes a message takes in the body, as the body writer writes it: {"content":"...",
// "role":"..."} and a comma, the content with its escapes, and its native calls. Exact for plain
// messages, so that thousands of them add up to what the body really loses.
uint64_t WireBytes(const WireMsg& msg)
{
    constexpr uint64_t kFrame = 25;  // {"content":"","role":""},
    uint64_t bytes = kFrame + msg.role.size() + msg.content.size();
    for (const char ch : msg.content) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            bytes += 1;
        else if (c < 0x20)
            bytes += 5;
    }
    if (msg.tool_calls)
        bytes += StringifiedJsonSize(msg.tool_calls) + 14;
    if (msg.responses_output)
        bytes += StringifiedJsonSize(msg.responses_output) + 23;
    if (!msg.tool_call_id.empty())
        bytes += msg.tool_call_id.size() + 18;
    return bytes;
}

}  // namespace

uint64_t ContextBudgetBytes(const ChatHistory& history, const std::string& model, int32_t context_tokens)
{
    return static_cast<uint64_t>(context_tokens * BytesPerToken(history, model) * ChatHistory::ElisionBudgetFraction());
}

uint64_t TokensBeyondContext(const ChatHistory& history, const std::vector<WireMsg>& wire, const request_wire::BodySize& size,
                             const std::string& model, int32_t context_tokens, uint64_t tools_bytes)
{
    const BodyMeasure m = Measure(history, size, model, context_tokens);
    // Only the text the conversation itself sends counts: the system prompt and the tools array go
    // with every request, and what images cost depends on the model; whether those fit is the
    // server's to say (an estimate is no ground to refuse a message).
    uint64_t fixed = tools_bytes + size.image_bytes;
    if (!wire.empty() && wire[0].role == "system")
        fixed += WireBytes(wire[0]);
    const uint64_t sent = size.bytes - std::min<uint64_t>(size.bytes, fixed);
    // Refused only when it cannot fit even at a generous count of bytes per token: prose and
    // JSON average 3-4 bytes a token and the server is the judge of anything closer.
    constexpr double kGenerousBytesPerToken = 8.0;
    const double tokens = static_cast<double>(sent) / std::max(m.bytes_per_token, kGenerousBytesPerToken);
    return tokens > static_cast<double>(context_tokens) ? static_cast<uint64_t>(tokens) : 0;
}

bool DropOldestTurnsToFit(const ChatHistory& history, RequestMemory& memory, std::vector<WireMsg>& wire,
                          const request_wire::BodySize& body, const std::vector<size_t>& starts, const std::string& model, int32_t context_tokens,
                          PrefixWalk& walk)
{
    memory.last_request_messages_dropped = 0;
    // The left-out prefix lies between the system message and `wire[first]`: positions past it
    // count its messages too.
    const LeftOutPrefix& prefix = *walk.prefix;
    const size_t before = prefix.wire_messages;
    const BodyMeasure m = Measure(history, body, model, context_tokens, prefix.final_body, &walk.final_images);
    if (m.size <= m.fit)
        memory.sticky_messages_dropped = 0;
    const size_t sticky = static_cast<size_t>(std::max(memory.sticky_messages_dropped, 0));
    if (before > sticky) {
        walk.broken = true;
        return false;
    }
    if (m.size <= m.budget && sticky == 0)
        return false;
    const size_t first = !wire.empty() && wire[0].role == "system" ? 1 : 0;
    size_t newest = wire.size();
    // The agent loop's note rides at the end like a user message but starts no turn.
    const size_t end = !history.LoopNote().empty() && !wire.empty() &&
                               wire.back().content == history.LoopNote()
                           ? wire.size() - 1
                           : wire.size();
    for (size_t i = end; i-- > first;) {
        if (StartsTurn(wire[i])) {
            newest = i;
            break;
        }
    }
    if (newest == wire.size()) {
        walk.broken = before > 0;
        return false;
    }
    // The first turn start at which enough is left out: as many messages as before at least, and
    // down to the fitting size when over budget; at the latest the newest turn. A message left
    // out takes its element and separator out of the body: counting anything else would add up,
    // over thousands of messages, to a body far from the size aimed at.
    if (starts.size() != wire.size()) {
        walk.broken = before > 0;
        return false;
    }
    const auto element_bytes = [&starts](size_t i) { return static_cast<uint64_t>(starts[i + 1] - starts[i]); };
    uint64_t sticky_bytes = prefix.final_body.bytes;
    for (size_t i = first; i < std::min(first + sticky - before, newest); ++i)
        sticky_bytes += element_bytes(i);
    const uint64_t need = m.size - std::min(m.size, sticky_bytes) > m.budget ? m.size - m.fit : 0;
    uint64_t dropped = prefix.final_body.bytes;
    size_t cut = first;
    for (; cut < newest; ++cut) {
        const size_t left_out = before + cut - first;
        if (left_out > 0 && StartsTurn(wire[cut]) && left_out >= sticky && dropped >= need)
            break;
        dropped += element_bytes(cut);
    }
    const size_t count = before + cut - first;
    if (count == 0)
        return false;
    wire.erase(wire.begin() + static_cast<std::ptrdiff_t>(first), wire.begin() + static_cast<std::ptrdiff_t>(cut));
    wire[first].content = "[The " + std::to_string(count) +
                          " oldest messages of this conversation are left out of this request to fit the model's "
                          "context window.]\n\n" +
                          wire[first].content;
    memory.last_request_messages_dropped = static_cast<int32_t>(count);
    memory.sticky_messages_dropped = static_cast<int32_t>(count);
    return true;
}

bool ApplyContextElision(const ChatHistory& history, RequestMemory& memory, std::vector<WireMsg>& wire,
                         const request_wire::BodySize& body, const std::string& model, int32_t context_tokens,
                         bool native_tools, PrefixWalk& walk)
{
    // The left-out prefix's results and calls were all shortened, and stay so only while the
    // sticky counts cover them.
    const LeftOutPrefix& prefix = *walk.prefix;
    const bool prefix_shortened = prefix.results > 0 || prefix.calls > 0;
    if (prefix.results > static_cast<size_t>(std::max(memory.sticky_results_elided, 0)) ||
        prefix.calls > static_cast<size_t>(std::max(memory.sticky_calls_shortened, 0))) {
        walk.broken = true;
        return false;
    }
    const BodyMeasure measure =
        Measure(history, body, model, context_tokens, prefix.first_body, &walk.first_images);
    const uint64_t budget = measure.budget;
    const uint64_t size = measure.size;
    const uint64_t fit = measure.fit;
    if (size <= fit) {
        memory.sticky_calls_shortened = 0;
        memory.sticky_results_elided = 0;
        walk.broken = prefix_shortened;
        return false;
    }
    if (size <= budget && memory.sticky_calls_shortened <= 0 && memory.sticky_results_elided <= 0)
        return false;

    std::vector<size_t> results;
    for (size_t i = 0; i < wire.size(); ++i) {
        if (wire[i].is_tool_block)
            results.push_back(i);
    }
    const size_t total = prefix.results + results.size();
    const size_t elidable = total >= kNewestResultsKept ? total - kNewestResultsKept : 0;
    if (prefix.results > elidable) {
        walk.broken = true;
        return false;
    }
    const size_t protected_at = elidable < total ? results[elidable - prefix.results] : wire.size();

    ElisionWalk elision{memory, wire, walk, size, size > budget ? fit : std::numeric_limits<uint64_t>::max()};
    elision.calls_stop = wire.size();
    if (native_tools)
        elision.ShortenOldToolCalls(protected_at);
    elision.ElideOldResults(results, elidable);
    walk.handled_to = std::min(elision.calls_stop, elision.results_stop);
    walk.shortened_size = elision.size;
    return elision.changed;
}
