// Where the benchmarks that need a real llama-server find one: $VT_LLAMA_SERVER, the program's
// bin/resources/llama-server, or the copy the set-up caches in ~/.cache/vantorell.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vt_bench {

inline std::string FindLlamaServer()
{
    namespace fs = std::filesystem;
    if (const char* env = std::getenv("VT_LLAMA_SERVER"); env && *env)
        return env;
    std::error_code ec;
    const fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (fs::exists(bin / "resources/llama-server"))
        return (bin / "resources/llama-server").string();
    const char* home = std::getenv("HOME");
    const fs::path cache = fs::path(home ? home : "/") / ".cache/vantorell";
    for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("llama-server") && fs::exists(it->path() / "llama-server"))
            return (it->path() / "llama-server").string();
    return {};
}

// Fills `resources` with the program's resources from the build's `bin` folder, `server` as its
// llama-server.
inline void LinkResources(const std::filesystem::path& bin, const std::filesystem::path& resources,
                          const std::string& server)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(resources, ec);
    for (fs::directory_iterator it(bin / "resources", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != "llama-server")
            fs::create_symlink(it->path(), resources / it->path().filename(), ec);
    fs::create_symlink(server, resources / "llama-server", ec);
}

}  // namespace vt_bench
