// One model request from start to end on its own detached thread: posts the body to the
// target over HTTP or HTTPS, reads the server-sent event stream, hands each event to the
// chat-completions decoder or the Responses converter, batches text into delta events and ends
// with exactly one completion or error event, or with nothing when it was stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include <Poco/JSON/Parser.h>
#include <wx/thread.h>

#include "app/base/background_work.h"

#include "inference/chat_stream_decoder.h"
#include "inference/completion_text.h"
#include "inference/inference_target.h"
#include "inference/responses_stream.h"
#include "app/base/ui_event_post.h"
#include "inference/worker_event.h"

class ChatRequestControl;
class wxEvtHandler;
namespace Poco::Net {
class HTTPClientSession;
}

// Time-outs, caps and the clock of a request; the defaults are the program's values, tests and
// benchmarks lower some of them.
struct ChatWorkerOptions {
    using Clock = std::chrono::steady_clock;

    std::chrono::milliseconds connect_timeout{30000};
    std::chrono::milliseconds first_byte_timeout{900000};
    std::chrono::milliseconds stream_timeout{120000};
    size_t max_line_bytes = 64u * 1024 * 1024;
    size_t max_stream_bytes = 512u * 1024 * 1024;
    // Reply text (reasoning included) kept for one reply; at the cap the reply ends there and
    // completes with the size-cap finish reason, its tool calls dropped.
    size_t max_reply_bytes = vt_completion::kMaxReplyBytes;
    // One Responses event carries one piece of the reply: a delta, an output item or the final
    // response. Larger ones are refused as they arrive, before any parse (whose tree can take
    // twenty times the text).
    size_t max_event_bytes = 16u * 1024 * 1024;
    size_t error_body_limit = 65536;
    size_t error_quote_bytes = 300;
    // Pending text is posted when it holds more than this many bytes, or after the interval.
    size_t delta_bytes = 4095;
    std::chrono::milliseconds delta_interval{12};
    // Pending text is also posted whenever the server sends nothing more within the interval, so
    // what came before a pause is shown (and kept) during it.
    bool post_before_waiting = true;
    // Monotonic clock; empty means steady_clock::now.
    std::function<Clock::time_point()> now;
};

// What the sender knows of a request body.
struct BodyForm {
    // In the Responses shape already: it goes to a Responses target as it is.
    bool responses_shape = false;
    // Written by the conversation's request writer, whose every string is valid UTF-8 as it is
    // written: not scanned again. Any other body is checked, and repaired when a byte is bad.
    bool well_formed = false;
};

// A long-lived streaming worker: its events (deltas, tool calls, the end) are consumed in order,
// so it posts them itself under the posting rule instead of answering once (vt::WorkerRequests).
class ChatWorkerThread : public wxThread {
public:
    ChatWorkerThread(wxEvtHandler* sink, InferenceTarget target, std::string body,
                     std::shared_ptr<ChatRequestControl> control,
                     vantorell_ui_event_post::WeakAlive alive, uint64_t request_id,
                     ChatWorkerOptions options = {}, BodyForm form = {});

    // Runs the request; always 0.
    ExitCode Entry() override;

    // Posts a request event to the sink through the posting rule.
    bool SafeQueueEvent(vt::WorkerEvent* event);

    // True when `api_path`, with one trailing "/" removed, is a Responses path.
    static bool IsResponsesPath(const std::string& api_path);

    // Reads at most `limit` bytes of a failed response's body in chunks of up to 4096 bytes;
    // when the limit is reached the text is cut back to a character boundary and marked.
    static std::string ReadBodyBounded(std::istream& in, size_t limit);

private:
    enum class Flow { kContinue, kStopReading, kEnd };

    void RunRequest();
    // Connects, sends and reads; true when the reply is to be completed.
    bool Transfer();
    bool ReadStream(std::istream& body, Poco::Net::HTTPClientSession& session);
    Flow HandleLine(std::string& line, Poco::Net::HTTPClientSession& session);
    Flow HandleEvent(const std::string& payload, Poco::Net::HTTPClientSession& session);
    // The event's object (null when it is another value); throws when it is no JSON even after
    // its stray bytes are repaired.
    Poco::JSON::Object::Ptr ParseResponsesEvent(const std::string& payload);
    Flow HandleResponsesEvent(const Poco::JSON::Object::Ptr& event);
    void Complete();

    // Adds reply text up to the reply cap; text past it is dropped and ends the reply.
    bool Emit(std::string_view piece);
    bool Append(std::string_view piece);
    bool PostDelta(bool final);
    // Whether the server sends more before the pending text is due to be posted anyway (waits
    // for it at most until then); true too when nothing is pending.
    bool MoreWithinBatch(Poco::Net::HTTPClientSession& session);
    // The error path: pending text as a final delta, then the error event.
    void PostError(const std::string& message);
    void PostEvent(wxEventType type, const std::string& text);
    bool Cancelled() const;
    ChatWorkerOptions::Clock::time_point Now() const;
    double ElapsedMs() const;
    void SetReceiveTimeout(Poco::Net::HTTPClientSession& session, std::chrono::milliseconds timeout);

    // Counts the request as live background work until the thread has ended (see Entry), so the
    // exit drain waits for a request that is still winding down.
    vt::BackgroundWorkToken work_;
    wxEvtHandler* sink_;
    InferenceTarget target_;
    std::string body_;
    BodyForm form_;
    std::shared_ptr<ChatRequestControl> control_;
    vantorell_ui_event_post::WeakAlive alive_;
    uint64_t request_id_;
    ChatWorkerOptions options_;

    bool responses_mode_ = false;
    ChatWorkerOptions::Clock::time_point sent_at_{};
    bool sent_ = false;
    ChatWorkerOptions::Clock::time_point last_delta_{};
    std::string pending_;
    bool event_seen_ = false;
    size_t stream_bytes_ = 0;
    // The start of the lines that were no event (quoted when no event ever came).
    std::string ignored_start_;
    bool reply_capped_ = false;
    std::string event_buffer_;  // Responses framing: data lines of the event being read

    ReplyState state_;
    ChatChunkDecoder decoder_;
    vt_responses::ChatStream responses_;
    std::string responses_tool_calls_;
    std::string responses_output_;
    Poco::JSON::Parser parser_;
};
