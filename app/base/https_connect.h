// The one way the model library opens HTTPS connections to outside hosts (the vendor's site, the
// model-hosting site), and a strict reader for the response body on such a connection.
//
// Tests map a host name and port to a loopback port (the "connect-to" map): the TCP connection
// then goes to 127.0.0.1, while the name still drives SNI, the Host header and the certificate
// check, so every rule above the socket runs unchanged. Once a test process has armed the map,
// a name it does not list fails instead of reaching the network.
#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Timespan.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Poco::Net {
class HTTPResponse;
}
struct ssl_st;

namespace vt_https {

// A client session over an already connected socket that also exposes the session's own
// buffered reads, so that the body can be decoded here rather than by the library.
class Session : public Poco::Net::HTTPClientSession {
public:
    // `tls` is the connection's TLS object when it is known (bulk connections); the socket owns it.
    explicit Session(const Poco::Net::StreamSocket& socket, const ssl_st* tls = nullptr)
        : HTTPClientSession(socket), tls_(tls)
    {
    }
    // Up to `length` body bytes (buffered bytes first); 0 at the end of the connection.
    int ReadRaw(char* buffer, std::streamsize length) { return HTTPClientSession::read(buffer, length); }
    // True when a read would return at once: bytes are buffered here, in the TLS layer, in a
    // bulk connection's read buffer or in the socket.
    bool ReadReady();

private:
    const ssl_st* tls_;
};

// How a connection reads: Bulk reads many TLS records per system call (a large download).
enum class Reads { Ordinary, Bulk };

// Connects to `host`:`port`, completes a verified TLS handshake for `host` (through the
// process's default client context, or the bulk one for Reads::Bulk) and returns the session. `attach` receives the socket's
// descriptor before the connection is made, so a stop can shut it down at any point; when it
// answers false (already cancelled) nothing is connected and null is returned. Throws the
// network library's exceptions on failure.
std::unique_ptr<Session> OpenHttpsSession(const std::string& host, uint16_t port, Poco::Timespan timeout,
                                          const std::function<bool(int fd)>& attach,
                                          Reads reads = Reads::Ordinary);

// ---- connect-to map for tests ----
// Arms the map: from now on a name that is not mapped fails to connect. Tests call it first.
void ArmConnectOverrides();
// Sends connections for `host`:`port` to 127.0.0.1:`loopbackPort` (arms the map).
void SetConnectOverride(const std::string& host, uint16_t port, uint16_t loopbackPort);
void ClearConnectOverrides();

// Reads the body of a response in pieces, by the framing the response announces: a
// Content-Length (stops after that many bytes), chunked transfer coding (strict: the body must
// end with its last-chunk line) or the end of the connection.
class BodyReader {
public:
    enum class Status { Piece, End, Broken };

    BodyReader(Session& session, const Poco::Net::HTTPResponse& response);

    // Reads the next piece of at most `capacity` bytes into `buffer`. Piece: `size` holds its
    // length (above 0). End: the body is complete as framed (a Content-Length body that stops
    // early also ends here; the caller compares the counts). Broken: the connection failed or a
    // chunked body was cut or malformed.
    Status Next(char* buffer, size_t capacity, size_t& size);

    // The announced length, or -1 without one.
    int64_t ContentLength() const { return contentLength_; }
    bool Chunked() const { return chunked_; }

private:
    bool ReadLine(std::string& line);
    int ReadSome(char* buffer, size_t capacity);

    Session& session_;
    bool chunked_ = false;
    int64_t contentLength_ = -1;
    int64_t consumed_ = 0;
    int64_t chunkLeft_ = 0;
    bool done_ = false;
};

}  // namespace vt_https
