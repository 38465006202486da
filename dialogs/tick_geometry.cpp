// Tick positions and nearest-tick rules of the tick slider.
#include "dialogs/tick_geometry.h"

#include <cstdlib>
#include <limits>

namespace tick_geometry {

// Maps tick indices to pixels and back; SnapIndex searches the very offsets TickX draws from,
// while NearestIndex compares stored values instead of pixels.
int TrackLength(int width) { return width >= 34 ? width - 2 * kInset : 1; }

// Kept at 1 for zero or one tick, because TickOffset divides by it.
int Divisor(int count) { return count >= 3 ? count - 1 : 1; }

int TickOffset(int width, int count, int index)
{
    // Widened before multiplying so the product cannot overflow an int. Width 300, 10 ticks, index
    // 4: 268 * 4 / 9 = 119.
    return static_cast<int>(static_cast<int64_t>(TrackLength(width)) * index / Divisor(count));
}

int TickX(int width, int count, int index) { return kInset + TickOffset(width, count, index); }

int NearestIndex(const std::vector<int32_t>& values, int32_t current)
{
    int best = 0;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < values.size(); ++i) {
        // In 64 bits the difference of two extreme int32 values still fits.
        const int64_t distance = std::llabs(static_cast<int64_t>(values[i]) - current);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
        }
    }
    return best;
}

int SnapIndex(int width, int count, int x)
{
    int best = 0;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (int i = 0; i < count; ++i) {
        // A position left of the track gives a negative offset, which is nearest to tick 0.
        const int64_t distance = std::llabs(static_cast<int64_t>(x - kInset) - TickOffset(width, count, i));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return count > 0 && best > count - 1 ? count - 1 : best;
}

}  // namespace tick_geometry
