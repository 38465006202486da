// The model catalogue: document and entry rules, the version gate, sizes, hostile documents,
// the built-in list and the cache loader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "app/base/json_write.h"
#include "app/base/path_safety.h"
#include "models/catalog_paths.h"
#include "models/model_catalog.h"
#include "server/server_manager.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_env.h"

namespace {

using namespace vt_model_catalog;

// A valid entry object, with `extra` spliced in after the required keys (may replace them: a
// later duplicate key wins in the parser).
std::string EntryCatalog(const std::string& extra = "", const std::string& file = "Model-Q4.gguf")
{
    return R"({"name":"Model","tag":"Fast","description":"A model.","author":"harlowen","repo":"Model-GGUF",)"
           R"("file":")" + file + R"(","sizeBytes":1000)" + (extra.empty() ? "" : "," + extra) + "}";
}

// `schema` is raw text rather than an integer, so the same builder can write null, 1.0, "1" or an
// out-of-range number as the version.
std::string DocCatalog(const std::vector<std::string>& entries, const std::string& schema = "1")
{
    std::string models;
    for (const auto& e : entries)
        models += (models.empty() ? "" : ",") + e;
    return R"({"schema":)" + schema + R"(,"models":[)" + models + "]}";
}

TEST(ModelCatalog, DocumentErrors)
{
    // A document of exactly the limit: padding in an ignored key.
    const std::string base = DocCatalog({EntryCatalog()});
    std::string exact = base;
    // The 9 is the fixed cost of the padding: seven characters for the key, its quotes, the colon
    // and the opening quote, and two for the closing quote and comma. Index 1 is just behind the
    // opening brace, so the padding becomes the first key and the total lands on the limit. A
    // later case adds one space to go one byte over.
    exact.insert(1, R"("pad":")" + std::string(kMaxDocumentBytes - base.size() - 9, 'x') + R"(",)");
    ASSERT_EQ(exact.size(), kMaxDocumentBytes);
    // The count is checked before duplicates are dropped: 41 copies fail as too many, while 40
    // copies pass and leave one model.
    std::vector<std::string> many(41, EntryCatalog());
    // The 200 nested brackets are well-formed JSON, yet they must fail in the parser and not at
    // the later top-level check, so depth is bounded there. A schema of 1.0 counts as missing
    // because an integer token is required. 18446744073709551615 is an integer but too large for a
    // signed 64-bit value, and gets its own message.
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    } cases[] = {
        {"", "empty document"},
        {exact, ""},
        {exact + " ", "document too large"},
        {"{not json", "not valid JSON: "},
        {std::string(200, '[') + std::string(200, ']'), "not valid JSON: "},
        // The parser itself refuses a number past the double range: the whole document goes.
        {DocCatalog({EntryCatalog(R"("sizeBytes":1e400)")}), "not valid JSON: "},
        {"[1]", "top level is not an object"},
        {R"({"models":[]})", "missing integer \"schema\""},
        {DocCatalog({EntryCatalog()}, "null"), "missing integer \"schema\""},
        {DocCatalog({EntryCatalog()}, "1.0"), "missing integer \"schema\""},
        {DocCatalog({EntryCatalog()}, "\"1\""), "missing integer \"schema\""},
        {DocCatalog({EntryCatalog()}, "true"), "missing integer \"schema\""},
        {DocCatalog({EntryCatalog()}, "18446744073709551615"), "bad \"schema\""},
        {DocCatalog({EntryCatalog()}, "2"), "unsupported schema 2"},
        {R"({"schema":1,"models":{}})", "missing \"models\" array"},
        {DocCatalog(many), "too many entries (41)"},
        {DocCatalog(std::vector<std::string>(40, EntryCatalog())), ""},  // duplicates are skipped, one survives
    };
    for (const auto& c : cases) {
        const ParseResult r = Parse(c.text, "1.0");
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok) << r.error;
        } else {
            EXPECT_FALSE(r.ok);
            // Comparing a prefix lets the table leave out the parser's own detail after "not valid
            // JSON: ".
            EXPECT_EQ(r.error.substr(0, c.error.size()), c.error) << c.text.substr(0, 60);
        }
    }
    // Nothing usable: rejected, the reasons kept.
    const ParseResult none = Parse(DocCatalog({"3", EntryCatalog(R"("author":"someone")")}), "1.0");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, "no usable entries");
    // An assertion that stops the test, because the next line indexes the list.
    ASSERT_EQ(none.skipped.size(), 2u);
    // Entries are numbered from 1 in the reasons, and one that is not an object has no name to
    // show.
    EXPECT_EQ(none.skipped[0], "entry 1: not an object");
}

