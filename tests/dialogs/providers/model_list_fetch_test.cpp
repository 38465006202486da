// The model-list fetch over real loopback sockets, the shapes of its answers, the context rules
// and the naming of model ids.
#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <rapidjson/document.h>

#include "dialogs/providers/model_checklist.h"
#include "dialogs/providers/model_list_fetch.h"
#include "dialogs/providers/provider_presets.h"
#include "app/base/https_connect.h"
#include "tests/inference/auth_stand_in.h"
#include "tests/support/local_web_server.h"
#include "tests/support/test_env.h"

namespace {

using vt_test::LocalWebServer;
using vt_test::WebExchange;

// Checks the way from a provider's address to the rows of the model picker. Bodies are parsed
// directly or served by a loopback server and fetched, and the result carries ids, names, context
// sizes, status and error text. Failed results then go through ExplainCatalogFailure, which turns
// them into a headline and an explanation. Further tests cover provider presets and address rules,
// the checklist built from stored and fetched models, and the edits that bring a shown list up to
// date. The plan fetch needs its certificates, connection override and seeded account in place
// before it runs.
FetchModelsResult Parse(const std::string& body)
{
    FetchModelsResult r;
    ParseModelListBody(body, false, r);
    return r;
}

// The parsed root is handed over as if it were one entry of a model list, so a root that is no
// object, such as an array, can be tried too. The parse result is not checked here; the tables
// must hold valid JSON.
int ContextOf(const std::string& json)
{
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    return ContextFromModelEntry(&doc);
}

// The handler runs after this call has returned, so it captures the status and body by value.
void Serve(LocalWebServer& server, const std::string& target, int status, const std::string& body)
{
    server.Route(target, [status, body](WebExchange& x) { x.Respond(status, "Content-Type: application/json\r\n", body); });
}

}  // namespace

