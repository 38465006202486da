// SHA-256 (FIPS 180-4) as hexadecimal text, for file hashes and the agent's repeat guards.
// Uses the CPU's SHA instructions when present, a portable implementation otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt_sha256 {

extern const uint32_t kInit[8];
extern const uint32_t k[64];
extern const char kHex[17];

class Hasher {
public:
    Hasher() { Reset(); }

    void Reset();
    void Update(const void* data, size_t count);
    void Update(std::string_view text) { Update(text.data(), text.size()); }
    // Runs the compression function on one 64-byte block.
    void Compress(const uint8_t* block);
    // Digest of everything fed since Reset; leaves the hasher spent until the next Reset.
    std::string HexDigest();

private:
    uint32_t state_[8];
    uint8_t buffer_[64];
    uint64_t buffered_ = 0;
    uint64_t total_ = 0;
};

// The digest of one text in a single step.
std::string HexDigestOf(std::string_view text);

namespace detail {
// Compression of `blocks` consecutive 64-byte blocks. Exposed so that tests and the benchmark
// can compare the two implementations; everyone else goes through Hasher.
void CompressBlocksPortable(uint32_t state[8], const uint8_t* data, size_t blocks);
// False (and nothing done) when the CPU lacks SHA instructions.
bool CompressBlocksAccelerated(uint32_t state[8], const uint8_t* data, size_t blocks);
}  // namespace detail

}  // namespace vt_sha256
