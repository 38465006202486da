// The model file transfer against the scripted HTTPS server: every failure with its message and
// what it leaves on disk, the successes, progress, cancellation and a retry.
#include <gtest/gtest.h>
#include <thread>

#include <chrono>
#include <future>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "inference/chat_request_control.h"
#include "models/model_download.h"
#include "models/model_get.h"
#include "models/model_transfers.h"
#include "tests/models/model_https_fixture.h"
#include "tests/support/test_env.h"

namespace {

// The statuses the model download, the link probe and the catalogue refresh follow.
TEST(ModelGet, RedirectStatuses)
{
    for (int status : {301, 302, 303, 307, 308})
        EXPECT_TRUE(vt_model_download::IsRedirectStatus(status)) << status;
    // 300, 304, 305 and 306 are in the 3xx range but are not followed, so a plain range test would
    // not do.
    for (int status : {200, 300, 304, 305, 306, 309, 404})
        EXPECT_FALSE(vt_model_download::IsRedirectStatus(status)) << status;
}

using vt_test::WebExchange;

// What one sink has been told, kept by kind so that a test can count the reports and compare their
// text.
struct Recorded {
    std::vector<std::string> progress;  // "received|total|percent"
    std::vector<std::string> completed;
    std::vector<std::string> errors;
};

// The mutex lets a test read the events while a transfer reports from another thread. onProgress
// runs with that mutex held, so a callback that called Events() would deadlock. Set the callback
// before the transfer starts, because the assignment itself takes no lock.
class RecordingSink : public vt_model_download::Sink {
public:
    bool Progress(int64_t received, int64_t total, int percent) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.progress.push_back(std::to_string(received) + "|" + std::to_string(total) + "|" + std::to_string(percent));
        // Without a callback the report is accepted and the transfer goes on; a callback that
        // returns false asks it to stop.
        if (onProgress)
            return onProgress(received);
        return true;
    }
    void Complete(const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.completed.push_back(path);
    }
    void Error(const std::string& message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.errors.push_back(message);
    }
    // Returns a copy made under the lock, so the caller can inspect it while more events arrive.
    Recorded Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::function<bool(int64_t)> onProgress;

private:
    std::mutex mutex;
    Recorded events;
};

// Builds a body of exactly the given size that starts with the GGUF magic. Each later byte depends
// on its position (index 4 is 'e'), so lost or repeated data normally shows up when the saved file
// is compared.
std::string Gguf(size_t size)
{
    std::string body = "GGUF";
    body.reserve(size);
    while (body.size() < size)
        body.push_back(static_cast<char>('a' + body.size() % 26));
    // Matters for sizes below four, where the magic has to be cut: Gguf(2) gives "GG".
    body.resize(size);
    return body;
}

// Uses lstat, so even a symbolic link that points nowhere counts as something left on disk.
bool ExistsModelDownload(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Gives each test its own server, models folder and sink. Tests register routes on the server, run
// a transfer, then compare the recorded events with what is on disk.
class ModelDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(https.Start());
        dir = vt_test::MakeTempDir("models");
        dest = dir + "/Model-Q4.gguf";
    }

    // Runs a download of https://huggingface.co`target` (or `target` when it has a scheme) to
    // `dest` through `temp`, reporting to `into`.
    Recorded RunInto(RecordingSink& into, const std::string& target, int64_t expected = 0, bool exact = false)
    {
        vt_model_download::Request request;
        // The prefix test keeps full addresses as they are, plain http ones included, so that
        // their refusal can be tested; "/403" becomes a path on huggingface.co.
        request.url = target.rfind("http", 0) == 0 ? target : "https://huggingface.co" + target;
        request.destPath = dest;
        // The temporary name is stored in the fixture so that tests can look for it afterwards. It
        // is derived from dest at this moment, so a test that changes dest must read temp after
        // the run.
        request.tempPath = temp = dest + ".download.test";
        request.expectedSize = expected;
        request.requireExactSize = exact;
        // A new control for each run, so no cancellation carries over. Run returns when the
        // transfer has ended, which makes the events returned below final.
        ChatRequestControl control;
        vt_model_download::Run(request, control, into);
        return into.Events();
    }
    // Reports to the fixture's own sink, whose events add up over calls. A second transfer in the
    // same test needs its own sink through RunInto if its events are to be counted alone.
    Recorded Download(const std::string& target, int64_t expected = 0, bool exact = false)
    {
        return RunInto(sink, target, expected, exact);
    }

    vt_models_test::ModelHttps https;
    RecordingSink sink;
    std::string dir;
    std::string dest;
    std::string temp;
};

