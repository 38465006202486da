// A scripted HTTP and HTTPS server for tests, on loopback addresses only. Each route writes raw
// bytes to the connection, so tests control every byte (odd Location forms, trickles, stalls,
// oversized bodies) and see each request head exactly as it arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <Poco/Net/Context.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

namespace vt_test {

// One request as the server saw it, and the connection to answer on.
class WebExchange {
public:
    WebExchange(Poco::Net::StreamSocket socket, std::string head, const std::atomic<bool>& stopping,
                std::mutex& mutex, std::condition_variable& stop_cv);

    const std::string& Head() const { return head_; }
    // The request target ("/path?query").
    const std::string& Target() const { return target_; }
    // A header value of the request, empty when absent (name compared ignoring case).
    std::string Header(const std::string& name) const;

    // Writes bytes; false once the peer is gone.
    bool Write(std::string_view bytes);
    // A complete response with Content-Length (unless `headers` already has one or says chunked).
    void Respond(int status, const std::string& headers, std::string_view body);
    // Waits until the server stops or `limit` passes; true when the server is stopping.
    bool WaitForStop(std::chrono::milliseconds limit);
    // Ends the connection with a TCP reset (no TLS close alert, no FIN): the peer sees a broken
    // connection, not a clean end.
    void Reset();

private:
    Poco::Net::StreamSocket socket_;
    std::string head_;
    std::string target_;
    const std::atomic<bool>& stopping_;
    std::mutex& mutex_;
    std::condition_variable& stop_cv_;
};

class LocalWebServer {
public:
    using Handler = std::function<void(WebExchange&)>;

    struct Options {
        // Addresses to listen on, all with one port.
        std::vector<std::string> addresses{"127.0.0.1"};
        // TLS: certificate and key files (PEM); empty for plain HTTP.
        std::string cert_file;
        std::string key_file;
    };

    explicit LocalWebServer(Options options);
    LocalWebServer() : LocalWebServer(Options{}) {}
    ~LocalWebServer();

    // Exact target match ("/a?x=1"); a route "*" answers every target without its own route.
    void Route(const std::string& target, Handler handler);
    int Port() const { return port_; }
    bool Ready() const { return ready_; }
    // "http://<host>:<port>" or "https://...".
    std::string Base(const std::string& host = "127.0.0.1") const;

    struct Seen {
        std::string address;  // the listening address that took the request
        std::string head;
    };
    std::vector<Seen> Requests() const;
    int RequestCount(const std::string& address) const;
    // Requests whose Host header names `host` (port ignored, letter case ignored).
    int RequestCountForHost(const std::string& host) const;
    // Connections accepted (with or without a request).
    int ConnectionCount(const std::string& address) const;

private:
    void AcceptLoop(size_t index);
    void Serve(Poco::Net::StreamSocket socket, std::string address);

    Options options_;
    Poco::Net::Context::Ptr context_;
    std::vector<std::unique_ptr<Poco::Net::ServerSocket>> listeners_;
    int port_ = 0;
    bool ready_ = false;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    std::map<std::string, Handler> routes_;
    std::vector<Seen> seen_;
    std::map<std::string, int> connections_;
    std::vector<std::thread> accept_threads_;
    std::vector<std::thread> connection_threads_;
};

// A listener that completes TCP handshakes (the kernel does) and never reads or answers.
class SilentListener {
public:
    SilentListener();
    int Port() const { return port_; }

private:
    Poco::Net::ServerSocket socket_;
    int port_ = 0;
};

// Certificates made with the openssl program: a test CA and leaf certificates for DNS names.
struct TestCertificates {
    std::string dir;
    std::string ca_file;
    // Makes the CA and one leaf per name; false when openssl failed.
    bool Make(const std::vector<std::string>& names);
    // After Make: one more leaf, `stem`.pem / `stem`.key, valid for all of `names`.
    bool MakeLeaf(const std::string& stem, const std::vector<std::string>& names);
    std::string Cert(const std::string& name) const { return dir + "/" + name + ".pem"; }
    // After Make: the process trusts the CA from now on, whether or not its TLS set-up (which
    // reads SSL_CERT_FILE once) already ran for an earlier test.
    bool Trust() const;
    std::string Key(const std::string& name) const { return dir + "/" + name + ".key"; }
};

}  // namespace vt_test
