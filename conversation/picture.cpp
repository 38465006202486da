// Pictures through gdk-pixbuf. Each decoder is chosen from the data's first bytes, so the
// library's other loaders (SVG, TIFF, XPM and the rest) never see what a user or model supplied.
#include "conversation/picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace vt_image {

namespace {

// The gdk-pixbuf loader for the data's format, or null when it is none of the four.
const char* LoaderFor(std::string_view b)
{
    if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        return "png";
    if (b.size() >= 3 && std::memcmp(b.data(), "\xFF\xD8\xFF", 3) == 0)
        return "jpeg";
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
        return "gif";
    if (b.size() >= 2 && b.substr(0, 2) == "BM")
        return "bmp";
    return nullptr;
}

struct ErrorSlot {
    GError* error = nullptr;
    ~ErrorSlot()
    {
        if (error != nullptr)
            g_error_free(error);
    }
};

// The encoded bytes of `p` as `type`, with one option when `key` is set; empty on failure.
std::string Save(GdkPixbuf* p, const char* type, const char* key = nullptr, const char* value = nullptr)
{
    gchar* buffer = nullptr;
    gsize size = 0;
    ErrorSlot err;
    if (p == nullptr || !gdk_pixbuf_save_to_buffer(p, &buffer, &size, type, &err.error, key, value, nullptr))
        return {};
    std::string out(buffer, size);
    g_free(buffer);
    return out;
}

}  // namespace

// A failed operation (out of memory) leaves an empty picture: no pixels, nothing encoded.
Picture::Picture(GdkPixbuf* owned)
    : pixbuf_(owned, [](GdkPixbuf* p) {
          if (p != nullptr)
              g_object_unref(p);
      })
{
}

std::optional<Picture> Picture::Decode(std::string_view bytes)
{
    const char* type = LoaderFor(bytes);
    if (type == nullptr)
        return std::nullopt;
    ErrorSlot err;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &err.error);
    if (loader == nullptr)
        return std::nullopt;
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                                 &err.error);
    ErrorSlot close_err;
    const bool closed = gdk_pixbuf_loader_close(loader, &close_err.error);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr)
        g_object_ref(pixbuf);
    g_object_unref(loader);
    if (pixbuf == nullptr)
        return std::nullopt;
    return Picture(pixbuf);
}

Picture Picture::Blank(int width, int height, bool alpha)
{
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    if (p != nullptr)
        gdk_pixbuf_fill(p, 0x000000ff);
    return Picture(p);
}

int Picture::Width() const { return pixbuf_ ? gdk_pixbuf_get_width(pixbuf_.get()) : 0; }
int Picture::Height() const { return pixbuf_ ? gdk_pixbuf_get_height(pixbuf_.get()) : 0; }
bool Picture::HasAlpha() const { return pixbuf_ && gdk_pixbuf_get_has_alpha(pixbuf_.get()); }

void Picture::SetPixel(int x, int y, unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    if (x < 0 || y < 0 || x >= Width() || y >= Height())
        return;
    GdkPixbuf* p = pixbuf_.get();
    const int channels = gdk_pixbuf_get_n_channels(p);
    guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * channels;
    px[0] = r;
    px[1] = g;
    px[2] = b;
    if (channels == 4)
        px[3] = a;
}

Picture Picture::Scaled(int width, int height) const
{
    return Picture(pixbuf_ ? gdk_pixbuf_scale_simple(pixbuf_.get(), width, height, GDK_INTERP_BILINEAR) : nullptr);
}

Picture Picture::Turned(int degrees) const
{
    // gdk-pixbuf counts its angles anticlockwise.
    const auto angle = static_cast<GdkPixbufRotation>((360 - degrees % 360) % 360);
    return Picture(pixbuf_ ? gdk_pixbuf_rotate_simple(pixbuf_.get(), angle) : nullptr);
}

Picture Picture::Mirrored(bool horizontally) const
{
    return Picture(pixbuf_ ? gdk_pixbuf_flip(pixbuf_.get(), horizontally) : nullptr);
}

std::string Picture::Png() const
{
    return Save(pixbuf_.get(), "png");
}

std::string Picture::Jpeg(int quality) const
{
    return Save(pixbuf_.get(), "jpeg", "quality", std::to_string(quality).c_str());
}

}  // namespace vt_image