TEST_F(ModelDownload, FailuresLeaveNothingBehind)
{
    const std::string gated =
        "This model is gated: Hugging Face requires signing in and accepting its license before downloading, and "
        "Vantorell can't sign in for you. Look for a community upload of the same model (for example from harlowen "
        "or unsloth).";
    const std::string notGguf = "The server sent something that isn't a GGUF model file (often a web page or an "
                                "error message). Check that the link points to a .gguf file.";
    const std::string cut = "Network read failed before download completed.";
    // Nine redirects in a row, /loop0 to /loop8. The last target, /loop9, has no route because it
    // must not be requested.
    for (int i = 0; i < 9; ++i)
        https.Redirect("/loop" + std::to_string(i), "/loop" + std::to_string(i + 1));
    https.Redirect("/to-http", "http://huggingface.co/x.gguf");
    https.Route("/no-location", [](WebExchange& ex) { ex.Respond(302, "", ""); });
    // The first host is huggingface.co but the refusal comes from another one, so the plain
    // refusal text is expected and not the gated text.
    https.Redirect("/to-cdn-403", "https://cdn.test/403");
    for (int status : {403, 404, 429, 500})
        https.Route("/" + std::to_string(status), [status](WebExchange& ex) { ex.Respond(status, "", "no"); });
    https.Route("/html", [](WebExchange& ex) { ex.Respond(200, "", "<!doctype html><html>sign in</html>"); });
    // Shorter than the four-byte magic, yet not empty. It must be judged as not a model when the
    // body ends, while /empty gets its own message.
    https.Route("/three", [](WebExchange& ex) { ex.Respond(200, "", "GGU"); });
    https.Route("/empty", [](WebExchange& ex) { ex.Respond(200, "", ""); });
    // Announces 100 bytes, sends 50 and closes in an orderly way, so both counts are known and
    // appear in the message.
    https.Route("/short", [](WebExchange& ex) {
        ex.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + Gguf(50));
    });
    // The connection is reset in the middle of the body, which is a read error and not an early
    // end, hence the general network message.
    https.Route("/reset", [](WebExchange& ex) {
        ex.Write("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + Gguf(100000));
        ex.Reset();
    });
    // One full 8-byte chunk arrives, but the closing zero-length chunk does not. The end of the
    // connection must then not pass for the end of the file.
    https.Route("/chunk-cut", [](WebExchange& ex) {
        ex.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n8\r\nGGUFabcd\r\n");
    });
    // One byte less than the 1000 its case expects with the exact flag set.
    https.Route("/sized", [](WebExchange& ex) { ex.Respond(200, "", Gguf(999)); });

    struct Case {
        std::string target;
        std::string message;
        // With 0 and the exact flag off, the size is not compared; the /sized case alone sets
        // both.
        int64_t expected = 0;
        bool exact = false;
    } cases[] = {
        {"http://huggingface.co/x.gguf", "Use an https:// link. Plain http downloads are not allowed."},
        {"/loop0", "Too many redirects \u2014 download failed"},
        {"/to-http", "The link redirected to a non-https address; download refused."},
        {"/no-location", "Redirect with no Location header"},
        {"/403", gated},
        {"https://hf.co/403", gated},
        {"/to-cdn-403", "The server refused access (HTTP 403)."},
        {"/404", "File not found (HTTP 404). Check the link: it should point to a single .gguf file."},
        {"/429", "The server is rate-limiting downloads (HTTP 429). Wait a few minutes and try again."},
        {"/500", "Server returned HTTP 500 Internal Server Error"},
        {"/html", notGguf},
        {"/three", notGguf},
        {"/empty", "Download produced an empty file."},
        {"/short", "Incomplete download.\nExpected 100 bytes, received 50 bytes."},
        {"/reset", cut},
        {"/chunk-cut", cut},
        {"/sized", "The server changed the file size between the check and the download (expected 1000 bytes, now "
                   "999). Nothing was saved. Try again.",
         1000, true},
    };
    for (const auto& c : cases) {
        // Each failure runs with and without a model already at the destination, since a failed
        // transfer must neither remove the old file nor leave a new one.
        for (bool existing : {false, true}) {
            if (existing)
                ASSERT_TRUE(vt_test::WriteFile(dest, "old model"));
            else
                ::unlink(dest.c_str());
            // A new sink for each run, so that exactly one error can be demanded below.
            RecordingSink fresh;
            // The server's count runs on over the cases, so the checks below compare against the
            // value from just before.
            const int before = https.Server().RequestCountForHost("huggingface.co");
            const Recorded r = RunInto(fresh, c.target, c.expected, c.exact);
            ASSERT_EQ(r.errors.size(), 1u) << c.target;
            EXPECT_EQ(r.errors[0], c.message) << c.target;
            EXPECT_TRUE(r.completed.empty());
            EXPECT_FALSE(ExistsModelDownload(temp)) << c.target;
            if (existing)
                EXPECT_EQ(vt_test::ReadFile(dest), "old model") << c.target;
            else
                EXPECT_FALSE(ExistsModelDownload(dest)) << c.target;
            // The colon keeps https addresses out. An unchanged count proves that the plain http
            // link was refused before anything was sent.
            if (c.target.rfind("http:", 0) == 0) {
                EXPECT_EQ(https.Server().RequestCountForHost("huggingface.co"), before);
            }
            // Nine requests, /loop0 to /loop8: eight redirects are followed and the ninth is
            // refused.
            if (c.target == "/loop0") {
                EXPECT_EQ(https.Server().RequestCountForHost("huggingface.co"), before + 9);
            }
        }
    }
}

