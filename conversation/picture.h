// Pictures as pixels, for request bodies: decoded, scaled, turned and encoded again without a
// display or the window toolkit (gdk-pixbuf underneath). PNG, JPEG, GIF and BMP in (recognised
// by their first bytes; nothing else reaches a decoder); PNG and JPEG out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct _GdkPixbuf;

namespace vt_image {

class Picture {
public:
    // The first frame of `bytes`; nullopt when they are not a PNG, JPEG, GIF or BMP that decodes.
    static std::optional<Picture> Decode(std::string_view bytes);
    // `width` x `height` opaque black pixels, with an alpha channel when `alpha`.
    static Picture Blank(int width, int height, bool alpha = false);

    int Width() const;
    int Height() const;
    bool HasAlpha() const;
    // Sets one pixel; `a` is ignored without an alpha channel. Outside the picture: no effect.
    void SetPixel(int x, int y, unsigned char r, unsigned char g, unsigned char b, unsigned char a = 255);

    Picture Scaled(int width, int height) const;
    // Turned clockwise by 90, 180 or 270 degrees.
    Picture Turned(int degrees) const;
    // Mirrored left to right (`horizontally`) or top to bottom.
    Picture Mirrored(bool horizontally) const;

    // The encoded bytes; empty when encoding fails.
    std::string Png() const;
    std::string Jpeg(int quality) const;

private:
    explicit Picture(_GdkPixbuf* owned);
    std::shared_ptr<_GdkPixbuf> pixbuf_;
};

}  // namespace vt_image
