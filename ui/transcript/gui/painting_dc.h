// The drawing context the transcript paints through. Drawing a run of text, the toolkit measures
// it twice more (for the width of its part of the line and again while drawing it) and the line
// height of its font, and sets the font and the text colour, each of which makes the window's
// graphics context ask the display server for the window's screen. Here the screen's resolution
// is asked once a second at most, not at every paint (each asking waits for the display server to
// draw all that was sent before it), and what was measured is remembered from one paint to the
// next: a streamed reply repaints the same lines many times.
#pragma once

#include <memory>

#include <wx/dc.h>
#include <wx/dcclient.h>

class PaintingDCImpl;

// What the paints measured, per font and text, at one resolution and scale: measured again
// after either changed. Bounded: past a few screenfuls of runs it starts over.
class PaintMeasures {
public:
    PaintMeasures();
    ~PaintMeasures();
    PaintMeasures(const PaintMeasures&) = delete;
    PaintMeasures& operator=(const PaintMeasures&) = delete;

    // Measurements asked for, and those answered from what was measured before.
    size_t Measured() const;
    size_t Remembered() const;
    // How often the window's resolution was asked for (once a second at most while painting).
    size_t ResolutionsAsked() const;
    // Off, every measurement goes to the window's context (for comparisons).
    bool enabled = true;

private:
    friend class PaintingDCImpl;
    friend class PaintingDC;
    struct Memory;
    std::unique_ptr<Memory> memory_;
};

// Draws on `target`, as it would, with the window's resolution asked once and the measurements
// answered from `measures`.
class PaintingDC : public wxDC {
public:
    PaintingDC(const wxWindowDC& target, PaintMeasures& measures);
};
