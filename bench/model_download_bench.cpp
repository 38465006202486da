// Model file download: the whole transfer over loopback HTTPS from the in-process scripted
// server, which generates a GGUF-headed body on the fly (4 GiB by default), into a temporary
// folder, with a SHA-256 of the body computed in the same pass and compared with the server's.
// Goals: at least 500 MB/s with the hash ("MBps", the body until it is complete; the final fsync
// is reported apart as "fsync_s"), and resident growth under 16 MiB whatever the size
// ("peak_growth_mb"). The server's digest is worked out before the timed run.
// VT_BENCH_DOWNLOAD_MB sets another body size.
// The peer row ("openssl_s_server_MBps") sends the same bytes (at most 1 GiB) from `openssl
// s_server -WWW` to `openssl s_client` over loopback TLS in the same run: what TLS on this machine
// gives two processes that do nothing else, the ceiling for a download that also hashes and writes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/base/https_connect.h"
#include "app/base/vt_process.h"
#include "app/base/vt_sha256.h"
#include "inference/chat_request_control.h"
#include "models/model_download.h"
#include "tests/support/local_web_server.h"
#include "tests/support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t BodyBytes()
{
    const char* mb = std::getenv("VT_BENCH_DOWNLOAD_MB");
    return (mb && *mb ? std::atoll(mb) : 4096) * 1024 * 1024;
}

// Once per process: the test home and the certificates. The process's TLS set-up trusts the CA
// it is first shown, so repetitions share one.
struct ProcessSetUp {
    vt_test::TestCertificates certs;
    bool ready = false;

    ProcessSetUp()
    {
        vt_test::InitProcess();
        ready = certs.Make({}) && certs.MakeLeaf("hub", {"huggingface.co"});
        if (ready)
            ::setenv("SSL_CERT_FILE", certs.ca_file.c_str(), 1);
    }
    ~ProcessSetUp() { vt_test::CleanupProcess(); }
};

ProcessSetUp& Process()
{
    static ProcessSetUp once;
    return once;
}

// The peer: one TLS server on 127.0.0.1 for the model-hosting site's name.
struct Peer {
    std::unique_ptr<vt_test::LocalWebServer> server;
    std::string sentDigest;

    // The body: a 1 MiB pattern repeated, "GGUF" first.
    static std::string Block()
    {
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 131 + 7) & 0xff);
        return block;
    }
    template <typename Fn>
    static bool ForEachPiece(int64_t size, Fn&& fn)
    {
        std::string block = Block();
        std::memcpy(block.data(), "GGUF", 4);
        std::string rest = Block();
        for (int64_t sent = 0; sent < size;) {
            const std::string& source = sent == 0 ? block : rest;
            const std::string_view piece(source.data(), static_cast<size_t>(std::min<int64_t>(size - sent, source.size())));
            if (!fn(piece))
                return false;
            sent += static_cast<int64_t>(piece.size());
        }
        return true;
    }

    bool Start(int64_t size)
    {
        const vt_test::TestCertificates& certs = Process().certs;
        if (!Process().ready)
            return false;
        vt_test::LocalWebServer::Options options;
        options.cert_file = certs.Cert("hub");
        options.key_file = certs.Key("hub");
        server = std::make_unique<vt_test::LocalWebServer>(options);
        if (!server->Ready())
            return false;
        vt_https::SetConnectOverride("huggingface.co", 443, static_cast<uint16_t>(server->Port()));
        // The server's digest of what it sends, worked out before the timed run.
        vt_sha256::Hasher hash;
        ForEachPiece(size, [&](std::string_view piece) {
            hash.Update(piece);
            return true;
        });
        sentDigest = hash.HexDigest();
        server->Route("/model.gguf", [size](vt_test::WebExchange& ex) {
            ex.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n");
            ForEachPiece(size, [&](std::string_view piece) { return ex.Write(piece); });
        });
        return true;
    }
};

// Hashes the body on a thread of its own while the transfer goes on: pieces are copied into a
// small queue of buffers (at most kQueueBytes), so the hash overlaps decryption and writing.
class HashingSink : public vt_model_download::Sink {
public:
    HashingSink() : worker_([this] { Hash(); }) {}
    ~HashingSink() override { Finish(); }

    bool Progress(int64_t, int64_t, int) override { return true; }
    void Complete(const std::string&) override { completedAt = Clock::now(); }
    void Error(const std::string& message) override { error = message; }
    void Body(const char* data, size_t size) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [&] { return queuedBytes_ + size <= kQueueBytes || queued_.empty(); });
        std::string piece = spare_.empty() ? std::string() : std::move(spare_.back());
        if (!spare_.empty())
            spare_.pop_back();
        piece.assign(data, size);
        queuedBytes_ += size;
        queued_.push_back(std::move(piece));
        ready_.notify_one();
    }
    void Syncing() override { syncingAt = Clock::now(); }

    // The digest of the whole body, once every piece is hashed.
    std::string Digest()
    {
        Finish();
        return digest_;
    }

    std::string error;
    Clock::time_point syncingAt{};
    Clock::time_point completedAt{};
    Clock::time_point hashedAt{};

