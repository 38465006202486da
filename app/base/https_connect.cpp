// HTTPS connections of the model library and their body reader.
#include "app/base/https_connect.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <poll.h>

#include <map>
#include <mutex>

#include "app/base/ascii_case.h"
#include "app/base/vt_ssl.h"

namespace vt_https {
namespace {

struct Overrides {
    std::mutex mutex;
    bool armed = false;
    std::map<std::string, uint16_t> ports;  // "host:port" -> loopback port
};

Overrides& Map()
{
    static Overrides* const map = new Overrides;  // never destroyed: detached workers may still ask
    return *map;
}

std::string Key(const std::string& host, uint16_t port) { return vt_ascii::Lower(host) + ":" + std::to_string(port); }

// The address to connect to for `host`:`port`.
Poco::Net::SocketAddress Destination(const std::string& host, uint16_t port)
{
    Overrides& map = Map();
    std::lock_guard<std::mutex> lock(map.mutex);
    if (map.armed) {
        auto it = map.ports.find(Key(host, port));
        if (it == map.ports.end())
            throw Poco::Net::HostNotFoundException("no test route for " + Key(host, port));
        return Poco::Net::SocketAddress("127.0.0.1", it->second);
    }
    return Poco::Net::SocketAddress(host, port);
}

constexpr size_t kMaxLine = 4096;

}  // namespace

void ArmConnectOverrides()
{
    std::lock_guard<std::mutex> lock(Map().mutex);
    Map().armed = true;
}

void SetConnectOverride(const std::string& host, uint16_t port, uint16_t loopbackPort)
{
    std::lock_guard<std::mutex> lock(Map().mutex);
    Map().armed = true;
    Map().ports[Key(host, port)] = loopbackPort;
}

void ClearConnectOverrides()
{
    std::lock_guard<std::mutex> lock(Map().mutex);
    Map().ports.clear();
}

std::unique_ptr<Session> OpenHttpsSession(const std::string& host, uint16_t port, Poco::Timespan timeout,
                                          const std::function<bool(int fd)>& attach)
{
    vt::EnsureSSLInitialized();
    const Poco::Net::SocketAddress address = Destination(host, port);
    // The descriptor exists before the connection is made, so a stop can always reach it.
    Poco::Net::StreamSocket raw(address.family());
    if (attach && !attach(raw.impl()->sockfd()))
        return nullptr;
    raw.connect(address, timeout);
    raw.setSendTimeout(timeout);
    raw.setReceiveTimeout(timeout);
    Poco::Net::SecureStreamSocket secure =
        Poco::Net::SecureStreamSocket::attach(raw, host, Poco::Net::SSLManager::instance().defaultClientContext());
    secure.setSendTimeout(timeout);
    secure.setReceiveTimeout(timeout);
    secure.completeHandshake();
    auto session = std::make_unique<Session>(secure);
    session->setTimeout(timeout);
    return session;
}

bool Session::ReadReady()
{
    if (buffered() > 0)
        return true;
    Poco::Net::StreamSocket& s = socket();
    if (s.available() > 0)
        return true;
    // A plain poll(2): the library's own poll sets up and tears down an epoll set on each call,
    // which costs more than the read it guards when a transfer asks after every record.
    pollfd watch{s.impl()->sockfd(), POLLIN, 0};
    return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

BodyReader::BodyReader(Session& session, const Poco::Net::HTTPResponse& response) : session_(session)
{
    chunked_ = response.getChunkedTransferEncoding();
    if (!chunked_)
        contentLength_ = response.getContentLength64();  // throws on a length that is not a number
}

int BodyReader::ReadSome(char* buffer, size_t capacity)
{
    return session_.ReadRaw(buffer, static_cast<std::streamsize>(capacity));
}

bool BodyReader::ReadLine(std::string& line)
{
    line.clear();
    char c = 0;
    while (line.size() < kMaxLine) {
        if (ReadSome(&c, 1) != 1)
            return false;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        line.push_back(c);
    }
    return false;
}

BodyReader::Status BodyReader::Next(char* buffer, size_t capacity, size_t& size)
{
    size = 0;
    if (done_ || capacity == 0)
        return Status::End;
    try {
        if (!chunked_) {
            size_t want = capacity;
            if (contentLength_ >= 0) {
                if (consumed_ >= contentLength_) {
                    done_ = true;
                    return Status::End;
                }
                want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(capacity), contentLength_ - consumed_));
            }
            // TLS hands over one record (at most 16 KiB) per read: gather the piece from
            // several while more is already there, so the caller writes and hashes in large
            // steps without waiting on a slow peer.
            while (size < want && (size == 0 || session_.ReadReady())) {
                const int n = ReadSome(buffer + size, want - size);
                if (n <= 0)
                    break;
                size += static_cast<size_t>(n);
                consumed_ += n;
            }
            if (size == 0) {
                done_ = true;
                return Status::End;
            }
            return Status::Piece;
        }
        if (chunkLeft_ == 0) {
            std::string line;
            if (!ReadLine(line))
                return Status::Broken;
            const size_t end = line.find_first_of("; \t");
            const std::string digits = line.substr(0, end);
            if (digits.empty() || digits.size() > 15)
                return Status::Broken;
            int64_t value = 0;
            for (char c : digits) {
                int d = 0;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                else
                    return Status::Broken;
                value = value * 16 + d;
            }
            if (value == 0) {
                // The last chunk: skip trailer lines up to the blank line that ends the message.
                done_ = true;
                while (ReadLine(line) && !line.empty()) {
                }
                return Status::End;
            }
            chunkLeft_ = value;
        }
        const int n = ReadSome(buffer, static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(capacity), chunkLeft_)));
        if (n <= 0)
            return Status::Broken;
        chunkLeft_ -= n;
        consumed_ += n;
        if (chunkLeft_ == 0) {
            std::string crlf;
            if (!ReadLine(crlf) || !crlf.empty())
                return Status::Broken;
        }
        size = static_cast<size_t>(n);
        return Status::Piece;
    } catch (const Poco::Exception&) {
        return Status::Broken;
    }
}

}  // namespace vt_https
