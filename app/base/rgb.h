// Colours below the window code: plain sRGB values. Window code passes them wherever the toolkit
// takes its colour class, which they convert to implicitly, so no GUI-free library needs the
// toolkit's GUI libraries for a colour.
#pragma once

namespace vt {

// An sRGB colour with 0-255 channels; `valid` false stands for the toolkit's null colour.
struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool valid = false;

    static constexpr Rgb Of(int red, int green, int blue) { return {red, green, blue, true}; }
    // 0xRRGGBB.
    static constexpr Rgb Hex(unsigned v) { return Of(int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)); }

    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;

    // Any colour class built from three 0-255 channels and read back with Red() (the toolkit's
    // wxColour): an invalid Rgb gives that class's null colour.
    template <class Colour>
        requires requires(const Colour& c) {
            Colour(static_cast<unsigned char>(0), static_cast<unsigned char>(0), static_cast<unsigned char>(0));
            c.Red();
        }
    operator Colour() const
    {
        return valid ? Colour(static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b))
                     : Colour();
    }
};

}  // namespace vt
