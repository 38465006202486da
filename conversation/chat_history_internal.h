// Helpers shared by the ChatHistory source files (not part of the class's interface).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <Poco/JSON/Object.h>

#include "app/base/fnv_hash.h"
#include "conversation/chat_message.h"

namespace chat_detail {

// The conversation file format this program writes; a file marked with a higher one was written
// by a newer version.
inline constexpr int64_t kFileVersion = 9;

// The top-level members of a conversation file this program reads and writes; others are kept
// as they were.
inline constexpr std::string_view kFileMembers[] = {
    "version", "title", "created_at", "updated_at", "tool_cwd", "tool_timeout_ms", "think", "project_id",
    "project_name", "project_root", "pinned", "archived", "models", "model", "model_selection", "messages"};

// A system message of the retired goal-continuation kind; kept in files, never sent or counted.
bool IsRetiredGoalContinuationMessage(const std::string& role, std::string_view content);

// The member's value, or null when the key is absent.
const Poco::Dynamic::Var* FindMember(const Poco::JSON::Object& object, std::string_view name);

// The member's text when it exists and holds a string, else null (no copy is made).
const std::string* FindStringMember(const ChatMessage& message, std::string_view name);
const std::string* FindStringMember(const Poco::JSON::Object& object, std::string_view name);

// The member converted to text; empty when absent, null or not convertible.
std::string StringMember(const ChatMessage::Ptr& message, std::string_view name);
std::string StringMember(const Poco::JSON::Object::Ptr& object, std::string_view name);

// How chat paths compare (write grants, legacy folders): "/" as "\\" and ASCII letters lowered.
std::string PathCompareKey(std::string_view path);

using vt::Fnv1a64;

inline bool IsAsciiBlank(std::string_view text)
{
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

}  // namespace chat_detail
