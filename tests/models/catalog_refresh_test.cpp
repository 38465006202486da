// The catalogue refresh against the scripted vendor site: what it accepts, what it refuses
// without asking, what it writes and what it logs.
#include <gtest/gtest.h>

#include <Poco/Logger.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "app/base/vt_ssl.h"
#include "inference/chat_request_control.h"
#include "models/catalog_refresh.h"
#include "models/model_catalog.h"
#include "tests/models/model_https_fixture.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_env.h"

namespace {

using vt_test::WebExchange;

// `extra` is spliced in just before the closing brace, so it must begin with a comma, as in
// `,"minAppVersion":"9"`. Nothing is escaped; the file name has to be plain text.
std::string Entry(const std::string& file, const std::string& extra = "")
{
    return R"({"name":"Model","tag":"Fast","description":"A model.","author":"harlowen","repo":"Model-GGUF",)"
           R"("file":")" + file + R"(","sizeBytes":1000)" + extra + "}";
}

std::string Doc(const std::vector<std::string>& entries)
{
    std::string models;
    for (const auto& e : entries)
        models += (models.empty() ? "" : ",") + e;
    return R"({"schema":1,"models":[)" + models + "]}";
}

// Names come in directory order, unsorted, so callers compare a list of one name or just the size.
// A folder that cannot be opened gives an empty list.
std::vector<std::string> FolderNames(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

class CatalogRefresh : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(https.Start());
        // The logger is shared by the whole process, so the capture channel is attached for each
        // test and detached in TearDown; otherwise later tests would go on logging into this one.
        Poco::Logger::get("Vantorell").setChannel(log);
        Poco::Logger::get("Vantorell").setLevel(Poco::Message::PRIO_INFORMATION);
        dir = vt_test::MakeTempDir("data");
        cache = dir + "/model_catalog.json";
    }
    void TearDown() override { Poco::Logger::get("Vantorell").setChannel(nullptr); }

    // Gives the result of one refresh: true when a new list was saved, false when the cache was
    // left as it was. Each call has its own control, so no state passes from one refresh to the
    // next.
    bool Refresh(const std::string& version = "0.1.30")
    {
        CatalogRefreshInputs inputs;
        inputs.cachePath = cache;
        inputs.appVersion = version;
        ChatRequestControl control;
        return RunCatalogRefresh(inputs, control);
    }
    void Serve(const std::string& target, const std::string& body)
    {
        // The handler runs later, when a request arrives, so it keeps its own copy of the body.
        https.Route(target, [body](WebExchange& ex) { ex.Respond(200, "Content-Type: application/json\r\n", body); });
    }
    std::string LastLine() { return log->Lines().empty() ? "" : log->Lines().back(); }

    vt_models_test::ModelHttps https;
    Poco::AutoPtr<vt_server_test::CaptureChannel> log{new vt_server_test::CaptureChannel};
    std::string dir;
    std::string cache;
};

TEST_F(CatalogRefresh, ANewListReplacesTheCacheOnceAndAnEqualOneWritesNothing)
{
    // The app is 0.1.30, so B (needs 9) and C (needs 0.2, where 2 is above 1 in the second part)
    // are too new, while A and D are usable: 2 and 2 in the log.
    const std::string doc = Doc({Entry("A.gguf"), Entry("B.gguf", R"(,"minAppVersion":"9")"),
                                 Entry("C.gguf", R"(,"minAppVersion":"0.2")"), Entry("D.gguf")});
    Serve("/catalog.json", doc);
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(LastLine(), "Model catalog: saved new list (2 models, 2 need a newer app)");
    // The cache holds the served bytes unchanged, including the entries this app version cannot
    // use yet.
    EXPECT_EQ(vt_test::ReadFile(cache), doc);
    ASSERT_FALSE(https.Server().Requests().empty());
    const std::string head = https.Server().Requests().back().head;
    EXPECT_NE(head.find("GET /catalog.json HTTP/1.1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Host: vantorell.invalid\r\n"), std::string::npos);
    EXPECT_NE(head.find("User-Agent: Vantorell/0.1.30 (model catalog)\r\n"), std::string::npos);
    EXPECT_NE(head.find("Accept: application/json\r\n"), std::string::npos);
    EXPECT_NE(head.find("Cache-Control: no-cache\r\n"), std::string::npos);

    struct stat before {};
    ASSERT_EQ(::stat(cache.c_str(), &before), 0);
    // An empty version is sent as "unknown", and the two entries with a minimum version still
    // count as needing a newer app.
    EXPECT_FALSE(Refresh(""));
    ASSERT_FALSE(https.Server().Requests().empty());
    EXPECT_NE(https.Server().Requests().back().head.find("User-Agent: Vantorell/unknown (model catalog)\r\n"),
              std::string::npos);
    // Up to date: no write (the same file), no event.
    EXPECT_EQ(LastLine(), "Model catalog: up to date (2 models, 2 need a newer app)");
    struct stat after {};
    ASSERT_EQ(::stat(cache.c_str(), &after), 0);
    // A save renames a temporary file into place, which would give the cache another inode. The
    // same inode shows that it was not rewritten with equal content.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(FolderNames(dir), std::vector<std::string>{"model_catalog.json"});
}

