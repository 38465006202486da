// HTTPS connections of the model library and their body reader.
#include "app/base/https_connect.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <openssl/ssl.h>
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

// Bytes a bulk connection reads from its socket at once: many TLS records per system call.
constexpr int kBulkReadBytes = 256 * 1024;

// The network library keeps a connection's TLS object to itself; a bulk connection needs it to
// put its read buffer in place and to see what that buffer holds. The handshake runs on the
// opening thread, so the bulk context's info callback hands the object over to that thread,
// recognised by its descriptor.
struct TlsCapture {
    int fd = -1;
    const SSL* tls = nullptr;
};
thread_local TlsCapture t_capture;

void CaptureTls(const SSL* tls, int where, int /*ret*/)
{
    if ((where & SSL_CB_HANDSHAKE_START) != 0 && t_capture.fd >= 0 && SSL_get_fd(tls) == t_capture.fd)
        t_capture.tls = tls;
}

Poco::Net::Context::Ptr BulkContext()
{
    Poco::Net::Context::Ptr context = vt::BulkClientContext();
    static std::once_flag once;
    std::call_once(once, [&] { SSL_CTX_set_info_callback(context->sslContext(), CaptureTls); });
    return context;
}

// Puts a read buffer between the TLS layer and the socket: one system call then brings in many
// records, which the TLS layer takes from the buffer one by one. Writes still go straight out.
void BufferReads(SSL* tls)
{
    BIO* socket = SSL_get_rbio(tls);
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (!socket || !buffer || BIO_set_read_buffer_size(buffer, kBulkReadBytes) != 1 || BIO_up_ref(socket) != 1) {
        BIO_free(buffer);
        return;
    }
    BIO_push(buffer, socket);
    SSL_set0_rbio(tls, buffer);  // gives up the reference the old read side held
}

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
                                          const std::function<bool(int fd)>& attach, Reads reads)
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
    const bool bulk = reads == Reads::Bulk;
    const Poco::Net::Context::Ptr context =
        bulk ? BulkContext() : Poco::Net::SSLManager::instance().defaultClientContext();
    struct Capturing {
        explicit Capturing(int fd) { t_capture = {fd, nullptr}; }
        ~Capturing() { t_capture = {}; }
    } capturing(bulk ? raw.impl()->sockfd() : -1);
    Poco::Net::SecureStreamSocket secure = Poco::Net::SecureStreamSocket::attach(raw, host, context);
    secure.setSendTimeout(timeout);
    secure.setReceiveTimeout(timeout);
    secure.completeHandshake();
    // Handed over by the handshake above, owned by `secure`.
    SSL* tls = const_cast<SSL*>(t_capture.tls);
    if (tls)
        BufferReads(tls);
    auto session = std::make_unique<Session>(secure, tls);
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
    // Bytes already taken from the socket wait in the TLS layer or in the read buffer under it,
    // where a poll does not see them. (The TLS object lives as long as the socket stays open.)
    if (tls_ && s.impl()->initialized() &&
        (SSL_has_pending(tls_) == 1 || BIO_ctrl_pending(SSL_get_rbio(tls_)) > 0))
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
