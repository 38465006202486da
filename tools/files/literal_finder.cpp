#include "tools/files/literal_finder.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// How common a byte is in text and code, higher for more common.
int ByteRank(unsigned char b)
{
    if (std::string_view(" etaoinsr").find(static_cast<char>(b)) != std::string_view::npos)
        return 250;
    if (std::string_view("\nhldcumfpgwyb").find(static_cast<char>(b)) != std::string_view::npos)
        return 230;
    if (b >= 'a' && b <= 'z')
        return 200;
    if (std::string_view("\t.,()_=;:\"'/-*>{}").find(static_cast<char>(b)) != std::string_view::npos)
        return 160;
    if (b >= '0' && b <= '9')
        return 130;
    if (b >= 'A' && b <= 'Z')
        return 120;
    if (b >= 0x80)
        return 60;
    if (b < 0x20)
        return 10;
    return 90;
}

}  // namespace

LiteralFinder::LiteralFinder(std::string_view pattern) : p_(pattern)
{
    const auto rank = [&](size_t i) { return ByteRank(static_cast<unsigned char>(p_[i])); };
    for (size_t i = 1; i < p_.size(); ++i)
        if (rank(i) < rank(first_))
            first_ = i;
    // The second byte: another value where there is one (a pair of equal bytes finds the same
    // positions twice), the rarest of them.
    bool found = false, differs = false;
    for (size_t i = 0; i < p_.size(); ++i) {
        if (i == first_)
            continue;
        const bool other = p_[i] != p_[first_];
        if (!found || (other && !differs) || (other == differs && rank(i) < rank(second_))) {
            second_ = i;
            found = true;
            differs = other;
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// Thirty-two positions a step where the processor has AVX2; when nothing is found, `p` is left
// where the steps stopped. Each load ends at most at `last + offset`, inside the text since both
// offsets are below the pattern's size.
__attribute__((target("avx2"))) const char* FindPairAvx2(const char*& p, const char* last, std::string_view pattern,
                                                        size_t first, size_t second)
{
    const __m256i a = _mm256_set1_epi8(pattern[first]);
    const __m256i b = _mm256_set1_epi8(pattern[second]);
    for (; last - p >= 31; p += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + first));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + second));
        auto mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(y, b))));
        for (; mask != 0; mask &= mask - 1) {
            const char* candidate = p + __builtin_ctz(mask);
            if (std::memcmp(candidate, pattern.data(), pattern.size()) == 0)
                return candidate;
        }
    }
    return nullptr;
}

bool HasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

}  // namespace
#endif

const char* LiteralFinder::FindPair(const char* p, const char* last)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (HasAvx2())
        if (const char* hit = FindPairAvx2(p, last, p_, first_, second_))
            return hit;
#endif
#if defined(__SSE2__)
    // Sixteen positions a step; each load ends at most at `last + second_` (or `first_`), inside
    // the text since both offsets are below the pattern's size.
    const __m128i a = _mm_set1_epi8(p_[first_]);
    const __m128i b = _mm_set1_epi8(p_[second_]);
    for (; last - p >= 15; p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + first_));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + second_));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b))));
        for (; mask != 0; mask &= mask - 1) {
            const char* candidate = p + __builtin_ctz(mask);
            if (std::memcmp(candidate, p_.data(), p_.size()) == 0)
                return candidate;
        }
    }
#endif
    return FindFromFirstByte(p, last, false);
}

const char* LiteralFinder::Find(const char* from, const char* end)
{
    const size_t n = p_.size();
    if (static_cast<size_t>(end - from) < n)
        return nullptr;
    if (n == 0)
        return from;
    if (n == 1)
        return static_cast<const char*>(std::memchr(from, p_[0], static_cast<size_t>(end - from)));
    const char* const last = end - n;  // the last position a match can start at
    return pairs_ ? FindPair(from, last) : FindFromFirstByte(from, last, true);
}

const char* LiteralFinder::FindFromFirstByte(const char* from, const char* last, bool mayTurnToPairs)
{
    const char rare = p_[first_];
    for (const char* q = from; q <= last;) {
        const void* hit = std::memchr(q + first_, rare, static_cast<size_t>(last - q) + 1);
        if (!hit)
            return nullptr;
        const char* candidate = static_cast<const char*>(hit) - first_;
        if (candidate[second_] == p_[second_] && std::memcmp(candidate, p_.data(), p_.size()) == 0)
            return candidate;
        const size_t gap = static_cast<size_t>(candidate - q) + 1;
        q = candidate + 1;
        if (!mayTurnToPairs)
            continue;
        // A candidate every few dozen bytes: the byte is common here, the pair scan does better.
        scanned_ += gap;
        if ((++misses_ & 255) == 0 && scanned_ < misses_ * 48) {
            pairs_ = true;
            return FindPair(q, last);
        }
    }
    return nullptr;
}
