// Pango layouts on a small image surface, to count the glyphs no installed font has.
#include "tests/support/glyphs/unknown_glyphs.h"

#include <pango/pangocairo.h>

namespace vt_test {

int UnknownGlyphs(const std::string& family, int pointSize, const std::string& utf8)
{
    // Nothing is drawn: the surface only gives the layout a context to choose fonts in, so 8x8
    // pixels do for a text of any length.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family.c_str());
    // Pango takes sizes in units of 1/1024 point: 10 points are passed as 10240.
    pango_font_description_set_size(font, pointSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    const int unknown = pango_layout_get_unknown_glyphs_count(layout);
    // The layout keeps its own copy of the description, so this one is freed here.
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return unknown;
}

}  // namespace vt_test
