/*
 * Turns images into premultiplied Cairo surfaces and wraps Cairo and Pango calls for fonts, text
 * layouts and rounded shapes. Images go through rgba8 first, which gives four 8-bit channels, are
 * then resized if needed, and end in premultipliedSurface, which reorders the channels for Cairo.
 * The path and text helpers only prepare: roundedRectangle adds to the current path and textLayout
 * returns a layout, so the caller does the filling and showing. No state is kept between calls.
 */
#include "AudioVideoEngine/Video/FrameDrawing.h"

#include "ImageEngine/Core/Resampler.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tessary::drawing {

namespace {

Surface premultipliedSurface(const Image& rgba) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rgba.width(), rgba.height()));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("could not make an image surface");
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const auto samples = rgba.samples<std::uint8_t>();
    for (int y = 0; y < rgba.height(); ++y) {
        const std::uint8_t* in = samples.data() + static_cast<std::size_t>(y) * rgba.bytesPerRow();
        unsigned char* out = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < rgba.width(); ++x, in += 4, out += 4) {
            // Red and blue trade places for Cairo's byte order. A channel of 200 at alpha 128
            // becomes (25600 + 127) / 255 = 100; alpha 255 leaves colours unchanged.
            const unsigned a = in[3];
            // Rounded premultiplication: (c × a + 127) / 255.
            out[0] = static_cast<unsigned char>((in[2] * a + 127) / 255);
            out[1] = static_cast<unsigned char>((in[1] * a + 127) / 255);
            out[2] = static_cast<unsigned char>((in[0] * a + 127) / 255);
            out[3] = static_cast<unsigned char>(a);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

Image rgba8(const Image& image) {
    if (image.width() < 1 || image.height() < 1) throw std::invalid_argument("empty image");
    return image.converted(4, PixelType::uint8);
}

} // namespace

Canvas canvasOver(std::span<std::uint8_t> pixels, int width, int height, int stride) {
    Canvas canvas;
    // Cairo draws directly into pixels without copying, and rejects a stride that does not suit
    // the format, which the status check turns into an exception.
    canvas.surface.reset(cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, width, height, stride));
    if (cairo_surface_status(canvas.surface.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("could not draw into the frame");
    canvas.context.reset(cairo_create(canvas.surface.get()));
    if (cairo_status(canvas.context.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("could not draw into the frame");
    return canvas;
}

Surface stretchedSurface(const Image& image, int width, int height) {
    Image source = rgba8(image);
    if (source.width() != width || source.height() != height) source = resampled(source, width, height);
    return premultipliedSurface(source);
}

Surface coveringSurface(const Image& image, int width, int height) {
    const Image source = rgba8(image);
    // The larger ratio covers both sides: a 3000 x 3000 image for a 1080 x 1920 frame gets
    // max(0.36, 0.64) = 0.64, becomes 1920 x 1920 and loses 420 columns on the left and on the
    // right.
    const double scale = std::max(static_cast<double>(width) / source.width(), static_cast<double>(height) / source.height());
    const int scaledWidth = std::max(width, static_cast<int>(std::lround(source.width() * scale)));
    const int scaledHeight = std::max(height, static_cast<int>(std::lround(source.height() * scale)));
    const Image scaled = (scaledWidth == source.width() && scaledHeight == source.height())
                             ? source
                             : resampled(source, scaledWidth, scaledHeight);
    // Centre and cut off what overflows.
    const int left = (scaledWidth - width) / 2;
    const int top = (scaledHeight - height) / 2;
    Image cropped = Image::uninitialized(width, height, 4);
    const auto in = scaled.samples<std::uint8_t>();
    auto out = cropped.samples<std::uint8_t>();
    for (int y = 0; y < height; ++y) {
        std::copy_n(in.data() + (static_cast<std::size_t>(y + top) * scaled.width() + left) * 4,
                    static_cast<std::size_t>(width) * 4, out.data() + static_cast<std::size_t>(y) * width * 4);
    }
    return premultipliedSurface(cropped);
}

Font boldFont(double size) {
    Font font(pango_font_description_from_string("Sans Bold"));
    // An absolute size counts pixels, not points, so text does not change with the screen
    // resolution: 54 pixels become 54 x 1024 = 55296 Pango units.
    pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
    return font;
}

Layout textLayout(cairo_t* cr, std::string_view text, const PangoFontDescription& font, double wrapWidth) {
    Layout layout(pango_cairo_create_layout(cr));
    pango_layout_set_font_description(layout.get(), &font);
    if (wrapWidth > 0) {
        pango_layout_set_width(layout.get(), static_cast<int>(std::lround(wrapWidth * PANGO_SCALE)));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
        pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
    }
    // The length is passed because a string_view need not end in a zero byte; it is capped since
    // Pango takes an int and reads a negative one as a zero-terminated string.
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)));
    return layout;
}

void roundedRectangle(cairo_t* cr, double x, double y, double width, double height, double radius) {
    // The cap keeps opposite arcs from overlapping; a 16 x 16 box with radius 8 becomes a circle.
    radius = std::min({radius, width / 2, height / 2});
    // Starts a separate shape, so no line joins it to the previous one; drawBars relies on this to
    // collect 41 bars in one path.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -std::numbers::pi / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, std::numbers::pi / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, x + radius, y + radius, radius, std::numbers::pi, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
}

std::string uppercased(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

} // namespace tessary::drawing