TEST(ModelCatalog, EntryRules)
{
    // With the name itself refused, the reason can give just the entry number; once the name has
    // passed, later reasons add it, as in "entry 1 (Model)".
    const std::string name61(61, 'n');
    // The escapes sit in raw strings, so the JSON parser decodes them and the rules see real
    // control characters. A size may be written 5.0 but not 1.5, and 2000000000000 is the largest
    // accepted. The projector name is compared with `file` regardless of case, so model-q4.GGUF
    // clashes with Model-Q4.gguf. A null "mmproj" counts as absent, but a null "mmprojSizeBytes"
    // still counts as present.
    struct Case {
        std::string entry;
        std::string reason;  // empty: accepted
    } cases[] = {
        {EntryCatalog(R"("name":")" + name61 + "\""), "entry 1: bad \"name\""},
        {EntryCatalog(R"("name":7)"), "entry 1: bad \"name\""},
        {EntryCatalog(R"("name":null)"), "entry 1: bad \"name\""},
        {EntryCatalog(R"("tag":"")"), "entry 1 (Model): bad \"tag\""},
        {EntryCatalog(R"("description":"tab\there")"), "entry 1 (Model): bad \"description\""},
        {EntryCatalog(R"("description":"line\nbreak")"), "entry 1 (Model): bad \"description\""},
        {EntryCatalog(R"("description":"nul\u0000")"), "entry 1 (Model): bad \"description\""},
        {EntryCatalog(R"("description":"del\u007f")"), "entry 1 (Model): bad \"description\""},
        {EntryCatalog(R"("description":"Multimodal \u2014 caf\u00e9")"), ""},
        {EntryCatalog(R"("author":"Harlowen")"), "entry 1 (Model): \"author\" is not on the app's allowed list"},
        {EntryCatalog(R"("author":"unsloth")"), ""},
        {EntryCatalog(R"("repo":"-x")"), "entry 1 (Model): bad \"repo\""},
        {EntryCatalog(R"("repo":".x")"), "entry 1 (Model): bad \"repo\""},
        {EntryCatalog(R"("repo":"a..b")"), "entry 1 (Model): bad \"repo\""},
        {EntryCatalog(R"("repo":"a/b")"), "entry 1 (Model): bad \"repo\""},
        {EntryCatalog(R"("repo":"%2e%2e")"), "entry 1 (Model): bad \"repo\""},
        {EntryCatalog(R"("repo":"A-b.c_9")"), ""},
        {EntryCatalog("", "MODEL.GGUF"), ""},
        {EntryCatalog("", ".gguf"), "entry 1 (Model): \"file\" must be a plain .gguf name"},
        {EntryCatalog("", "m.gguf.exe"), "entry 1 (Model): \"file\" must be a plain .gguf name"},
        {EntryCatalog("", "..%2fx.gguf"), "entry 1 (Model): \"file\" must be a plain .gguf name"},
        {EntryCatalog(R"("sizeBytes":0)"), "entry 1 (Model): bad \"sizeBytes\""},
        {EntryCatalog(R"("sizeBytes":-1)"), "entry 1 (Model): bad \"sizeBytes\""},
        {EntryCatalog(R"("sizeBytes":2000000000001)"), "entry 1 (Model): bad \"sizeBytes\""},
        {EntryCatalog(R"("sizeBytes":"123")"), "entry 1 (Model): bad \"sizeBytes\""},
        {EntryCatalog(R"("sizeBytes":1.5)"), "entry 1 (Model): bad \"sizeBytes\""},
        {EntryCatalog(R"("sizeBytes":1e19)"), "entry 1 (Model): bad \"sizeBytes\""},
        {EntryCatalog(R"("sizeBytes":9223372036854775808)"), "entry 1 (Model): bad \"sizeBytes\""},
        {EntryCatalog(R"("sizeBytes":true)"), "entry 1 (Model): bad \"sizeBytes\""},
        {EntryCatalog(R"("sizeBytes":5.0)"), ""},
        {EntryCatalog(R"("sizeBytes":2000000000000)"), ""},
        {EntryCatalog(R"("mmproj":5)"), "entry 1 (Model): bad \"mmproj\""},
        {EntryCatalog(R"("mmproj":"model-q4.GGUF","mmprojSizeBytes":5)"),
         "entry 1 (Model): \"mmproj\" must be a different plain .gguf name"},
        {EntryCatalog(R"("mmproj":"p.gguf")"), "entry 1 (Model): \"mmproj\" needs a valid \"mmprojSizeBytes\""},
        {EntryCatalog(R"("mmproj":"p.gguf","mmprojSizeBytes":0)"),
         "entry 1 (Model): \"mmproj\" needs a valid \"mmprojSizeBytes\""},
        {EntryCatalog(R"("mmprojSizeBytes":null)"), "entry 1 (Model): \"mmprojSizeBytes\" without \"mmproj\""},
        {EntryCatalog(R"("mmproj":"","mmprojSizeBytes":5)"), "entry 1 (Model): \"mmprojSizeBytes\" without \"mmproj\""},
        {EntryCatalog(R"("mmproj":null)"), ""},
        {EntryCatalog(R"("starter":null)"), "entry 1 (Model): \"starter\" must be true or false"},
        {EntryCatalog(R"("starter":"yes")"), "entry 1 (Model): \"starter\" must be true or false"},
        {EntryCatalog(R"("minAppVersion":"1 2")"), "entry 1 (Model): bad \"minAppVersion\""},
        {EntryCatalog(R"("minAppVersion":"v0.1.2-beta+5")"), ""},
        {EntryCatalog(R"("minAppVersion":"")"), ""},
    };
    for (const auto& c : cases) {
        // The second, valid entry keeps the document usable when the first is refused; alone, a
        // refused entry would fail the whole parse with "no usable entries". Version 0.1.30 lets
        // the "v0.1.2-beta+5" case through the gate, since 2 is below 30.
        const ParseResult r = Parse(DocCatalog({c.entry, EntryCatalog("", "Other.gguf")}), "0.1.30");
        ASSERT_TRUE(r.ok) << c.entry;
        if (c.reason.empty()) {
            // Two models means that the case's entry was taken along with the companion; on
            // failure the first skip reason is printed.
            EXPECT_EQ(r.models.size(), 2u) << c.entry << " " << (r.skipped.empty() ? "" : r.skipped[0]);
        } else {
            ASSERT_EQ(r.skipped.size(), 1u) << c.entry;
            EXPECT_EQ(r.skipped[0], c.reason) << c.entry;
        }
    }
}

