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

}  // namespace vt_colour
