// HTTPS connections of the model library against the scripted TLS server: a body piece gathers
// every record that has already arrived, wherever it waits (socket, TLS layer, a bulk
// connection's read buffer), and reading goes on past what was gathered.
#include <gtest/gtest.h>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/base/https_connect.h"
#include "tests/support/local_web_server.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kRecord = 16384;          // the most a TLS record carries
constexpr size_t kBurst = 3 * kRecord;     // sent at once, then the server pauses
constexpr size_t kBody = kBurst + kRecord;

// Waits for `flag` (or the server's stop), up to ten seconds.
bool WaitFor(const std::atomic<bool>& flag, vt_test::WebExchange* ex = nullptr)
{
    for (auto end = std::chrono::steady_clock::now() + vt_test::kPatience; std::chrono::steady_clock::now() < end;) {
        if (flag.load())
            return true;
        if (ex ? ex->WaitForStop(2ms) : (std::this_thread::sleep_for(2ms), false))
            return false;
    }
    return flag.load();
}

class HttpsBodyPieces : public testing::TestWithParam<vt_https::Reads> {
protected:
    // One CA per process: the process trusts the first it is shown.
    static void SetUpTestSuite()
    {
        certs_ = new vt_test::TestCertificates;
        if (certs_->Make({}) && certs_->MakeLeaf("site", {"bulk.test"}))
            ::setenv("SSL_CERT_FILE", certs_->ca_file.c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete certs_;
        certs_ = nullptr;
    }
    void SetUp() override
    {
        vt_test::LocalWebServer::Options options;
        options.cert_file = certs_->Cert("site");
        options.key_file = certs_->Key("site");
        server_ = std::make_unique<vt_test::LocalWebServer>(options);
        ASSERT_TRUE(server_->Ready());
        vt_https::SetConnectOverride("bulk.test", 443, static_cast<uint16_t>(server_->Port()));
    }
    void TearDown() override
    {
        resume_ = true;
        server_.reset();
        vt_https::ClearConnectOverrides();
    }

    static inline vt_test::TestCertificates* certs_ = nullptr;
    std::unique_ptr<vt_test::LocalWebServer> server_;
    std::atomic<bool> headRead_{false};
    std::atomic<bool> burstSent_{false};
    std::atomic<bool> resume_{false};
};

TEST_P(HttpsBodyPieces, APieceTakesEveryRecordAlreadyReceivedThenReadingGoesOn)
{
    const std::string body(kBody, 'm');
    server_->Route("/model.gguf", [&](vt_test::WebExchange& ex) {
        ex.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n");
        if (!WaitFor(headRead_, &ex) || !ex.Write(std::string_view(body).substr(0, kBurst)))
            return;
        burstSent_ = true;
        if (WaitFor(resume_, &ex))
            ex.Write(std::string_view(body).substr(kBurst));
    });

    auto session = vt_https::OpenHttpsSession("bulk.test", 443, Poco::Timespan(10, 0), nullptr, GetParam());
    ASSERT_TRUE(session);
    Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, "/model.gguf", Poco::Net::HTTPMessage::HTTP_1_1);
    get.setHost("bulk.test");
    session->sendRequest(get);
    Poco::Net::HTTPResponse response;
    session->receiveResponse(response);
    ASSERT_EQ(response.getStatus(), Poco::Net::HTTPResponse::HTTP_OK);
    vt_https::BodyReader reader(*session, response);
    headRead_ = true;

    // The whole burst is in this side's socket before the first read.
    ASSERT_TRUE(WaitFor(burstSent_));
    const int fd = session->socket().impl()->sockfd();
    int queued = 0;
    for (auto end = std::chrono::steady_clock::now() + vt_test::kPatience;
         ::ioctl(fd, FIONREAD, &queued) == 0 && static_cast<size_t>(queued) < kBurst &&
         std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(2ms);
    ASSERT_GE(static_cast<size_t>(queued), kBurst);

    std::string got(kBody, '\0');
    size_t size = 0;
    ASSERT_EQ(reader.Next(got.data(), got.size(), size), vt_https::BodyReader::Status::Piece);
    EXPECT_EQ(size, kBurst) << "a piece stopped at bytes already taken from the socket";

    resume_ = true;
    size_t rest = 0;
    ASSERT_EQ(reader.Next(got.data() + size, got.size() - size, rest), vt_https::BodyReader::Status::Piece);
    EXPECT_EQ(size + rest, kBody);
    size_t none = 0;
    EXPECT_EQ(reader.Next(got.data(), got.size(), none), vt_https::BodyReader::Status::End);
    EXPECT_EQ(got, body);
}

INSTANTIATE_TEST_SUITE_P(Reads, HttpsBodyPieces, testing::Values(vt_https::Reads::Ordinary, vt_https::Reads::Bulk),
                         [](const testing::TestParamInfo<vt_https::Reads>& info) {
                             return info.param == vt_https::Reads::Bulk ? std::string("Bulk") : std::string("Ordinary");
                         });

}  // namespace
