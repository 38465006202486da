// Turning a connection and a model into a target: refusals, authorisation, the Responses path
// on the OpenAI API host, reasoning dialects, model flags and plan accounts.
#include <gtest/gtest.h>

#include "app/base/secrets_backend.h"
#include "app/base/secrets_store.h"
#include "inference/chatgpt_auth.h"
#include "inference/chatgpt_store.h"
#include "inference/endpoint_store.h"
#include "inference/target_resolution.h"
#include "tests/inference/auth_stand_in.h"
#include "tests/support/test_env.h"

namespace {

using Scheme = EndpointStore::AuthScheme;

class TargetResolution : public testing::Test {
protected:
    void SetUp() override
    {
        dir = vt_test::MakeTempDir("targets");
        secrets.SetSecret("prov", "api_key", "sk-1");
    }

    EndpointStore::Endpoint Connection(const std::string& base_url, const std::string& chat_path,
                                       Scheme scheme = Scheme::kBearer)
    {
        EndpointStore::Endpoint e;
        e.id = "conn";
        e.display_name = "My Conn";
        e.base_url = base_url;
        e.chat_path = chat_path;
        e.auth_scheme = scheme;
        e.secret_provider = "prov";
        e.extra_headers = {{"X-B", "2"}, {"X-A", "1"}};
        e.models = {{"img", "Image", true, false}, {"quiet", "Quiet", false, true}};
        return e;
    }

    InferenceTarget Resolve(const EndpointStore::Endpoint& e, const std::string& model)
    {
        EndpointStore store;
        store.endpoints = {e};
        InferenceTarget target;
        std::string error;
        EXPECT_TRUE(store.ResolveTarget(e.id, model, secrets, target, error)) << error;
        EXPECT_EQ(error, "");
        return target;
    }

    std::string Refusal(const EndpointStore& store, const std::string& id, const std::string& model)
    {
        InferenceTarget target;
        target.model = "untouched";
        std::string error;
        EXPECT_FALSE(store.ResolveTarget(id, model, secrets, target, error));
        EXPECT_EQ(target.model, "untouched");
        return error;
    }

