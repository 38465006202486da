// SHA-256 against the FIPS 180-4 / NIST test vectors, split feeding, and the two compression
// implementations against each other.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "app/base/vt_sha256.h"

namespace {

// Checks the hasher in three ways: against fixed digests, against OpenSSL's SHA256 where no digest
// is written down, and one compression routine against the other. OpenSslHex gives the reference
// digest as lowercase hex, so it compares directly with what HexDigestOf and HexDigest return.
// Random input comes from fixed seeds, so a failure repeats with the same bytes.
std::string OpenSslHex(const std::string& data)
{
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : md) {
        // The high half goes first: byte 0xba becomes "ba".
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

TEST(Sha256, StandardVectors)
{
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt_sha256::HexDigestOf(c.input), c.digest) << "length " << c.input.size();
}

TEST(Sha256, PaddingBoundaries)
{
    // 55 bytes fit one final block, 56 need two; 63/64/65 straddle a whole block.
    for (size_t n : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u}) {
        // Padding adds at least 9 bytes, so 119 + 9 = 128 still fills two blocks while 120 spills
        // into a third.
        const std::string data(n, 'x');
        EXPECT_EQ(vt_sha256::HexDigestOf(data), OpenSslHex(data)) << n;
    }
}

TEST(Sha256, SplitFeedingGivesTheSameDigest)
{
    vt_sha256::Hasher h;
    h.Update("a");
    h.Update("b");
    h.Update("c");
    EXPECT_EQ(h.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    std::mt19937 rng(7);
    std::string data(10000, '\0');
    for (char& c : data)
        c = static_cast<char>(rng());
    const std::string expected = OpenSslHex(data);
    for (size_t chunk : {1u, 3u, 63u, 64u, 65u, 127u, 4096u}) {
        // The hasher has already produced a digest, so this also checks that Reset clears a
        // finished state.
        h.Reset();
        // The last piece may be short: chunks of 4096 split 10000 bytes into 4096, 4096 and 1808.
        for (size_t pos = 0; pos < data.size(); pos += chunk)
            h.Update(data.data() + pos, std::min(chunk, data.size() - pos));
        h.Update(nullptr, 0);
        EXPECT_EQ(h.HexDigest(), expected) << "chunk " << chunk;
    }
}

TEST(Sha256, AcceleratedAndPortableCompressionAgree)
{
    std::mt19937 rng(11);
    // Compression takes whole 64-byte blocks and adds no padding, so the length must be a multiple
    // of 64.
    std::vector<uint8_t> data(64 * 37);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    uint32_t portable[8], accelerated[8];
    std::memcpy(portable, vt_sha256::kInit, sizeof portable);
    std::memcpy(accelerated, vt_sha256::kInit, sizeof accelerated);
    vt_sha256::detail::CompressBlocksPortable(portable, data.data(), 37);
    // The skip leaves the test here, so the states are compared only when the accelerated routine
    // reports that it ran.
    if (!vt_sha256::detail::CompressBlocksAccelerated(accelerated, data.data(), 37))
        GTEST_SKIP() << "this CPU has no SHA instructions; only the portable path runs";
    EXPECT_EQ(0, std::memcmp(portable, accelerated, sizeof portable));
}

}  // namespace
