// Where the ticks of the tick slider stand and which tick a value or a mouse position picks.
// Integer arithmetic throughout (division truncates), so painting and hit-testing agree.
#pragma once

#include <cstdint>
#include <vector>

namespace tick_geometry {

// Left and right inset of the track, in pixels.
inline constexpr int kInset = 16;

// Length of the track for a client width: W - 32, or 1 when the control is narrower than 34.
int TrackLength(int width);
// Divisor of the tick spacing: n - 1 for three or more ticks, else 1.
int Divisor(int count);
// Offset of tick `index` from the track's left end: L * index / D.
int TickOffset(int width, int count, int index);
// The x position of tick `index`: 16 + its offset.
int TickX(int width, int count, int index);
// The index of the value nearest to `current` (the lower index wins a tie); 0 for an empty list.
int NearestIndex(const std::vector<int32_t>& values, int32_t current);
// The index of the tick nearest to the mouse position `x` (the lower index wins a tie),
// clamped to the last tick.
int SnapIndex(int width, int count, int x);

}  // namespace tick_geometry
