// Probes of the local port against scripted loopback peers: one deadline for the whole
// exchange, bounded bodies, and telling llama-server from any other program on the port.
#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

#include "server/local_http.h"
#include "tests/support/test_env.h"

namespace {

// Accepts connections on 127.0.0.1 and hands each to `serve` on its own thread, in order.
class Peer {
public:
    explicit Peer(std::function<void(Poco::Net::StreamSocket&)> serve)
        : listener_(Poco::Net::SocketAddress("127.0.0.1", 0)), serve_(std::move(serve))
    {
        thread_ = std::thread([this] {
            while (!stop_) {
                if (!listener_.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ))
                    continue;
                Poco::Net::StreamSocket client = listener_.acceptConnection();
                try {
                    serve_(client);
                } catch (...) {
                    // The client went away.
                }
            }
        });
    }
    ~Peer()
    {
        stop_ = true;
        thread_.join();
    }
    int Port() const { return listener_.address().port(); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port()); }

private:
    Poco::Net::ServerSocket listener_;
    std::function<void(Poco::Net::StreamSocket&)> serve_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Throws once the client has gone (no SIGPIPE).
void SendAll(Poco::Net::StreamSocket& s, const std::string& bytes)
{
    if (s.sendBytes(bytes.data(), static_cast<int>(bytes.size()), MSG_NOSIGNAL) < 0)
        throw std::runtime_error("client gone");
}

// Reads the request head so that the answer is not reset by unread bytes.
void ReadRequest(Poco::Net::StreamSocket& s)
{
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const int n = s.receiveBytes(buffer, sizeof(buffer));
        if (n <= 0)
            return;
        head.append(buffer, static_cast<size_t>(n));
    }
}

// The captured answer of a real llama-server (status line, headers, body). The captures had
// paths in their bodies rewritten, so the length is stated anew.
std::string Captured(const std::string& name)
{
    const std::string text = vt_test::ReadFile(vt_test::SharedDir() + "/peers/llama-server/" + name);
    const size_t end = text.find("\r\n\r\n");
    std::string head = text.substr(0, end);
    const std::string body = text.substr(end + 4);
    const size_t at = head.find("Content-Length: ");
    const size_t line_end = head.find("\r\n", at);
    head.replace(at, line_end - at, "Content-Length: " + std::to_string(body.size()));
    return head + "\r\n\r\n" + body;
}

TEST(LocalHttp, DrippingPeerCannotHoldTheProbePastItsDeadline)
{
    // One byte every 10 ms for up to 3 s: each receive alone would be well within its time.
    for (size_t body_limit : {size_t(0), kLocalHttpBodyLimit}) {
        std::atomic<int> dripped{0};
        Peer peer([&dripped](Poco::Net::StreamSocket& s) {
            ReadRequest(s);
            SendAll(s, "HTTP/1.1 200 OK\r\n");
            for (int i = 0; i < 300; ++i, ++dripped) {
                SendAll(s, "x");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const LocalHttpAnswer answer = LocalHttpGet(peer.Url(), "/health", 300, body_limit);
        EXPECT_TRUE(answer.answered);
        EXPECT_EQ(answer.status, 200);
        EXPECT_TRUE(answer.body.empty());
        EXPECT_LT(dripped.load(), 150) << "the probe waited for the peer";
    }
}

TEST(LocalHttp, BodiesAreBoundedAndStatusOnlyReadsNoBody)
{
    std::atomic<size_t> sent{0};
    Peer peer([&sent](Poco::Net::StreamSocket& s) {
        ReadRequest(s);
        SendAll(s, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
        const std::string block(65536, 'z');
        sent = 0;
        while (sent < 256u * 1024 * 1024) {  // far more than any probe keeps
            SendAll(s, block);
            sent += block.size();
        }
    });
    const LocalHttpAnswer kept = LocalHttpGet(peer.Url(), "/slots", 5000, 100000);
    EXPECT_EQ(kept.status, 200);
    EXPECT_EQ(kept.body, std::string(100000, 'z'));
    const LocalHttpAnswer status_only = LocalHttpGet(peer.Url(), "/health", 5000, 0);
    EXPECT_EQ(status_only.status, 200);
    EXPECT_TRUE(status_only.body.empty());
}

TEST(LocalHttp, PortOwnerTellsLlamaServerFromOtherPrograms)
{
    const int free_port = vt_test::FreePort();
    EXPECT_EQ(ProbeLocalPort(free_port, 1000), LocalPortOwner::kFree);

    // A web interface on the port (a file-sync tool's, say), a JSON health answer of another
    // shape, and a program that accepts but never speaks HTTP.
    const std::string others[] = {
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>Sync</body></html>",
        "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n\r\n{\"error\":\"Not Authorized\"}",
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"status\":\"ok\"}",  // but no /props
        "",
    };
    for (const std::string& answer : others) {
        Peer other([&answer](Poco::Net::StreamSocket& s) {
            ReadRequest(s);
            SendAll(s, answer);
        });
        EXPECT_EQ(ProbeLocalPort(other.Port(), 300), LocalPortOwner::kOtherProgram) << answer;
    }

    // A real llama-server's answers, ready and still loading.
    for (const char* name : {"props.http", "health.http"})
        if (const std::string missing = vt_test::MissingSharedFile(std::string("peers/llama-server/") + name);
            !missing.empty())
            GTEST_SKIP() << missing;
    const std::string loading = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n\r\n"
                                R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})";
    for (const bool ready : {true, false}) {
        Peer llama([&](Poco::Net::StreamSocket& s) {
            std::string head;
            char buffer[1024];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const int n = s.receiveBytes(buffer, sizeof(buffer));
                if (n <= 0)
                    return;
                head.append(buffer, static_cast<size_t>(n));
            }
            if (!ready)
                SendAll(s, loading);
            else
                SendAll(s, Captured(head.rfind("GET /props", 0) == 0 ? "props.http" : "health.http"));
        });
        EXPECT_EQ(ProbeLocalPort(llama.Port(), 2000), LocalPortOwner::kLlamaServer) << ready;
    }
}

}  // namespace
