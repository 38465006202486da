// Native button role classification by colour distance to the theme's surfaces, accent and danger.
#include "app/base/button_role.h"

#include <algorithm>
#include <cmath>

#include "app/base/themes.h"

namespace vt {

int ColourDistance(const Rgb& a, const Rgb& b)
{
    if (!a.valid || !b.valid)
        return kFarColourDistance;
    const double dr = a.r - b.r;
    const double dg = a.g - b.g;
    const double db = a.b - b.b;
    return static_cast<int>(std::sqrt(dr * dr + dg * dg + db * db));
}

Role ClassifyRole(const ButtonFacts& button, const RolePalette& palette)
{
    if (button.captionLength == 0 || button.hasBitmap)
        return Role::Flat;
    if (!button.hasExplicitBackground)
        return Role::Plain;

    const Rgb& bg = button.background;
    // A one- or two-character glyph (a close cross, an arrow) painted into its parent stays flat.
    if (button.hasParent && button.captionLength <= 2 && bg.valid && button.parentBackground.valid &&
        ColourDistance(bg, button.parentBackground) < 12)
        return Role::Flat;

    int surface = kFarColourDistance;
    for (const Rgb& s : palette.surfaces)
        if (s.valid)
            surface = std::min(surface, ColourDistance(bg, s));
    const int accent = ColourDistance(bg, palette.accent);
    const int danger = ColourDistance(bg, palette.danger);

    if (danger < accent && danger < surface)
        return Role::Destructive;
    if (surface > 60 || accent < surface) {
        // In dialogs only the confirming button carries the accent; the others stay plain.
        if (button.inDialog && !button.affirmative)
            return Role::Plain;
        return Role::Accent;
    }
    return Role::Plain;
}

RolePalette RolePaletteOf(const ThemeData& theme)
{
    RolePalette palette;
    for (const Rgb* c : {&theme.background, &theme.headerBackground, &theme.sidebarBackground,
                              &theme.inputBackground, &theme.composerBackground, &theme.surfaceBackground,
                              &theme.hoverBackground, &theme.activeBackground})
        palette.surfaces.push_back(*c);
    palette.accent = theme.accent;
    palette.danger = theme.danger;
    return palette;
}

}  // namespace vt
