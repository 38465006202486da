// Bounded waits on real children for the child-process tests: deadlines that only a hang
// reaches, never timers the tests depend on.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_env.h"

namespace vt_test {

// True once `pid` has died: gone from /proc, or a zombie nobody collected yet.
inline bool ProcessDies(int pid)
{
    return WaitUntil([pid] {
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t commEnd = stat.rfind(')');
        return stat.empty() || (commEnd != std::string::npos && commEnd + 2 < stat.size() &&
                                (stat[commEnd + 2] == 'Z' || stat[commEnd + 2] == 'X'));
    });
}

// A file this process holds open without close-on-exec, as careless code elsewhere in it might:
// at a low descriptor and at a high one. A child that lists where its descriptors lead must not
// name it; descriptors the child's own start-up opens (a preloaded library's) are its business.
class HeldOpenFile {
public:
    HeldOpenFile() : path_(MakeTempDir("held") + "/held-open-by-parent")
    {
        WriteFile(path_, "");
        low_ = ::open(path_.c_str(), O_RDONLY);
        high_ = low_ < 0 ? -1 : ::fcntl(low_, F_DUPFD, 900);
    }
    ~HeldOpenFile()
    {
        ::close(high_);
        ::close(low_);
    }
    HeldOpenFile(const HeldOpenFile&) = delete;
    HeldOpenFile& operator=(const HeldOpenFile&) = delete;

    bool Held() const { return low_ >= 3 && high_ >= 900; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int low_ = -1;
    int high_ = -1;
};

}  // namespace vt_test
