// Height rules of the composer.
#include "ui/main/composer_sizing.h"

#include <algorithm>

namespace composer_sizing {

// Computes the composer's height from its text, the window and a height the user dragged.
// DragRequested turns mouse movement into a height, DragHeight limits it and gives the override to
// keep, and MultiLineTarget later applies that override. An override of 0 means none.
int LineHeight(int charHeight)
{
    return charHeight + 4;
}

bool IsMultiLine(long lastPosition, int lines)
{
    return lastPosition >= 1 && lines >= 2;
}

int NaturalHeight(int charHeight, long lastPosition, int lines)
{
    const int line = LineHeight(charHeight);
    if (IsMultiLine(lastPosition, lines))
        return std::max(line * std::min(lines, kMaxCountedLines), kMinHeight);
    return std::max(line, kMinHeight);
}

int OverrideCap(int clientHeight)
{
    // Never below the minimum height, so a tiny window cannot push the cap under it.
    return std::max(clientHeight / 2, kMinHeight);
}

int NormaliseOverride(int value)
{
    return value < kMinOverride ? 0 : value;
}

int MultiLineTarget(int natural, int override, int clientHeight)
{
    if (override <= 0)
        return natural;
    // An override can only enlarge: text needing more room than the capped override wins.
    return std::max(natural, std::min(override, OverrideCap(clientHeight)));
}

DragStep DragHeight(int requested, int naturalAtStart, int clientHeight)
{
    const int e = requested < kMinHeight ? kMinHeight : std::min(requested, OverrideCap(clientHeight));
    DragStep step;
    step.override = NormaliseOverride(e);
    step.target = std::max({naturalAtStart, e, kMinHeight});
    return step;
}

int DragRequested(int startHeight, int startScreenY, int currentScreenY)
{
    // Screen y grows downwards, so dragging up enlarges: 120 + (500 - 470) = 150.
    return startHeight + (startScreenY - currentScreenY);
}

}  // namespace composer_sizing
