/*
 * Turns frames drawn with Cairo into a silent clip, and builds the before/after wipe on that same
 * path. The wipe works out its canvas, scales both pictures to it once, then hands write() a
 * callback that composes each frame from the eased edge position. write() owns the encoder for the
 * length of the call: the callback draws straight into the encoder's own frame buffer, which is
 * cleared before each frame and appended after it. Nothing is kept between calls.
 */
#include "AudioVideoEngine/Video/RevealVideo.h"

#include "AudioVideoEngine/Video/FrameDrawing.h"
#include "AudioVideoEngine/Video/MP4Writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessary {

RevealVideo::RevealError::RevealError(std::string reason)
    : std::runtime_error("Could not write the video clip."), reason_(std::move(reason)) {}

std::pair<int, int> RevealVideo::frameSize(int width, int height) {
    auto even = [](int side) {
        // Sides 1 and 3 both give 2, and 1081 gives 1080. An even side comes back unchanged, so
        // wipe() can size its surfaces with this and write() applies it again without altering
        // them.
        const int rounded = side - side % 2;
        return rounded < 3 ? 2 : rounded;
    };
    return {even(width), even(height)};
}

std::int64_t RevealVideo::averageBitRate(int width, int height) {
    // Widened before multiplying, so large sides cannot overflow int. The floor holds up to
    // 500,000 pixels; 1920 × 1080 gives 8,294,400.
    return std::max<std::int64_t>(2'000'000, static_cast<std::int64_t>(width) * height * 4);
}

std::pair<int, int> RevealVideo::wipeSize(int afterWidth, int afterHeight, int maxDimension) {
    // Capped at 1 so a small picture keeps its size. 4000 × 3004 with a limit of 1000 scales by
    // 0.25 to 1000 × 751, then 1000 × 750. A very thin picture can reach 0 here; wipe() passes the
    // result through frameSize(), which lifts it to 2.
    const double scale = std::min(static_cast<double>(maxDimension) / std::max(afterWidth, afterHeight), 1.0);
    auto side = [scale](int length) {
        const auto whole = static_cast<int>(length * scale);
        return whole - whole % 2;
    };
    return {side(afterWidth), side(afterHeight)};
}