TEST_F(ModelDownload, DiskFailuresNameThePaths)
{
    https.Route("/model", [](WebExchange& ex) { ex.Respond(200, "", Gguf(4096)); });
    // The temporary file cannot be made: its folder is a regular file.
    ASSERT_TRUE(vt_test::WriteFile(dir + "/plain", "x"));
    // A path below a regular file cannot be opened, so the failure comes when the temporary file
    // is created, and the message names that file and not dest.
    dest = dir + "/plain/Model.gguf";
    Recorded r = Download("/model");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], "Cannot create temporary file:\n" + temp);

    // The rename fails onto a non-empty folder: the temporary file stays and is named.
    dest = dir + "/Busy.gguf";
    // Writing a file below dest makes dest a folder, and a file cannot be renamed onto it. The
    // transfer itself succeeds and the last step fails.
    ASSERT_TRUE(vt_test::WriteFile(dest + "/inside", "keep"));
    // The fixture's sink already holds the error from the first half.
    RecordingSink second;
    r = RunInto(second, "/model");
    ASSERT_EQ(r.errors.size(), 1u);
    // Compares the beginning only, because the reason that follows comes from the system and its
    // wording may differ.
    EXPECT_EQ(r.errors[0].rfind("Could not save downloaded file to:\n" + dest + "\n\nReason: rename failed", 0), 0u)
        << r.errors[0];
    EXPECT_NE(r.errors[0].find("\n\nYour existing model file was not removed. The temporary download remains at:\n" +
                               temp),
              std::string::npos);
    // The complete body is still there, so the finished download is not lost although it could not
    // be moved into place.
    EXPECT_EQ(vt_test::ReadFile(temp), Gguf(4096));
    EXPECT_EQ(vt_test::ReadFile(dest + "/inside"), "keep");
}

