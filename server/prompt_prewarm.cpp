// The prewarm procedure (render through "/apply-template", cut, evaluate through "/completion")
// and its text helpers.
#include "server/prompt_prewarm.h"

#include "app/base/fnv_hash.h"
#include "server/server_log.h"
#include "server/slot_http.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>

#include <chrono>
#include <cstdio>

namespace prompt_prewarm {
namespace {

// Compared with the cut position, which counts the two newlines before the heading, so a prefix of
// exactly 2048 bytes still passes.
constexpr size_t kMinPrefixBytes = 2048;
constexpr const char* kSuperseded = "superseded (a chat request took the slot first)";

// Every failure leaves as an exception, malformed text and a non-object reply alike; Prime lets it
// through and Run turns it into a failed outcome.
Poco::JSON::Object::Ptr ParseObject(const std::string& text)
{
    Poco::JSON::Parser parser;
    const auto object = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
    if (!object)
        throw Poco::DataFormatException("reply is not a JSON object");
    return object;
}

std::string Seconds(const char* format, double ms)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, ms / 1000.0);
    return text;
}

// A missing field keeps its -1, which Describe takes as unknown, so a reply without "timings"
// still counts as primed.
void ReadCompletion(const Poco::JSON::Object::Ptr& reply, Outcome& outcome)
{
    if (reply->has("tokens_evaluated"))
        outcome.prefix_tokens = reply->get("tokens_evaluated").convert<int64_t>();
    const auto timings = reply->getObject("timings");
    if (!timings)
        return;
    if (timings->has("cache_n"))
        outcome.reused_tokens = timings->get("cache_n").convert<int64_t>();
    if (timings->has("prompt_n"))
        outcome.processed_tokens = timings->get("prompt_n").convert<int64_t>();
    if (timings->has("prompt_ms"))
        outcome.prompt_ms = timings->get("prompt_ms").convert<double>();
}

// Steps 2 to 4: false when a request was refused as stale (already logged; nothing to add).
bool Prime(const SlotAction& action, const std::shared_ptr<SlotActionQueue>& queue, Outcome& outcome,
           size_t& prefixLength)
{
    // Without a queue the default timeouts apply.
    const SlotTimeouts timeouts = queue ? queue->timeouts : SlotTimeouts{};
    std::string reply;
    // Two results are no HTTP status: 0 ends the procedure with nothing left to log, and -1 makes
    // the outcome a skip because the slot went to a chat request.
    int status = PostSlotJson(action, queue, "/apply-template", action.request_body, timeouts.template_seconds, reply);
    if (status == 0)
        return false;
    std::string rendered;
    if (status == -1) {
        outcome.skipped = true;
        outcome.reason = kSuperseded;
    } else if (status >= 200 && status <= 299) {
        const auto object = ParseObject(reply);
        if (object->has("prompt"))
            rendered = object->get("prompt").convert<std::string>();
        if (rendered.empty())
            outcome.reason = "/apply-template returned no prompt";
    } else {
        outcome.reason = "HTTP " + std::to_string(status) + " from /apply-template" +
                         (status == 404 ? " (llama-server too old?)" : "") + " | " + SlotReplyExcerpt(reply);
    }
    // Without a rendered prompt there is nothing to cut. True tells Run that the outcome, here a
    // skip or a failure, still has to be logged.
    if (outcome.skipped || !outcome.reason.empty())
        return true;

    std::string prefix;
    switch (CutStablePrefix(rendered, action.heading, prefix)) {
    case kHeadingNotFound: outcome.reason = "working-context heading not found in rendered prompt"; return true;
    case kHeadingRepeated: outcome.reason = "working-context heading appears more than once"; return true;
    case kPrefixTooShort: outcome.reason = "stable prefix too short to be worth priming"; return true;
    default: break;
    }

    // Set only after a successful cut, so the log line shows 0 bytes for a prewarm that ended
    // earlier.
    prefixLength = prefix.size();
    std::string body;
    // The extra 128 bytes cover the JSON around the prefix; escapes can still make the string grow
    // beyond the reservation.
    body.reserve(prefix.size() + 128);
    body += "{\"prompt\":";
    AppendJsonString(body, prefix);
    // The evaluated prompt is what matters, so one token is enough; "cache_prompt" lets the server
    // reuse what the slot already holds, and without streaming the reply is the single object that
    // ParseObject expects.
    body += ",\"n_predict\":1,\"cache_prompt\":true,\"stream\":false,\"temperature\":0}";
    status = PostSlotJson(action, queue, "/completion", body, timeouts.completion_seconds, reply);
    if (status == 0)
        return false;
    if (status == -1) {
        outcome.skipped = true;
        outcome.reason = kSuperseded;
    } else if (status >= 200 && status <= 299) {
        const auto object = ParseObject(reply);
        // Set before the counts are read: if one cannot be converted, the exception reaches Run,
        // which takes this back.
        outcome.primed = true;
        ReadCompletion(object, outcome);
    } else {
        outcome.reason = "HTTP " + std::to_string(status) + " from /completion | " + SlotReplyExcerpt(reply);
    }
    return true;
}

}  // namespace

