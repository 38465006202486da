// How many inotify watches this process holds, from the "inotify wd:" lines of its descriptors.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace vt_test {

inline int InotifyWatches()
{
    int watches = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fdinfo", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path());
        for (std::string line; std::getline(in, line);)
            watches += line.rfind("inotify wd:", 0) == 0 ? 1 : 0;
    }
    return watches;
}

}  // namespace vt_test
