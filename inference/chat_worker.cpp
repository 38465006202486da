// The chat worker: request, response checks, event-stream framing, delta batching, completion.
#include "inference/chat_worker.h"

#include <algorithm>

#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "app/base/vt_ssl.h"
#include "inference/chat_events.h"
#include "inference/chat_request_control.h"
#include "inference/chatgpt_auth.h"
#include "inference/chatgpt_errors.h"
#include "inference/event_stream_lines.h"
#include "inference/http_error_text.h"
#include "inference/json_text_repair.h"
#include "inference/responses_request.h"
#include "app/base/utf8_scrub.h"
#include "inference/completion_text.h"

namespace {

// Poco counts a time span in microseconds, so 1500 ms becomes 1,500,000.
Poco::Timespan ToTimespan(std::chrono::milliseconds ms)
{
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms.count()) * 1000);
}

// The bytes a session read from its socket and holds for the body (a chunked body's next chunks
// wait there while the socket is idle), a count the session shows only to its own kind.
struct SessionBuffer : Poco::Net::HTTPClientSession {
    // Naming the protected member through the derived class is what the access rules allow, and
    // the resulting pointer belongs to the base class. It can therefore be applied to a plain
    // session, and no SessionBuffer needs to exist.
    static int Held(const Poco::Net::HTTPSession& session) { return (session.*&SessionBuffer::buffered)(); }
};

// Detaches the connection from the control on every way out of the transfer, before the
// socket is closed.
struct AttachedSocket {
    ChatRequestControl& control;
    ~AttachedSocket() { control.DetachSocket(); }
};

}  // namespace

// The decoder works directly on this object's state_ and calls back into Emit and ElapsedMs. Text
// from either API form thus passes the same reply cap, repetition guard and batching. As a
// detached thread the object deletes itself when it ends, so it has to be created on the heap.
ChatWorkerThread::ChatWorkerThread(wxEvtHandler* sink, InferenceTarget target, std::string body,
                                   std::shared_ptr<ChatRequestControl> control,
                                   vantorell_ui_event_post::WeakAlive alive, uint64_t request_id,
                                   ChatWorkerOptions options, BodyForm form)
    : wxThread(wxTHREAD_DETACHED),
      sink_(sink),
      target_(std::move(target)),
      body_(std::move(body)),
      form_(form),
      control_(std::move(control)),
      alive_(std::move(alive)),
      request_id_(request_id),
      options_(std::move(options)),
      decoder_(state_, [this](std::string_view piece) { return Emit(piece); }, [this] { return ElapsedMs(); })
{
    // Lets a stop be noticed inside a single chunk; otherwise it is looked for between lines.
    decoder_.SetCancelCheck([this] { return Cancelled(); });
}

wxThread::ExitCode ChatWorkerThread::Entry()
{
    // Running as the detached thread: the count ends with the thread itself, after its object
    // is deleted and the toolkit has let go of it.
    if (wxThread::This() == this)
        work_.ReleaseAtThreadExit();
    // The last barrier for exceptions. RunRequest words the errors of the transfer itself, so what
    // arrives here comes from the steps around it, such as building the completion event. After a
    // stop nothing is reported.
    try {
        RunRequest();
    } catch (const std::exception& e) {
        if (!Cancelled())
            PostError(std::string("Error: ") + e.what());
    } catch (...) {
        if (!Cancelled())
            PostError("Error: unknown failure");
    }
    return 0;
}

// One trailing slash is forgiven, so "/v1/responses/" matches; a longer path or one with a query
// does not.
bool ChatWorkerThread::IsResponsesPath(const std::string& api_path)
{
    std::string path = api_path;
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    return path == "/v1/responses" || path == "/responses";
}

// Deltas, errors and the completion are all queued through here, so they share the request id and
// the check for a stop.
bool ChatWorkerThread::SafeQueueEvent(vt::WorkerEvent* event)
{
    event->SetExtraLong(static_cast<long>(request_id_));
    // A stop is marked under the posting mutex, and the mark is read under it here: once the
    // stop has returned, nothing of this request is queued any more.
    return vantorell_ui_event_post::QueueIfAlive(sink_, alive_, event, [this] { return Cancelled(); });
}