TEST(ModelListShapes, DataAndModelsArrays)
{
    // Ids from a data array come out sorted and without duplicates. The entry without an id and
    // the one that is a plain string are skipped without failing the list, and no names are filled
    // in.
    FetchModelsResult data = Parse(R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"},{"x":1},"no"]})");
    EXPECT_TRUE(data.ok);
    EXPECT_EQ(data.ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(data.names.empty());

    // A models array keeps the server's order, so b stays before a, and the second b is dropped. A
    // slug serves as the id where there is none, and an entry without a display name gets one made
    // from its id: b becomes B.
    FetchModelsResult models = Parse(R"({"models":[{"id":"b"},{"slug":"a","display_name":"Model A"},{"id":"b"}]})");
    EXPECT_TRUE(models.ok);
    EXPECT_EQ(models.ids, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(models.names, (std::vector<std::string>{"B", "Model A"}));

    // The entry n has no visibility and is dropped here, though such entries were kept in the list
    // above, where no entry had the field. Once the field is in use, only entries marked list
    // remain.
    FetchModelsResult visible =
        Parse(R"({"models":[{"id":"h","visibility":"hidden"},{"id":"l","visibility":"list"},{"id":"n"}]})");
    EXPECT_EQ(visible.ids, (std::vector<std::string>{"l"}));

    // An empty models array does not end the search: the data array beside it is read instead.
    // With no data array either, the result is a success with no ids, which callers must tell
    // apart from a failure.
    FetchModelsResult fallsBack = Parse(R"({"models":[],"data":[{"id":"x","owned_by":"me"}]})");
    EXPECT_EQ(fallsBack.ids, (std::vector<std::string>{"x"}));
    EXPECT_EQ(fallsBack.owner, "me");
    FetchModelsResult emptyOk = Parse(R"({"models":[]})");
    EXPECT_TRUE(emptyOk.ok);
    EXPECT_TRUE(emptyOk.ids.empty());

    EXPECT_EQ(Parse("[1]").error, "Unexpected response (not a JSON object).");
    // Text after a complete object counts as a syntax error too, so a valid start is not enough
    // for a list to be accepted.
    for (const char* broken : {"<html>", R"({"data":[]} trailing)", ""}) {
        const FetchModelsResult r = Parse(broken);
        EXPECT_FALSE(r.ok) << broken;
        EXPECT_EQ(r.error.rfind("JSON syntax error: ", 0), 0u) << r.error;
    }
    EXPECT_EQ(Parse(R"({"object":"list"})").error,
              "Response has no \"data\" array - not an OpenAI-compatible /v1/models endpoint?");
    // With the flag set, the body is read as the answer to a key check, not as a list. What
    // confirms the key is that data has a label member at all; its value may be null.
    FetchModelsResult check;
    ParseModelListBody(R"({"data":{"nolabel":1}})", true, check);
    EXPECT_EQ(check.error, "The key check returned an unexpected response.");
    FetchModelsResult good;
    ParseModelListBody(R"({"data":{"label":null}})", true, good);
    EXPECT_TRUE(good.ok && good.key_confirmed);
}

TEST(ModelListShapes, ContextFromEntries)
{
    // A size may be a number or a string of digits, and may sit under meta. Values that cannot be
    // a size are passed over, so -5 gives way to the 2048 beside it. 3000000000 is above the int
    // limit of 2147483647 and reads as 0, the value for an unknown size.
    struct Case {
        const char* json;
        int size;
    } cases[] = {
        {R"({"context_length":131072,"max_model_len":0})", 131072},
        {R"({"max_model_len":"32768"})", 32768},
        {R"({"meta":{"n_ctx":8192}})", 8192},
        {R"({"n_ctx":3000000000})", 0},
        {R"({"n_ctx":null,"context_window":"abc"})", 0},
        {R"({"max_context_length":-5,"n_ctx":2048})", 2048},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContextOf(c.json), c.size) << c.json;
    EXPECT_EQ(ContextFromModelEntry(nullptr), 0);
    EXPECT_EQ(ContextOf("[8192]"), 0);
}

TEST(ModelListNames, PrettyNamesAndImageModels)
{
    // The name drops the vendor up to the slash, splits at hyphens and colons, capitalises each
    // word and lowers the rest, so 8B becomes 8b; GPT and VL stay in capitals. Dots do not split a
    // name, but they do bound the word image, which must stand alone: flux.image.pro is an image
    // model, imagen-4 and image2 are not. An id that leaves no words comes back unchanged.
    struct Case {
        const char* id;
        const char* name;
        bool image;
    } cases[] = {
        {"gpt-4o-mini", "GPT 4o Mini", false},
        {"openai/gpt-oss-20b", "GPT Oss 20b", false},
        {"meta-llama/Llama-3.1-8B-Instruct", "Llama 3.1 8b Instruct", false},
        {"qwen2.5-vl-72b", "Qwen2.5 VL 72b", false},
        {"claude-3-5-sonnet:beta", "Claude 3 5 Sonnet Beta", false},
        {"gpt-image-1", "GPT Image 1", true},
        {"vendor/flux.image.pro", "Flux.image.pro", true},
        {"IMAGE", "Image", true},
        {"imagen-4", "Imagen 4", false},
        {"dall-e-3", "Dall E 3", false},
        {"image2", "Image2", false},
        {"--", "--", false},
        {"models/", "models/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrettyNameFromId(c.id), c.name) << c.id;
        EXPECT_EQ(IdLooksLikeImageModel(c.id), c.image) << c.id;
    }
}

TEST(ModelListErrors, RedactionCutsAtACharacterBoundary)
{
    std::string text = "key sk-123 and sk-123 again";
    RedactProbeError(text, "sk-123");
    EXPECT_EQ(text, "key [redacted] and [redacted] again");
    // The text is 899 + 2 + 1100 = 2001 bytes. A cut at byte 900 would keep half of the two-byte
    // character, so the whole character goes and 899 bytes are left.
    std::string longText(899, 'x');
    longText += "\xC3\xA9";  // a two-byte character across the 900-byte mark
    longText += std::string(1100, 'y');
    RedactProbeError(longText, "");
    EXPECT_EQ(longText, std::string(899, 'x'));
    // A byte that is not valid UTF-8 is replaced by the three bytes of U+FFFD, so the error text
    // can be shown as UTF-8.
    std::string broken = "bad \xFF byte";
    RedactProbeError(broken, "");
    EXPECT_EQ(broken, "bad \xEF\xBF\xBD byte");
}

TEST(ModelListFetch, SendsHeadersInOrderAndLetsAnExtraHeaderReplaceTheKey)
{
    LocalWebServer server;
    ASSERT_TRUE(server.Ready());
    Serve(server, "/v1/models", 200, R"({"data":[{"id":"m1","owned_by":"o"}]})");
    // Header names are compared without case, so the lower-case extra header replaces the key
    // header instead of being sent beside it.
    FetchModelsResult r = FetchModelIds(server.Base() + "/v1/models", "Authorization", "Bearer k",
                                        {{"X-Title", "Vantorell"}, {"authorization", "Bearer other"}, {"", "skip"}},
                                        false, 5);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.ids, std::vector<std::string>{"m1"});
    const std::string head = server.Requests().at(0).head;
    const size_t ua = head.find("User-Agent: Vantorell/1.0");
    const size_t accept = head.find("Accept: application/json");
    const size_t auth = head.find("Authorization: Bearer other");
    const size_t title = head.find("X-Title: Vantorell");
    ASSERT_NE(ua, std::string::npos);
    ASSERT_NE(auth, std::string::npos) << head;
    // The replaced header keeps the place and spelling of the original: it comes before X-Title,
    // although the extra headers list X-Title first.
    EXPECT_LT(ua, accept);
    EXPECT_LT(accept, auth);
    EXPECT_LT(auth, title);
    EXPECT_EQ(head.find("Bearer k"), std::string::npos);
}

TEST(ModelListFetch, FailuresKeepStatusAndShortBodies)
{
    LocalWebServer server;
    ASSERT_TRUE(server.Ready());
    Serve(server, "/short/v1/models", 401, std::string(20, 'e'));
    Serve(server, "/long/v1/models", 401, std::string(1000, 'e'));
    Serve(server, "/junk/v1/models", 200, "{not json");
    // A body of 20 bytes is short enough to be quoted after the status line. The one of 1000 bytes
    // is left out, and the status line stands alone.
    FetchModelsResult shortBody = FetchModelIds(server.Base() + "/short/v1/models", "", "", {}, false, 5);
    EXPECT_EQ(shortBody.status, 401);
    EXPECT_EQ(shortBody.error, "HTTP 401 Unauthorized - " + std::string(20, 'e'));
    FetchModelsResult longBody = FetchModelIds(server.Base() + "/long/v1/models", "", "", {}, false, 5);
    EXPECT_EQ(longBody.error, "HTTP 401 Unauthorized");
    FetchModelsResult junk = FetchModelIds(server.Base() + "/junk/v1/models", "", "", {}, false, 5);
    EXPECT_FALSE(junk.ok);
    // The status stays 200 although the fetch failed, so callers must test ok and not the status.
    // The explanation also depends on it to tell a wrong answer from a refused one.
    EXPECT_EQ(junk.status, 200);
    EXPECT_FALSE(junk.error.empty());
    // A proxy's error page is named, not quoted.
    Serve(server, "/page/v1/models", 502, "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>");
    const std::string page = FetchModelIds(server.Base() + "/page/v1/models", "", "", {}, false, 5).error;
    EXPECT_EQ(page.rfind("HTTP 502 ", 0), 0u) << page;
    EXPECT_NE(page.find(" - the server answered with a web page, not an error message"), std::string::npos) << page;
    EXPECT_EQ(page.find('<'), std::string::npos) << page;
    // A compressed list is named as such, and so is the status of a failure shown as a web page.
    server.Route("/gzip/v1/models", [](WebExchange& x) {
        // The length is given because the data ends in a zero byte, at which a plain C string
        // would stop.
        x.Respond(200, "Content-Type: application/json\r\nContent-Encoding: gzip\r\n", std::string("\x1f\x8b\x08\0", 4));
    });
    const FetchModelsResult gzip = FetchModelIds(server.Base() + "/gzip/v1/models", "", "", {}, false, 5);
    EXPECT_EQ(gzip.error, "The server sent its model list compressed (Content-Encoding: gzip), which this program "
                          "does not read. Turn compression off for this server, or for the proxy in front of it.");
    EXPECT_EQ(ExplainCatalogFailure(server.Base(), gzip).headline,
              "The server sent its model list compressed, which Vantorell does not read.");
    const FetchModelsResult paged = FetchModelIds(server.Base() + "/page/v1/models", "", "", {}, false, 5);
    EXPECT_EQ(ExplainCatalogFailure(server.Base(), paged).headline, "The server failed to list its models (HTTP 502).");
    // A server that takes the request and never answers is not taken for one that is not there.
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    // Nothing accepts on this socket, yet the system completes the connection from the listen
    // queue. The client therefore connects, sends its request and waits out the limit of 1 second.
    // Status 0 means that no HTTP answer arrived, and timed_out sets this apart from a refused
    // connection.
    const FetchModelsResult slow = FetchModelIds(
        "http://127.0.0.1:" + std::to_string(silent.address().port()) + "/v1/models", "", "", {}, false, 1);
    EXPECT_TRUE(slow.timed_out);
    EXPECT_EQ(slow.status, 0);
    EXPECT_EQ(slow.error, "The server took the request but sent no answer within 1 s");
    const int closed = vt_test::FreePort();
    // A refused connection also has status 0, so timed_out being false is what tells it from the
    // silent server above.
    FetchModelsResult refused =
        FetchModelIds("http://127.0.0.1:" + std::to_string(closed) + "/v1/models", "", "", {}, false, 5);
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.error.empty());
    EXPECT_FALSE(refused.timed_out);
}

// A list of 5 MiB is read whole; one past 16 MiB is refused in words that name the bound, not
// reported as broken JSON; one of exactly 16 MiB is read.
TEST(ModelListFetch, ListsUpToSixteenMegabytesAreReadAndLargerOnesNamed)
{
    // Builds a list of exactly the given size. The loop stops less than 200 bytes short of it, and
    // one entry takes under 50 bytes, so there is always room for the last entry, the opening of
    // the pad and the two closing bytes. The pad fills what is left; without that room the
    // subtraction would wrap around.
    auto list = [](size_t size) {
        std::string body = R"({"data":[)";
        for (int i = 0; body.size() + 200 < size; ++i)
            body += R"({"id":"vendor/model-)" + std::to_string(i) + R"(","owned_by":"vendor"},)";
        // This entry comes last in the body but first in the sorted result, since l sorts before
        // v.
        body += R"({"id":"last"}],"pad":")";
        body += std::string(size - body.size() - 2, 'p') + "\"}";
        return body;
    };
    const size_t mib = 1024 * 1024;
    LocalWebServer server;
    ASSERT_TRUE(server.Ready());
    Serve(server, "/five/v1/models", 200, list(5 * mib));
    Serve(server, "/limit/v1/models", 200, list(16 * mib));
    Serve(server, "/over/v1/models", 200, list(16 * mib + 1));
    for (const char* path : {"/five/v1/models", "/limit/v1/models"}) {
        const FetchModelsResult r = FetchModelIds(server.Base() + path, "", "", {}, false, 30);
        ASSERT_TRUE(r.ok) << path << ": " << r.error;
        // At 5 MiB the list holds about 109000 entries, so this bound catches a list that was cut
        // short.
        ASSERT_GT(r.ids.size(), 50000u) << path;
        EXPECT_EQ(r.ids.front(), "last") << path;  // the list's end was read: ids come sorted
    }
    const FetchModelsResult over = FetchModelIds(server.Base() + "/over/v1/models", "", "", {}, false, 30);
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.error, "The model list is larger than 16 MB, more than this program reads from a server, so it "
                          "was not read. Use Edit as text if you know the model ID.");
    // The explanation leaves the size to the error's own words.
    const CatalogFailure failure = ExplainCatalogFailure(server.Base(), over);
    EXPECT_EQ(failure.headline, "The model list is too large to read.");
    EXPECT_EQ(failure.explanation, "");
}

