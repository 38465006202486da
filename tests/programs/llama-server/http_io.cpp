// Request parsing and scripted reply writing for the stand-in.
#include "http_io.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace standin {
namespace {

// Reads one request from a connected socket and plays a scripted reply back on it. ReadRequest
// gathers bytes up to the blank line, splits the head and then completes the body; WriteReply
// sends either a fixed body or a list of timed steps. They share no state between calls, and
// closing the socket is left to the caller.
constexpr size_t kMaxHead = 1 << 20;

// send may take only part of the data, so the loop goes on from what was accepted until all is out
// or the socket fails.
bool SendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the process.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Waits up to `ms`; false as soon as the client has closed or shut its side down.
bool StallWhileClientStays(int fd, int ms)
{
    // A fixed deadline keeps early wake-ups from lengthening the stall.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return true;
        // POLLIN also fires when the client closes, which is what lets a stall end early.
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r <= 0)
            continue;
        char c;
        // Peeking tells a close (0) from data without taking the byte, and MSG_DONTWAIT keeps a
        // false wake-up from blocking past the deadline.
        const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        // An unread byte would make every later poll return at once and would hide a close behind
        // it.
        if (n > 0) {
            ::recv(fd, &c, 1, 0);  // stray bytes from the client are dropped
        }
    }
}

const char* DefaultReason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// The size line is in hex: 26 bytes start with "1a". Empty data would give "0\r\n\r\n", which ends
// the whole body, so the flush in WriteReply skips an empty buffer.
std::string ChunkOf(const std::string& data)
{
    char size[32];
    std::snprintf(size, sizeof(size), "%zx\r\n", data.size());
    return size + data + "\r\n";
}

}  // namespace

// The request is filled in as parsing goes on, so after false it may hold a method and headers
// without a body.
bool ReadRequest(int fd, Request& request)
{
    std::string data;
    size_t head_end = std::string::npos;
    char buf[8192];
    // The search covers all the data so far, so a blank line split between two reads is still
    // found.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxHead)
            return false;
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.append(buf, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, head_end);
    // The last read may already have brought the start of the body; the 4 skips the blank line's
    // bytes.
    std::string rest = data.substr(head_end + 4);

    size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const size_t sp1 = first.find(' ');
    // Without any space sp1 + 1 wraps round to 0 and this search fails too, so the check below
    // catches both.
    const size_t sp2 = first.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos)
        return false;
    request.method = first.substr(0, sp1);
    request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    while (line_end != std::string::npos) {
        const size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        // Names are stored in lower case so that the "content-length" lookup works however the
        // client wrote it.
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // A repeated header keeps its last value.
        request.headers[name] = value;
    }
    const std::string length_text = request.Header("content-length");
    const size_t length = length_text.empty() ? 0 : std::stoul(length_text);
    while (rest.size() < length) {
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        rest.append(buf, static_cast<size_t>(n));
    }
    // Bytes beyond the stated length are dropped, as no second request is read from the
    // connection.
    request.body = rest.substr(0, length);
    return true;
}

bool WriteReply(int fd, const Reply& reply)
{
    if (reply.head_stall_ms > 0 && !StallWhileClientStays(fd, reply.head_stall_ms))
        return false;
    // A fixed body wins over steps; with neither, the reply goes out with Content-Length 0.
    const bool stream = !reply.has_body && !reply.steps.empty();
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       (reply.reason.empty() ? DefaultReason(reply.status) : reply.reason) + "\r\n";
    head += "Server: llama.cpp\r\nAccess-Control-Allow-Origin: \r\n";
    if (stream)
        head += "X-Accel-Buffering: no\r\n";
    head += "Content-Type: " + reply.content_type + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    if (!stream)
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    else if (reply.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n\r\n";
    if (!stream)
        return SendAll(fd, head + reply.body);
    if (!SendAll(fd, head))
        return false;

    std::string pending;
    auto flush = [&]() {
        if (pending.empty())
            return true;
        const bool ok = SendAll(fd, reply.chunked ? ChunkOf(pending) : pending);
        pending.clear();
        return ok;
    };
    for (const Step& step : reply.steps) {
        switch (step.kind) {
        case Step::kWrite:
            pending += step.bytes;
            // With batch_bytes 10, three writes of 4 bytes leave together as one piece of 12. With
            // 0 each non-empty write leaves alone.
            if ((reply.batch_bytes == 0 || pending.size() >= reply.batch_bytes) && !flush())
                return false;
            break;
        case Step::kSleep:
            if (!flush())
                return false;
            // This sleep doesn't watch the client, so a close shows up only at a later send or
            // stall.
            std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
            break;
        case Step::kStall:
            if (!flush() || !StallWhileClientStays(fd, step.ms))
                return false;
            break;
        case Step::kClose:
            // Leaves out the final zero chunk, so a client reading a chunked reply sees it cut
            // off.
            return flush();
        }
    }
    if (!flush())
        return false;
    // Without chunking no length was announced, and only the closing connection marks the end.
    return !reply.chunked || SendAll(fd, "0\r\n\r\n");
}

}  // namespace standin
