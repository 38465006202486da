// Finding a literal in text, as grep does on every file it reads.
#pragma once

#include <cstddef>
#include <string_view>

// Finds a literal: memchr for its rarest byte, then a compare at each candidate. Where that byte
// turns out to be common (as `_` is in source code), the rest of the search scans for two of the
// pattern's rarer bytes at their offsets, 32 or 16 positions at a time where the processor has
// AVX2 or SSE2: two bytes rarely stand together by chance even where each alone is common.
class LiteralFinder {
public:
    explicit LiteralFinder(std::string_view pattern);
    // The first occurrence in [from, end), or nullptr. The pattern is kept by reference.
    const char* Find(const char* from, const char* end);

private:
    const char* FindPair(const char* p, const char* last);
    const char* FindFromFirstByte(const char* from, const char* last, bool mayTurnToPairs);

    std::string_view p_;
    size_t first_ = 0;   // offset of the rarest byte
    size_t second_ = 0;  // offset of the next rarest, another byte where the pattern has one
    size_t misses_ = 0;
    size_t scanned_ = 0;
    bool pairs_ = false;
};
