// The stand-in llama-server itself: default answers in the captured shapes, the bearer-key
// check of an OpenAI-compatible remote, slot files and scripted replies taken in order.
#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <filesystem>

#include "tests/inference/standin_server.h"

namespace {

struct Answer {
    int status = 0;
    std::string body;
};

// Opens a new connection for each call. An empty `key` sends no Authorization header at all, which
// is not the same as sending a wrong key.
Answer Request(const vt_test::StandInServer& server, const std::string& method, const std::string& target,
               const std::string& body = "", const std::string& key = "")
{
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(server.port()));
    Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    if (!key.empty())
        request.set("Authorization", "Bearer " + key);
    // The length is set even for an empty body, so the server knows where the request ends.
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    Answer answer;
    answer.status = static_cast<int>(response.getStatus());
    Poco::StreamCopier::copyToString(in, answer.body);
    return answer;
}

TEST(StandInServer, AnswersAsAnOpenAiCompatibleRemoteWithKeyCheck)
{
    // The empty scenario also clears VT_STANDIN_SCENARIO, so a script set by an earlier server in
    // this process is not picked up.
    vt_test::StandInServer server("", {"--api-key", "k9"});
    ASSERT_TRUE(server.ready());
    // No key is passed, yet the health check answers; the key is tested on /v1/models below.
    EXPECT_EQ(Request(server, "GET", "/health").body, R"({"status":"ok"})");
    const Answer refused = Request(server, "GET", "/v1/models", "", "wrong");
    EXPECT_EQ(refused.status, 401);
    EXPECT_NE(refused.body.find("authentication_error"), std::string::npos);
    const Answer models = Request(server, "GET", "/v1/models", "", "k9");
    EXPECT_EQ(models.status, 200);
    EXPECT_NE(models.body.find(R"("id":"/models/tiny.gguf")"), std::string::npos);
    EXPECT_EQ(Request(server, "GET", "/nope").status, 404);
}

TEST(StandInServer, SlotFilesAndScriptedRepliesInOrder)
{
    const std::string slots = vt_test::MakeTempDir("slots");
    vt_test::StandInServer server(R"({"routes":{"GET /props":[{"status":503,"body":"loading"},{"body":"ready"}]}})",
                                  {"--slot-save-path", slots});
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(Request(server, "GET", "/props").status, 503);
    EXPECT_EQ(Request(server, "GET", "/props").body, "ready");
    EXPECT_EQ(Request(server, "GET", "/props").body, "ready");  // the last reply repeats

    // Nothing has been saved yet, so restoring fails with 400; the same request succeeds once the
    // save has written the file.
    EXPECT_EQ(Request(server, "POST", "/slots/0?action=restore", R"({"filename":"a.kvbin"})").status, 400);
    const Answer saved = Request(server, "POST", "/slots/0?action=save", R"({"filename":"a.kvbin"})");
    EXPECT_NE(saved.body.find(R"("n_saved")"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(slots + "/a.kvbin"));
    EXPECT_EQ(Request(server, "POST", "/slots/0?action=restore", R"({"filename":"a.kvbin"})").status, 200);
    // A file name that leads out of the slot directory is refused.
    EXPECT_EQ(Request(server, "POST", "/slots/0?action=save", R"({"filename":"../x"})").status, 400);
}

}  // namespace
