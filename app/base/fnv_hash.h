// The program's 64-bit FNV-1a variant: its own start value, the usual multiplier. It names spool
// files, KV-slot files and thumbnail cache files, keys the spool cache and forms the prompt-cache
// key and prefix fingerprint. Stored names depend on it: never change either constant.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vt {

constexpr uint64_t kFnvStart = 0x14650fb0739d0383ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

inline uint64_t Fnv1a64(std::string_view bytes, uint64_t hash = kFnvStart)
{
    for (unsigned char b : bytes) {
        hash ^= b;
        hash *= kFnvPrime;
    }
    return hash;
}

// The hash as 16 lower-case hexadecimal digits.
inline std::string Fnv1a64Hex(std::string_view bytes)
{
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(Fnv1a64(bytes)));
    return text;
}

}  // namespace vt