bool ChatWorkerThread::Cancelled() const { return control_->IsCancelled(); }

// Batching and timing both read this clock, so a clock given in the options steers the two
// together.
ChatWorkerOptions::Clock::time_point ChatWorkerThread::Now() const
{
    return options_.now ? options_.now() : ChatWorkerOptions::Clock::now();
}

double ChatWorkerThread::ElapsedMs() const
{
    // MarkToken ignores negative times, so -1 keeps the statistics untouched until the request has
    // gone out.
    if (!sent_)
        return -1.0;
    return std::chrono::duration<double, std::milli>(Now() - sent_at_).count();
}

void ChatWorkerThread::SetReceiveTimeout(Poco::Net::HTTPClientSession& session,
                                         std::chrono::milliseconds timeout)
{
    try {
        session.socket().setReceiveTimeout(ToTimespan(timeout));
    } catch (...) {
        // A failed change keeps the earlier time-out.
    }
}

// Prepares the credentials and the body, runs the transfer and completes the reply if it came to a
// usable end. Each early return has either posted its error or follows a stop, which stays silent.
void ChatWorkerThread::RunRequest()
{
    // Either the setting or the path selects the Responses form. The body's shape, the event
    // framing and the parser all follow this flag, so it is fixed before they are used.
    responses_mode_ = target_.use_responses || IsResponsesPath(target_.api_path);
    state_.stats.model = target_.model;
    state_.stats.model_remote = target_.is_local ? 0 : 1;
    // Starts the batch clock. A first piece that arrives later than delta_interval after this is
    // posted at once instead of waiting for more text.
    last_delta_ = Now();

    const bool plan = !target_.chatgpt_account.empty();
    if (plan) {
        std::string token, error;
        const bool ok = vt_chatgpt::Auth::Get().GetAccessToken(target_.chatgpt_account, token, error);
        // Checked before the result, so that a stop during the token request is not reported as a
        // sign-in error.
        if (Cancelled())
            return;
        if (!ok) {
            PostError(error);
            return;
        }
        // Replaces any configured header, since the plan's token is the credential for this
        // request.
        target_.auth_header_name = "Authorization";
        target_.auth_header_value = "Bearer " + token;
    }

    // A body from elsewhere that is not valid UTF-8 is repaired here, since a server refuses the
    // whole of it for one bad byte.
    if (!form_.well_formed && vt_utf8::WellFormedPrefix(body_) != body_.size())
        body_ = vt_utf8::Scrub(body_);
    // Follows the UTF-8 repair because the conversion reads the body. A body already in the
    // Responses shape is sent as it is.
    if (responses_mode_ && !form_.responses_shape) {
        try {
            body_ = vt_responses::BuildChatRequest(body_, plan);
        } catch (const Poco::Exception& e) {
            // Poco's exceptions derive from std::exception, so they must be caught first;
            // displayText() gives the kind of error as well as its message.
            PostError("Error: " + e.displayText());
            return;
        } catch (const std::exception& e) {
            // The conversion's refusals are sentences for the user already.
            PostError(e.what());
            return;
        }
    }

    bool complete = false;
    try {
        // True means the reply can be completed, even if it was cut. False means that an error was
        // already posted, the request was stopped or nobody listens any more.
        complete = Transfer();
    } catch (const Poco::Net::HTTPException& e) {
        // A connection that breaks after the terminal event costs nothing, as the reply is whole,
        // so `done` decides between completing and reporting. A stop may itself surface as a
        // network error, hence the check before each message. The handlers run from the most
        // derived type to the base: HTTPException is a NetException, and both are Poco exceptions.
        complete = state_.done;
        if (!complete && !Cancelled())
            PostError("HTTP error: " + e.displayText());
    } catch (const Poco::Net::NetException& e) {
        complete = state_.done;
        if (!complete && !Cancelled())
            PostError("Network error: " + e.displayText());
    } catch (const Poco::TimeoutException&) {
        complete = state_.done;
        if (!complete && !Cancelled())
            PostError("Timeout: the server stopped answering.");
    } catch (const Poco::Exception& e) {
        complete = state_.done;
        if (!complete && !Cancelled())
            PostError("Error: " + e.displayText());
    } catch (const std::exception& e) {
        complete = state_.done;
        if (!complete && !Cancelled())
            PostError(std::string("Error: ") + e.what());
    }
    // A stop that came during the transfer wins over a finished reply.
    if (complete && !Cancelled())
        Complete();
}

