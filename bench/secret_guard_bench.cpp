// The credential-store detector over a large py call (512 KiB of ordinary code): it runs on every
// py call before its card or its run, so it must stay well under a few milliseconds. And the path
// test one reading call pays, file identities of the stores included.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/real_inputs.h"
#include "tools/core/secret_guard.h"

namespace {

std::string PyCode(size_t bytes)
{
    const std::string chunk =
        "import os, json\n"
        "def load_rows(path):\n"
        "    with open(os.path.join(path, 'data.csv'), encoding='utf-8') as f:\n"
        "        return [line.rstrip('\\n').split(',') for line in f]\n"
        "rows = load_rows('/home/user/Projects/report')\n"
        "print(json.dumps({'count': len(rows), 'first': rows[:2]}))\n";
    std::string code;
    code.reserve(bytes + chunk.size());
    while (code.size() < bytes)
        code += chunk;
    code.resize(bytes);
    return code;
}

void BM_DetectSecretStoreAccess512KiB(benchmark::State& state)
{
    const std::string code = PyCode(512 * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(DetectSecretStoreAccess(code));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(code.size()));
}
BENCHMARK(BM_DetectSecretStoreAccess512KiB)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A home of this account's size with the stores filled: ~/.ssh with its keys, a pass store of
// 500 entries, keyring and key-file folders. HOME points at it for the process (a benchmark
// never reads the real user's stores).
std::string FilledHome()
{
    static const std::string home = [] {
        char pattern[] = "/tmp/vt-guard-bench-XXXXXX";
        const std::string dir = ::mkdtemp(pattern) ? pattern : "/tmp";
        ::setenv("HOME", dir.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_STATE_HOME");
        auto write = [](const std::filesystem::path& p) {
            std::filesystem::create_directories(p.parent_path());
            std::ofstream(p) << "x";
        };
        for (const char* key : {"id_ed25519", "id_ed25519.pub", "id_rsa", "id_rsa.pub", "known_hosts", "config"})
            write(dir + "/.ssh/" + key);
        for (int i = 0; i < 500; ++i)
            write(dir + "/.password-store/site" + std::to_string(i % 20) + "/entry" + std::to_string(i) + ".gpg");
        write(dir + "/.local/share/keyrings/login.keyring");
        write(dir + "/.local/state/Vantorell/keychain/openai");
        write(dir + "/work/report.csv");
        return dir;
    }();
    return home;
}

// What one guarded tool call paid with the table built for each call (the stores of the account
// resolved, file identities included), then one path tested.
void BM_GuardOneReadCall(benchmark::State& state)
{
    const std::string path = FilledHome() + "/work/report.csv";
    for (auto _ : state) {
        const SecretStorePaths stores = SecretStorePaths::ForCurrentUser();
        benchmark::DoNotOptimize(stores.Reason(path));
    }
}
BENCHMARK(BM_GuardOneReadCall)->Unit(benchmark::kMicrosecond);

// The same call as the tools make it now: the table kept, watched for changes.
void BM_GuardOneReadCallKept(benchmark::State& state)
{
    const std::string path = FilledHome() + "/work/report.csv";
    for (auto _ : state)
        benchmark::DoNotOptimize(DetectSecretStorePath(path));
}
BENCHMARK(BM_GuardOneReadCallKept)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// A file's bytes looked at for a secret (a key, a password or browser database, a keytab): the
// first look at a file (its identity new: 0, a line of text; 1, 64 KiB of source; 2, a database
// whose table list spans pages), and a look at one already seen (3), which is what every later
// read of it and every later walk pays.
void BM_SecretContentOfFile(benchmark::State& state)
{
    const std::string folder = FilledHome() + "/content";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/file" + std::to_string(state.range(0));
    if (state.range(0) == 2) {
        std::string tables;
        for (int i = 0; i < 120; ++i)
            tables += "CREATE TABLE sync_entities_metadata_" + std::to_string(i) + " (k INTEGER PRIMARY KEY, v TEXT);";
        std::filesystem::remove(path);
        const std::string command = "/usr/bin/python3 -c 'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                                    "c.executescript(sys.argv[2]); c.close()' " + path + " '" + tables + "'";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("no python3 to write the database");
            return;
        }
    } else {
        std::ofstream out(path);
        const std::string line = "int main() { return value_of(\"some ordinary source text\"); }\n";
        for (size_t written = 0; written < (state.range(0) == 0 ? 1u : 65536u); written += line.size())
            out << line;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    static int64_t bump = 0;  // kept across repetitions, so that no identity comes back
    for (auto _ : state) {
        if (state.range(0) != 3)
            st.st_mtim.tv_nsec = ++bump % 1000000000;  // a new identity: not looked at before
        benchmark::DoNotOptimize(SecretContentReason(fd, st));
    }
    ::close(fd);
}
BENCHMARK(BM_SecretContentOfFile)
    ->ArgName("text/source/database/kept")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// What looking through a whole file for a private key costs the first time a reading tool or a
// sandboxed command's view meets it (both look as far): the largest real C++ source of the tree
// and a 50 MB generated log (goal: within 2 ms for the source, under 60 ms for the log, a few
// microseconds once its identity is kept).
void BM_KeyAnywhereInFile(benchmark::State& state)
{
    std::string path;
    if (state.range(0) == 0) {
        uintmax_t largest = 0;
        for (const std::string& file : vt_bench::RealFiles({".cpp", ".cc", ".c"})) {
            std::error_code ec;
            if (const uintmax_t size = std::filesystem::file_size(file, ec); !ec && size > largest) {
                largest = size;
                path = file;
            }
        }
    } else {
        path = FilledHome() + "/content/app.log";
        std::filesystem::create_directories(FilledHome() + "/content");
        if (std::error_code ec; std::filesystem::file_size(path, ec) < 50000000 || ec) {
            std::ofstream out(path);
            for (size_t written = 0, n = 0; written < 50000000; ++n) {
                const std::string line = "2026-12-17T19:40:00Z worker[" + std::to_string(n) +
                                         "] GET /api/items?page=" + std::to_string(n % 977) + " 200 12ms\n";
                out << line;
                written += line.size();
            }
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        state.SkipWithError("no file to read");
        return;
    }
    static int64_t bump = 0;  // kept across repetitions, so that no identity comes back
    for (auto _ : state) {
        if (state.range(1) == 0)
            st.st_mtim.tv_nsec = ++bump % 1000000000;  // a new identity: not looked at before
        benchmark::DoNotOptimize(SecretContentReason(fd, st));
    }
    ::close(fd);
    state.SetLabel(path.substr(path.rfind('/') + 1) + " " + std::to_string(st.st_size) + " bytes");
    state.SetBytesProcessed(state.range(1) == 0 ? static_cast<int64_t>(state.iterations()) * st.st_size : 0);
}
BENCHMARK(BM_KeyAnywhereInFile)
    ->ArgNames({"log", "kept"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
