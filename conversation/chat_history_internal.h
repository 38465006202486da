// Helpers shared by the ChatHistory source files (not part of the class's interface).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <Poco/JSON/Object.h>

namespace chat_detail {

// A system message of the retired goal-continuation kind; kept in files, never sent or counted.
bool IsRetiredGoalContinuationMessage(const std::string& role, std::string_view content);

// The member's value, or null when the key is absent.
const Poco::Dynamic::Var* FindMember(const Poco::JSON::Object& object, const std::string& name);

// The member's text when it exists and holds a string, else null (no copy is made).
const std::string* FindStringMember(const Poco::JSON::Object& object, const std::string& name);

// The member converted to text; empty when absent, null or not convertible.
std::string StringMember(const Poco::JSON::Object::Ptr& object, const std::string& name);

// How chat paths compare (write grants, legacy folders): "/" as "\\" and ASCII letters lowered.
std::string PathCompareKey(std::string_view path);

// The program's 64-bit FNV-1a variant: its own start value, the usual multiplier. It names spool
// files, keys the spool cache and forms the prompt-cache key and prefix fingerprint.
inline uint64_t Fnv1a64(std::string_view bytes, uint64_t hash = 0x14650fb0739d0383ULL)
{
    for (unsigned char b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

inline bool IsAsciiBlank(std::string_view text)
{
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

}  // namespace chat_detail