// Connects, sends the request, checks the response and hands the body to ReadStream. The waits use
// different limits: connect_timeout for connecting, the handshake and sending, first_byte_timeout
// after that, and for chat-completions stream_timeout from the first event on.
bool ChatWorkerThread::Transfer()
{
    const Poco::URI uri(target_.base_url + target_.api_path);
    // Poco lower-cases the scheme: a URL written "HTTPS://" still gets TLS, so a key is never
    // sent in the clear because of how the address was typed.
    const bool tls = target_.use_https || uri.getScheme() == "https";
    Poco::UInt16 port = uri.getPort();
    // getPort() already gives the usual port for http and https, so 0 is left for a scheme Poco
    // knows no port for.
    if (port == 0)
        port = tls ? 443 : 80;
    const std::string host = uri.getHost();
    // Resolves the host name, which comes before the socket because the address decides between
    // IPv4 and IPv6.
    const Poco::Net::SocketAddress address(host, port);

    // The descriptor exists before the socket is attached, so a stop can always reach it.
    Poco::Net::StreamSocket raw(address.family());
    // A refused attach ends the transfer before any connection is made, and without a message.
    if (!control_->AttachSocket(raw.impl()->sockfd()))
        return false;
    // Made only after the attach succeeded, so that the detach in its destructor has a matching
    // attach. It covers the returns below as well as exceptions.
    AttachedSocket attached{*control_};

    raw.connect(address, ToTimespan(options_.connect_timeout));
    raw.setSendTimeout(ToTimespan(options_.connect_timeout));
    raw.setReceiveTimeout(ToTimespan(options_.connect_timeout));
    raw.setNoDelay(true);
    // Poco sockets are handles, so this shares the connection instead of opening a second one. TLS
    // replaces the handle below.
    Poco::Net::StreamSocket connection = raw;
    if (tls) {
        vt::EnsureSSLInitialized();
        // The host name is passed along because the handshake needs the name, not the resolved
        // address, to match the server's certificate.
        Poco::Net::SecureStreamSocket secure = Poco::Net::SecureStreamSocket::attach(
            raw, host, Poco::Net::SSLManager::instance().defaultClientContext());
        secure.setSendTimeout(ToTimespan(options_.connect_timeout));
        secure.setReceiveTimeout(ToTimespan(options_.connect_timeout));
        // Done here rather than at the first write, so that a TLS failure shows up before any part
        // of the request is sent and within the connect time-out.
        secure.completeHandshake();
        connection = secure;
    }
    // A stop that came before this point keeps the request from being sent.
    if (control_->IsCancelledLocked())
        return false;
    Poco::Net::HTTPClientSession session(connection);

    std::string path = uri.getPathAndQuery();
    // An address without a path would make an invalid request line.
    if (path.empty())
        path = "/";
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(host, port);
    request.setContentType("application/json");
    if (responses_mode_)
        request.set("Accept", "text/event-stream");
    request.setContentLength(static_cast<std::streamsize>(body_.size()));
    // A target without a key, such as a local server may be, gets no authorization header instead
    // of an empty one.
    if (!target_.auth_header_name.empty() && !target_.auth_header_value.empty())
        request.set(target_.auth_header_name, target_.auth_header_value);
    // Applied last, and set() replaces a header of the same name, so an extra header can override
    // those above.
    for (const auto& [name, value] : target_.extra_headers) {
        if (!name.empty())
            request.set(name, value);
    }

    // Taken before the headers and body go out, so the reported times include the upload.
    sent_at_ = Now();
    sent_ = true;
    std::ostream& out = session.sendRequest(request);
    out.write(body_.data(), static_cast<std::streamsize>(body_.size()));
    out.flush();
    // The server may work through a long prompt before it answers, so waiting for the response has
    // its own limit.
    SetReceiveTimeout(session, options_.first_byte_timeout);

    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    const int status = static_cast<int>(response.getStatus());
    if (status != 200) {
        const std::string body = ReadBodyBounded(in, options_.error_body_limit);
        std::string message;
        if (!target_.chatgpt_account.empty()) {
            // A 401 refuses the token itself, so the account's stored token is marked invalid
            // before the error is worded.
            if (status == 401)
                vt_chatgpt::Auth::Get().InvalidateAccessToken(target_.chatgpt_account);
            message = vt_chatgpt::DescribePlanHttpError(status, body);
        } else {
            message = vt_http_errors::DescribeStatus(status, response.getReason(), body, options_.error_quote_bytes,
                                                     response.get("Retry-After", ""));
        }
        if (!Cancelled())
            PostEvent(wxEVT_ASSISTANT_ERROR, message);
        return false;
    }

    // Compressed bytes read as lines hold no event: the reply would be lost without a word.
    if (const std::string encoding = response.get("Content-Encoding", ""); vt_http_errors::IsCompressed(encoding)) {
        ReadBodyBounded(in, options_.error_body_limit);
        if (!Cancelled())
            PostError(vt_http_errors::CompressedText("reply", encoding));
        return false;
    }
    if (vt_http_errors::IsWebPage(response.getContentType())) {
        ReadBodyBounded(in, options_.error_body_limit);
        if (!Cancelled())
            PostError(vt_http_errors::kWebPageText);
        return false;
    }
    if (responses_mode_) {
        const std::string type = vt_ascii::Lower(response.getContentType());
        // A prefix test, because the type may carry parameters as in "text/event-stream;
        // charset=utf-8". Chat-completions answers are not held to their type; ReadStream reports
        // those that turn out to hold no event.
        if (type.rfind("text/event-stream", 0) != 0) {
            const std::string body = ReadBodyBounded(in, options_.error_body_limit);
            std::string message;
            // For a plan account, a JSON body under status 200 is worded by the same code as its
            // HTTP errors.
            if (!target_.chatgpt_account.empty() && type.find("json") != std::string::npos) {
                message = vt_chatgpt::DescribePlanHttpError(200, body);
            } else {
                message = "The Responses endpoint returned " + type + " instead of a stream.";
                // The quote is cut at a character boundary, so it does not end in half a
                // character.
                if (!body.empty())
                    message += " Start of reply: " +
                               body.substr(0, vt_utf8::CharBoundaryPrefix(body, options_.error_quote_bytes));
            }
            if (!Cancelled())
                PostError(message);
            return false;
        }
    }
    return ReadStream(in, session);
}