double RevealVideo::wipeProgress(int index) {
    // Holds 0 through frame 24, moves until frame 96, then holds 1 to the end. The cubic starts
    // and stops gently: frame 42 has t = 0.25 and gives about 0.156, frame 60 gives 0.5.
    const double t = std::clamp(static_cast<double>(index - 24) / 72.0, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

void RevealVideo::drawImage(cairo_t* context, const Image& image, double x, double y, double width, double height) {
    // Written as !(width > 0) so that NaN is turned away too; the divisions by the image's sides
    // below need them nonzero.
    if (image.width() < 1 || image.height() < 1 || !(width > 0) || !(height > 0)) return;
    const drawing::Surface surface = drawing::stretchedSurface(image, image.width(), image.height());
    cairo_save(context);
    cairo_rectangle(context, x, y, width, height);
    cairo_clip(context);
    cairo_translate(context, x, y);
    cairo_scale(context, width / image.width(), height / image.height());
    // Set after the translate and scale, because Cairo fixes a source's position in the
    // coordinates current at this call. The filter belongs to this source, so it has to follow.
    cairo_set_source_surface(context, surface.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_GOOD);
    cairo_paint(context);
    cairo_restore(context);
}

void RevealVideo::write(const std::filesystem::path& destination, int width, int height, int fps, int frameCount,
                        const DrawFrame& draw) {
    if (fps <= 0 || frameCount < 0) throw RevealError("frame rate or count out of range");
    const auto [w, h] = frameSize(width, height);
    try {
        MP4Writer writer(destination, MP4Writer::VideoSettings{w, h, fps, averageBitRate(w, h)}, std::nullopt);
        auto pixels = writer.frameBuffer();
        // Declared after the writer, so the canvas is destroyed before the buffer it draws on.
        drawing::Canvas canvas = drawing::canvasOver(pixels, w, h, writer.stride());
        for (int i = 0; i < frameCount; ++i) {
            std::memset(pixels.data(), 0, pixels.size());
            cairo_t* cr = canvas.context.get();
            cairo_save(cr);
            draw(cr, i);
            cairo_restore(cr);
            // Drawing Cairo still holds back must reach the buffer before the encoder reads it.
            cairo_surface_flush(canvas.surface.get());
            writer.appendFrame();
        }
        writer.finish();
    } catch (const MP4Writer::Error& error) {
        // Only the writer's errors are translated; a folder error or another exception from the
        // callback passes through, with finish() never reached.
        throw RevealError(error.what());
    }
}

void RevealVideo::wipe(const Image& before, const Image& after, const std::filesystem::path& destination,
                       int maxDimension, const std::string& beforeLabel, const std::string& afterLabel) {
    if (before.width() < 1 || before.height() < 1 || after.width() < 1 || after.height() < 1 || maxDimension < 1)
        throw RevealError("empty picture or size");
    const auto [W, H] = wipeSize(after.width(), after.height(), maxDimension);
    const auto [frameWidth, frameHeight] = frameSize(W, H);
    // Both pictures are scaled once; each frame only composes them.
    const drawing::Surface afterSurface = drawing::stretchedSurface(after, frameWidth, frameHeight);
    const drawing::Surface beforeSurface = drawing::coveringSurface(before, frameWidth, frameHeight);
    const double width = frameWidth;
    const double height = frameHeight;
    // The unit for all badge measures: 37.8 for a short side of 1080, and 18 once that side is
    // below about 514.
    const double m = std::max(18.0, 0.035 * std::min(width, height));
    const drawing::Font font = drawing::boldFont(m);

    struct Badge {
        drawing::Layout layout;
        double textWidth = 0;
        double inkLeft = 0;
    };
    auto badge = [&](cairo_t* cr, const std::string& label) {
        Badge b;
        b.layout = drawing::textLayout(cr, drawing::uppercased(label), *font, 0);
        drawing::Attributes attributes(pango_attr_list_new());
        pango_attr_list_insert(attributes.get(), pango_attr_letter_spacing_new(static_cast<int>(std::lround(0.08 * m * PANGO_SCALE))));
        // Set before measuring, since the letter spacing widens the text.
        pango_layout_set_attributes(b.layout.get(), attributes.get());
        PangoRectangle ink{};
        pango_layout_line_get_extents(pango_layout_get_line_readonly(b.layout.get(), 0), &ink, nullptr);
        b.textWidth = static_cast<double>(ink.width) / PANGO_SCALE;
        b.inkLeft = static_cast<double>(ink.x) / PANGO_SCALE;
        return b;
    };
    std::optional<Badge> beforeBadge;
    std::optional<Badge> afterBadge;
    auto drawBadge = [&](cairo_t* cr, const Badge& b, double left) {
        // Half of m pads the text on either side, and a radius of half the height makes the ends
        // round.
        drawing::roundedRectangle(cr, left, m, b.textWidth + m, 1.7 * m, 0.85 * m);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        // Baseline 0.36 m below the badge's middle.
        cairo_move_to(cr, left + 0.5 * m - b.inkLeft, m + 0.85 * m + 0.36 * m);
        pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(b.layout.get(), 0));
    };

    write(destination, frameWidth, frameHeight, wipeFramesPerSecond, wipeFrameCount, [&](cairo_t* cr, int index) {
        // The layouts need a Cairo context, which first exists inside the callback; later frames
        // reuse them.
        if (!beforeBadge) {
            beforeBadge = badge(cr, beforeLabel);
            afterBadge = badge(cr, afterLabel);
        }
        const double e = wipeProgress(index);
        const double x = width * e;
        cairo_set_source_surface(cr, afterSurface.get(), 0, 0);
        cairo_paint(cr);
        if (x < width) {
            cairo_save(cr);
            // The before picture covers only what lies right of the edge; at x = width nothing of
            // it is left to draw.
            cairo_rectangle(cr, x, 0, width - x, height);
            cairo_clip(cr);
            cairo_set_source_surface(cr, beforeSurface.get(), 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
        }
        if (e > 0 && e < 1) {
            cairo_rectangle(cr, x - 4, 0, 8, height);
            cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
            cairo_fill(cr);
            cairo_rectangle(cr, x - 2, 0, 4, height);
            cairo_set_source_rgba(cr, 1, 1, 1, 1);
            cairo_fill(cr);
        }
        // Places the badge's right end m from the frame's edge. Both badges show from frame 41 to
        // frame 79; outside that span only the one whose picture dominates is drawn.
        if (e < 0.86) drawBadge(cr, *beforeBadge, width - 2 * m - beforeBadge->textWidth);
        if (e > 0.14) drawBadge(cr, *afterBadge, m);
    });
}

} // namespace tessary
