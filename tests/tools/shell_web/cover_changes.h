// What another program may do to a name a sandbox covers, each a way to take the cover off: the
// cover is mounted on the name, and goes with it when the name is removed or another file is
// renamed over it, even when the name then leads to the very same file again.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_env.h"
#include "tests/tools/core/planted_secrets.h"

namespace vt_test {

struct CoverChange {
    std::string name;
    // Changes the covered key at `path`; a key it writes carries `marker`.
    std::function<void(const std::string& path, const std::string& marker)> change;
};

inline std::vector<CoverChange> CoverChanges()
{
    namespace fs = std::filesystem;
    return {
        // ln key .t; rm key; mv .t key: the same file, a new name.
        {"given a second name that then takes its place",
         [](const std::string& path, const std::string&) {
             fs::create_hard_link(path, path + ".t");
             fs::remove(path);
             fs::rename(path + ".t", path);
         }},
        // The file system may give the new file the old one's identity.
        {"removed and made again",
         [](const std::string& path, const std::string& marker) {
             fs::remove(path);
             WriteFile(path, PemBlock("PRIVATE KEY", marker));
         }},
        {"replaced by a key renamed over it",
         [](const std::string& path, const std::string& marker) {
             WriteFile(path + ".saving", PemBlock("PRIVATE KEY", marker));
             fs::rename(path + ".saving", path);
         }},
    };
}

}  // namespace vt_test
