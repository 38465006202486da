// ID tokens: splitting and base64 decoding, the header checks, the signing-key set download (at
// most once a minute for unknown keys) and the signature result of this platform.
#include <gtest/gtest.h>

#include "app/base/base64url.h"
#include "inference/chatgpt_idtoken.h"
#include "inference/chatgpt_store.h"
#include "tests/inference/auth_stand_in.h"
#include "tests/support/test_env.h"

namespace {

using vt_chatgpt::Base64UrlEncode;

constexpr const char* kJwks = "/.well-known/jwks.json";

// Builds a well-formed token from readable text. The default signature is just three letters:
// enough to pass the split, but not an RSA signature.
std::string Token(const std::string& header, const std::string& payload = R"({"sub":"s"})",
                  const std::string& signature = "sig")
{
    return Base64UrlEncode(header) + "." + Base64UrlEncode(payload) + "." + Base64UrlEncode(signature);
}

TEST(ChatGptIdToken, SplitJwtParts)
{
    vt_chatgpt::JwtParts parts;
    const std::string token = Token(R"({"alg":"RS256"})");
    ASSERT_TRUE(vt_chatgpt::SplitJwt(token, parts));
    EXPECT_EQ(parts.header, R"({"alg":"RS256"})");
    EXPECT_EQ(parts.payload, R"({"sub":"s"})");
    EXPECT_EQ(parts.signature, "sig");
    // The signed text is the still encoded "header.payload", without the last dot. Re-encoding the
    // decoded parts could give different bytes, and then no signature would match.
    EXPECT_EQ(parts.signing_input, token.substr(0, token.rfind('.')));

    // Either alphabet; "=" ends a part.
    ASSERT_TRUE(vt_chatgpt::SplitJwt("-_-_.+/+/.Zg==", parts));
    // "-_-_" and "+/+/" give the same three bytes, as "-" and "+" both stand for 62 and "_" and
    // "/" both for 63.
    EXPECT_EQ(parts.header, "\xFB\xFF\xBF");
    EXPECT_EQ(parts.payload, "\xFB\xFF\xBF");
    EXPECT_EQ(parts.signature, "f");

    // The list covers too few or too many parts, an empty part in each position, and characters
    // outside both alphabets. "ijklm" fails by length: its fifth character carries only 6 bits,
    // too few for a byte.
    for (const std::string bad : {"abcd", "abcd.", "abcd.efgh", "abcd.efgh.ijkl.mnop", "abcd.efgh.", ".efgh.ijkl",
                                  "abcd..ijkl", "abcd.efgh.ijklm", "ab*d.efgh.ijkl", "abcd.ef gh.ijkl"}) {
        EXPECT_FALSE(vt_chatgpt::SplitJwt(bad, parts)) << bad;
    }
}

// Gives each test a store that points at a local server and reads a clock the test controls. The
// server is declared before impl, so it is built first and outlives the store's pointer on the way
// down.
class ChatGptVerify : public testing::Test {
protected:
    void SetUp() override { impl = vt_test::InitAuth(vt_test::MakeTempDir("jwks"), server.BaseUrl(), clock); }

    // Expects the check to fail and hands back the reason, so each test line reads as token in,
    // error out.
    std::string Verify(const std::string& token)
    {
        std::string error;
        EXPECT_FALSE(vt_chatgpt::VerifyIdToken(*impl, token, error));
        return error;
    }
    size_t Downloads() const { return server.Requests(kJwks).size(); }

