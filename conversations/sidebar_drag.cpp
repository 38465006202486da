/*
 * Packs the chat paths of a drag into one string and, for the drop, cuts that string up again and
 * filters the pieces against the conversations folder.
 */
#include "conversations/sidebar_drag.h"

#include <filesystem>

#include "conversations/conversation_registry.h"

namespace sidebar_drag {

std::string JoinPayload(const std::vector<std::string>& paths)
{
    std::string payload;
    for (const std::string& path : paths) {
        if (!payload.empty())
            payload.push_back('\n');
        payload += path;
    }
    return payload;
}

std::vector<std::string> SplitPayload(const std::string& payload)
{
    std::vector<std::string> paths;
    size_t start = 0;
    // After the last piece `start` becomes size + 1 and ends the loop; an empty payload makes one
    // pass that adds nothing.
    while (start <= payload.size()) {
        size_t end = payload.find('\n', start);
        if (end == std::string::npos)
            end = payload.size();
        if (end > start)
            paths.push_back(payload.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

std::vector<std::string> AcceptedPaths(const std::vector<std::string>& paths, const std::string& conversationsDir)
{
    const std::string folder = ConversationRegistry::Normalize(conversationsDir);
    std::vector<std::string> accepted;
    // An empty folder would equal the empty parent of a bare file name, so nothing may pass.
    if (folder.empty())
        return accepted;
    for (const std::string& path : paths) {
        if (path.find('\0') != std::string::npos)
            continue;
        const std::string normal = ConversationRegistry::Normalize(path);
        const std::filesystem::path p(normal);
        // The comparisons are exact: a file in a subfolder has another parent, and ".JSON" is
        // dropped.
        if (p.parent_path().string() != folder || p.extension() != ".json" || p.filename().string().size() <= 5 ||
            p.filename().string()[0] == '.')
            continue;
        accepted.push_back(normal);
    }
    return accepted;
}

}  // namespace sidebar_drag
