// A small frame-animation interface for the transcript: each tick computes a frame of coloured
// character cells that the window writes at the end of the transcript.
#pragma once

#include <vector>

#include "app/base/rgb.h"

// One cell of a frame: a one-byte character and its colour.
struct ColoredChar {
    char ch = ' ';
    vt::Rgb colour;
};

class AsciiAnimation {
public:
    virtual ~AsciiAnimation() = default;
    // Back to the first frame.
    virtual void Reset() = 0;
    // Computes the next frame; false when the animation is over (no new frame was made).
    virtual bool Tick() = 0;
    // The current frame, rows top to bottom.
    virtual std::vector<std::vector<ColoredChar>> GetFrame() const = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual int GetIntervalMs() const = 0;
};
