// Colours that stay readable on a background, by the WCAG contrast ratio.
#pragma once

#include "app/base/rgb.h"

namespace vt_colour {

// Relative luminance of an sRGB colour (0 black to 1 white).
double RelativeLuminance(const vt::Rgb& c);
double ContrastRatio(const vt::Rgb& a, const vt::Rgb& b);
// Moves `colour` towards white (dark background) or black (light one) in 8 % steps, at most 20,
// until its contrast against `background` is at least 4.5.
vt::Rgb ReadableOn(vt::Rgb colour, const vt::Rgb& background);

// How a filled control looks while disabled: its `background` faded halfway to `behind` (what lies
// around it) and greyed, and its `text` faded toward that, still at a contrast of at least 3 on it
// (black or white, faded, where the text cannot reach that).
struct DisabledLook {
    vt::Rgb background;
    vt::Rgb text;
};
DisabledLook DisabledOn(const vt::Rgb& text, const vt::Rgb& background, const vt::Rgb& behind);

}  // namespace vt_colour