int CutStablePrefix(const std::string& rendered, const std::string& heading, std::string& prefix)
{
    // Cleared first, so every result other than kCut leaves the caller an empty prefix.
    prefix.clear();
    if (heading.empty())
        return kHeadingNotFound;
    // The blank line is part of the search, so the heading's words inside a running line do not
    // count as the heading.
    const std::string marker = "\n\n" + heading;
    const size_t first = rendered.find(marker);
    if (first == std::string::npos)
        return kHeadingNotFound;
    // With a second match it would be unclear where the stable part ends, so no cut is made rather
    // than a guess.
    if (rendered.find(marker, first + 1) != std::string::npos)
        return kHeadingRepeated;
    // Keeps both newlines in the prefix: a marker found at 3000 gives a prefix of 3002 bytes, and
    // the heading is the first text left out.
    const size_t cut = first + 2;
    if (cut < kMinPrefixBytes)
        return kPrefixTooShort;
    prefix = rendered.substr(0, cut);
    return kCut;
}

// Unknown values are left out or shown as "?". With 1234 prefix tokens, 34 processed, 1200 reused,
// 560 ms for the prompt and 700 ms in total, the text is "primed 1,234 tokens (processed 34,
// reused 1,200 in 0.6 s), 0.7 s total".
std::string Describe(const Outcome& outcome)
{
    if (!outcome.primed)
        return std::string(outcome.skipped ? "skipped: " : "failed: ") +
               (outcome.reason.empty() ? "unknown error" : outcome.reason);
    std::string text = "primed ";
    text += outcome.prefix_tokens < 0 ? "?" : WithCommas(outcome.prefix_tokens);
    text += " tokens";
    // The reused count and the prompt time appear only inside this bracket, so without a processed
    // count they are dropped too.
    if (outcome.processed_tokens >= 0) {
        text += " (processed " + WithCommas(outcome.processed_tokens);
        if (outcome.reused_tokens > 0)
            text += ", reused " + WithCommas(outcome.reused_tokens);
        if (outcome.prompt_ms >= 0)
            text += Seconds(" in %.1f s", outcome.prompt_ms);
        text += ")";
    }
    if (outcome.total_ms >= 0)
        text += Seconds(", %.1f s total", outcome.total_ms);
    return text;
}

void AppendJsonString(std::string& target, const std::string& text)
{
    target += '"';
    for (const char c : text) {
        // Plain char may be signed; without the cast a byte from 0x80 up could be negative, pass
        // the test for control characters below and be escaped wrongly.
        const unsigned char b = static_cast<unsigned char>(c);
        switch (b) {
        case 0x08: target += "\\b"; break;
        case 0x09: target += "\\t"; break;
        case 0x0A: target += "\\n"; break;
        case 0x0C: target += "\\f"; break;
        case 0x0D: target += "\\r"; break;
        case '"': target += "\\\""; break;
        case '\\': target += "\\\\"; break;
        default:
            if (b < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", b);
                target += escaped;
            } else {
                target += c;
            }
        }
    }
    target += '"';
}