    vt_test::AuthStandIn server;
    std::shared_ptr<int64_t> clock = std::make_shared<int64_t>(1000);
    std::shared_ptr<vt_chatgpt::AuthImpl> impl;
};

TEST_F(ChatGptVerify, HeaderChecksComeFirst)
{
    EXPECT_EQ(Verify("a.b"), "the ID token is malformed");
    EXPECT_EQ(Verify(Token(R"({"alg":"HS256"})")), "the ID token uses an unexpected signature algorithm");
    EXPECT_EQ(Verify(Token("not json")), "the ID token uses an unexpected signature algorithm");
    EXPECT_EQ(Verify(Token(R"({"alg":"rs256"})")), "the ID token uses an unexpected signature algorithm");
    // All four tokens were refused without a download: a malformed token or one with another
    // algorithm must not cause network traffic. The algorithm name is compared with its exact
    // case.
    EXPECT_EQ(Downloads(), 0u);
}

TEST_F(ChatGptVerify, KeySetDownloadedAtMostOncePerMinuteForUnknownKeys)
{
    server.SetDefault(kJwks, {200, R"({"keys":[{"kid":"k1","kty":"RSA","n":"AQAB","e":"AQAB"}]})"});
    // The key id k9 is not in the served set, so each check of this token would like a fresh
    // download.
    const std::string unknown = Token(R"({"alg":"RS256","kid":"k9"})");
    EXPECT_EQ(Verify(unknown), "the ID token was signed with an unknown key");
    EXPECT_EQ(Downloads(), 1u);
    *clock += 10;
    EXPECT_EQ(Verify(unknown), "the ID token was signed with an unknown key");
    // At 1010 only 10 seconds have passed since the download at 1000, so the cached set answers
    // and the count stays 1.
    EXPECT_EQ(Downloads(), 1u);
    // A known key never downloads, and still fails: no signature check on this platform.
    EXPECT_EQ(Verify(Token(R"({"alg":"RS256","kid":"k1"})")), "the ID token signature did not verify");
    EXPECT_EQ(Downloads(), 1u);
    *clock += 50;
    EXPECT_EQ(Verify(unknown), "the ID token was signed with an unknown key");
    // At 1060 the full 60 seconds have passed, so the set is downloaded again; exactly one minute
    // is enough.
    EXPECT_EQ(Downloads(), 2u);
    EXPECT_EQ(impl->jwks_fetched_at, 1060);
}

TEST_F(ChatGptVerify, FailedDownloadsAreReportedAndRetriedAtOnce)
{
    const std::string token = Token(R"({"alg":"RS256","kid":"k1"})");
    // The clock stands still during this test, so each further request shows that a failed
    // download does not start the one-minute wait.
    server.Queue(kJwks, {503, "busy"});
    EXPECT_EQ(Verify(token), "OpenAI's signing keys could not be downloaded (HTTP 503)");
    // "keys" must be an array; an object under that name is as malformed as the bare array in the
    // next reply.
    server.Queue(kJwks, {200, R"({"keys":{}})"});
    EXPECT_EQ(Verify(token), "OpenAI's signing key list was malformed");
    server.Queue(kJwks, {200, "[]"});
    EXPECT_EQ(Verify(token), "OpenAI's signing key list was malformed");
    EXPECT_EQ(Downloads(), 3u);
    // None of the failed replies may leave a key set behind, or later checks would trust a list
    // that was never complete.
    EXPECT_FALSE(impl->jwks_keys);

    impl->auth_base = "http://127.0.0.1:" + std::to_string(vt_test::FreePort());
    const std::string error = Verify(token);
    EXPECT_EQ(error.rfind("OpenAI's signing keys could not be downloaded (", 0), 0u) << error;
    // With no HTTP status to report, the parentheses must carry the connection error instead of
    // staying empty.
    EXPECT_NE(error, "OpenAI's signing keys could not be downloaded ()");
}

TEST_F(ChatGptVerify, KeyLookupNeedsRsaAndMatchingKid)
{
    // The stray number is skipped, and the EC key is passed over even though its kid matches,
    // because RS256 needs an RSA key.
    server.SetDefault(kJwks, {200, R"({"keys":[5, {"kid":"k1","kty":"EC"}, {"kty":"RSA"}]})"});
    EXPECT_EQ(Verify(Token(R"({"alg":"RS256","kid":"k1"})")), "the ID token was signed with an unknown key");
    // A header without "kid" matches the RSA key that has none either.
    EXPECT_EQ(Verify(Token(R"({"alg":"RS256"})")), "the ID token signature did not verify");
}

}  // namespace
