// How far a wheel event scrolls a view, as native lists and text views scroll: a notch moves a few
// lines, a smooth-scroll delta (a fraction of a notch) its share of that.
#pragma once

namespace vt {

// The whole pixels to scroll for one wheel event (positive: down, towards the end); `carry` keeps
// the fraction of a pixel left over for the next event. `rotation` and `notch` are the toolkit's
// wheel rotation and delta (a notch: one delta, up positive), `lines` the lines a notch moves.
inline int WheelTravel(double& carry, int rotation, int notch, int lines, int lineHeight)
{
    const double travel = carry - static_cast<double>(rotation) / (notch > 0 ? notch : 120) *
                                      (lines > 0 ? lines : 3) * lineHeight;
    const int whole = static_cast<int>(travel);
    carry = travel - whole;
    return whole;
}

}  // namespace vt
