// The toolkit's colour as a plain value (the other way needs nothing: vt::Rgb converts itself).
#pragma once

#include <wx/colour.h>

#include "app/base/rgb.h"

namespace vt {

inline Rgb ToRgb(const wxColour& colour)
{
    return colour.IsOk() ? Rgb::Of(colour.Red(), colour.Green(), colour.Blue()) : Rgb{};
}

}  // namespace vt