TEST(ModelCatalog, AcceptedEntriesCarrySizesAndOneStarter)
{
    // Two entries claim to be the starter. The first keeps the flag and the second is still
    // accepted, with the flag cleared. The projector size gives 986000000 / 1048576 = 940.3 MB,
    // while 1000 stays in bytes because it is below 1024.
    const ParseResult r = Parse(DocCatalog({EntryCatalog(R"("starter":true,"mmproj":"p.gguf","mmprojSizeBytes":986000000)", "A.gguf"),
                                     EntryCatalog(R"("starter":true)", "B.gguf"), EntryCatalog(R"("starter":false)", "C.gguf")}),
                                "1.0");
    ASSERT_EQ(r.models.size(), 3u);
    EXPECT_TRUE(r.models[0].starter);
    EXPECT_FALSE(r.models[1].starter);
    EXPECT_EQ(r.models[0].sizeText, "1000 B");
    EXPECT_EQ(r.models[0].mmprojSizeText, "940.3 MB");
    EXPECT_EQ(r.models[1].mmprojSizeText, "");
}

TEST(ModelCatalog, VersionGateAndDuplicates)
{
    // The file is named after the version, so the entries differ in "file" and none is dropped as
    // a duplicate.
    auto gated = [](const std::string& min) { return EntryCatalog(R"("minAppVersion":")" + min + "\"", min + ".gguf"); };
    ParseResult r = Parse(DocCatalog({gated("0.1.30"), gated("0.1.9"), gated("0.1.31"), gated("0.2")}), "0.1.30");
    // 0.1.30 equals the app's version and 0.1.9 is lower, as 9 < 30 when compared as numbers;
    // compared as text, 0.1.9 would come out higher. 0.1.31 and 0.2 are withheld.
    EXPECT_EQ(r.models.size(), 2u);
    EXPECT_EQ(r.needNewerApp, 2);
    // Withheld entries go into a counter of their own and are not reported as faulty.
    EXPECT_TRUE(r.skipped.empty());
    // An empty app version ranks as 0, so an entry with any higher minimum is withheld while one
    // without a minimum stays.
    r = Parse(DocCatalog({gated("0.1"), EntryCatalog()}), "");
    EXPECT_EQ(r.models.size(), 1u);
    EXPECT_EQ(r.needNewerApp, 1);

    // A second entry with the same file in another case is a duplicate, unless the first was
    // withheld by the gate.
    r = Parse(DocCatalog({EntryCatalog("", "Same.gguf"), EntryCatalog("", "SAME.gguf")}), "1.0");
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0], "entry 2 (Model): duplicate \"file\"");
    // The first entry needs version 9 and is withheld, so it does not reserve its file name and
    // the second is taken.
    r = Parse(DocCatalog({EntryCatalog(R"("minAppVersion":"9")", "Same.gguf"), EntryCatalog("", "SAME.gguf")}), "1.0");
    EXPECT_EQ(r.models.size(), 1u);
    EXPECT_TRUE(r.skipped.empty());
}

