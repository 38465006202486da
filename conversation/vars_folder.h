// The "Vars" folder of a chat's working folder, where large tool outputs are stored as files and
// replaced in the conversation by a handle card. The conversation needs only where the folder is
// and how a card starts; storing and describing outputs belongs to the tools (tools/memory).
#pragma once

#include <string>

namespace varstore {

// The name of the variables folder inside a chat's working folder.
inline constexpr const char* kVarsLaneName = "Vars";
// The first line of every variable handle card.
inline constexpr const char* kCardSentinel = "[LARGE OUTPUT -> stored as variable]";

// The Vars folder of `folder`, created with its missing parents; empty when `folder` is empty,
// the folder cannot be created, or "Vars" is anything but a real folder (a symbolic link among
// them). Never throws.
std::string EnsureVarsDir(const std::string& folder);

}  // namespace varstore