TEST_F(ModelDownload, DiskFullInAChildProcess)
{
    https.Route("/big", [](WebExchange& ex) { ex.Respond(200, "", Gguf(1 << 20)); });
    // The child's memory is separate from the parent's, so the error text has to come back through
    // a pipe.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // The file size limit applies to a whole process and its hard limit cannot normally be raised
    // again, so it is set in a child. The server keeps running in the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        // 256 KiB against a body of 1 MiB, so a write fails part of the way through. SIGXFSZ has
        // to be ignored for this; by default it would end the process instead of letting the write
        // return an error.
        rlimit limit{256 * 1024, 256 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        RecordingSink childSink;
        const Recorded r = RunInto(childSink, "/big");
        // A transfer that unexpectedly succeeds sends this text, so the comparison in the parent
        // fails with a readable value.
        const std::string out = r.errors.empty() ? "no error" : r.errors[0];
        (void)!::write(pipe_fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string message;
    char buffer[512];
    // The read returns 0 once both write ends are closed: the parent's just above and the child's
    // when it exits. If the parent kept its own end open, this loop would not finish.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(message, "Disk write failed while downloading:\n" + dest);
    // The name is built again here because temp was set in the child's copy of the fixture.
    EXPECT_FALSE(ExistsModelDownload(dest + ".download.test"));
    EXPECT_FALSE(ExistsModelDownload(dest));
}

TEST_F(ModelDownload, RedirectsAcrossHostsAndASplitMagic)
{
    const std::string body = Gguf(300000);
    // Eight redirects: across three hosts, one of them relative.
    https.Redirect("/hop1", "https://cdn.test/hop2");
    https.Redirect("/hop2", "https://mirror.test/hop3", 301);
    // The relative address must be resolved against the host that sent it, mirror.test, and not
    // against the first host.
    https.Redirect("/hop3", "/hop4", 307);
    https.Redirect("/hop4", "https://www.huggingface.co/hop5", 308);
    https.Redirect("/hop5", "https://hf.co/hop6", 303);
    https.Redirect("/hop6", "https://cdn.test/hop7");
    https.Redirect("/hop7", "https://mirror.test/hop8");
    https.Redirect("/hop8", "https://cdn.test/file?sig=1");
    // The query is part of the route, so this also checks that the redirect kept it.
    https.Route("/file?sig=1", [body](WebExchange& ex) {
        // The magic arrives split over two writes.
        ex.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\nGG");
        // The first piece holds only "GG", so the check for the magic has to wait for more bytes
        // instead of rejecting a short first read.
        ex.Write(body.substr(2));
    });
    ASSERT_TRUE(vt_test::WriteFile(dest, "old model"));
    // The expected size is far from the real 300000, but without the exact flag that is no error.
    const Recorded r = Download("/hop1", 5000000);
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    ASSERT_EQ(r.completed.size(), 1u);
    EXPECT_EQ(r.completed[0], dest);
    EXPECT_EQ(vt_test::ReadFile(dest), body);
    EXPECT_FALSE(ExistsModelDownload(temp));
    // /hop3, /hop4 and /hop8 are served by this host.
    EXPECT_EQ(https.Server().RequestCountForHost("mirror.test"), 3);
    // Every hop must carry these headers, not just the first request.
    for (const auto& seen : https.Server().Requests()) {
        EXPECT_NE(seen.head.find("User-Agent: Vantorell/1.0\r\n"), std::string::npos);
        EXPECT_NE(seen.head.find("Accept: */*\r\n"), std::string::npos);
    }
    // The announced length is the total.
    EXPECT_EQ(r.progress.front().substr(r.progress.front().find('|')), "|300000|" +
              std::to_string(std::stoll(r.progress.front()) * 100 / 300000));
}

// Progress follows the bytes as they arrive, however small the file, at most ten times a second.
TEST_F(ModelDownload, ProgressFollowsTheBytesAtMostTenTimesASecond)
{
    // 1740800 bytes in pieces of 16384 make 107 writes; with 8 ms after each the transfer takes at
    // least 856 ms.
    const size_t size = 1700 * 1024;
    const std::string file = Gguf(size);
    // Capturing by reference works because the file outlives the transfer, which ends before
    // Download returns.
    https.Route("/slow", [&file](WebExchange& ex) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file.size()) + "\r\n\r\n";
        ex.Write(head);
        for (size_t at = 0; at < file.size(); at += 16384) {
            ex.Write(std::string_view(file).substr(at, 16384));
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
    });
    // Five times the size with no pauses, to see that a fast stream does not bring more reports.
    https.Route("/fast", [size](WebExchange& ex) { ex.Respond(200, "", Gguf(5 * size)); });
    // Without a length and without a catalogue size: the total is 0 and so is the percentage.
    https.Route("/unsized", [](WebExchange& ex) {
        // With neither a length nor chunks, the closed connection marks the end of the body, so
        // this counts as a complete download.
        ex.Write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + Gguf(100000));
    });
    const auto start = std::chrono::steady_clock::now();
    Recorded r = Download("/slow");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.completed.size(), 1u);
    ASSERT_GE(r.progress.size(), 3u);  // about 0.9 s of arrival: the count moves on the way
    std::vector<long long> received;
    for (const auto& p : r.progress) {
        // stoll stops at the first bar, so it reads the received count from the front of the text.
        received.push_back(std::stoll(p));
        EXPECT_NE(p.find("|" + std::to_string(size) + "|"), std::string::npos) << p;
    }
    // The first report comes with the first bytes and does not wait for a larger amount or for the
    // interval to pass.
    EXPECT_LE(received[0], 65536);
    for (size_t i = 1; i < received.size(); ++i)
        EXPECT_GT(received[i], received[i - 1]);
    // One report at once and then at most one for each full 100 ms: a run of 900 ms may give 1 + 9
    // = 10.
    EXPECT_LE(r.progress.size(), 1 + std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 100);

    RecordingSink fast;
    r = RunInto(fast, "/fast");
    ASSERT_EQ(r.completed.size(), 1u);
    // The time since start less the time of the slow run leaves the time spent on this one, and
    // the same limit applies to it.
    EXPECT_LE(r.progress.size(), 1 + std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start - took).count() / 100);

    RecordingSink unsized;
    r = RunInto(unsized, "/unsized");
    ASSERT_EQ(r.completed.size(), 1u);
    ASSERT_FALSE(r.progress.empty());
    EXPECT_EQ(r.progress.front().substr(r.progress.front().find('|')), "|0|0");
    EXPECT_EQ(vt_test::ReadFile(dest), Gguf(100000));
}

