// The credential-store detector over a large py call (512 KiB of ordinary code): it runs on every
// py call before its card or its run, so it must stay well under a few milliseconds.
#include <benchmark/benchmark.h>

#include <string>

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
