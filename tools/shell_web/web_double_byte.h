// Double-byte code pages (Shift_JIS, Big5, the Korean one) decoded through a table that glibc's
// own converter fills once per process: iconv's cost per character is what a long page in one of
// them waits on, a table lookup is not.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt_web {

class DoubleByteTable {
public:
    // Filled from the iconv converter `converter`; unusable when there is no such converter or
    // it has a sequence longer than two bytes or a character outside the Basic Multilingual Plane.
    explicit DoubleByteTable(const char* converter);
    bool Usable() const { return !pairs_.empty(); }
    // `bytes` in UTF-8, as the converter decodes them when every byte it refuses (or a lead byte
    // at the end) becomes one U+FFFD and decoding goes on at the next byte; a pair the converter
    // refuses but consumes becomes one U+FFFD.
    std::string Decode(std::string_view bytes) const;

private:
    static constexpr uint16_t kInvalid = 0xFFFF;
    static constexpr uint16_t kLead = 0xFFFE;
    std::array<uint16_t, 256> single_{};
    std::vector<uint16_t> pairs_;  // lead * 256 + trail
    bool asciiSame_ = false;       // bytes below 0x80 are themselves
};

// The table of code page 932, 949 or 950, built on first use; null for any other code page or
// when the converter cannot fill one.
const DoubleByteTable* DoubleByteTableFor(int code_page);

}  // namespace vt_web
