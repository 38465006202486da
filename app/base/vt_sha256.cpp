// SHA-256 digest: block buffering and padding here; the compression function runs on the x86
// SHA extensions when the CPU has them (several times faster), else in portable C++.
#include "app/base/vt_sha256.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VT_SHA256_X86 1
#endif

namespace vt_sha256 {

const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

const uint32_t k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const char kHex[17] = "0123456789abcdef";

namespace {

inline uint32_t Rotr(uint32_t x, int n)
{
    // Valid for n from 1 to 31 only: n = 0 would shift by 32, which is undefined for a 32-bit
    // value. The callers pass constants from 2 to 25.
    return (x >> n) | (x << (32 - n));
}

inline uint32_t LoadBigEndian(const uint8_t* p)
{
    // Each byte is widened to unsigned before the shift; left as a promoted int, a byte of 0x80 or
    // more shifted by 24 would reach the sign bit. Reading bytewise also lets p have any
    // alignment.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

#ifdef VT_SHA256_X86
bool CpuHasShaExtensions()
{
    // Both CPUID calls return 0 when the processor does not offer the leaf, and that counts as no
    // support. SSSE3 and SSE4.1 are tested too because CompressShaNi also uses their shuffles and
    // blends.
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = (c >> 9) & 1;
    const bool sse41 = (c >> 19) & 1;
    if (!ssse3 || !sse41)
        return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return (b >> 29) & 1;
}

// The attribute lets this one function use these instructions while the rest of the file is built
// for the baseline CPU. Call it only after CpuHasShaExtensions has said yes, or the process dies
// on an illegal instruction.
__attribute__((target("sha,sse4.1,ssse3")))
void CompressShaNi(uint32_t state[8], const uint8_t* data, size_t blocks)
{
    // Reverses the bytes inside each 32-bit lane, the vector counterpart of LoadBigEndian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The instructions keep the state as ABEF and CDGH lane pairs.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
    __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
    // Needs cdgh while it still holds only the reversed e to h, so it must come before the blend
    // that overwrites that register.
    __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefSaved = abef;
        const __m128i cdghSaved = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
#pragma GCC unroll 16
        // Each pass does four rounds. w is a ring of the last 16 schedule words, so from group 4
        // on each pass replaces the oldest four.
        for (int g = 0; g < 16; ++g) {
            if (g >= 4) {
                // w[g&3] holds words of group g-4; the others hold g-3, g-2, g-1.
                __m128i t = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
                // Adds the words seven places back, which straddle two vectors: for g = 4, making
                // words 16 to 19, it picks words 9 to 12. It has to be added before msg2, which
                // builds the last two new words from the first two.
                t = _mm_add_epi32(t, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                w[g & 3] = _mm_sha256msg2_epu32(t, w[(g + 3) & 3]);
            }
            __m128i kw = _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&k[4 * g])));
            // One instruction does two rounds with the low two lanes of kw and returns the new
            // ABEF, while the old ABEF becomes the new CDGH. The two variables thus swap roles
            // here, and the second call, fed the upper lanes, swaps them back.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, kw);
            kw = _mm_shuffle_epi32(kw, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, kw);
        }
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }

    // Undoes the lane order from the start, so state is again a to h in plain order and either
    // implementation can continue from it.
    tmp = _mm_shuffle_epi32(abef, 0x1B);
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(tmp, cdgh, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(cdgh, tmp, 8));
}
#endif

using CompressFn = void (*)(uint32_t*, const uint8_t*, size_t);

CompressFn SelectCompress()
{
#ifdef VT_SHA256_X86
    if (CpuHasShaExtensions())
        return &CompressShaNi;
#endif
    return &detail::CompressBlocksPortable;
}

// Chosen once (on first use, so that hashing from other static initialisers works too); the
// CPU does not change under a running process.
CompressFn CompressBlocks()
{
    // The language initialises a local static once even when several threads arrive together, so
    // no lock is needed here.
    static const CompressFn fn = SelectCompress();
    return fn;
}

}  // namespace

namespace detail {

void CompressBlocksPortable(uint32_t state[8], const uint8_t* data, size_t blocks)
{
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBigEndian(data + 4 * i);
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            // Unsigned sums wrap modulo 2^32, which the algorithm relies on here and in the rounds
            // below.
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
            const uint32_t ch = (e & f) ^ (~e & g);
            const uint32_t t1 = h + s1 + ch + k[i] + w[i];
            const uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
            const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            const uint32_t t2 = s0 + maj;
            // The shift runs from h down to a so that each variable is read before it is
            // overwritten; t1 and t2 were taken from the old values beforehand.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

bool CompressBlocksAccelerated(uint32_t state[8], const uint8_t* data, size_t blocks)
{
#ifdef VT_SHA256_X86
    // Asks for the implementation already selected instead of probing again, so true means Hasher
    // runs on the same code.
    if (CompressBlocks() == &CompressShaNi) {
        CompressShaNi(state, data, blocks);
        return true;
    }
#endif
    return false;
}

}  // namespace detail

void Hasher::Reset()
{
    // buffer_ keeps its old bytes; with buffered_ at 0 they are never read.
    std::memcpy(state_, kInit, sizeof(state_));
    buffered_ = 0;
    total_ = 0;
}

void Hasher::Compress(const uint8_t* block)
{
    CompressBlocks()(state_, block, 1);
}

void Hasher::Update(const void* data, size_t count)
{
    // Keeps an empty view, whose pointer may be null, away from memcpy.
    if (count == 0)
        return;
    auto p = static_cast<const uint8_t*>(data);
    total_ += count;
    if (buffered_ > 0) {
        // Tops up a partial block first. With 50 bytes buffered and 100 arriving, 14 complete the
        // block, 64 are compressed in place and 22 end up buffered.
        const size_t take = std::min<size_t>(count, 64 - buffered_);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        count -= take;
        if (buffered_ < 64)
            return;
        Compress(buffer_);
        buffered_ = 0;
    }
    // Whole blocks straight from the caller's bytes; only the tail is copied.
    const size_t blocks = count / 64;
    if (blocks > 0) {
        CompressBlocks()(state_, p, blocks);
        p += blocks * 64;
        count -= blocks * 64;
    }
    // The tail is under 64 bytes, so buffered_ stays below 64 between calls; HexDigest counts on
    // that room for its marker byte.
    std::memcpy(buffer_, p, count);
    buffered_ = count;
}

std::string Hasher::HexDigest()
{
    const uint64_t bits = total_ * 8;
    buffer_[buffered_++] = 0x80;
    // The last 8 bytes of the final block hold the length. A 55-byte tail plus the marker fills
    // exactly 56 and fits; a 56-byte tail makes 57, so this block is zero-filled and compressed
    // and the length goes into another.
    if (buffered_ > 56) {
        std::memset(buffer_ + buffered_, 0, 64 - buffered_);
        Compress(buffer_);
        buffered_ = 0;
    }
    std::memset(buffer_ + buffered_, 0, 56 - buffered_);
    for (int i = 0; i < 8; ++i)
        buffer_[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Compress(buffer_);
    buffered_ = 0;

    std::string hex;
    hex.reserve(64);
    for (uint32_t word : state_) {
        // Takes the highest nibble first and keeps leading zeros, so each word gives exactly 8
        // characters.
        for (int shift = 28; shift >= 0; shift -= 4)
            hex.push_back(kHex[(word >> shift) & 0xF]);
    }
    return hex;
}

std::string HexDigestOf(std::string_view text)
{
    Hasher hasher;
    hasher.Update(text);
    return hasher.HexDigest();
}

}  // namespace vt_sha256
