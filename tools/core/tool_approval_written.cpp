// What an approval card learns from the files themselves: whether the model wrote or changed a
// file in the open chat, read from the chat's stored tool results (which a reopened chat still
// has: the files a result presents as made by its call, and the file each native write or edit
// names), and the start of a file as the credential guard lets it be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "app/base/json_read.h"
#include "conversation/chat_history.h"
#include "conversation/chat_history_internal.h"
#include "tools/core/secret_guard.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "app/base/ascii_trim.h"

namespace tool_approval {

namespace {

constexpr std::string_view kBlockStart = "[tool: ";
constexpr std::string_view kArtifacts = "\n[artifacts]\n";

// A file as the file system knows it: its path with the links followed, and its identity (so
// that a hard link by another name is the same file).
struct FileKey {
    std::string real;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;

    explicit FileKey(const std::string& path) : real(FollowLinks(path))
    {
        struct stat st {};
        exists = !real.empty() && ::stat(real.c_str(), &st) == 0;
        device = st.st_dev;
        inode = st.st_ino;
    }
    bool SameAs(const FileKey& other) const
    {
        return (!real.empty() && real == other.real) ||
               (exists && other.exists && device == other.device && inode == other.inode);
    }
};

// The path a native write or edit names in its command echo ("> /edit notes/a.txt").
std::string EchoedTarget(std::string_view tool, std::string_view text)
{
    if (tool != "write" && tool != "overwrite_file" && tool != "edit")
        return {};
    const size_t line = text.find('\n');
    if (line == std::string_view::npos)
        return {};
    const size_t end = text.find('\n', line + 1);
    std::string_view echo = text.substr(line + 1, end == std::string_view::npos ? std::string_view::npos : end - line - 1);
    const std::string prefix = "> /" + std::string(tool) + " ";
    if (!echo.starts_with(prefix))
        return {};
    return TrimAsciiWhitespace(echo.substr(prefix.size()));
}

// The "disk_path" of each line of the block's artifacts section.
std::vector<std::string> PresentedPaths(std::string_view text)
{
    std::vector<std::string> paths;
    const size_t at = text.rfind(kArtifacts);
    if (at == std::string_view::npos)
        return paths;
    size_t pos = at + kArtifacts.size();
    while (pos < text.size() && text[pos] == '{') {
        const size_t end = std::min(text.find('\n', pos), text.size());
        rapidjson::Document doc;
        if (vt_json::ParseCapped(doc, text.substr(pos, end - pos)).ok && doc.IsObject()) {
            const auto member = doc.FindMember("disk_path");
            if (member != doc.MemberEnd() && member->value.IsString() && member->value.GetStringLength() > 0)
                paths.emplace_back(member->value.GetString(), member->value.GetStringLength());
        }
        pos = end + 1;
    }
    return paths;
}

}  // namespace

std::string ReadCheckedFileStart(const std::string& path, size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && DetectSecretStoreOpenFile(fd).empty()) {
        text.resize(limit);
        size_t done = 0;
        while (done < limit) {
            const ssize_t got = ::read(fd, text.data() + done, limit - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        text.resize(done);
    }
    ::close(fd);
    return text;
}

bool ModelWroteFile(const ToolContext& context, const std::string& path)
{
    if (!context.history || path.empty())
        return false;
    const FileKey target(path);
    for (const auto& message : context.history->GetMessages()) {
        if (message.isNull())
            continue;
        const std::string* role = chat_detail::FindStringMember(*message, "role");
        const std::string* content = chat_detail::FindStringMember(*message, "content");
        if (!role || *role != "user" || !content || !content->starts_with(kBlockStart))
            continue;
        const std::string_view text = *content;
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            continue;
        const std::string_view tool = text.substr(kBlockStart.size(), close - kBlockStart.size());
        // A viewed image is shown, not made.
        std::vector<std::string> candidates;
        if (tool != "view_image")
            candidates = PresentedPaths(text);
        if (std::string echoed = EchoedTarget(tool, text); !echoed.empty())
            candidates.push_back(
                tool_path_safety::ResolveProjectAwareToolPath(echoed, context.cwd, context.project_root));
        for (const std::string& candidate : candidates)
            if (!candidate.empty() && FileKey(candidate).SameAs(target))
                return true;
    }
    return false;
}

}  // namespace tool_approval
