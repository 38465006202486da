// The test display's window tree read through xwininfo: the titles, classes and geometry of
// every window, for tests that run the real program.
#pragma once

#include <cstdio>
#include <string>

namespace vt_test {

// The windows on the display, one a line ("xwininfo -root -tree"); empty when xwininfo cannot
// start.
inline std::string WindowTree()
{
    std::string out;
    if (FILE* p = ::popen("xwininfo -root -tree 2>/dev/null", "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace vt_test
