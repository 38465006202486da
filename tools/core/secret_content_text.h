// Secrets known by their text: a private key with its material (PEM or SSH armour, PuTTY, age,
// a PEM wrapped in Base64), and an environment file's lines, in ASCII or UTF-8 and in UTF-16 or
// UTF-32 of either byte order, with or without a byte-order mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace secret_content_detail {

// A width a character may take: one byte, or a code unit of UTF-16 or UTF-32 in either order.
struct CharWidth {
    size_t unit;
    bool big_endian;
};

inline bool IsAlnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

enum class TextKey : uint8_t { kNone, kArmoured, kPutty, kAge };

// The key `bytes` hold, in any of the encodings above. `cut`: the bytes stop before the file does,
// so a key whose material runs to their end counts as one.
TextKey KeyInBytes(std::string_view bytes, bool cut);

// The same for text already in one byte per character.
TextKey KeyInText(std::string_view text, bool cut);

struct EnvLines {
    // Its lines are "NAME=value" (or "export NAME=value"), comments and blanks; one in ten at most
    // is another.
    bool shaped = false;
    bool secret_name = false;   // a line's name says it holds a key, a token, a secret or a password
    bool secret_value = false;  // a value holds a password in a URL or a service's secret key
};

// What the first bytes of a file, `head`, tell of it as an environment file; `cut`: the file goes
// on past them.
EnvLines LookAtEnvLines(std::string_view head, bool cut);

// `bytes` from `start` read as code units of `unit` bytes (2 or 4) in the byte order given, one
// byte per character: ASCII as itself, a byte-order mark left out, anything else as 0x80.
std::string Narrowed(std::string_view bytes, size_t start, size_t unit, bool big_endian);

}  // namespace secret_content_detail