TEST_F(CatalogRefresh, RedirectsStayOnTheVendorSite)
{
    const std::string doc = Doc({Entry("A.gguf")});
    https.Redirect("/catalog.json", "https://www.vantorell.invalid/v2/catalog.json");
    https.Redirect("/v2/catalog.json", "/v3/catalog.json", 301);
    Serve("/v3/catalog.json", doc);
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(https.Server().RequestCountForHost("www.vantorell.invalid"), 2);

    // `location` is what the server sends and `resolved` is what the log must name. The three
    // cases change one thing each: the host, the scheme, the port.
    struct Case {
        std::string location;
        std::string resolved;
    } refused[] = {
        {"https://cdn.test/catalog.json", "https://cdn.test/catalog.json"},
        {"http://vantorell.invalid/catalog.json", "http://vantorell.invalid/catalog.json"},
        {"https://vantorell.invalid:8443/catalog.json", "https://vantorell.invalid:8443/catalog.json"},
    };
    for (const auto& c : refused) {
        https.Redirect("/catalog.json", c.location);
        // Requests add up over the whole test, so the counts are taken before each refresh. The
        // fixture maps cdn.test to this same server, so a redirect followed there would show.
        const int cdn = https.Server().RequestCountForHost("cdn.test");
        const int total = static_cast<int>(https.Server().Requests().size());
        EXPECT_FALSE(Refresh());
        EXPECT_EQ(LastLine(), "Model catalog: fetch failed: refused redirect to " + c.resolved +
                                  "; keeping the current list");
        EXPECT_EQ(https.Server().RequestCountForHost("cdn.test"), cdn);
        EXPECT_EQ(static_cast<int>(https.Server().Requests().size()), total + 1);  // only the redirect itself
    }
    // Builds a chain of four redirects, /catalog.json to /r1, /r2, /r3 and /r4, which is over the
    // limit; the chain of two above was accepted.
    for (int i = 0; i < 4; ++i)
        https.Redirect(i == 0 ? "/catalog.json" : "/r" + std::to_string(i), "/r" + std::to_string(i + 1));
    EXPECT_FALSE(Refresh());
    EXPECT_EQ(LastLine(), "Model catalog: fetch failed: too many redirects; keeping the current list");
    https.Route("/catalog.json", [](WebExchange& ex) { ex.Respond(302, "", ""); });
    EXPECT_FALSE(Refresh());
    EXPECT_EQ(LastLine(), "Model catalog: fetch failed: redirect without Location; keeping the current list");
    EXPECT_EQ(vt_test::ReadFile(cache), doc);
}

