// Save and restore of the server's KV slot, and the guarded posting every slot request uses.
#include "server/slot_http.h"

#include "server/prompt_prewarm.h"
#include "server/server_log.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/URI.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Slot and prewarm replies are small; anything past this is not kept.
constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;

// Reads the stream to its end even when the limit is reached, discarding the surplus. A short last
// block makes read() fail but still counts: 20000 bytes arrive as 16384 and then 3616.
void ReadLimited(std::istream& in, std::string& out)
{
    char buffer[16384];
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
        const size_t n = static_cast<size_t>(in.gcount());
        if (out.size() < kMaxReplyBytes)
            out.append(buffer, std::min(n, kMaxReplyBytes - out.size()));
    }
}

// Under the queue's lock: why the action may no longer be sent, or empty when it may.
std::string StaleReason(const SlotAction& action, const SlotActionQueue& queue)
{
    if (queue.stopped)
        return "queue stopped";
    if (queue.live_generation == 0 || queue.live_generation != action.generation)
        return "generation " + std::to_string(action.generation) + " != live " + std::to_string(queue.live_generation);
    return {};
}

// Forgets (and closes) the queue's duplicate of this request's socket when the request ends.
struct RegisteredSocket {
    SlotActionQueue& queue;
    ~RegisteredSocket()
    {
        int fd = -1;
        {
            // The number is withdrawn under the lock before it is closed, so ShutDownInFlight
            // cannot act on a descriptor that has been closed and reused.
            std::lock_guard<std::mutex> lock(queue.mutex);
            fd = queue.in_flight_socket;
            queue.in_flight_socket = -1;
        }
        if (fd >= 0)
            ::close(fd);
    }
};

bool IsRestore(const SlotAction& action) { return action.kind == "restore"; }

// Builds the bracketed part of the success line. A save reply with n_saved 120 and a save_ms of 8
// under "timings" gives "n_saved=120, 8 ms". Absent fields are left out, and with neither present
// the result is empty.
std::string SlotOkDetail(const SlotAction& action, const std::string& reply)
{
    Poco::JSON::Parser parser;
    const auto object = parser.parse(reply).extract<Poco::JSON::Object::Ptr>();
    if (!object)
        throw Poco::DataFormatException("slot reply is not a JSON object");
    const std::string countKey = IsRestore(action) ? "n_restored" : "n_saved";
    const std::string timeKey = IsRestore(action) ? "restore_ms" : "save_ms";
    std::string detail;
    if (object->has(countKey))
        detail = countKey + "=" + object->get(countKey).toString();
    if (const auto timings = object->getObject("timings"); timings && timings->has(timeKey)) {
        if (!detail.empty())
            detail += ", ";
        detail += timings->get(timeKey).toString() + " ms";
    }
    return detail;
}

}  // namespace

// Control characters become spaces so that a reply stays on one log line; with the dots, the
// excerpt has at most 203 bytes.
std::string SlotReplyExcerpt(const std::string& body)
{
    std::string excerpt = body;
    for (char& c : excerpt)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    if (excerpt.size() > 200) {
        excerpt.resize(200);
        excerpt += "...";
    }
    return excerpt;
}