TEST_F(ModelDownload, CancelDuringAStallEndsAtOnceAndAClosedOwnerStopsIt)
{
    // Sends 1000 of the announced 1000000 bytes and then holds the connection open, so the client
    // sits in a read with nothing coming.
    https.Route("/stall", [](WebExchange& ex) {
        ex.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + Gguf(1000));
        ex.WaitForStop(std::chrono::seconds(60));
    });
    auto control = std::make_shared<ChatRequestControl>();
    std::promise<void> progressed;
    // A promise can be set only once, so a second report would throw. The 1000 bytes are expected
    // to bring a single one, which the count below confirms.
    sink.onProgress = [&](int64_t) {
        progressed.set_value();
        return true;
    };
    vt_model_download::Request request;
    request.url = "https://huggingface.co/stall";
    request.destPath = dest;
    request.tempPath = temp = dest + ".download.test";
    // Run blocks until the transfer ends, so it needs its own thread while this one cancels. The
    // request is captured by reference and must stay unchanged until the run has finished.
    auto run = std::async(std::launch::async, [&] { vt_model_download::Run(request, *control, sink); });
    // Waiting for the first report makes sure that the transfer is in its body before it is
    // cancelled. The limit of 20 seconds turns a hang into a failure.
    ASSERT_EQ(progressed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Shows that the temporary file did exist, so its absence later is the result of cleaning up.
    EXPECT_TRUE(ExistsModelDownload(temp));
    control->Cancel();
    // The 60-second read time-out is not waited for: the socket was shut down.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    Recorded r = sink.Events();
    // A cancelled transfer is silent: it reports neither an error nor a completion, and no further
    // progress.
    EXPECT_EQ(r.progress.size(), 1u);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(r.completed.empty());
    EXPECT_FALSE(ExistsModelDownload(temp));
    EXPECT_FALSE(ExistsModelDownload(dest));

    // A refused progress report (the owner went away) stops the transfer silently.
    https.Route("/big", [](WebExchange& ex) { ex.Respond(200, "", Gguf(3 << 20)); });
    RecordingSink gone;
    gone.onProgress = [](int64_t) { return false; };
    // The earlier control has been cancelled, so this run needs a new one to get as far as its
    // first report.
    ChatRequestControl fresh;
    request.url = "https://huggingface.co/big";
    vt_model_download::Run(request, fresh, gone);
    r = gone.Events();
    // The first report is refused, so there must be no second one although megabytes are still to
    // come.
    EXPECT_EQ(r.progress.size(), 1u);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(r.completed.empty());
    EXPECT_FALSE(ExistsModelDownload(temp));
    EXPECT_FALSE(ExistsModelDownload(dest));
}