TEST_F(CatalogRefresh, BadAnswersKeepTheCurrentList)
{
    const std::string old = Doc({Entry("Old.gguf")});
    ASSERT_TRUE(vt_test::WriteFile(cache, old));
    const std::string exact = [] {
        std::string d = Doc({Entry("A.gguf")});
        // Pads the document to exactly kMaxDocumentBytes. The 9 is the padding's own text: 7
        // characters of `"pad":"` before the spaces and 2 of `",` after them. The unknown key is
        // harmless, as the accepted refresh below shows.
        d.insert(1, R"("pad":")" + std::string(vt_model_catalog::kMaxDocumentBytes - d.size() - 9, ' ') + R"(",)");
        return d;
    }();
    struct Case {
        std::function<void(WebExchange&)> answer;
        std::string failure;
    } cases[] = {
        {[&](WebExchange& ex) { ex.Respond(200, "", exact + " "); }, "response too large"},
        {[&](WebExchange& ex) {
             // Without a Content-Length the body ends when the connection closes, so the excess
             // byte can only be noticed while reading.
             ex.Write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + exact + " ");
         },
         "response too large"},
        {[](WebExchange& ex) { ex.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(999, ' ')); },
         "truncated response"},
        {[](WebExchange& ex) { ex.Respond(200, "", ""); }, "empty response"},
        {[](WebExchange& ex) { ex.Respond(404, "", "gone"); }, "HTTP 404"},
        {[](WebExchange& ex) {
             // The chunk is complete, its 5 bytes being `{"sch`, but the connection closes before
             // the final zero-length chunk, so the body never ends properly.
             ex.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\n{\"sch\r\n");
         },
         "read failed"},
    };
    for (const auto& c : cases) {
        https.Route("/catalog.json", c.answer);
        EXPECT_FALSE(Refresh());
        EXPECT_EQ(LastLine(), "Model catalog: fetch failed: " + c.failure + "; keeping the current list");
        EXPECT_EQ(vt_test::ReadFile(cache), old);
    }
    // Exactly the limit is fine.
    Serve("/catalog.json", exact);
    EXPECT_TRUE(Refresh());

    // A rejected document logs its skipped entries (five at most) and its reason.
    std::vector<std::string> bad;
    // These entries differ from the accepted ones only in the file name "x". All six are unusable,
    // one more than the log will list.
    for (int i = 0; i < 6; ++i)
        bad.push_back(Entry("x", ""));
    Serve("/catalog.json", Doc(bad));
    EXPECT_FALSE(Refresh());
    int skipped = 0;
    // The log covers the whole test, so this also shows that the failed fetches above logged no
    // skipped entries. Searching backwards from position 0 tests for a prefix, and each match adds
    // 1.
    for (const auto& line : log->Lines())
        skipped += line.rfind("Model catalog: skipped entry ", 0) == 0;
    EXPECT_EQ(skipped, 5);
    EXPECT_EQ(LastLine(), "Model catalog: site file rejected (no usable entries); keeping the current list");
    // The cache now holds the padded document saved just above, not the old one.
    EXPECT_EQ(vt_test::ReadFile(cache), exact);
}

TEST_F(CatalogRefresh, AFailedWriteKeepsTheOldCacheAndNoTemporaryFile)
{
    const std::string old = Doc({Entry("Old.gguf")});
    ASSERT_TRUE(vt_test::WriteFile(cache, old));
    Serve("/catalog.json", Doc({Entry("New.gguf")}));
    // The disk fills up (a file size limit, lowered for this process alone and raised again) while
    // the new list is written. Not in a forked child: the test serves the list from a thread, and a
    // child of a threaded process may not take the locks another thread held at the fork.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the refresh can handle.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    // 64 bytes is less than the new list needs. The hard limit stays as it was, because an
    // unprivileged process could not raise it again.
    const rlimit limit{64, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The result is only stored here, and checked after the limit and the signal handler are
    // restored, so a failing check cannot leave the process with the tiny limit.
    const bool replaced = Refresh();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(LastLine(), "Model catalog: could not save " + cache);
    EXPECT_EQ(vt_test::ReadFile(cache), old);
    EXPECT_EQ(FolderNames(dir), std::vector<std::string>{"model_catalog.json"});

    // A missing folder is created.
    cache = dir + "/new/deeper/model_catalog.json";
    // The route still serves the New.gguf list, and with the limit lifted it is saved.
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(FolderNames(dir + "/new/deeper"), std::vector<std::string>{"model_catalog.json"});
    // The rename fails onto a folder: nothing is left beside it.
    cache = dir + "/taken";
    ASSERT_TRUE(vt_test::WriteFile(cache + "/inside", "x"));
    // Calls the writer directly: the temporary file can be written, but a file cannot be renamed
    // over a folder.
    EXPECT_FALSE(WriteCatalogFile(cache, "{}"));
    EXPECT_EQ(FolderNames(dir).size(), 3u);  // model_catalog.json, new, taken
}

TEST_F(CatalogRefresh, InsecureTlsMakesNoRequest)
{
    ::setenv("VANTORELL_INSECURE_TLS", "1", 1);
    vt::ForgetSSLSetUp();  // the next set-up reads the variable, whatever ran before in this process
    // A good list is on offer, so the failure can only come from the TLS setting.
    Serve("/catalog.json", Doc({Entry("A.gguf")}));
    EXPECT_FALSE(Refresh());
    EXPECT_EQ(LastLine(),
              "Model catalog: fetch failed: TLS verification is off (VANTORELL_INSECURE_TLS); keeping the current list");
    // The refusal comes before any connection; the list is not fetched and then thrown away.
    EXPECT_TRUE(https.Server().Requests().empty());
}

}  // namespace