// With a limit of 8192, a body of 10,000 bytes is read in two blocks of 4096 and the rest is left.
// The text is then cut back to a whole character and marked, so the result can be slightly longer
// than the limit.
std::string ChatWorkerThread::ReadBodyBounded(std::istream& in, size_t limit)
{
    std::string text;
    char buf[4096];
    while (text.size() < limit) {
        in.read(buf, static_cast<std::streamsize>(std::min(sizeof(buf), limit - text.size())));
        // The count is used rather than the stream's state: the last block is usually short and
        // sets the end flag, yet its bytes are wanted.
        const std::streamsize n = in.gcount();
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    if (text.size() >= limit) {
        text.resize(vt_utf8::CharBoundaryPrefix(text, limit));
        text += " ... (truncated)";
    }
    return text;
}

// Feeds lines to HandleLine until the reply ends, and tells the caller whether to complete it. On
// false, any error has already been posted here or further down.
bool ChatWorkerThread::ReadStream(std::istream& body, Poco::Net::HTTPClientSession& session)
{
    EventStreamLineReader reader(body);
    std::string line;
    bool cut = false;
    while (reader.Next(line, options_.max_line_bytes, cut)) {
        if (Cancelled())
            return false;
        if (cut) {
            PostError("Stream aborted: the server sent a single line larger than this client will buffer.");
            return false;
        }
        const Flow flow = HandleLine(line, session);
        // The cause was already reported, or there is no one to report to.
        if (flow == Flow::kEnd)
            return false;
        // Leaves the loop for the check of `done`, since a "[DONE]" in the Responses form does not
        // by itself finish a reply.
        if (flow == Flow::kStopReading)
            break;
        // A reply cut by the repetition guard or the size cap is completed with what it has,
        // though no terminal event came; Complete then takes away its tool calls.
        if (state_.stats.stopped_by_repetition || reply_capped_)
            return true;
        // Text held for the next batch is shown before a pause of the server, not after it.
        if (options_.post_before_waiting && reader.WouldWait() && !MoreWithinBatch(session) && !PostDelta(false))
            return false;
    }
    // Covers a server that closes the connection after the finish reason without sending "[DONE]"
    // or usage.
    if (state_.done)
        return true;
    // A stop can look like a normal end of the stream, so it is ruled out before an error is
    // chosen.
    if (Cancelled())
        return false;
    if (event_seen_)
        PostError("Stream ended unexpectedly before the server sent a terminal event.");
    else if (stream_bytes_ > 0 && !TrimAsciiWhitespace(ignored_start_).empty())
        // Something came, but nothing of it was an event: the answer is no stream at all.
        PostError("The server's answer is not a stream of reply events: " + std::to_string(stream_bytes_) +
                  " bytes came without one \"data:\" line. Start of reply: " +
                  vt_utf8::Scrub(ignored_start_.substr(0, vt_utf8::CharBoundaryPrefix(ignored_start_,
                                                                                       options_.error_quote_bytes))));
    else
        PostError("Stream ended before the server sent any response data.");
    return false;
}

// Each "data:" line of a chat-completions stream is an event of its own. In the Responses form the
// data lines are joined until a blank line ends the event, as the event-stream format has it.
ChatWorkerThread::Flow ChatWorkerThread::HandleLine(std::string& line, Poco::Net::HTTPClientSession& session)
{
    // The line arrives without its line break, which the extra 1 accounts for.
    stream_bytes_ += line.size() + 1;
    if (stream_bytes_ > options_.max_stream_bytes) {
        PostError("Stream aborted: response exceeded the maximum size this client will accept.");
        return Flow::kEnd;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();

    const bool data = line.compare(0, 5, "data:") == 0;
    // Gathers the start of lines that are neither data nor comments, for the message ReadStream
    // shows if no event comes at all. Lines starting with ':' are comments in this format, often
    // sent to keep a connection open.
    if (!data && !line.empty() && line.front() != ':' && ignored_start_.size() < options_.error_quote_bytes)
        ignored_start_ += (ignored_start_.empty() ? "" : " ") + line.substr(0, options_.error_quote_bytes);
    std::string_view payload;
    if (data) {
        payload = std::string_view(line).substr(5);
        // The format drops a single space after the colon; a second one belongs to the payload.
        if (!payload.empty() && payload.front() == ' ')
            payload.remove_prefix(1);
    }
    if (!responses_mode_) {
        if (!data)
            return Flow::kContinue;
        return HandleEvent(std::string(payload), session);
    }

    if (data) {
        // The 1 is the line break between joined lines: 10 bytes held and a payload of 5 make 16.
        // The size is checked before appending, so the buffer stays below the limit.
        const size_t joined = event_buffer_.size() + (event_buffer_.empty() ? 0 : 1) + payload.size();
        if (joined >= options_.max_event_bytes) {
            PostError("Responses event exceeded the maximum buffered size.");
            return Flow::kEnd;
        }
        if (!event_buffer_.empty())
            event_buffer_ += '\n';
        event_buffer_.append(payload);
        return Flow::kContinue;
    }
    // A blank line ends the event. Other fields such as "event:" are passed over, and so are
    // repeated blank lines with nothing gathered.
    if (!line.empty() || event_buffer_.empty())
        return Flow::kContinue;
    std::string event;
    // Leaves the buffer empty before the event is handled, so the next one does not start with old
    // data.
    event.swap(event_buffer_);
    return HandleEvent(event, session);
}

// Sends one payload to the parser of the active API form. event_seen_ is set at the end, so an
// event that ends the request with an error does not set it.
ChatWorkerThread::Flow ChatWorkerThread::HandleEvent(const std::string& payload,
                                                     Poco::Net::HTTPClientSession& session)
{
    if (payload == "[DONE]") {
        // In the Responses form only a completion or the repetition guard sets `done`; a bare
        // "[DONE]" there ends in the error for an unfinished stream.
        if (!responses_mode_)
            state_.done = true;
        return Flow::kStopReading;
    }
    // From the first event on the server is known to be producing, so the wait for a first byte
    // gives way to the limit between pieces.
    if (!responses_mode_ && !event_seen_)
        SetReceiveTimeout(session, options_.stream_timeout);
    // Taken before decoding, so a chunk that is later skipped still counts as the first sign of
    // life.
    if (state_.stats.first_byte_ms < 0)
        state_.stats.first_byte_ms = ElapsedMs();

    Flow flow = Flow::kContinue;
    if (!responses_mode_) {
        // Chunks that are not JSON objects are skipped; reading goes on.
        switch (decoder_.Decode(payload)) {
        case ChatChunkDecoder::Outcome::kContinue:
        case ChatChunkDecoder::Outcome::kSkipped:
            break;
        case ChatChunkDecoder::Outcome::kComplete:
            flow = Flow::kStopReading;
            break;
        case ChatChunkDecoder::Outcome::kError:
            PostError(decoder_.error());
            return Flow::kEnd;
        // A stop was noticed or the text could not be queued, so an error would not reach anyone
        // either.
        case ChatChunkDecoder::Outcome::kUndelivered:
            return Flow::kEnd;
        }
    } else {
        Poco::JSON::Object::Ptr object;
        try {
            object = ParseResponsesEvent(payload);
        } catch (const Poco::JSON::JSONException&) {
            PostError("Invalid JSON in the Responses stream.");
            return Flow::kEnd;
        } catch (const Poco::Exception&) {
            PostError("Malformed event in the Responses stream.");
            return Flow::kEnd;
        }
        if (!object) {
            PostError("Malformed event in the Responses stream.");
            return Flow::kEnd;
        }
        flow = HandleResponsesEvent(object);
    }
    event_seen_ = true;
    return flow;
}

Poco::JSON::Object::Ptr ChatWorkerThread::ParseResponsesEvent(const std::string& payload)
{
    auto parse = [this](const std::string& text) {
        // The parser is a member used again for each event and for the repaired text, so what it
        // holds from the last run is cleared first.
        parser_.reset();
        const Poco::Dynamic::Var value = parser_.parse(text);
        // extract() throws if the type does not match, so another kind of value becomes a null
        // pointer, which HandleEvent reports as malformed.
        return value.type() == typeid(Poco::JSON::Object::Ptr) ? value.extract<Poco::JSON::Object::Ptr>()
                                                                : Poco::JSON::Object::Ptr();
    };
    try {
        return parse(payload);
    } catch (const Poco::JSON::JSONException&) {
        // Stray bytes a server passed through unescaped: the event is read with them repaired.
        size_t repairs = 0;
        const std::string repaired = vt_json_repair::Repair(payload, &repairs);
        // Passes on the first parse error, as there is no changed text to try. A failure of the
        // repaired text leaves this method in the same way.
        if (repairs == 0)
            throw;
        return parse(repaired);
    }
}

// Brings a Responses event into the state that chat-completions chunks fill, so Complete works the
// same for both. Text is emitted before completion is looked at, because one update can carry
// both.
ChatWorkerThread::Flow ChatWorkerThread::HandleResponsesEvent(const Poco::JSON::Object::Ptr& event)
{
    vt_responses::StreamUpdate update;
    try {
        update = responses_.Consume(event);
    } catch (const vt_responses::ToolArgumentRepetition&) {
        // Looping tool arguments end the reply but not as an error: with `done` set it is
        // completed with its text, and the repetition flag makes Complete drop the calls.
        state_.stats.stopped_by_repetition = true;
        state_.done = true;
        return Flow::kStopReading;
    } catch (const Poco::Exception&) {
        PostError("Malformed event in the Responses stream.");
        return Flow::kEnd;
    } catch (const std::exception& e) {
        PostError(e.what());
        return Flow::kEnd;
    }
    if (!update.error.empty()) {
        PostError(update.error);
        return Flow::kEnd;
    }
    // Reasoning is marked before answer, so an update with both sets the first token as well as
    // the first content time. Tool activity counts as answer although it brings no text.
    if (!update.reasoning_delta.empty())
        state_.MarkToken(ElapsedMs(), false);
    if (!update.text_delta.empty() || update.tool_activity)
        state_.MarkToken(ElapsedMs(), true);
    if (!update.reasoning_delta.empty()) {
        std::string piece;
        if (!state_.in_think) {
            state_.in_think = true;
            piece = "<think>";
        }
        piece += update.reasoning_delta;
        if (!Emit(piece))
            return Flow::kEnd;
    }
    if (!update.text_delta.empty()) {
        std::string piece;
        // The first answer text closes the block that reasoning opened. If none comes, Complete
        // closes it.
        if (state_.in_think) {
            state_.in_think = false;
            piece = "</think>";
        }
        piece += update.text_delta;
        if (!Emit(piece))
            return Flow::kEnd;
    }
    if (update.completed) {
        state_.prompt_tokens = update.prompt_tokens;
        state_.completion_tokens = update.completion_tokens;
        state_.stats.cached_tokens = update.cached_tokens;
        state_.stats.reasoning_tokens = update.reasoning_tokens;
        responses_tool_calls_ = update.tool_calls_json;
        responses_output_ = update.responses_output;
        // The reason is put in the words of chat-completions, so that Complete can classify both
        // API forms alike.
        state_.stats.finish_reason = responses_tool_calls_.empty() ? "stop" : "tool_calls";
        state_.done = true;
        return Flow::kStopReading;
    }
    return Flow::kContinue;
}

// Closes the reply in a fixed order: the open reasoning block, the finish reason, the tool calls,
// the text still waiting, and then the completion event with statistics. The counts are taken
// after the calls of a cut reply are dropped, so they match what is delivered.
void ChatWorkerThread::Complete()
{
    if (state_.in_think) {
        state_.in_think = false;
        // Uses Append rather than Emit, which discards text once the cap is reached; the closing
        // tag has to get through even then.
        if (!Append("</think>"))
            return;
    }
    // Replaces the server's reason before it is classified below, so a capped reply counts as cut.
    if (reply_capped_)
        state_.stats.finish_reason = std::string(vt_completion::kReplySizeFinishReason);
    // A reply that was cut may hold half-written arguments, so its calls are removed and not run.
    // The stored Responses output goes with them.
    if (state_.stats.stopped_by_repetition ||
        vt_completion::ClassifyFinishReason(state_.stats.finish_reason) != vt_completion::kStopNormal) {
        decoder_.DropToolCalls();
        responses_tool_calls_.clear();
        responses_output_.clear();
    }
    const std::string tool_calls = responses_mode_ ? responses_tool_calls_ : decoder_.ToolCallsJson();
    // The waiting text must be queued ahead of the completion event. If it cannot be delivered,
    // the completion is not sent either.
    if (!PostDelta(true))
        return;

    TurnStats& stats = state_.stats;
    const std::string text = state_.full.Take();
    FillReplyCounts(stats, text, tool_calls);
    stats.prompt_tokens = state_.prompt_tokens;
    stats.completion_tokens = state_.completion_tokens;
    stats.total_ms = ElapsedMs();

    auto payload = std::make_unique<AssistantCompletePayload>(
        tool_calls, state_.prompt_tokens, state_.completion_tokens,
        responses_mode_ ? std::vector<std::string>{} : decoder_.TakeImages(), responses_output_);
    payload->SetStats(stats);
    payload->reply = vt_utf8::Scrub(text);
    // Built while the payload is still owned here, since it reads the reply from it; release()
    // then gives the payload to the event.
    vt::WorkerEvent* event = MakeRequestEvent(wxEVT_ASSISTANT_COMPLETE, *payload->reply, request_id_);
    event->SetClientObject(payload.release());
    SafeQueueEvent(event);
}

// Puts text into deliverable form and enforces the reply cap before Append stores it. False means
// that a batch could not be delivered, and callers then end the request.
bool ChatWorkerThread::Emit(std::string_view piece)
{
    // Text after the cap is dropped but reported as delivered, so that ReadStream ends the reply
    // as capped and not as undelivered.
    if (reply_capped_)
        return true;
    // The toolkit shows ill-formed text as nothing and a NUL ends it: both are marked instead.
    std::string cleaned;
    if (piece.find('\0') != std::string_view::npos || vt_utf8::WellFormedPrefix(piece) != piece.size()) {
        cleaned = vt_json_repair::CleanText(piece);
        piece = cleaned;
    }
    // The sizes are unsigned, so `held` is limited to keep the subtraction from wrapping round.
    // With a cap of 100 and 95 bytes held, a piece of 10 is cut to at most 5, fewer if a character
    // would be split.
    const size_t held = std::min(state_.full.size(), options_.max_reply_bytes);
    if (piece.size() > options_.max_reply_bytes - held) {
        piece = piece.substr(0, vt_utf8::CharBoundaryPrefix(piece, options_.max_reply_bytes - held));
        reply_capped_ = true;
    }
    return Append(piece);
}

// The full reply and the waiting batch receive the same piece, so the deltas add up to the text at
// completion. A batch leaves when it outgrows delta_bytes or when delta_interval has passed since
// the last one.
bool ChatWorkerThread::Append(std::string_view piece)
{
    vt_stream_guards::AppendReply(state_.full, piece, state_.in_think, state_.stats.stopped_by_repetition);
    pending_.append(piece);
    if (pending_.size() > options_.delta_bytes || Now() - last_delta_ >= options_.delta_interval)
        return PostDelta(false);
    return true;
}

// True tells ReadStream to hold the text back and read on, false to post it now. It may block for
// what is left of the interval, so ReadStream asks only when its reader would have to wait anyway.
bool ChatWorkerThread::MoreWithinBatch(Poco::Net::HTTPClientSession& session)
{
    // A server that writes each piece on its own leaves the reader waiting after every piece:
    // posting then would queue one event per piece (tens of thousands for a fast reply of a
    // megabyte), and the window would take them all in one long step. Only a wait that outlasts
    // the batch's interval is a pause.
    if (pending_.empty())
        return true;
    const auto now = Now();
    const auto due = last_delta_ + options_.delta_interval;
    // The batch is already due, so there is no point in waiting for more.
    if (now >= due)
        return false;
    // Rounded up, because 0.4 ms left would otherwise become a poll of 0 ms and look like a pause.
    // The upper bound keeps the wait within one interval.
    const auto wait = std::min(options_.delta_interval,
                               std::chrono::ceil<std::chrono::milliseconds>(due - now));
    try {
        // More than the line break that closes a chunk: the next chunk is there.
        if (SessionBuffer::Held(session) > 2)
            return true;
        Poco::Net::StreamSocket& socket = session.socket();
        // Decrypted text a secure socket holds shows in available(), not in a poll.
        return socket.available() > 0 || socket.poll(ToTimespan(wait), Poco::Net::Socket::SELECT_READ);
    } catch (const Poco::Exception&) {
        // A broken connection counts as a pause: the held text is shown, and the next read meets
        // the error.
        return false;
    }
}

bool ChatWorkerThread::PostDelta(bool final)
{
    // Before the final batch, a character whose bytes have not all arrived is kept back. If "é"
    // (C3 A9) is split after "caf", then "caf" is posted and C3 waits for A9. The final batch
    // takes everything that is left.
    const size_t n = final ? pending_.size() : vt_utf8::CompletePrefix(pending_);
    // Nothing to send is no failure; false would make callers end the request.
    if (n == 0)
        return true;
    const bool delivered =
        SafeQueueEvent(MakeRequestEvent(wxEVT_ASSISTANT_DELTA, pending_.substr(0, n), request_id_));
    // Removed whether or not it was delivered, as the caller gives up on a failure.
    pending_.erase(0, n);
    last_delta_ = Now();
    return delivered;
}

void ChatWorkerThread::PostError(const std::string& message)
{
    // The text received so far is queued first, so it appears ahead of the error. If that fails,
    // the error is not sent.
    if (!PostDelta(true))
        return;
    PostEvent(wxEVT_ASSISTANT_ERROR, message);
}

void ChatWorkerThread::PostEvent(wxEventType type, const std::string& text)
{
    SafeQueueEvent(MakeRequestEvent(type, text, request_id_));
}