private:
    static constexpr size_t kQueueBytes = 2 << 20;

    void Hash()
    {
        vt_sha256::Hasher hash;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return !queued_.empty() || done_; });
            if (queued_.empty())
                break;
            std::string piece = std::move(queued_.front());
            queued_.pop_front();
            lock.unlock();
            hash.Update(piece);
            lock.lock();
            queuedBytes_ -= piece.size();
            space_.notify_one();
            spare_.push_back(std::move(piece));
        }
        digest_ = hash.HexDigest();
        hashedAt = Clock::now();
    }
    void Finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ready_.notify_one();
        if (worker_.joinable())
            worker_.join();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable space_;
    std::deque<std::string> queued_;
    size_t queuedBytes_ = 0;  // queued or being hashed
    std::vector<std::string> spare_;
    bool done_ = false;
    std::string digest_;
    std::thread worker_;
};

void BM_ModelDownloadOverLoopbackHttps(benchmark::State& state)
{
    const int64_t size = BodyBytes();
    Peer peer;
    if (!peer.Start(size)) {
        state.SkipWithError("the loopback HTTPS peer could not start");
        return;
    }
    const std::string dir = vt_test::MakeTempDir("bench-download");
    double seconds = 0;
    double fsyncSeconds = 0;
    long growthKb = 0;
    for (auto _ : state) {
        const long before = vt_test::PeakResidentKb(true);
        HashingSink sink;
        vt_model_download::Request request;
        request.url = "https://huggingface.co/model.gguf";
        request.destPath = dir + "/model.gguf";
        ChatRequestControl control;
        const auto start = Clock::now();
        vt_model_download::Run(request, control, sink);
        growthKb = std::max(growthKb, vt_test::PeakResidentKb(false) - before);
        if (!sink.error.empty()) {
            state.SkipWithError(sink.error.c_str());
            return;
        }
        const bool same = sink.Digest() == peer.sentDigest;
        // The body is done when it is on its way to the disk and hashed, whichever comes last.
        seconds += std::chrono::duration<double>(std::max(sink.syncingAt, std::min(sink.hashedAt, sink.completedAt)) - start).count();
        fsyncSeconds += std::chrono::duration<double>(sink.completedAt - sink.syncingAt).count();
        if (!same) {
            state.SkipWithError("the body's digest differs from the server's");
            return;
        }
        std::filesystem::remove(request.destPath);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["MBps"] = static_cast<double>(size) * runs / seconds / 1e6;
    state.counters["fsync_s"] = fsyncSeconds / runs;
    state.counters["peak_growth_mb"] = static_cast<double>(growthKb) / 1024.0;
    std::filesystem::remove_all(dir);
    peer.server.reset();
}
BENCHMARK(BM_ModelDownloadOverLoopbackHttps)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same bytes between OpenSSL's own server and client, with the same certificate.
void BM_OpenSslLoopbackPeer(benchmark::State& state)
{
    const int64_t size = std::min<int64_t>(BodyBytes(), int64_t{1} << 30);
    const std::string openssl = vt_process::FindExecutable("openssl");
    if (openssl.empty() || !Process().ready) {
        state.SkipWithError("openssl or the certificates are missing");
        return;
    }
    const std::string dir = vt_test::MakeTempDir("bench-download-peer");
    {
        std::FILE* out = std::fopen((dir + "/peer.bin").c_str(), "wb");
        Peer::ForEachPiece(size, [&](std::string_view piece) { return std::fwrite(piece.data(), 1, piece.size(), out) == piece.size(); });
        std::fclose(out);
    }
    const vt_test::TestCertificates& certs = Process().certs;
    double seconds = 0;
    for (auto _ : state) {
        const int port = vt_test::FreePort();
        vt_process::SpawnOptions server;
        server.argv = {openssl, "s_server", "-WWW", "-quiet", "-naccept", "1", "-accept", std::to_string(port),
                       "-cert", certs.Cert("hub"), "-key", certs.Key("hub")};
        server.cwd = dir;
        int error = 0;
        auto child = vt_process::Spawn(server, error);
        if (!child) {
            state.SkipWithError("openssl s_server did not start");
            break;
        }
        // The client retries until the server listens; the first run that gets the whole file counts.
        vt_process::Options client;
        client.argv = {"sh", "-c", "exec \"$0\" s_client -quiet -ign_eof -connect 127.0.0.1:" + std::to_string(port) + " >/dev/null", openssl};
        client.stdinText = "GET /peer.bin HTTP/1.0\r\n\r\n";
        client.timeoutMs = 120000;
        vt_process::Result result;
        for (int attempt = 0; attempt < 100; ++attempt) {
            result = vt_process::Run(client);
            if (result.exitCode == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        child->Terminate(1000);
        if (result.exitCode != 0) {
            state.SkipWithError("openssl s_client failed");
            break;
        }
        seconds += result.seconds;
    }
    if (seconds > 0)
        state.counters["openssl_s_server_MBps"] = static_cast<double>(size) * static_cast<double>(state.iterations()) / seconds / 1e6;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenSslLoopbackPeer)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
