// Decides how a text button should look natively (flat, plain, accent or destructive) from its
// caption, colours and place, compared with the active theme. Plain data in, so it is testable
// without windows; the window code gathers the facts from a real wxButton.
#pragma once

#include <cstddef>
#include <vector>

#include "app/base/rgb.h"

struct ThemeData;

namespace vt {

enum class Role { Flat = 0, Plain = 1, Accent = 2, Destructive = 3 };

// Distance that counts as "far": used for any comparison involving an invalid colour.
inline constexpr int kFarColourDistance = 1048576;

// Euclidean distance of the red, green and blue values, truncated; kFarColourDistance when
// either colour is invalid.
int ColourDistance(const Rgb& a, const Rgb& b);

// What the classification needs to know about one button.
struct ButtonFacts {
    std::size_t captionLength = 0;       // characters of the caption
    bool hasBitmap = false;              // a valid normal-state bitmap (an icon button)
    bool hasExplicitBackground = false;  // a background colour was set on the button itself
    Rgb background;                      // the button's background colour
    bool hasParent = false;
    Rgb parentBackground;
    bool inDialog = false;     // the button's top-level window is a dialog
    bool affirmative = false;  // OK/Apply/Yes/Save or the window's default item
};

// The theme colours the classification compares against.
struct RolePalette {
    std::vector<Rgb> surfaces;  // background, header, sidebar, input, composer, surface, hover, active
    Rgb accent;
    Rgb danger;
};

Role ClassifyRole(const ButtonFacts& button, const RolePalette& palette);

// The theme's eight surfaces, its accent and its danger colour.
RolePalette RolePaletteOf(const ThemeData& theme);

}  // namespace vt