TEST(ModelListFetch, KeylessServerWithOneUnsizedModelIsAskedForProps)
{
    LocalWebServer one;
    ASSERT_TRUE(one.Ready());
    Serve(one, "/v1/models", 200, R"({"data":[{"id":"solo"}]})");
    Serve(one, "/props", 200, R"({"default_generation_settings":{"n_ctx":65536}})");
    // The same request is used for both servers, with only the address changed, so the number of
    // models is what makes the difference.
    ProviderFetchRequest request;
    request.base_url = one.Base();
    request.no_key = true;
    FetchModelsResult r = RunProviderFetch(request);
    ASSERT_TRUE(r.ok);
    // The model list gave no size, so 65536 can only have come from /props. That answer holds one
    // size for the whole server, which fits a list with a single model.
    EXPECT_EQ(r.context_sizes.at("solo"), 65536);
    EXPECT_FALSE(r.key_confirmed);

    LocalWebServer two;
    ASSERT_TRUE(two.Ready());
    Serve(two, "/v1/models", 200, R"({"data":[{"id":"a"},{"id":"b"}]})");
    Serve(two, "/props", 200, R"({"default_generation_settings":{"n_ctx":65536}})");
    request.base_url = two.Base();
    EXPECT_TRUE(RunProviderFetch(request).context_sizes.empty());
    // An empty size map could also mean that /props was asked and its answer dropped. The request
    // log shows that it was not asked at all.
    for (const auto& seen : two.Requests())
        EXPECT_EQ(seen.head.find("/props"), std::string::npos);
}

