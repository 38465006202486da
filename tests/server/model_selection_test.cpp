// The window-free rules of model binding: selection keys, pill labels and widths, connection
// kinds, context sizes, remote targets, the reasoning rule and the pre-warm key.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/base/secrets_backend.h"
#include "app/base/secrets_store.h"
#include "server/model_selection.h"
#include "server/prompt_prewarm.h"
#include "tests/support/test_env.h"

namespace ms = model_selection;

// The key splits at the first slash after "remote:", so "remote:a/b/c" gives connection "a" and
// model "b/c". An empty half, a missing slash or a prefix in another case refuses the key.
TEST(ModelSelection, ParseRemoteModelKey)
{
    const struct {
        std::string key;
        bool ok;
        std::string connection;
        std::string model;
    } cases[] = {
        {"remote:a/b/c", true, "a", "b/c"},
        {"remote:conn/gpt-x", true, "conn", "gpt-x"},
        {"remote:/m", false, "", ""},
        {"remote:a/", false, "", ""},
        {"remote:ab", false, "", ""},
        {"remote:", false, "", ""},
        {"Remote:a/b", false, "", ""},
        {"/models/x.gguf", false, "", ""},
    };
    for (const auto& c : cases) {
        // Both outputs start out filled, because a refused key has to clear them: the refused rows
        // expect "" and would show "stale" if the function merely returned false.
        std::string connection = "stale";
        std::string model = "stale";
        EXPECT_EQ(ms::ParseRemoteModelKey(c.key, connection, model), c.ok) << c.key;
        EXPECT_EQ(connection, c.connection) << c.key;
        EXPECT_EQ(model, c.model) << c.key;
    }
    // Building the key is the inverse of parsing it. A model id may hold slashes of its own, since
    // only the first one separates it from the connection.
    EXPECT_EQ(ms::RemoteModelKey("a", "b/c"), "remote:a/b/c");
}