std::string WithCommas(int64_t value)
{
    // Negated as unsigned, because the smallest int64_t has no positive counterpart and negating
    // it as signed would overflow.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string text = value < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: for 1234567 at i
        // = 1 (six left) and i = 4 (three left).
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

void Run(const SlotAction& action, const std::shared_ptr<SlotActionQueue>& queue)
{
    const auto start = std::chrono::steady_clock::now();
    Outcome outcome;
    size_t prefixLength = 0;
    try {
        // False means the refusal is already in the log, so no second line is written.
        if (!Prime(action, queue, outcome, prefixLength))
            return;
    } catch (const Poco::Exception& e) {
        outcome.primed = false;
        outcome.reason = "connection error/aborted (" + e.displayText() + ")";
    } catch (const std::exception& e) {
        outcome.primed = false;
        outcome.reason = std::string("error (") + e.what() + ")";
    } catch (...) {
        outcome.primed = false;
        outcome.reason = "connection error/aborted";
    }
    // Taken after the handlers, so failed and skipped runs get their total time as well.
    outcome.total_ms = static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());

    bool recorded = false;
    if (queue) {
        // The epoch check and the write of the key happen under one lock, so no other holder of
        // the mutex can change the epoch in between.
        std::lock_guard<std::mutex> lock(queue->mutex);
        // An aborted request shows up as a connection error or another failure; the cancel request
        // is the real cause and replaces that text.
        if (!outcome.primed && !outcome.skipped && queue->cancel_requested)
            outcome.reason = "cancelled (the slot was needed for a restore)";
        // The key is recorded only if neither the epoch nor the server generation has moved on
        // since the action was made; otherwise it would name a prefix the slot may no longer hold.
        if (outcome.primed && action.supersede_epoch == queue->supersede_epoch &&
            action.generation == queue->live_generation) {
            queue->primed_key = action.name;
            recorded = true;
        }
    }
    std::string text = Describe(outcome);
    if (outcome.primed && !recorded)
        text += " (slot since taken by a chat request)";
    const std::string line =
        "prewarm: " + text + " [key " + action.name + ", " + std::to_string(prefixLength) + " bytes]";
    // A skip is ordinary giving way and is logged as information; only real failures are warnings.
    if (outcome.primed || outcome.skipped)
        server_log::Info(action.logger, line);
    else
        server_log::Warn(action.logger, line);
}

std::string StablePart(const std::string& prompt, const std::string& marker)
{
    // Unlike CutStablePrefix, this accepts a repeated marker, taking the first, and leaves the
    // blank line out of the result.
    const size_t at = prompt.find("\n\n" + marker);
    return at == std::string::npos ? prompt : prompt.substr(0, at);
}

std::string MakeKey(const std::string& model, const std::string& protocol, const std::string& thinking,
                    const std::string& stablePart, const std::string& tools)
{
    uint64_t hash = vt::kFnvStart;
    bool first = true;
    // The order is part of the key: swapping two texts here gives different keys for the same
    // prompt.
    for (const std::string* text : {&model, &protocol, &thinking, &stablePart, &tools}) {
        // The separator keeps neighbours apart: without it "ab" followed by "c" would hash like
        // "a" followed by "bc".
        if (!first)
            hash = vt::Fnv1a64(std::string_view("\x1f", 1), hash);
        first = false;
        hash = vt::Fnv1a64(*text, hash);
    }
    // Sixteen digits and the terminating zero; the format pads with leading zeros, so the key's
    // length never varies.
    char out[17];
    std::snprintf(out, sizeof(out), "%016llx", static_cast<unsigned long long>(hash));
    return out;
}

}  // namespace prompt_prewarm
