// HTTP GET to the local server over a plain socket, under one deadline.
#include "server/local_http.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>

#include <algorithm>
#include <chrono>

#include "app/base/ascii_case.h"

namespace {

using Clock = std::chrono::steady_clock;

// Status line and headers of a probe answer; more is not an answer from a server we know.
constexpr size_t kMaxHeadBytes = 16384;

// Holds one deadline for a whole request. Connecting, sending and each read draw on the same
// remaining time, so a server that sends a byte now and then can't stretch the call. The steady
// clock keeps changes of the system time out of it.
class Exchange {
public:
    // A negative timeout counts as 0, which means the deadline has already passed.
    explicit Exchange(int timeoutMs) : deadline_(Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0))) {}

    Poco::Timespan Remaining() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now()).count();
        // Clamped at 0, because past the deadline the difference is negative.
        return Poco::Timespan(std::max<Poco::Timespan::TimeDiff>(left, 0));
    }

    // Appends what arrives before the deadline; false at the end of the stream or of the time.
    bool Receive(Poco::Net::StreamSocket& socket, std::string& into, size_t most)
    {
        const Poco::Timespan left = Remaining();
        // Polling first bounds the wait; a plain receive could block beyond the deadline.
        if (left.totalMicroseconds() <= 0 || !socket.poll(left, Poco::Net::Socket::SELECT_READ))
            return false;
        char buffer[8192];
        // Reads no more than the caller still has room for: with most at 100, 100 bytes are asked
        // for even though the buffer holds 8192.
        const int n = socket.receiveBytes(buffer, static_cast<int>(std::min(sizeof(buffer), most)));
        // Zero means that the other side closed the connection. Errors come as exceptions and end
        // up in LocalHttpGet.
        if (n <= 0)
            return false;
        into.append(buffer, static_cast<size_t>(n));
        return true;
    }

private:
    Clock::time_point deadline_;
};

