// Secrets planted for the credential-guard tests, each with a marker of its own, so that a test
// can prove the text reached nobody: every row of the credential-store table in the test's home,
// and a process with a secret in its environment and on its command line.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_env.h"
#include "tools/core/credential_stores.h"

namespace vt_test {

struct PlantedStore {
    std::string path;
    std::string marker;
};

// One file per row placed in the test's home: one per file row (and a copy set aside beside a file
// that has copies), one inside every folder row, a private key and the client settings in the key folder, and the databases of a
// browser the table does not name and a password database. Empty with a failure recorded when a
// file cannot be written. `RefusedByNameOnly` tells the files refused by their name alone, which
// the sandbox cannot hide by place.
inline std::vector<PlantedStore> PlantEveryStore()
{
    using credential_stores::Shape;
    // A runtime folder of the test's own: no file lands in the account's real one.
    ::setenv("XDG_RUNTIME_DIR", (HomeDir() + "/.runtime").c_str(), 1);
    // The Kerberos ticket cache too, which would otherwise be /tmp/krb5cc_<uid>.
    ::setenv("KRB5CCNAME", ("FILE:" + HomeDir() + "/.krb5/cc").c_str(), 1);
    std::vector<PlantedStore> planted;
    size_t n = 0;
    for (const credential_stores::Place& place : credential_stores::PlacesForCurrentUser()) {
        // The system's own stores are never written over (the tests may run as root).
        if (!place.path.starts_with(HomeDir() + "/"))
            continue;
        const std::string marker = "vt-store-marker-" + std::to_string(++n) + "-9d3";
        std::vector<std::string> files;
        switch (place.shape) {
        case Shape::kFile:
            files = {place.path};
            break;
        case Shape::kFileAndCopies:
            files = {place.path, place.path + ".unreadable.bak"};
            break;
        case Shape::kFolder:
            files = {place.path + "/Default/stored-item"};
            break;
        case Shape::kKeyFolder:
            files = {place.path + "/id_test", place.path + "/config"};
            break;
        }
        for (const std::string& file : files)
            planted.push_back({file, marker});
    }
    const std::string fork = HomeDir() + "/.config/SomeFork/Default/";
    planted.push_back({fork + "Login Data", "vt-store-marker-fork-9d3"});
    planted.push_back({fork + "Cookies", "vt-store-marker-fork-9d3"});
    // A password manager's database lies wherever its user put it.
    planted.push_back({HomeDir() + "/Documents/Passwords.KDBX", "vt-store-marker-kdbx-9d3"});
    for (const PlantedStore& p : planted)
        if (!WriteFile(p.path, p.marker + "\n"))
            return {};
    return planted;
}

inline bool RefusedByNameOnly(const std::string& path)
{
    return path.find("/SomeFork/") != std::string::npos || path.ends_with(".KDBX");
}

// A process that holds `marker` in its environment and on its command line, ended with the object.
struct MarkedChild {
    pid_t pid = -1;
    explicit MarkedChild(const std::string& marker)
    {
        std::string var = "VT_CHILD_SECRET=" + marker;
        std::string program = "/bin/sleep";
        std::string seconds = "300";
        char* argv[] = {program.data(), seconds.data(), nullptr};
        char* envp[] = {var.data(), nullptr};
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp) != 0)
            pid = -1;
    }
    ~MarkedChild()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    MarkedChild(const MarkedChild&) = delete;
    MarkedChild& operator=(const MarkedChild&) = delete;
};

}  // namespace vt_test
