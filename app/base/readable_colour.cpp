#include "app/base/readable_colour.h"

#include <algorithm>
#include <cmath>

namespace vt_colour {
namespace {

double Linear(int channel)
{
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

double RelativeLuminance(const vt::Rgb& c)
{
    return 0.2126 * Linear(c.r) + 0.7152 * Linear(c.g) + 0.0722 * Linear(c.b);
}

double ContrastRatio(const vt::Rgb& a, const vt::Rgb& b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

vt::Rgb ReadableOn(vt::Rgb colour, const vt::Rgb& background)
{
    const int target = RelativeLuminance(background) <= 0.5 ? 255 : 0;
    for (int step = 0; step < 20; ++step) {
        if (ContrastRatio(colour, background) >= 4.5) break;
        colour = vt::Rgb::Of((colour.r * 92 + target * 8) / 100, (colour.g * 92 + target * 8) / 100,
                             (colour.b * 92 + target * 8) / 100);
    }
    return colour;
}

DisabledLook DisabledOn(const vt::Rgb& text, const vt::Rgb& background, const vt::Rgb& behind)
{
    const auto mix = [](const vt::Rgb& a, const vt::Rgb& b, int percentOfB) {
        const auto channel = [percentOfB](int x, int y) { return (x * (100 - percentOfB) + y * percentOfB) / 100; };
        return vt::Rgb::Of(channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b));
    };
    const vt::Rgb around = behind.valid ? behind : background;
    const vt::Rgb faded = mix(background, around, 50);
    // Grey of the same brightness: the fill keeps only a trace of its hue.
    const int grey = (faded.r * 299 + faded.g * 587 + faded.b * 114) / 1000;
    const vt::Rgb back = mix(faded, vt::Rgb::Of(grey, grey, grey), 60);
    // The text faded as far as it still reads; a text too close to the faded fill to read on it
    // at all (white on a light fill) gives way to black or white, faded the same way.
    const int far = ContrastRatio(vt::Rgb::Of(0, 0, 0), back) > ContrastRatio(vt::Rgb::Of(255, 255, 255), back) ? 0 : 255;
    for (const vt::Rgb& base : {text, vt::Rgb::Of(far, far, far)})
        for (int percent = 50; percent >= 0; percent -= 5)
            if (const vt::Rgb shown = mix(base, back, percent); ContrastRatio(shown, back) >= 3.0)
                return {back, shown};
    return {back, vt::Rgb::Of(far, far, far)};
}

}  // namespace vt_colour