TEST(ModelListFetch, TheKeyNeverReachesTheErrorText)
{
    LocalWebServer server;
    ASSERT_TRUE(server.Ready());
    const std::string key = "sk-planted-0123456789abcdef";
    // The server echoes the key in a body short enough to be quoted in the error. Finding the
    // redaction mark below proves that the body was quoted and the key replaced, not that the body
    // was left out.
    Serve(server, "/v1/models", 401, R"({"error":"bad key )" + key + R"("})");
    ProviderFetchRequest request;
    request.base_url = server.Base();
    request.header_name = "Authorization";
    request.header_value = "Bearer " + key;
    // The bare key is passed beside the header value, because the header holds it behind the word
    // Bearer and the echo does not.
    request.key = key;
    FetchModelsResult r = RunProviderFetch(request);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.error.find(key), std::string::npos);
    EXPECT_NE(r.error.find("[redacted]"), std::string::npos);
}

TEST(ModelListPresets, PresetsAndDetection)
{
    EXPECT_EQ(MakeProviderPreset(0).base_url, vt_providers::kOpenAIBaseUrl);
    const EndpointStore::Endpoint router = MakeProviderPreset(1);
    ASSERT_EQ(router.extra_headers.size(), 2u);
    EXPECT_EQ(router.extra_headers[1], (std::pair<std::string, std::string>{"X-Title", "Vantorell"}));
    EXPECT_TRUE(MakeProviderPreset(2).id.empty());
    const EndpointStore::Endpoint plan = MakeProviderPreset(3);
    EXPECT_EQ(plan.chat_path, "/v1/responses");
    EXPECT_EQ(plan.secret_key, "account");
    const EndpointStore::Endpoint local = MakeProviderPreset(4);
    EXPECT_EQ(local.auth_scheme, EndpointStore::AuthScheme::kNone);
    EXPECT_EQ(local.reasoning_dialect, "openai");
    // A number outside the known presets gives a blank provider that still has api_key as its
    // secret name.
    const EndpointStore::Endpoint other = MakeProviderPreset(9);
    EXPECT_TRUE(other.id.empty() && other.secret_provider.empty());
    EXPECT_EQ(other.secret_key, "api_key");

    using A = EndpointStore::AuthScheme;
    // The address alone does not decide: a loopback address without a key is the local preset 4,
    // but the same address with a bearer key is the custom preset 2. User name, host case, port
    // and path do not affect the match for known hosts.
    EXPECT_EQ(DetectProviderPreset("http://LOCALHOST:8080/v1", A::kNone), 4);
    EXPECT_EQ(DetectProviderPreset("http://LOCALHOST:8080/v1", A::kBearer), 2);
    EXPECT_EQ(DetectProviderPreset("https://user@API.openai.com:443/x", A::kBearer), 0);
    EXPECT_EQ(DetectProviderPreset("https://openrouter.ai/api", A::kBearer), 1);
    EXPECT_EQ(DetectProviderPreset("http://[::1]:1234", A::kNone), 4);
}

