// The four built-in line icons as SVG text, recoloured on request. Rendering to bitmaps is done by
// the window code (app/gui/icons.h); this part needs no display.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/base/button_role.h"

namespace vt {

// Colour markers inside the templates: every occurrence is replaced by the requested colours.
inline constexpr const char* kIconColourMarker = "#D0D5DC";
inline constexpr const char* kIconSecondaryMarker = "#7EE8A8";

// The SVG template of icon `id` (0 settings, 1 attach, 2 Agent, 3 eject); empty for other ids.
const std::string& IconTemplate(int id);

// "#" plus six upper-case hexadecimal digits; "#000000" for an invalid colour.
std::string HtmlColour(const Rgb& colour);

// Replaces every marker in `text` by its replacement in one left-to-right scan that resumes after
// each inserted text, so an inserted colour is never scanned again (not even for the other marker).
std::string ReplaceMarkers(const std::string& text,
                           const std::vector<std::pair<std::string, std::string>>& markers);

// The template of `id` with the primary marker replaced by `colour` and the secondary marker by
// `secondary` (or by `colour` when `secondary` is invalid). Empty for an unknown id.
std::string RecolouredIconSvg(int id, const Rgb& colour, const Rgb& secondary);

}  // namespace vt
