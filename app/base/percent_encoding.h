// Percent-encoding (%XX for a byte) shared by the keychain's file names and the sign-in's form
// posts; each keeps its own set of plain characters.
#pragma once

#include <string>
#include <string_view>

namespace vt_percent {

// Keeps ASCII letters, digits and the bytes in `kept`; every other byte becomes %XX with
// upper-case hex digits.
std::string Encode(std::string_view text, std::string_view kept);

}  // namespace vt_percent
