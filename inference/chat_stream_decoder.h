// Decoding of an OpenAI-compatible chat-completions stream: each "data:" event is a chunk that
// may carry reply text, reasoning, pieces of native tool calls, images, usage, the local
// server's timings, a finish reason or an error. Pure: the worker hands in each event's JSON
// text and a function that emits text; nothing here touches a socket or a window. Chunks are
// parsed with RapidJSON (strict, UTF-8 validated): a local server sends thousands a second.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <rapidjson/fwd.h>

#include "inference/stream_guards.h"
#include "records/turn_stats.h"

// What one streamed reply has produced so far; shared by the chat-completions decoder and the
// Responses path of the worker.
struct ReplyState {
    TurnStats stats;
    // Every piece of reply text in order, reasoning as "<think>" ... "</think>" blocks.
    vt_stream_guards::GuardedReply full;
    bool in_think = false;
    // A terminal event (finish reason or "[DONE]") has been seen.
    bool done = false;
    int64_t prompt_tokens = -1;
    int64_t completion_tokens = -1;

    // The timing rule for one emitted piece, `elapsed_ms` since sending (negative: not sent).
    void MarkToken(double elapsed_ms, bool answer);
};

// One streamed native tool call.
struct ToolCallAcc {
    std::string id;
    std::string type;
    std::string name;
    vt_stream_guards::GuardedText arguments;
};

class ChatChunkDecoder {
public:
    enum class Outcome {
        kContinue,     // keep reading
        kSkipped,      // not a JSON object: the event is skipped, reading goes on
        kComplete,     // the reply is complete: stop reading and complete
        kError,        // end the request with `error`
        kUndelivered,  // nobody listens any more: end without any further event
    };

    static constexpr size_t kMaxToolCalls = 128;
    static constexpr size_t kMaxArgumentBytes = 4u * 1024 * 1024;
    // The arguments of all calls of one reply together.
    static constexpr size_t kMaxAllArgumentBytes = 16u * 1024 * 1024;
    static constexpr size_t kMaxImageBytes = 48u * 1024 * 1024;
    static constexpr size_t kMaxAllImageBytes = 192u * 1024 * 1024;
    // Distinct images kept for one reply; later ones are dropped.
    static constexpr size_t kMaxImages = 256;
    // How many listed images are gone through between two looks at the stop check.
    static constexpr size_t kCancelCheckEvery = 256;
    // Deeper chunks end the request: no real chunk comes near it.
    static constexpr size_t kMaxNesting = 256;

    // `emit` appends text to the reply (through the repetition guard) and answers false when
    // the text can no longer be delivered; `elapsed_ms` is the time since the request was sent,
    // negative before.
    ChatChunkDecoder(ReplyState& state, std::function<bool(std::string_view)> emit,
                     std::function<double()> elapsed_ms);

    // A check that answers true once the request is stopped; a chunk that lists many images
    // ends early (as undelivered) when it does.
    void SetCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

    // Decodes one event's payload.
    Outcome Decode(std::string_view json);
    const std::string& error() const { return error_; }

    // Drops every accumulated tool call (cut or looping replies run no tools).
    void DropToolCalls() { calls_.clear(); }
    // The tool calls as a compact JSON array text, empty when there are none.
    std::string ToolCallsJson() const;
    const std::vector<std::string>& images() const { return images_; }
    std::vector<std::string> TakeImages() { return std::move(images_); }

private:
    Outcome DecodeChunk(const rapidjson::Value& chunk);
    Outcome DecodeDelta(const rapidjson::Value& delta);
    // The stop text when a call's arguments, or all of them, passed their cap; empty otherwise.
    const char* DecodeToolCalls(const rapidjson::Value& calls);
    void OfferImage(std::string url);
    bool Emit(std::string_view text);
    void Mark(bool answer);

    ReplyState& state_;
    std::function<bool(std::string_view)> emit_;
    std::function<double()> elapsed_ms_;
    std::function<bool()> cancelled_;
    std::vector<ToolCallAcc> calls_;
    std::vector<std::string> images_;
    std::unordered_multimap<size_t, size_t> image_index_;  // hash of an image -> its place in images_
    size_t image_bytes_ = 0;
    size_t argument_bytes_ = 0;
    std::string error_;
};

// Completion statistics of a reply (both API flavours): reasoning and visible byte counts of
// the full text and the tool-call count, from the native calls when there are any, else from
// text-protocol call openings at the start of a line of the visible text.
void FillReplyCounts(TurnStats& stats, std::string_view full_text, const std::string& tool_calls_json);