    std::string dir;
    std::unique_ptr<secrets_backend::Backend> backend = secrets_backend::MakeMemoryBackend();
    SecretsStore secrets{vt_test::MakeTempDir("secrets") + "/secrets.json", *backend};
};

TEST_F(TargetResolution, ApiPathTable)
{
    const std::string openai = "https://api.openai.com";
    const struct {
        std::string base_url, chat_path, model;
        std::string api_path;
        bool responses;
        int32_t dialect;
        bool https;
    } cases[] = {
        {openai, "/v1/chat/completions", "gpt-4o", "/v1/responses", true, 1, true},
        {openai, "/v1/chat/completions/", "gpt-4o", "/v1/responses", true, 1, true},
        {openai, "/v1/chat/completions", "gpt-4o-audio-preview", "/v1/chat/completions", false, 1, true},
        {openai, "/v1/chat/completions", "GPT-4o-Realtime-Preview", "/v1/chat/completions", false, 1, true},
        {openai, "/v1/chat/completions", "gpt-4o-search-preview", "/v1/chat/completions", false, 1, true},
        {openai, "/v1/chat/completions", "gpt-3.5-turbo-instruct", "/v1/chat/completions", false, 1, true},
        {openai, "/chat/completions/", "gpt-4o", "/responses", true, 1, true},
        {openai, "/chat/completions", "gpt-4o", "/responses", true, 1, true},
        {openai, "/v1/messages", "gpt-4o", "/v1/messages", false, 1, true},
        {"http://API.OpenAI.COM:8080/base", "/v1/chat/completions", "gpt-4o", "/v1/responses", true, 1, false},
        {"api.openai.com", "/v1/chat/completions", "gpt-4o", "/v1/chat/completions", false, 1, false},
        {"https://user@api.openai.com:443", "/v1/chat/completions", "gpt-4o", "/v1/responses", true, 1, true},
        {"https://openrouter.ai/api", "/v1/chat/completions", "gpt-4o", "/v1/chat/completions", false, 0, true},
        {"https://example.com", "/v1/responses/", "m", "/v1/responses/", true, 1, true},
        {"http://127.0.0.1:8080", "/responses", "m", "/responses", true, 1, false},
        {"HTTPS://example.com", "/v1/chat/completions", "m", "/v1/chat/completions", false, 0, true},
        {"Https://example.com", "/v1/chat/completions", "m", "/v1/chat/completions", false, 0, true},
        {openai, "/v1/chat/completions", "img", "/v1/chat/completions", false, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base_url + c.chat_path + " " + c.model);
        const InferenceTarget t = Resolve(Connection(c.base_url, c.chat_path), c.model);
        EXPECT_EQ(t.api_path, c.api_path);
        EXPECT_EQ(t.use_responses, c.responses);
        EXPECT_EQ(t.reasoning_dialect, c.dialect);
        EXPECT_EQ(t.use_https, c.https);
        EXPECT_EQ(t.base_url, c.base_url);
        EXPECT_EQ(t.model, c.model);
        EXPECT_FALSE(t.is_local);
    }
}

TEST_F(TargetResolution, ReasoningDialectTable)
{
    const struct {
        std::string dialect, base_url, chat_path;
        int32_t expected;
    } cases[] = {
        {"Template", "https://api.openai.com", "/v1/chat/completions/x", 2},
        {"template", "https://example.com", "/v1/chat/completions", 2},
        {"OPENAI", "https://example.com", "/v1/chat/completions", 1},
        {"openrouter", "https://api.openai.com", "/v1/custom", 0},
        {"openrouter", "https://example.com", "/v1/responses/", 1},
        {"other", "https://api.openai.com/v1", "/x", 1},
        {"", "https://example.com", "/x", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialect + " " + c.base_url);
        auto e = Connection(c.base_url, c.chat_path);
        e.reasoning_dialect = c.dialect;
        EXPECT_EQ(Resolve(e, "m").reasoning_dialect, c.expected);
    }
}

TEST_F(TargetResolution, AuthorisationByScheme)
{
    auto e = Connection("https://example.com", "/v1/chat/completions");
    e.protocol = kToolProtocolXml;
    InferenceTarget t = Resolve(e, "quiet");
    EXPECT_EQ(t.auth_header_name, "Authorization");
    EXPECT_EQ(t.auth_header_value, "Bearer sk-1");
    EXPECT_EQ(t.extra_headers, e.extra_headers);
    EXPECT_EQ(t.tool_protocol, kToolProtocolXml);
    EXPECT_TRUE(t.no_tools);
    EXPECT_FALSE(t.image_output);
    EXPECT_EQ(t.chatgpt_account, "");

    e.auth_scheme = Scheme::kXApiKey;
    t = Resolve(e, "unlisted-model");
    EXPECT_EQ(t.auth_header_name, "x-api-key");
    EXPECT_EQ(t.auth_header_value, "sk-1");
    EXPECT_FALSE(t.no_tools);

    e.auth_scheme = Scheme::kNone;
    e.secret_provider = "nothing-stored";
    t = Resolve(e, "m");
    EXPECT_EQ(t.auth_header_name, "");
    EXPECT_EQ(t.auth_header_value, "");
}

TEST_F(TargetResolution, Refusals)
{
    EndpointStore store;
    auto e = Connection("https://example.com", "/v1/chat/completions");
    e.secret_provider = "missing";
    e.secret_key = "token";
    store.endpoints = {e};
    EXPECT_EQ(Refusal(store, "gone", "m"), "The AI provider 'gone' isn't set up any more. Pick another model, or add "
                                           "the provider again in Settings -> Connections.");
    EXPECT_EQ(Refusal(store, "conn", ""), "No model id given for endpoint 'My Conn'.");
    EXPECT_EQ(Refusal(store, "conn", "m"), "No API key for 'My Conn'. Open Settings -> Connections, edit 'My Conn', "
                                           "and paste the key (saved as missing.token).");
    store.endpoints[0].auth_scheme = Scheme::kXApiKey;
    EXPECT_EQ(Refusal(store, "conn", "m"), "No API key for 'My Conn'. Open Settings -> Connections, edit 'My Conn', "
                                           "and paste the key (saved as missing.token).");
}

TEST_F(TargetResolution, PlanConnections)
{
    EndpointStore store;
    auto e = Connection("https://ignored.example", "/ignored", Scheme::kChatGpt);
    e.chatgpt_account = "acct";
    store.endpoints = {e};
    const std::string not_signed_in = "'My Conn' isn't signed in to ChatGPT. Open Settings -> Connections, edit it, "
                                      "and choose Continue with ChatGPT.";
    EXPECT_EQ(Refusal(store, "conn", "gpt-5"), not_signed_in);  // store not built

    vt_chatgpt::Auth::Get().Init(dir);
    auto impl = vt_chatgpt::Auth::Get().Impl();
    EXPECT_EQ(Refusal(store, "conn", "gpt-5"), not_signed_in);  // unknown account
    vt_chatgpt::Record record;
    record.client_id = "acct";
    record.scopes = "openid";
    vt_test::SeedAccount(*impl, record);
    EXPECT_EQ(Refusal(store, "conn", "gpt-5"), not_signed_in);  // known, no tokens
    record.refresh_token = "r";
    vt_test::SeedAccount(*impl, record);
    EXPECT_EQ(Refusal(store, "conn", "gpt-5"), "ChatGPT plan use wasn't allowed when 'My Conn' was signed in. Edit it "
                                               "and choose Continue with ChatGPT again.");
    record.scopes = vt_chatgpt::kPlanUseScope;
    vt_test::SeedAccount(*impl, record);

    for (const std::string model : {"gpt-5", "quiet"}) {
        const InferenceTarget t = Resolve(e, model);
        EXPECT_EQ(t.base_url, "https://api.openai.com");
        EXPECT_EQ(t.api_path, "/v1/responses");
        EXPECT_TRUE(t.use_responses);
        EXPECT_TRUE(t.use_https);
        EXPECT_EQ(t.auth_header_name, "Authorization");
        EXPECT_EQ(t.auth_header_value, "");
        EXPECT_EQ(t.chatgpt_account, "acct");
        EXPECT_TRUE(t.extra_headers.empty());
        EXPECT_EQ(t.tool_protocol, kToolProtocolNative);
        EXPECT_EQ(t.reasoning_dialect, 1);
        EXPECT_FALSE(t.image_output);
        EXPECT_EQ(t.no_tools, model == "quiet");
        EXPECT_FALSE(t.is_local);
    }
    e.chatgpt_account.clear();
    store.endpoints = {e};
    EXPECT_EQ(Refusal(store, "conn", "gpt-5"), not_signed_in);
}

TEST(ResponsesChatPath, FreeFunctions)
{
    EXPECT_EQ(vt_responses::ResolveChatPath("https://api.openai.com", "/v1/chat/completions", ""),
              "/v1/chat/completions");
    EXPECT_EQ(vt_responses::ResolveChatPath("https://[bad", "/v1/chat/completions", "gpt-4o"), "/v1/chat/completions");
    EXPECT_EQ(vt_responses::ResolveChatPath("https://api.openai.com.evil.example", "/v1/chat/completions", "gpt-4o"),
              "/v1/chat/completions");
    EXPECT_TRUE(vt_responses::IsChatCompletionsOnlyModel("x-INSTRUCT-y"));
    EXPECT_FALSE(vt_responses::IsChatCompletionsOnlyModel("gpt-4o"));
}

}  // namespace

TEST_F(TargetResolution, AKeyGoesOnlyToTheAddressesItWasSavedFor)
{
    secrets.SetKeyHosts("prov", "api_key", {"lab.example:8443", "127.0.0.1:8080"});
    const struct {
        std::string base_url;
        bool sent;
    } cases[] = {
        {"https://lab.example:8443/v1", true},
        {"https://LAB.example:8443", true},
        {"http://127.0.0.1:8080", true},
        {"https://lab.example", false},          // another port: another server
        {"http://lab.example:8443", true},       // same address, the key may go there
        {"https://evil.example", false},
        {"http://localhost:8080", false},        // another spelling of the host is not confirmed
        {"https://lab.example:8443@evil.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base_url);
        EndpointStore store;
        store.endpoints = {Connection(c.base_url, "/v1/chat/completions")};
        InferenceTarget target;
        std::string error;
        EXPECT_EQ(store.ResolveTarget("conn", "m", secrets, target, error), c.sent) << error;
        EXPECT_EQ(target.auth_header_value, c.sent ? "Bearer sk-1" : "");
        if (!c.sent)
            EXPECT_NE(error.find("was saved for another address"), std::string::npos) << error;
    }
}