// "HTTP/1.x NNN ...": the status, or 0 when the line is not an HTTP status line.
int ParseStatusLine(const std::string& line)
{
    if (line.rfind("HTTP/", 0) != 0)
        return 0;
    const size_t space = line.find(' ');
    // Three characters must follow the space. In "HTTP/1.1 503 Service Unavailable" the space is
    // at 8, and positions 9 to 11 build 5, 50, 503.
    if (space == std::string::npos || line.size() < space + 4)
        return 0;
    int status = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

// The Content-Length of a header block, or npos when it has none.
size_t ContentLength(const std::string& head)
{
    // Header names ignore case, so the search runs on a lower-case copy.
    const std::string lower = vt_ascii::Lower(head);
    // The leading line break ties the match to the start of a header line, so "X-Content-Length:"
    // isn't taken for it. The status line supplies the break before the first header.
    const size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return std::string::npos;
    // 17 is the length of the search text: the line break's 2 characters, 14 for the name and 1
    // for the colon.
    size_t i = at + 17;
    while (i < lower.size() && lower[i] == ' ')
        ++i;
    size_t n = 0;
    bool digits = false;
    // The limit is tested before each digit, so n stays below 2^44 and the multiplication can't
    // overflow a 64-bit size_t, however many digits arrive.
    for (; i < lower.size() && lower[i] >= '0' && lower[i] <= '9' && n < (size_t(1) << 40); ++i) {
        n = n * 10 + static_cast<size_t>(lower[i] - '0');
        digits = true;
    }
    // A header without digits is treated like a missing one, and the caller's own body limit then
    // applies.
    return digits ? n : std::string::npos;
}

// Returns null for text that doesn't parse, such as a body cut off by the deadline, and for JSON
// that isn't an object at the top, since extract throws then.
Poco::JSON::Object::Ptr JsonObject(const LocalHttpAnswer& answer)
{
    try {
        Poco::JSON::Parser parser;
        return parser.parse(answer.body).extract<Poco::JSON::Object::Ptr>();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// llama-server's answer while it loads a model: 503 {"error":{"code":503,...,"type":"unavailable_error"}}.
bool IsLoadingAnswer(const LocalHttpAnswer& answer)
{
    const auto object = answer.status == 503 ? JsonObject(answer) : nullptr;
    const auto error = object ? object->getObject("error") : nullptr;
    return error && error->has("type") && error->get("type").toString() == "unavailable_error";
}

// A server still loading its model counts as healthy too: it is the right program, just not ready.
bool IsHealthAnswer(const LocalHttpAnswer& answer)
{
    if (answer.status == 200) {
        const auto object = JsonObject(answer);
        return object && object->has("status") && object->get("status").toString() == "ok";
    }
    return IsLoadingAnswer(answer);
}

// Asks for two fields together, since a 200 with some JSON could come from many programs. The
// loading answer is accepted here as well.
bool IsPropsAnswer(const LocalHttpAnswer& answer)
{
    if (answer.status != 200)
        return IsLoadingAnswer(answer);
    const auto object = JsonObject(answer);
    return object && object->getObject("default_generation_settings") && object->has("total_slots");
}

}  // namespace

// Fills the answer stage by stage: connected after the connection, answered after a valid status
// line, then the body. Failures don't throw but leave the later fields unset, so callers must
// check these before trusting the body, which may be incomplete.
LocalHttpAnswer LocalHttpGet(const std::string& baseUrl, const std::string& path, int timeoutMs, size_t maxBodyBytes)
{
    LocalHttpAnswer answer;
    Exchange exchange(timeoutMs);
    try {
        const Poco::URI uri(baseUrl);
        Poco::Net::StreamSocket socket;
        socket.connect(Poco::Net::SocketAddress(uri.getHost(), uri.getPort()), exchange.Remaining());
        answer.connected = true;
        socket.setSendTimeout(exchange.Remaining());
        // HTTP/1.0 with "Connection: close" keeps the reply simple: no chunked body, and the
        // closing of the connection marks the end when no length is given.
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + uri.getHost() + ":" +
                                    std::to_string(uri.getPort()) + "\r\nConnection: close\r\n\r\n";
        if (socket.sendBytes(request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size()))
            return answer;

        std::string head;
        size_t head_end = std::string::npos;
        // Reads until the blank line that ends the headers. The last read may already have brought
        // part of the body along.
        while ((head_end = head.find("\r\n\r\n")) == std::string::npos) {
            if (!answer.answered) {
                const size_t line_end = head.find("\r\n");
                if (line_end != std::string::npos) {
                    // The status is taken as soon as its line is complete, so a reply that breaks
                    // off later still reports it. A body limit of 0 means that the caller wants
                    // just the status.
                    answer.status = ParseStatusLine(head.substr(0, line_end));
                    answer.answered = answer.status != 0;
                    if (!answer.answered || maxBodyBytes == 0)
                        return answer;
                }
            }
            // The room left shrinks with each read, so the head never exceeds kMaxHeadBytes.
            if (head.size() >= kMaxHeadBytes || !exchange.Receive(socket, head, kMaxHeadBytes - head.size()))
                return answer;
        }
        // Needed when the status line and the blank line arrive in the same read, as with a short
        // reply: the loop then ends before its own status check has run.
        if (!answer.answered) {
            answer.status = ParseStatusLine(head.substr(0, head.find("\r\n")));
            answer.answered = answer.status != 0;
            if (!answer.answered || maxBodyBytes == 0)
                return answer;
        }
        answer.body = head.substr(head_end + 4);
        // Cutting at head_end + 2 keeps the line break of the last header. Without a length
        // ContentLength gives npos, so the minimum is maxBodyBytes.
        const size_t limit = std::min(maxBodyBytes, ContentLength(head.substr(0, head_end + 2)));
        while (answer.body.size() < limit && exchange.Receive(socket, answer.body, limit - answer.body.size())) {
        }
        // The loop can't read past the limit, but the bytes that came with the headers may already
        // exceed it.
        if (answer.body.size() > limit)
            answer.body.resize(limit);
    } catch (const std::exception&) {
        // A broken exchange after the status line still counts as an answer.
    }
    return answer;
}

// Asks /health first and /props only if that looked right, both within one timeout. A port counts
// as llama-server's only when both answers fit.
LocalPortOwner ProbeLocalPort(int port, int timeoutMs)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    auto left = [&] {
        // Computed anew for each request, so the second gets what the first left over: of 500 ms,
        // 300 remain after a /health that took 200.
        return static_cast<int>(
            std::max<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0));
    };
    // Both answers are small; a bigger one is not from llama-server.
    constexpr size_t kProbeBody = 64 * 1024;
    const LocalHttpAnswer health = LocalHttpGet(base, "/health", left(), kProbeBody);
    // A refused connection and one that timed out look the same here; both give kFree.
    if (!health.connected)
        return LocalPortOwner::kFree;
    if (!IsHealthAnswer(health))
        return LocalPortOwner::kOtherProgram;
    return IsPropsAnswer(LocalHttpGet(base, "/props", left(), kProbeBody)) ? LocalPortOwner::kLlamaServer
                                                                           : LocalPortOwner::kOtherProgram;
}
