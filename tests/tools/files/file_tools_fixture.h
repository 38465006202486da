// A chat folder with its Workspace as the working directory of a ToolContext, under the test's
// temporary HOME, with TZ=UTC; helpers to write files and to read chips without the elapsed one.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "records/tool_records.h"
#include "tests/support/test_env.h"

namespace vt_test {

struct ChatWorkspace {
    std::string chat;
    std::string cwd;
    ToolContext ctx;

    ChatWorkspace()
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ::setenv("HOME", HomeDir().c_str(), 1);
        ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
        chat = MakeTempDir("root") + "/Chats/2026-12-14_files_0badcafe";
        cwd = chat + "/Workspace";
        std::filesystem::create_directories(cwd);
        ctx.cwd = cwd;
    }

    // Writes `content` to `name` under the working directory (or an absolute path) and returns
    // the full path.
    std::string Write(const std::string& name, const std::string& content, mode_t mode = 0644) const
    {
        const std::string path = name.starts_with("/") ? name : cwd + "/" + name;
        WriteFile(path, content);
        ::chmod(path.c_str(), mode);
        return path;
    }

    // A file of `size` bytes that takes no disk space.
    std::string Sparse(const std::string& name, off_t size) const
    {
        const std::string path = cwd + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            if (::ftruncate(fd, size) != 0) {
            }
            ::close(fd);
        }
        return path;
    }
};

// The chips before the elapsed-time chip, which must be last and end in "s".
template <typename Result>
std::vector<std::string> ChipsBeforeElapsed(const Result& result)
{
    std::vector<std::string> chips = result.chips;
    if (chips.empty() || !chips.back().ends_with("s") || chips.back().find('.') == std::string::npos)
        return {"<no elapsed chip>"};
    chips.pop_back();
    return chips;
}

}  // namespace vt_test