// An address written with its "/v1" (as many servers document it) loses it, and the chat path
// gets it back where the path lacks one; a "/v1" inside the path or the host stays.
TEST(ProviderPresets, AnAddressEndingInV1)
{
    // Only a whole last path segment counts, in either case, so /API/V1 loses it while v1beta, v10
    // and a host called v1 stay. The chat path is made absolute and gets /v1 only if the address
    // had it and the path does not, so it is never doubled. The last row keeps /chat as typed,
    // since its address had no /v1.
    const struct {
        const char* typed;
        const char* path;
        const char* base;
        const char* chat;
    } cases[] = {
        {"http://127.0.0.1:8080/v1", "", "http://127.0.0.1:8080", "/v1/chat/completions"},
        {"http://127.0.0.1:8080/v1/", "/v1/chat/completions", "http://127.0.0.1:8080", "/v1/chat/completions"},
        {"https://lab.example/API/V1", "chat/completions", "https://lab.example/API", "/v1/chat/completions"},
        {"https://lab.example/v1", "/responses", "https://lab.example", "/v1/responses"},
        {"https://lab.example/v1beta/openai", "", "https://lab.example/v1beta/openai", "/v1/chat/completions"},
        {"https://lab.example/v10", "", "https://lab.example/v10", "/v1/chat/completions"},
        {"https://v1", "", "https://v1", "/v1/chat/completions"},
        {"http://a/", "/chat", "http://a", "/chat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(vt_providers::NormalizeBaseUrl(c.typed), c.base);
        EXPECT_EQ(vt_providers::RequestChatPath(c.typed, c.path), c.chat);
    }
}

// A failed model list is explained in words that name what to change.
TEST(ModelListFetch, FailuresAreExplainedInWords)
{
    // The status picks the words: 404 and 200 point to the base URL, 502 says that the server
    // failed and 400 that it refused.
    const struct {
        int status;
        const char* headline;
        const char* start;
    } cases[] = {
        {404, "No model list at this address. Check the base URL.", "Nothing lists models at http://h/v1/models."},
        {200, "The answer is not a model list. Check the base URL.", "The answer from http://h/v1/models is not"},
        {502, "The server failed to list its models (HTTP 502).", "The server at http://h failed to list its models (HTTP 502)."},
        {400, "The server refused to list its models (HTTP 400).", "The server at http://h refused to list its models (HTTP 400)."},
    };
    for (const auto& c : cases) {
        FetchModelsResult result;
        result.status = c.status;
        result.error = R"({"error":"raw"})";
        const CatalogFailure failure = ExplainCatalogFailure("http://h", result);
        EXPECT_EQ(failure.headline, c.headline) << c.status;
        EXPECT_EQ(failure.explanation.rfind(c.start, 0), 0u) << failure.explanation;
        // The server's own text stays out of the explanation.
        EXPECT_EQ(failure.explanation.find("raw"), std::string::npos);
    }
}

TEST(ModelChecklist, GroupsFilterAndNote)
{
    std::vector<EndpointStore::Model> models;
    // Showing a model adds it to the list, and hiding it again keeps its entry, so off stays as a
    // hidden model. Hiding one that was never stored adds nothing, which leaves three entries.
    SetModelPickerVisibility(models, "kept", true);
    SetModelPickerVisibility(models, "gone", true);
    SetModelPickerVisibility(models, "off", true);
    SetModelPickerVisibility(models, "off", false);
    SetModelPickerVisibility(models, "never", false);
    ASSERT_EQ(models.size(), 3u);
    models[0].context_limit = 32768;
    ChecklistInput in;
    in.models = &models;
    in.fetched_ids = {"kept", "off"};
    for (int i = 0; i < 12; ++i)
        in.fetched_ids.push_back("extra" + std::to_string(i));
    in.fetched_names["extra0"] = "Special Extra";
    in.fetched_sizes["extra1"] = 131072;
    Checklist all = BuildModelChecklist(in);
    // The 15 rows are the 3 stored models and the 12 extras; kept and off are also among the 14
    // fetched ids but appear once. Ticked models come first, then the rest.
    ASSERT_EQ(all.rows.size(), 15u);
    EXPECT_EQ(all.rows[0].text, "kept   \u00b7 32K");
    EXPECT_TRUE(all.rows[0].ticked);
    EXPECT_EQ(all.rows[1].text, "gone   (not on this server)");
    EXPECT_EQ(all.rows[2].id, "off");
    EXPECT_FALSE(all.rows[2].ticked);
    EXPECT_EQ(all.rows[3].text, "extra0  =  Special Extra");
    EXPECT_EQ(all.rows[4].text, "extra1   \u00b7 128K");
    EXPECT_EQ(all.note, "2 models in your picker  \u00b7  1 of this server's 14  \u00b7  1 not on this server");

    // The search ignores case and also looks at display names: extra0 is found through Special
    // Extra, not through its id.
    in.search = "SPECIAL";
    Checklist filtered = BuildModelChecklist(in);
    ASSERT_EQ(filtered.rows.size(), 2u);  // the model missing from the server always stays
    EXPECT_EQ(filtered.rows[0].id, "gone");
    EXPECT_EQ(filtered.rows[1].id, "extra0");
    EXPECT_EQ(filtered.note.substr(filtered.note.size() - 11), "  (2 shown)");
    EXPECT_EQ(PickerSummary(models), "2 models in your picker. Click a row to add it, untick to remove it.");
}

TEST(ModelChecklist, EditsTurnTheShownRowsIntoTheNewOnes)
{
    // One letter per row; a capital is a ticked row of the same model.
    auto rows = [](const std::string& letters) {
        std::vector<ChecklistRow> out;
        for (char c : letters) {
            // Setting this bit turns an ASCII capital into its small letter and leaves a small one
            // as it is, so a difference marks a ticked row.
            const char lower = static_cast<char>(c | 0x20);
            out.push_back({std::string(1, lower), std::string(1, lower) + " text", c != lower});
        }
        return out;
    };
    struct Case {
        const char* before;
        const char* after;
        // The four numbers are the position, the rows to remove there, the rows to insert there,
        // and the index in the new list to copy from. Unchanged rows at both ends are left alone:
        // a narrower search over seven rows becomes one removal of four at position 2.
        std::vector<ChecklistEdit> edits;
    } cases[] = {
        {"AbcdE", "AbcdE", {}},
        {"", "", {}},
        {"Abcde", "ADbce", {{3, 1, 0, 0}, {1, 0, 1, 1}}},  // d ticked: to the picker group
        {"ADbce", "Abcde", {{1, 1, 0, 0}, {3, 0, 1, 3}}},  // d unticked: back among the others
        {"AbcdefG", "AbG", {{2, 4, 0, 2}}},                  // a narrower search
        {"AbG", "AbcdefG", {{2, 0, 4, 2}}},
        {"Abc", "", {{0, 3, 0, 0}}},
        {"", "ab", {{0, 0, 2, 0}}},
        {"abcd", "Abcd", {{0, 1, 1, 0}}},                    // only the tick changed
        {"abcd", "dcba", {{0, 4, 4, 0}}},
    };
    for (const Case& c : cases) {
        const std::vector<ChecklistRow> before = rows(c.before), after = rows(c.after);
        const std::vector<ChecklistEdit> edits = PlanChecklistEdits(before, after);
        EXPECT_EQ(edits, c.edits) << c.before << " -> " << c.after;
        std::vector<ChecklistRow> shown = before;
        // The edits are replayed in order, and each position refers to the list as the edits
        // before it left it. For Abcde to ADbce, d is removed at 3, then D is inserted at 1.
        // Applying them in another order would give wrong rows.
        for (const ChecklistEdit& e : edits) {
            // Stops the test before an edit that reaches past the end, for which erase has
            // undefined behaviour.
            ASSERT_LE(e.at + e.remove, shown.size()) << c.before << " -> " << c.after;
            shown.erase(shown.begin() + e.at, shown.begin() + e.at + e.remove);
            shown.insert(shown.begin() + e.at, after.begin() + e.from, after.begin() + e.from + e.insert);
        }
        EXPECT_EQ(shown, after) << c.before << " -> " << c.after;
    }
}

TEST(ModelChecklist, ContextTexts)
{
    // K and M count in 1024s, so 128K is 131072, and commas, underscores and spaces are ignored.
    // Text with nothing else in it is accepted as 0, for no limit given, while a typed 0 is
    // refused. 4096 is the smallest size taken, and 1234567890 is refused although it fits an int,
    // so there is an upper bound as well.
    struct Case {
        const char* text;
        bool ok;
        int tokens;
    } cases[] = {{"131072", true, 131072}, {"128K", true, 131072}, {"131,072", true, 131072}, {"2M", true, 2097152},
                 {"4k", true, 4096},       {"", true, 0},           {" _ ", true, 0},           {"4095", false, 0},
                 {"12.5K", false, 0},      {"1G", false, 0},        {"0", false, 0},            {"128KB", false, 0},
                 {"999999999M", false, 0}, {"1234567890", false, 0}};
    for (const Case& c : cases) {
        // Starting at -1 shows whether an accepted text really wrote its result, even where that
        // result is 0.
        int tokens = -1;
        EXPECT_EQ(ParseContextTokens(c.text, tokens), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(tokens, c.tokens) << c.text;
        }
    }
    EXPECT_EQ(FormatContextTokens(0), "");
    EXPECT_EQ(FormatContextTokens(2097152), "2M");
    // Round decimal sizes are shortened as well as binary ones: 2000000 and 2097152 both give 2M.
    // So the short text does not always lead back to the same number. 4097 is neither and is
    // written out in full.
    EXPECT_EQ(FormatContextTokens(2000000), "2M");
    EXPECT_EQ(FormatContextTokens(32768), "32K");
    EXPECT_EQ(FormatContextTokens(8000), "8K");
    EXPECT_EQ(FormatContextTokens(4097), "4097");
}

TEST(PlanFetch, ARejectedTokenIsForgottenAndNeverShown)
{
    const std::string dir = vt_test::MakeTempDir("plan-fetch");
    vt_test::TestCertificates certs;
    // The server presents a certificate for the real host name, signed by the test's own
    // authority. The client accepts it only because SSL_CERT_FILE names that authority, so this
    // has to be set before the fetch connects.
    ASSERT_TRUE(certs.Make({}) && certs.MakeLeaf("openai", {"api.openai.com"}));
    ::setenv("SSL_CERT_FILE", certs.ca_file.c_str(), 1);
    LocalWebServer::Options options;
    options.cert_file = certs.Cert("openai");
    options.key_file = certs.Key("openai");
    LocalWebServer server(options);
    ASSERT_TRUE(server.Ready());
    // Connections to the real host on port 443 are sent to the loopback server, so the fetch keeps
    // its normal address and certificate check.
    vt_https::SetConnectOverride("api.openai.com", 443, static_cast<uint16_t>(server.Port()));
    Serve(server, "/v1/models", 401, R"({"error":{"message":"Token tok-plan-0123456789 has expired"}})");

    auto impl = vt_test::InitAuth(dir, "http://127.0.0.1:1", nullptr);
    vt_chatgpt::Record record;
    record.client_id = "acct";
    record.scopes = std::string("openid ") + vt_chatgpt::kPlanUseScope;
    record.access_token = "tok-plan-0123456789";
    record.refresh_token = "refresh";
    record.expires_at = 4102444800;
    vt_test::SeedAccount(*impl, record);

    const FetchModelsResult rejected = RunPlanFetch("acct");
    EXPECT_FALSE(rejected.ok);
    EXPECT_EQ(rejected.status, 401);
    EXPECT_EQ(rejected.error, R"(HTTP 401 Unauthorized - {"error":{"message":"Token [redacted] has expired"}})");
    // One request means that the rejected token was not tried a second time. The header check that
    // follows shows that the token was really sent, so its absence from the error comes from
    // redaction.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].head.find("Authorization: Bearer tok-plan-0123456789"), std::string::npos);
    // The rejected token is removed from the stored account, so a later fetch cannot send it
    // again.
    EXPECT_TRUE(vt_test::RecordOf(*impl, "acct").access_token.empty());

    // Without an account there is no request: the store's sentence and 401.
    const FetchModelsResult none = RunPlanFetch("nobody");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.error.rfind("This connection isn't signed in to ChatGPT.", 0), 0u) << none.error;
    // The count is still 1, so the 401 for the unknown account was made up locally and did not
    // come from the server.
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A row too long for the list keeps its start and its end around an ellipsis, counted in
// characters, never splitting one.
TEST(ModelChecklist, RowsShortenInTheirMiddle)
{
    // The limit includes the ellipsis. With 10, nine characters are left, four for the start and
    // five for the end; with 4, one and two. A limit of 1 leaves the ellipsis alone, and a row
    // that fits, such as 21 characters in 30, is not changed.
    const struct {
        std::string text;
        size_t keep;
        std::string shortened;
    } cases[] = {
        {"vendor/model   \u00b7 128K", 30, "vendor/model   \u00b7 128K"},
        {"vendor/model   \u00b7 128K", 10, "vend\u2026 128K"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 4, "\u00e9\u2026\u00e9\u00e9"},
        {"abc", 1, "\u2026"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortenInMiddle(c.text, c.keep), c.shortened) << c.text << " to " << c.keep;
}
