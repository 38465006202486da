// Refusal rules for opening paths in the desktop's default application, and project path joins.
#include "app/base/launch_policy.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "app/base/ascii_case.h"
#include "app/base/path_text.h"

namespace {

// Returns the text after the last dot, lower-cased. A dot before the last slash belongs to a
// folder, so "/x.d/tool" gives "" while "/x/Tool.SH" gives "sh".
std::string LowerExtension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return vt_ascii::Lower(std::string_view(path).substr(dot + 1));
}

bool HasRunnableExtension(const std::string& path)
{
    static constexpr std::array<std::string_view, 24> kRunnable = {
        "desktop", "sh",  "bash", "zsh", "csh", "ksh", "fish", "command", "py",  "pyw", "pyc", "pl",
        "rb",      "php", "lua",  "tcl", "jar", "appimage", "run", "bin", "exe", "msi", "bat", "cmd"};
    const std::string ext = LowerExtension(path);
    return !ext.empty() && std::find(kRunnable.begin(), kRunnable.end(), ext) != kRunnable.end();
}

// "#!" scripts and ELF programs run when launched even without a telling name.
bool StartsLikeProgram(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    // A file shorter than four bytes sets failbit, so gcount is judged instead of the stream
    // state: a file holding just "#!" still counts.
    in.read(head, sizeof head);
    const std::streamsize got = in.gcount();
    if (got >= 2 && head[0] == '#' && head[1] == '!')
        return true;
    return got == 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

}  // namespace

bool VtMayOpenWithDefaultApp(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat st {};
    // stat follows links, so st describes the target. When it fails, only the name is left to
    // judge: a missing "notes.txt" passes, a missing "run.sh" does not.
    if (::stat(path.c_str(), &st) != 0)
        return !HasRunnableExtension(path);
    // Must come before the execute-bit test, because folders normally carry those bits as search
    // permission.
    if (S_ISDIR(st.st_mode))
        return true;
    // Refuses devices, sockets and pipes, and keeps StartsLikeProgram from blocking on a pipe.
    if (!S_ISREG(st.st_mode))
        return false;
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
        return false;
    // A harmless-looking link name may point at a script: judge the target's name as well.
    std::string target = path;
    // realpath allocates the result, hence the free; if it fails, target stays the path as given.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    // The content check comes last, so the file is opened only once both names pass.
    return !HasRunnableExtension(path) && !HasRunnableExtension(target) && !StartsLikeProgram(target);
}

std::string VtProjectInstructionsPath(const std::string& root)
{
    return vt_path::Join(root, "PROJECT.md");
}

std::string VtProjectSourcesPath(const std::string& root)
{
    return vt_path::Join(root, "Sources");
}

std::string VtProjectWorkflowsPath(const std::string& root)
{
    return vt_path::Join(root, "Workflows");
}