TEST_F(ModelDownload, ARetryAfterABrokenTransferStartsFromTheFirstByte)
{
    const std::string body = Gguf(400000);
    // The handler runs while the test thread is inside the transfer, so the counter is atomic.
    std::atomic<int> calls{0};
    https.Route("/flaky", [&](WebExchange& ex) {
        // The first call breaks off after 150000 of the 400000 bytes; later calls serve the whole
        // body.
        if (calls++ == 0) {
            ex.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                     body.substr(0, 150000));
            ex.Reset();
            return;
        }
        ex.Respond(200, "", body);
    });
    Recorded r = Download("/flaky");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], "Network read failed before download completed.");
    RecordingSink again;
    r = RunInto(again, "/flaky");
    ASSERT_EQ(r.completed.size(), 1u);
    // Equal content means that nothing from the broken attempt ended up in the new file.
    EXPECT_EQ(vt_test::ReadFile(dest), body);
    // No request asks for a range, so the second attempt fetched the whole file instead of
    // continuing the first.
    for (const auto& seen : https.Server().Requests())
        EXPECT_EQ(seen.head.find("Range:"), std::string::npos);
}

TEST_F(ModelDownload, ExitCutsAStalledTransferShortAndRefusesNewOnes)
{
    https.Route("/stall", [](WebExchange& ex) {
        ex.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + Gguf(1000));
        ex.WaitForStop(std::chrono::seconds(60));
    });
    auto control = std::make_shared<ChatRequestControl>();
    // The transfer must be registered before it runs, since the abort below is given no control
    // and has to find this one by itself.
    ASSERT_TRUE(RegisterModelTransfer(control));
    std::promise<void> progressed;
    sink.onProgress = [&](int64_t) {
        progressed.set_value();
        return true;
    };
    vt_model_download::Request request;
    request.url = "https://huggingface.co/stall";
    request.destPath = dest;
    request.tempPath = temp = dest + ".download.test";
    auto run = std::async(std::launch::async, [&] { vt_model_download::Run(request, *control, sink); });
    ASSERT_EQ(progressed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Stands for the program's exit: it cancels the registered control, which frees the read that
    // is stuck on the stalled server.
    AbortOpenModelTransfers();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(control->IsCancelled());
    EXPECT_TRUE(sink.Events().errors.empty());
    EXPECT_FALSE(ExistsModelDownload(temp));
    // Registration stays refused after the abort, so a transfer started during exit cannot slip
    // in. A test that needs to register must not run after this point in the same process.
    EXPECT_FALSE(RegisterModelTransfer(std::make_shared<ChatRequestControl>()));
}

