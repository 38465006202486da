// How many characters of a text a font family would draw as the toolkit's hex box: Pango's own
// count for a layout of the text in that family, with font fallback as the window has it.
#pragma once

#include <string>

namespace vt_test {

// -1 when no layout could be made.
int UnknownGlyphs(const std::string& family, int pointSize, const std::string& utf8);

}  // namespace vt_test
