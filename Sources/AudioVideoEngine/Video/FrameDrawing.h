#pragma once

// Cairo and Pango pieces shared by the video writers. Include from .cpp files
// only. Drawing is in Cairo's usual coordinates: origin at the top-left
// corner, y growing downward.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ImageEngine/Core/Image.h"

namespace tessary::drawing {

struct SurfaceCloser {
    void operator()(cairo_surface_t* p) const { cairo_surface_destroy(p); }
};
struct ContextCloser {
    void operator()(cairo_t* p) const { cairo_destroy(p); }
};
struct LayoutCloser {
    void operator()(PangoLayout* p) const { g_object_unref(p); }
};
struct FontCloser {
    void operator()(PangoFontDescription* p) const { pango_font_description_free(p); }
};
struct AttributesCloser {
    void operator()(PangoAttrList* p) const { pango_attr_list_unref(p); }
};

using Surface = std::unique_ptr<cairo_surface_t, SurfaceCloser>;
using Context = std::unique_ptr<cairo_t, ContextCloser>;
using Layout = std::unique_ptr<PangoLayout, LayoutCloser>;
using Font = std::unique_ptr<PangoFontDescription, FontCloser>;
using Attributes = std::unique_ptr<PangoAttrList, AttributesCloser>;

struct RGB {
    double red = 0, green = 0, blue = 0; // 0…1, sRGB

    friend bool operator==(const RGB&, const RGB&) = default;
};

// A Cairo context over a BGRA buffer (Cairo's ARGB32 on a little-endian machine).
// The buffer must outlive the returned objects.
struct Canvas {
    Surface surface;
    Context context;
};
Canvas canvasOver(std::span<std::uint8_t> pixels, int width, int height, int stride);

// The image scaled with the project's resampler so it covers width × height
// (scale max(W / w, H / h)), centred, the overflow cut off; or stretched to
// exactly width × height. Premultiplied ARGB32 surfaces.
Surface coveringSurface(const Image& image, int width, int height);
Surface stretchedSurface(const Image& image, int width, int height);

// The bold sans-serif of the interface at `size` pixels.
Font boldFont(double size);
// A layout of `text` in `font`, wrapped at `width` pixels (none: one line),
// centred when wrapped.
Layout textLayout(cairo_t* cr, std::string_view text, const PangoFontDescription& font, double wrapWidth);

// A rounded rectangle path (x, y from the top-left).
void roundedRectangle(cairo_t* cr, double x, double y, double width, double height, double radius);

// Full Unicode upper case, independent of the user's locale.
std::string uppercased(std::string_view text);

} // namespace tessary::drawing
