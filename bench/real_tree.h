// The real source tree benchmarks measure beside generated inputs: the llama.cpp source the set-up
// keeps in the user's cache (~/.cache/vantorell/llama-server-*/src), or this project's own source
// when that is missing.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vt_bench {

// The real tree's root. Found from the account's own home, so a bench's temporary HOME does not
// hide it.
inline const std::string& RealTreeRoot()
{
    static const std::string root = [] {
        namespace fs = std::filesystem;
        std::string home;
        if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
            home = pw->pw_dir;
        const char* cache = std::getenv("XDG_CACHE_HOME");
        std::vector<fs::path> roots;
        if (cache != nullptr && *cache != '\0')
            roots.emplace_back(fs::path(cache) / "vantorell");
        if (!home.empty())
            roots.emplace_back(fs::path(home) / ".cache" / "vantorell");
        for (const fs::path& base : roots) {
            std::error_code ec;
            for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
                if (it->path().filename().string().starts_with("llama-server-") && fs::is_directory(it->path() / "src"))
                    return (it->path() / "src").string();
            }
        }
        return fs::path(__FILE__).parent_path().parent_path().string();
    }();
    return root;
}

}  // namespace vt_bench