// Returns the HTTP status, 0 when the action is stale or there is no queue, or -1 when a prewarm
// was superseded; connection failures are thrown. It must run under a SlotInFlightGuard, because
// the in-flight kind and request flag set here are not cleared here.
int PostSlotJson(const SlotAction& action, const std::shared_ptr<SlotActionQueue>& queue, const std::string& path,
                 const std::string& body, int timeoutSeconds, std::string& reply)
{
    const Poco::URI uri(action.server_url + path);
    // The session and its socket belong to this thread alone: a stop only shuts the socket down
    // through the queue's duplicate of it.
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    Poco::Net::HTTPClientSession* const connection = &session;
    const Poco::Timespan timeout(timeoutSeconds, 0);
    // The limits apply to connecting, sending and receiving separately, so a whole request can
    // take longer than timeoutSeconds.
    connection->setTimeout(timeout, timeout, timeout);

    // This initial text stands when the queue is null, which ends the call below; the later code
    // can use the queue without testing it.
    std::string reason = "queue unavailable";
    if (queue) {
        std::lock_guard<std::mutex> lock(queue->mutex);
        reason = StaleReason(action, *queue);
        if (reason.empty()) {
            if (action.kind == "prewarm" && action.supersede_epoch != queue->supersede_epoch)
                return -1;
            // Set under the lock that also checked the action, so a canceller that gets the lock
            // next finds the request on record.
            queue->in_flight_request = true;
            queue->in_flight_kind = action.kind;
        }
    }
    if (!reason.empty()) {
        server_log::Info(action.logger, "kvslot: dropped stale " + action.kind + slot_queue::Quoted(action.name) +
                                            " before send (" + reason + ")");
        return 0;
    }

    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri.getPathAndQuery(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentType("application/json");
    // The length is counted in bytes and has to match the body written further down.
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    std::ostream& out = connection->sendRequest(request);
    {
        // The session connects only now: an abort that came before found nothing to shut down,
        // so the reason for it is checked once more.
        std::lock_guard<std::mutex> lock(queue->mutex);
        if (!StaleReason(action, *queue).empty() || (action.kind == "prewarm" && queue->cancel_requested))
            throw Poco::Net::ConnectionAbortedException("slot request abandoned");
        // Both descriptors refer to one socket, so a shutdown through the duplicate also wakes the
        // session's blocked call. If duplicating fails, -1 is stored, which reads as no socket:
        // the request goes on but cannot be interrupted.
        queue->in_flight_socket = ::fcntl(connection->socket().impl()->sockfd(), F_DUPFD_CLOEXEC, 0);
    }
    // Declared after the session: the duplicate is closed before the session closes its socket.
    const RegisteredSocket registered{*queue};
    out << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = connection->receiveResponse(response);
    // Cleared once a response has arrived, so after a 0, a -1 or a failed connection the caller's
    // text is unchanged.
    reply.clear();
    ReadLimited(in, reply);
    return static_cast<int>(response.getStatus());
}

void ExecuteSlotAction(const SlotAction& action, const std::shared_ptr<SlotActionQueue>& queue)
{
    // Lives for the whole action rather than one request. A cancellation that falls between two
    // posts of a prewarm therefore stays set and stops the next one.
    SlotInFlightGuard guard(queue);
    if (action.kind == "prewarm") {
        prompt_prewarm::Run(action, queue);
        return;
    }
    Poco::Logger* logger = action.logger;
    const std::string what = action.kind + slot_queue::Quoted(action.name);
    try {
        const int seconds = queue ? queue->timeouts.slot_seconds : SlotTimeouts{}.slot_seconds;
        std::string reply;
        const int status = PostSlotJson(action, queue, "/slots/0?action=" + action.kind,
                                        "{\"filename\":\"" + action.name + "\"}", seconds, reply);
        // Neither value is a failure: nothing was sent, and PostSlotJson has already logged the
        // stale case.
        if (status == 0 || status == -1)
            return;
        if (status >= 200 && status <= 299) {
            // The reply is parsed for the log line alone, so without a logger that work is
            // skipped.
            if (!logger)
                return;
            const std::string detail = SlotOkDetail(action, reply);
            server_log::Info(logger, "kvslot: " + what + " ok" + (detail.empty() ? "" : " (" + detail + ")"));
            return;
        }
        const std::string excerpt = SlotReplyExcerpt(reply);
        server_log::Warn(logger, "kvslot: " + what + " failed (HTTP " + std::to_string(status) +
                                     ") - full reprocess fallback" + (excerpt.empty() ? "" : " | " + excerpt));
    } catch (...) {
        // The action is not queued again after a failure; the log line is its one trace.
        server_log::Warn(logger, "kvslot: " + what + " failed (connection error/timeout) - full reprocess fallback");
    }
}
