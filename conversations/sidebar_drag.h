// The payload of chats dragged out of the sidebar: their paths joined by line feeds, under one
// custom format. Any application can offer that format, so a drop keeps only paths that name a
// conversation file directly inside the conversations folder.
#pragma once

#include <string>
#include <vector>

namespace sidebar_drag {

inline constexpr const char* kChatsFormat = "application/x-vantorell-chats";

std::string JoinPayload(const std::vector<std::string>& paths);
// Every non-empty piece between line feeds, in order.
std::vector<std::string> SplitPayload(const std::string& payload);
// The paths that, once normalised, are "*.json" files directly inside `conversationsDir`
// (normalised form returned); everything else is dropped.
std::vector<std::string> AcceptedPaths(const std::vector<std::string>& paths, const std::string& conversationsDir);

}  // namespace sidebar_drag