TEST(ModelCatalog, VersionsCompareByTheirNumericCore)
{
    // A leading v and anything from - or + on are ignored, missing components count as 0 and an
    // empty one is 0, so 1..2 equals 1.0.2. Cutting a component to nine digits keeps it within
    // range: 123456789 is then still below 123456790.
    struct Case {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"1.2", "1.2.0", 0},          {"1.10", "1.9", 1},         {"v1.2-beta", "1.2", 0}, {"1.2+7", "1.2.1", -1},
        {"1..2", "1.0.2", 0},         {"", "0", 0},               {"0.1.30", "0.1.31", -1},
        // A 30-digit component keeps its first nine digits.
        {"1.123456789012345678901234567890", "1.123456789", 0}, {"1.999999999999999999999999999999", "1.999999999", 0},
        {"1.123456789012345678901234567890", "1.123456790", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
    // An empty version still yields one component, a zero, and not an empty list.
    EXPECT_EQ(VersionParts(""), std::vector<int64_t>{0});
    EXPECT_TRUE(LooksLikeVersion("v1.2-rc+x"));
    EXPECT_FALSE(LooksLikeVersion("beta"));
    // A text of 33 digits is refused for its length, as its characters alone would be fine.
    EXPECT_FALSE(LooksLikeVersion(std::string(33, '1')));
}

TEST(ModelCatalog, FormatSize)
{
    // Units step by 1024 and show one decimal: 12100000000 / 1073741824 = 11.27, shown as 11.3 GB,
    // and 49999999 / 1048576 = 47.68, shown as 47.7 MB.
    struct Case {
        int64_t bytes;
        const char* text;
    } cases[] = {{1000, "1000 B"},
                 {49999999, "47.7 MB"},
                 {800000000, "762.9 MB"},
                 {1073741824, "1.0 GB"},
                 {12100000000, "11.3 GB"},  // as the download question and the progress line say
                 {17400000000, "16.2 GB"}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

// Mutations of a valid document never make Parse throw or crash, and whatever it accepts has
// the safe address and path shape.
TEST(ModelCatalog, HostileDocumentsNeverEscape)
{
    const std::string valid = DocCatalog({EntryCatalog(R"("mmproj":"p.gguf","mmprojSizeBytes":5,"starter":true)", "A.gguf"),
                                   EntryCatalog("", "B.gguf"), EntryCatalog(R"("minAppVersion":"0.1")", "C.gguf")});
    const std::vector<std::string> inserts = {"\"/\"", "\"..\"", "\"%2e\"", "1e400", "-0", "99999999999999999999",
                                              std::string("\0", 1), "\x01", "\"", "{", "]", ",", "\\u0000", "/"};
    const std::string models = vt_test::MakeTempDir("models");
    // The fixed seed gives the same 3000 rounds on each run, so a failure can be reproduced.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 3000; ++round) {
        std::string text = valid;
        const int edits = 1 + static_cast<int>(rng() % 4);
        // A truncation at position 0 leaves nothing, and the modulo by text.size() below would
        // then divide by zero, so the edits stop there.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = rng() % text.size();
            switch (rng() % 4) {
            case 0: text.resize(at); break;
            // Any byte value may land here, including NUL and bytes that are not valid UTF-8.
            case 1: text[at] = static_cast<char>(rng() % 256); break;
            case 2: text.insert(at, inserts[rng() % inserts.size()]); break;
            default: {
                // Replace a value of repo or file with a path-like text.
                const char* key = rng() % 2 ? "\"repo\":\"" : "\"file\":\"";
                // The search finds the first entry's key, and the path text goes in front of the
                // value that is there, giving for example "../Model-GGUF". An earlier edit may
                // have destroyed the key, hence the npos test.
                const size_t k = text.find(key);
                static const char* const pathy[] = {"/", "..", "%2e", "../", "\\"};
                if (k != std::string::npos)
                    text.insert(k + std::strlen(key), pathy[rng() % 5]);
            }
            }
        }
        ParseResult r;
        ASSERT_NO_THROW(r = Parse(text, "0.1.30"));
        // A refused document leaves no models to check; the shape is tested on whatever came
        // through.
        for (const auto& m : r.models) {
            for (const std::string* part : {&m.repo, &m.file}) {
                EXPECT_TRUE(IsSafeName(*part)) << *part;
                EXPECT_EQ(part->find('/'), std::string::npos);
                EXPECT_EQ(part->find(".."), std::string::npos);
            }
            EXPECT_TRUE(IsAllowedAuthor(m.author));
            // The expected address is a plain concatenation without percent-encoding, which works
            // because the name rules leave no character that would need it.
            EXPECT_EQ(BuildModelFileUrl(m, m.file),
                      "https://huggingface.co/" + m.author + "/" + m.repo + "/resolve/main/" + m.file);
            for (bool casual : {true, false}) {
                const std::string path = BuildModelFilePath(models, casual, m, m.file);
                // rfind with position 0 tests for a prefix. The path is normalised first, and the
                // slash after the folder keeps a sibling whose name merely begins the same way
                // from passing.
                EXPECT_EQ(path_safety::NormalizeModelPathForCompare(path).rfind(models + "/", 0), 0u) << path;
            }
            EXPECT_TRUE(m.mmproj.empty() || IsGgufName(m.mmproj));
        }
    }
}

// Writes models back as a document that Parse accepts. The size texts are left out because parsing
// derives them again from the byte counts.
std::string ToJson(const std::vector<DownloadableModel>& models)
{
    std::string out = R"({"schema":1,"models":[)";
    for (size_t i = 0; i < models.size(); ++i) {
        const auto& m = models[i];
        auto q = [](const std::string& s) { return vt_json::Quoted(s); };
        out += (i ? "," : "") + std::string("{\"name\":") + q(m.name) + ",\"tag\":" + q(m.tag) +
               ",\"description\":" + q(m.description) + ",\"author\":" + q(m.author) + ",\"repo\":" + q(m.repo) +
               ",\"file\":" + q(m.file) + ",\"sizeBytes\":" + std::to_string(m.sizeBytes);
        // Both projector keys are written or neither, since a "mmprojSizeBytes" without "mmproj"
        // makes the entry invalid.
        if (!m.mmproj.empty())
            out += ",\"mmproj\":" + q(m.mmproj) + ",\"mmprojSizeBytes\":" + std::to_string(m.mmprojSizeBytes);
        out += std::string(",\"starter\":") + (m.starter ? "true" : "false") + "}";
    }
    return out + "]}";
}

TEST(ModelCatalog, BuiltInListRoundTripsAndBacksAnUnusableCache)
{
    const auto& builtIn = BuiltInModels();
    // The fixed indexes below, up to 8, rely on this count.
    ASSERT_EQ(builtIn.size(), 9u);
    EXPECT_EQ(builtIn[1].name, "Llama 3.2 3B");
    EXPECT_TRUE(builtIn[1].starter);
    EXPECT_EQ(builtIn[6].tag, "Fast & Powerful");
    // ToJson writes no "minAppVersion", so even the lowest app version, the empty one, withholds
    // nothing.
    const ParseResult back = Parse(ToJson(builtIn), "");
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_TRUE(SameList(back.models, builtIn));
    auto changed = builtIn;
    // The starter flag is part of the comparison: changing it on one entry makes the lists differ.
    changed[8].starter = true;
    EXPECT_FALSE(SameList(changed, builtIn));

    const std::string cache = CatalogCachePath();
    EXPECT_EQ(cache, ServerManager::GetDataDir() + "/model_catalog.json");
    EXPECT_TRUE(SameList(LoadModelCatalog(), builtIn));  // missing
    const std::string one = DocCatalog({EntryCatalog()});
    // Trailing spaces keep the text valid JSON, so its size, one byte over the limit, is the sole
    // ground for refusal.
    std::string tooBig = one + std::string(kMaxDocumentBytes + 1 - one.size(), ' ');
    // The oversized text comes last because the file it leaves behind is read again after the
    // loop.
    for (const std::string& bad : {std::string(), std::string("{oops"), tooBig}) {
        ASSERT_TRUE(vt_test::WriteFile(cache, bad));
        EXPECT_TRUE(SameList(LoadModelCatalog(), builtIn));
    }
    std::string out;
    EXPECT_FALSE(ReadCatalogFile(cache, out));  // the oversized file is refused unread
    EXPECT_TRUE(out.empty());
    // A pipe in place of the cache is refused without waiting for a writer.
    ASSERT_TRUE(std::filesystem::remove(cache));
    // Opening a pipe for reading normally blocks until a writer appears. The load therefore runs
    // in a child process, whose exit code 0 means that the built-in list came back.
    ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0);
    EXPECT_EQ(vt_test::ExitCodeInChild(10, [&] { return SameList(LoadModelCatalog(), builtIn) ? 0 : 1; }), 0);
    // The pipe has to go before the cache is written again, since opening it for writing would in
    // turn wait for a reader.
    ASSERT_TRUE(std::filesystem::remove(cache));
    ASSERT_TRUE(vt_test::WriteFile(cache, one));
    const auto loaded = LoadModelCatalog();
    // A usable cache replaces the built-in list and is not merged with it: one entry, not ten.
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].file, "Model-Q4.gguf");
}

}  // namespace
