// The marker scan. Where the marker's first byte is rare, memchr jumps from one to the next. After
// a false candidate the following stretch is scanned sixteen positions at a time (thirty-two with
// AVX2) for the first byte and, at the marker's length further, its last byte together; only
// positions holding both are compared in full. A text dense with '<' thus costs no search call per
// '<'.
#include "conversation/records/marker_search.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vt_text {

namespace {

constexpr size_t kNotFound = std::string_view::npos;
// How far past a false candidate the paired scan goes before memchr takes over again.
constexpr size_t kDenseStretch = 512;

bool MatchesAt(const char* data, size_t at, std::string_view marker)
{
    const size_t m = marker.size();
    return data[at] == marker.front() && data[at + m - 1] == marker.back() &&
           std::memcmp(data + at + 1, marker.data() + 1, m - 2) == 0;
}

// The first start in [at, stop) where the marker (two bytes or longer) begins; every start below
// `stop` leaves room for the whole marker in the text.
size_t ScanPairs(const char* data, size_t at, size_t stop, std::string_view marker)
{
#if defined(__SSE2__)
    const size_t m = marker.size();
    const __m128i first_bytes = _mm_set1_epi8(marker.front());
    const __m128i last_bytes = _mm_set1_epi8(marker.back());
    for (; at + 16 <= stop; at += 16) {
        const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + m - 1));
        unsigned candidates = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(heads, first_bytes), _mm_cmpeq_epi8(tails, last_bytes))));
        while (candidates != 0) {
            const size_t start = at + static_cast<size_t>(__builtin_ctz(candidates));
            if (MatchesAt(data, start, marker))
                return start;
            candidates &= candidates - 1;
        }
    }
#endif
    for (; at < stop; ++at) {
        if (MatchesAt(data, at, marker))
            return at;
    }
    return kNotFound;
}

#if defined(__x86_64__)
// The same scan thirty-two positions at a time, where the processor has AVX2: a text dense with
// the first byte is then read about as fast as memory brings it.
__attribute__((target("avx2"))) size_t ScanPairsWide(const char* data, size_t at, size_t stop,
                                                     std::string_view marker)
{
    const size_t m = marker.size();
    const __m256i first_bytes = _mm256_set1_epi8(marker.front());
    const __m256i last_bytes = _mm256_set1_epi8(marker.back());
    for (; at + 32 <= stop; at += 32) {
        const __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        const __m256i tails = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + m - 1));
        unsigned candidates = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(heads, first_bytes), _mm256_cmpeq_epi8(tails, last_bytes))));
        while (candidates != 0) {
            const size_t start = at + static_cast<size_t>(__builtin_ctz(candidates));
            if (MatchesAt(data, start, marker))
                return start;
            candidates &= candidates - 1;
        }
    }
    return ScanPairs(data, at, stop, marker);
}
#endif

size_t ScanPairsBest(const char* data, size_t at, size_t stop, std::string_view marker)
{
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide)
        return ScanPairsWide(data, at, stop, marker);
#endif
    return ScanPairs(data, at, stop, marker);
}

}  // namespace

size_t FindMarker(std::string_view text, std::string_view marker, size_t from)
{
    const size_t m = marker.size();
    if (from > text.size() || text.size() - from < m)
        return kNotFound;
    if (m < 2)
        return text.find(marker, from);
    const char* data = text.data();
    // Candidate starts lie below `end`.
    const size_t end = text.size() - m + 1;
    size_t at = from;
    while (at < end) {
        const void* hit = std::memchr(data + at, marker.front(), end - at);
        if (!hit)
            return kNotFound;
        at = static_cast<size_t>(static_cast<const char*>(hit) - data);
        if (MatchesAt(data, at, marker))
            return at;
        const size_t stop = std::min(end, at + 1 + kDenseStretch);
        const size_t found = ScanPairsBest(data, at + 1, stop, marker);
        if (found != kNotFound)
            return found;
        at = stop;
    }
    return kNotFound;
}

size_t FindLastMarker(std::string_view text, std::string_view marker)
{
    const size_t m = marker.size();
    if (text.size() < m)
        return kNotFound;
    if (m == 0)
        return text.size();
    const char* data = text.data();
    // Candidate starts lie below `limit`.
    size_t limit = text.size() - m + 1;
    while (limit > 0) {
        const void* hit = memrchr(data, marker.front(), limit);
        if (!hit)
            return kNotFound;
        const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - data);
        if (m == 1 || MatchesAt(data, at, marker))
            return at;
        limit = at;
    }
    return kNotFound;
}

}  // namespace vt_text
