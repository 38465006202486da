// AES-256-GCM sealing of the secrets file: payload = 12-byte nonce, ciphertext, 16-byte tag.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt_secrets {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;

// Cryptographically random bytes, or nothing when the generator fails.
std::optional<std::vector<unsigned char>> RandomBytes(size_t count);

// Seals `plaintext` under a fresh random nonce; nothing on any failure or a key of another size.
std::optional<std::vector<unsigned char>> Seal(const std::vector<unsigned char>& key, std::string_view plaintext,
                                               std::string_view aad);

// Opens a sealed payload; nothing when it is too short, the key has another size or the tag
// does not verify.
std::optional<std::string> Open(const std::vector<unsigned char>& key, const std::vector<unsigned char>& sealed,
                                std::string_view aad);

// Overwrites secret material so it does not linger in freed memory.
void Wipe(std::string& s);
void Wipe(std::vector<unsigned char>& v);

}  // namespace vt_secrets
