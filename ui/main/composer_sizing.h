// Height rules of the composer: its natural height from its line count, the cap of a user's
// override, and the arithmetic of dragging the resize handle. Pure numbers, no window.
#pragma once

namespace composer_sizing {

constexpr int kMinHeight = 30;
constexpr int kMaxCountedLines = 5;
// An override below this counts as none and is stored as 0.
constexpr int kMinOverride = 31;

// Character height + 4.
int LineHeight(int charHeight);

// Multi-line: holds text (last position >= 1) and at least two lines.
bool IsMultiLine(long lastPosition, int lines);

// One line height for an empty or single-line composer; otherwise one line height per line,
// at most five; never below 30.
int NaturalHeight(int charHeight, long lastPosition, int lines);

// Half the client height, never below 30.
int OverrideCap(int clientHeight);

// Values below 31 become 0 (no override).
int NormaliseOverride(int value);

// The height of a multi-line composer with an override: max(natural, min(override, cap)).
int MultiLineTarget(int natural, int override, int clientHeight);

struct DragStep {
    int override = 0;  // the new override (0 = none)
    int target = 0;    // the composer's new minimum height
};

// The requested height clamped to [30, cap]; the override follows it (0 below 31); the target
// never goes below the natural height at drag start.
DragStep DragHeight(int requested, int naturalAtStart, int clientHeight);

// Requested height of a drag: dragging upwards (smaller screen y) makes the composer taller.
int DragRequested(int startHeight, int startScreenY, int currentScreenY);

}  // namespace composer_sizing
