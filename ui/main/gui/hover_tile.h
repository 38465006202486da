// Pointer tracking for flat buttons: a shared hovered flag per button, reported to a callback.
// A disabled button never counts as hovered; a click always clears the hover.
#pragma once

#include <functional>

class wxButton;

namespace VtHoverTile {

void BindGlyph(wxButton* button, std::function<void(bool)> onHover);

}  // namespace VtHoverTile