// Remote keys are compared as exact text, case included, while two local paths are compared after
// "." and ".." are resolved. An empty key matches nothing, not even another empty key. The test
// creates none of the model files, so the comparison has to work for paths that do not exist.
TEST(ModelSelection, SameSelectionKey)
{
    const std::string dir = vt_test::MakeTempDir("same");
    const struct {
        std::string a;
        std::string b;
        bool same;
    } cases[] = {
        {"remote:c/m", "remote:c/m", true},
        {"remote:c/m", "remote:c/M", false},
        {"remote:c/m", dir + "/m.gguf", false},
        {dir + "/m.gguf", dir + "/sub/../m.gguf", true},
        {dir + "/m.gguf", dir + "/./m.gguf", true},
        {dir + "/m.gguf", dir + "/n.gguf", false},
        {"", "", false},
        {"remote:c/m", "", false},
        {"", dir + "/m.gguf", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ms::SameSelectionKey(c.a, c.b), c.same) << c.a << " | " << c.b;
}

// A last word such as Q4_K_M, IQ4_XS, BF16 or fp32 becomes a tag after a middle dot, and the other
// words are joined by hyphens. The letters need a digit behind them ("iq4" is a tag, "iq" and "Qx"
// are not), and 16 characters is the longest tag. A name that is nothing but a tag stays whole,
// and one made only of blanks comes back unchanged.
TEST(ModelSelection, PillLabels)
{
    const struct {
        std::string name;
        std::string label;
    } cases[] = {
        {"Alpha Beta 30B Q4_K_M", "Alpha-Beta-30B \u00b7 Q4_K_M"},
        {"Alpha 3 8B Instruct", "Alpha-3-8B-Instruct"},
        {"Alpha IQ4_XS", "Alpha \u00b7 IQ4_XS"},
        {"Alpha BF16", "Alpha \u00b7 BF16"},
        {"Alpha fp32", "Alpha \u00b7 fp32"},
        {"Alpha Q8_0_" + std::string(12, 'K'), "Alpha-Q8_0_" + std::string(12, 'K')},  // 17 characters: no tag
        {"Alpha Q8_0_" + std::string(11, 'K'), "Alpha \u00b7 Q8_0_" + std::string(11, 'K')},  // 16
        {"Alpha Q", "Alpha-Q"},
        {"Alpha iq", "Alpha-iq"},
        {"Alpha iq4", "Alpha \u00b7 iq4"},
        {"Alpha Qx", "Alpha-Qx"},
        {"Q4_K_M", "Q4_K_M"},
        {"  Alpha   Beta  ", "Alpha-Beta"},
        {"", ""},
        {"   ", "   "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ms::PillLabelForName(c.name), c.label) << '"' << c.name << '"';

    // The short form a narrow top bar shows whole.
    const struct {
        std::string label;
        std::string shortForm;
    } shortForms[] = {
        {"Alpha-Beta-30B \u00b7 Q4_K_M", "Alpha-Beta-30B"},
        {"Peer-Model-A-Q4_K_M", "Peer-Model-A"},
        {"gemma-3-1b-it.IQ4_XS", "gemma-3-1b-it"},
        {"Peer Model A \u00b7 Using ChatGPT plan", "Peer Model A"},
        {"Qwen3-Coder-30B-A3B", "Qwen3-Coder-30B-A3B"},  // nothing it can spare
        {"Peer Model Q4", "Peer Model Q4"},              // a remote name's last word stays
        {"Q4_K_M", "Q4_K_M"},
        {"-Q4_K_M", "-Q4_K_M"},
        {"", ""},
    };
    // The short form drops what follows the middle dot, or a tag joined on by "-" or ".". A tag
    // after a plain blank stays, and so does one with nothing in front of it, since the label
    // would otherwise be empty.
    for (const auto& c : shortForms)
        EXPECT_EQ(ms::PillShortLabel(c.label), c.shortForm) << '"' << c.label << '"';

    // A name that is no path passes through as it is; a path loses its folder and its extension,
    // in whatever case that is written.
    EXPECT_EQ(ms::LocalModelName("gpt-x"), "gpt-x");
    EXPECT_EQ(ms::LocalModelName("/models/Alpha Beta.GGUF"), "Alpha Beta");
    // The pill is the text width plus 2, held between 24 and 360: 5 + 2 = 7 is raised to 24, 100
    // gives 102, and 5002 is lowered to 360.
    EXPECT_EQ(ms::PillLabelWidth(5), 24);
    EXPECT_EQ(ms::PillLabelWidth(100), 102);
    EXPECT_EQ(ms::PillLabelWidth(5000), 360);

    // Cut to a width (10 px a character, 2 px of margin): whole, short, or the short form ending
    // in "…" whether or not it had a tag to give up.
    const auto measure = [](const std::string& text) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the
        // two-byte "é" and the three-byte "…" each measure 10 px like any ASCII letter.
        return static_cast<int32_t>(10 * std::count_if(text.begin(), text.end(), [](char c) {
                                        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                                    }));
    };
    // The 19 characters of "Qwen3-Coder-30B-A3B" need 190 + 2 = 192 px, so at 191 only 18 fit: 17
    // of its own and the ellipsis. At 62 px six fit, which would be "Peer " and the ellipsis, but
    // the blank is dropped. At 5 px not even the ellipsis fits, yet it is still returned, so the
    // result can be wider than the room given.
    const struct {
        std::string label;
        int32_t width;
        std::string shown;
    } fitted[] = {
        {"Qwen3-Coder-30B-A3B", 192, "Qwen3-Coder-30B-A3B"},
        {"Qwen3-Coder-30B-A3B", 191, "Qwen3-Coder-30B-A\u2026"},
        {"Peer-Model-A-Q4_K_M", 122, "Peer-Model-A"},
        {"Peer-Model-Alpha-Q4_K_M", 122, "Peer-Model-\u2026"},
        {"Alpha-Beta-30B \u00b7 Q4_K_M", 92, "Alpha-Be\u2026"},
        {"Peer Model A", 92, "Peer Mod\u2026"},
        {"Peer Model A", 62, "Peer\u2026"},  // no blank before the ellipsis
        {"\u00c9t\u00e9-mod\u00e8le-long", 52, "\u00c9t\u00e9-\u2026"},  // whole characters
        {"Qwen3", 5, "\u2026"},
    };
    for (const auto& c : fitted)
        EXPECT_EQ(ms::PillFittedLabel(c.label, c.width, measure), c.shown) << '"' << c.label << "\" in " << c.width;
}

TEST(ModelSelection, ConnectionPlace)
{
    const struct {
        std::string url;
        std::string host;
        std::string place;
    } cases[] = {
        {"http://127.0.0.1:8080/v1", "127.0.0.1", "on this computer"},
        {"https://user:pw@[::1]:9000/api", "::1", "on this computer"},
        {"http://LOCALHOST:1234", "localhost", "on this computer"},
        {"http://127.a.example.com/v1", "127.a.example.com", ""},
        {"https://api.example.com/v1?x=1", "api.example.com", ""},
        {"http://[::1", "::1", "on this computer"},
        {"127.0.0.2#frag", "127.0.0.2", "on this computer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ms::BaseUrlHost(c.url), c.host) << c.url;
        EndpointStore::Endpoint endpoint;
        endpoint.base_url = c.url;
        EXPECT_EQ(ms::ConnectionPlace(&endpoint), c.place) << c.url;
    }
    // Without an endpoint the place is empty, the same answer as for a host elsewhere.
    EXPECT_EQ(ms::ConnectionPlace(nullptr), "");
}

// Two connections offer the same model id "shared" and each has one model of its own, so a test
// can tell a lookup by connection from a lookup by model id alone.
class RemoteSelection : public testing::Test {
protected:
    void SetUp() override
    {
        // One stored key serves both connections, because both name "prov" as their secret
        // provider.
        secrets.SetSecret("prov", "api_key", "sk-1");
        for (const char* id : {"one", "two"}) {
            EndpointStore::Endpoint e;
            e.id = id;
            e.display_name = std::string("Conn ") + id;
            e.base_url = "http://127.0.0.1:9";
            e.secret_provider = "prov";
            // The two models differ in the last flag, which hides the "own-" model from the
            // picker, and in the context limit that ends each entry: 0 stands for no known limit,
            // 32000 is used as given.
            e.models = {{"shared", "Shared", false, false, true, 0}, {std::string("own-") + id, "Own", false, false, false, 32000}};
            store.endpoints.push_back(e);
        }
    }

    EndpointStore store{vt_test::MakeTempDir("endpoints") + "/endpoints.json"};
    // Has to be declared above secrets: members are built in the order of declaration, and the
    // initializer of secrets dereferences this pointer.
    std::unique_ptr<secrets_backend::Backend> backend = secrets_backend::MakeMemoryBackend();
    SecretsStore secrets{vt_test::MakeTempDir("secrets") + "/secrets.json", *backend};
};

// The second argument is the local context size and counts for local keys only, where 0 turns into
// 8192. A remote key takes its model's own limit, and 262144 when that limit is 0, the connection
// is unknown, the key is malformed or there is no store. An empty key is treated as local.
TEST_F(RemoteSelection, ContextTokens)
{
    EXPECT_EQ(ms::ContextTokensForKey("remote:one/shared", 4096, &store), 262144);  // limit 0
    EXPECT_EQ(ms::ContextTokensForKey("remote:two/own-two", 4096, &store), 32000);
    EXPECT_EQ(ms::ContextTokensForKey("remote:gone/shared", 4096, &store), 262144);
    EXPECT_EQ(ms::ContextTokensForKey("remote:bad", 4096, &store), 262144);
    EXPECT_EQ(ms::ContextTokensForKey("remote:one/shared", 4096, nullptr), 262144);
    EXPECT_EQ(ms::ContextTokensForKey("/m.gguf", 0, &store), 8192);
    EXPECT_EQ(ms::ContextTokensForKey("", 16384, &store), 16384);
}

// A selection that cannot be resolved still yields a target, with the refusal in its error field,
// so a caller has to look at error before using the rest.
TEST_F(RemoteSelection, TargetsAndRefusals)
{
    std::string warning;
    const InferenceTarget ok = ms::ResolveRemoteSelection("remote:two/own-two", &store, &secrets, warning);
    EXPECT_EQ(ok.error, "");
    EXPECT_EQ(ok.model, "own-two");
    EXPECT_FALSE(ok.is_local);
    EXPECT_EQ(warning, "");

    // The refused target keeps the model name and stays marked as remote, with no base URL, so it
    // cannot pass for the local server.
    const InferenceTarget gone = ms::ResolveRemoteSelection("remote:gone/shared", &store, &secrets, warning);
    EXPECT_EQ(gone.model, "shared");
    EXPECT_FALSE(gone.is_local);
    EXPECT_EQ(gone.base_url, "");
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the error begins with the sentence. It is an ASSERT because the later checks rely on that
    // form.
    ASSERT_EQ(gone.error.rfind("Selected AI connection is unavailable. ", 0), 0u) << gone.error;
    EXPECT_NE(gone.error.find("gone"), std::string::npos) << "the store's reason names the connection";
    EXPECT_NE(gone.error.find(" Restore that connection or explicitly select another provider/model. No request "
                              "was sent."),
              std::string::npos);
    // The warning repeats the whole error behind a fixed prefix; after the successful call above
    // it was empty.
    EXPECT_EQ(warning, "ResolveTargetForConversation: " + gone.error);

    EXPECT_EQ(ms::ResolveRemoteSelection("remote:x", &store, &secrets, warning).error,
              "Selected AI connection is unavailable. Invalid remote model selection. Restore that connection or "
              "explicitly select another provider/model. No request was sent.");
    // The connection exists here, but without a secrets store the selection is refused all the
    // same.
    EXPECT_EQ(ms::ResolveRemoteSelection("remote:one/shared", &store, nullptr, warning).error,
              "Selected AI connection is unavailable. Connection storage is unavailable. Restore that connection or "
              "explicitly select another provider/model. No request was sent.");

    // Filled with the key of the first match in store order, so "shared" counts 2 and names
    // connection "one". With no match it is cleared, although it still held the key from the call
    // before.
    std::string key;
    EXPECT_EQ(ms::CountModelsWithId(store, "shared", key), 2);
    EXPECT_EQ(key, "remote:one/shared");
    EXPECT_EQ(ms::CountModelsWithId(store, "own-two", key), 1);  // hidden from the picker, still counted
    EXPECT_EQ(key, "remote:two/own-two");
    EXPECT_EQ(ms::CountModelsWithId(store, "none", key), 0);
    EXPECT_EQ(key, "");
}

// Each of the four other targets changes a single field of the accepted one, which shows that
// every one of these conditions is needed by itself: a remote target, dialect 1, no image output
// and the model name in its exact case.
TEST(ModelSelection, RequiresReasoning)
{
    InferenceTarget astra;
    astra.is_local = false;
    astra.reasoning_dialect = 1;
    astra.model = "gpt-6-astra";
    EXPECT_TRUE(vt_reasoning::RequiresReasoning(astra));
    InferenceTarget local = astra;
    local.is_local = true;
    InferenceTarget images = astra;
    images.image_output = true;
    InferenceTarget otherDialect = astra;
    otherDialect.reasoning_dialect = 0;
    InferenceTarget otherCase = astra;
    otherCase.model = "GPT-6-astra";
    for (const InferenceTarget& t : {local, images, otherDialect, otherCase})
        EXPECT_FALSE(vt_reasoning::RequiresReasoning(t)) << t.model;
}

TEST(PromptPrewarmKey, MakeKeyAndStablePart)
{
    // Values worked out by hand from the definition: FNV-1a 64 from 0x14650fb0739d0383, 0x1f
    // between the five texts.
    EXPECT_EQ(prompt_prewarm::MakeKey("m", "xml", "auto", "stable", ""), "814ff263db7d9cbd");
    // Five empty texts still hash the four separators, so the key is not simply the starting
    // value.
    EXPECT_EQ(prompt_prewarm::MakeKey("", "", "", "", ""), "82cf9970c5b1108f");
    EXPECT_EQ(prompt_prewarm::MakeKey("/models/a.gguf", "native", "high", "You are.", "[]"), "f8e40d68fd1fb9df");
    // The separators keep texts apart.
    EXPECT_EQ(prompt_prewarm::MakeKey("ab", "", "", "", ""), "b66c6516af6fe288");
    // Without separators this call and the one before would both hash the bytes "ab" and share a
    // key.
    EXPECT_EQ(prompt_prewarm::MakeKey("a", "b", "", "", ""), "29460037ec47ca02");

    const std::string marker = "WORKING CONTEXT (this conversation)";
    // The cut falls at the first marker that follows an empty line and takes that empty line away
    // too; the second marker further on changes nothing.
    EXPECT_EQ(prompt_prewarm::StablePart("You are.\n\n" + marker + "\ncwd: /a\n\n" + marker, marker), "You are.");
    // After a single line break the marker is ordinary text, and the prompt comes back whole.
    EXPECT_EQ(prompt_prewarm::StablePart("You are.\n" + marker, marker), "You are.\n" + marker);
    EXPECT_EQ(prompt_prewarm::StablePart("no marker at all", marker), "no marker at all");
    // Text after the marker never reaches the key.
    const std::string a = prompt_prewarm::StablePart("P\n\n" + marker + "\ncwd: /a", marker);
    const std::string b = prompt_prewarm::StablePart("P\n\n" + marker + "\ncwd: /b", marker);
    EXPECT_EQ(prompt_prewarm::MakeKey("m", "xml", "auto", a, ""), prompt_prewarm::MakeKey("m", "xml", "auto", b, ""));
}