TEST(ModelDownloadText, MessagesAndStaleTemporaryFiles)
{
    using vt_model_download::FriendlyDownloadError;
    using vt_model_download::HttpFailureMessage;
    // The host is compared without regard to letter case and with its www prefix. The first 22
    // characters are enough to tell the gated text from the plain refusal.
    EXPECT_EQ(HttpFailureMessage(401, "x", "https://WWW.HuggingFace.co/a").substr(0, 22), "This model is gated: H");
    EXPECT_EQ(HttpFailureMessage(401, "x", "https://example.test/a"), "The server refused access (HTTP 401).");
    // An address that cannot be parsed still gives a message with the status and its reason.
    EXPECT_EQ(HttpFailureMessage(503, "Busy", "not a url"), "Server returned HTTP 503 Busy");
    const std::string ssl = FriendlyDownloadError("SSL Exception: error:0A000086:SSL routines::certificate verify failed");
    EXPECT_NE(ssl.find("\n\nThis looks like an HTTPS certificate problem."), std::string::npos);
    EXPECT_EQ(FriendlyDownloadError("Timeout"), "Timeout");
    // 0xff cannot occur in valid UTF-8, so it is replaced by U+FFFD, which is the three bytes ef
    // bf bd.
    EXPECT_EQ(FriendlyDownloadError("bad \xff byte"), "bad \xef\xbf\xbd byte");

    const std::string models = vt_test::MakeTempDir("stale");
    // A process id that is not running: a child that has already been reaped.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    // This process is running, so files that carry its id belong to a live download and must stay.
    const std::string mine = std::to_string(::getpid());
    // Four of these go: a, Bundle/b, Killed/g and Other/h with its suffix. The others stay: c has
    // a live process id, d and Other/h.gguf have no download suffix, e has "x" where the id
    // belongs, and Bundle/Deep/f lies two folders down, deeper than the search goes.
    for (const std::string& name : {"a.gguf.download." + dead + ".1", "Bundle/b.gguf.download." + dead + ".7",
                                    "c.gguf.download." + mine + ".2", std::string("d.gguf"), std::string("e.gguf.download.x.1"),
                                    "Bundle/Deep/f.gguf.download." + dead + ".1",
                                    "Killed/g.gguf.download." + dead + ".3", "Other/h.gguf.download." + dead + ".4",
                                    std::string("Other/h.gguf")})
        ASSERT_TRUE(vt_test::WriteFile(models + "/" + name, "x"));
    EXPECT_EQ(vt_model_download::RemoveStaleDownloads(models), 4);
    // The folder of a killed download goes with it; one that holds a model stays.
    EXPECT_FALSE(ExistsModelDownload(models + "/Killed"));
    EXPECT_TRUE(ExistsModelDownload(models + "/Other/h.gguf"));
    EXPECT_FALSE(ExistsModelDownload(models + "/Other/h.gguf.download." + dead + ".4"));
    // Still holds the Deep folder, so it is not empty and is kept.
    EXPECT_TRUE(ExistsModelDownload(models + "/Bundle"));
    EXPECT_FALSE(ExistsModelDownload(models + "/a.gguf.download." + dead + ".1"));
    EXPECT_FALSE(ExistsModelDownload(models + "/Bundle/b.gguf.download." + dead + ".7"));
    EXPECT_TRUE(ExistsModelDownload(models + "/c.gguf.download." + mine + ".2"));
    EXPECT_TRUE(ExistsModelDownload(models + "/e.gguf.download.x.1"));
    EXPECT_TRUE(ExistsModelDownload(models + "/Bundle/Deep/f.gguf.download." + dead + ".1"));
}

}  // namespace
