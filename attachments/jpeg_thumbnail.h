// Reading a JPEG at a fraction of its size: a phone photo of 24 megapixels is decoded straight to
// an eighth of its width when only a chip thumbnail is wanted, which takes a fraction of the
// time and memory of a full decode.
#pragma once

#include <string_view>
#include <vector>

namespace vt_jpeg {

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // width * height * 3 bytes, rows top to bottom
};

// Whether `bytes` start like a JPEG file.
bool LooksLikeJpeg(std::string_view bytes);

// The size stored in a JPEG's header; false when `bytes` are not a readable JPEG.
bool ReadSize(std::string_view bytes, int& width, int& height);

// Decodes at the smallest of 1/1, 1/2, 1/4 and 1/8 of the full size that is still at least
// `min_width` wide and `min_height` high (or at 1/1). False for anything the decoder refuses
// (damaged data, CMYK), leaving `out` empty.
bool DecodeScaled(std::string_view bytes, int min_width, int min_height, Pixels& out);

}  // namespace vt_jpeg
