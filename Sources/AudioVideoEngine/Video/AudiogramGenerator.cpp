/*
 * Turns a sound file into a waveform video. generate reads the sound at 16 kHz to get one loudness
 * value per video frame; this and the clip length fix the frame count, which in turn sets how much
 * sound is encoded and which caption words are kept. Each picture is then painted straight into
 * the MP4 writer's own pixel buffer and handed over with appendFrame, while a second thread
 * decodes the same file again at 44.1 kHz for the sound track. The writer must outlive the canvas
 * and the thread, and finish may run only after that thread has been joined.
 */
#include "AudioVideoEngine/Video/AudiogramGenerator.h"

#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Video/FrameDrawing.h"
#include "AudioVideoEngine/Video/MP4Writer.h"
#include "Foundation/Support/ErrorCause.h"
#include "ImageEngine/Core/CoreImagePipeline.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <thread>

namespace tessary {

namespace {

// Streams 16 kHz mono samples into one RMS value per video frame.
class EnvelopeBuilder {
public:
    // At 30 frames per second a window is 16000 / 30 = 533 samples, rounded down, so one second
    // yields 30 values with 10 samples left for the next window. The rate must not be zero; above
    // 16000 the window becomes 0 and add ignores its input.
    explicit EnvelopeBuilder(int framesPerSecond) : window_(16000 / framesPerSecond) {}

    void add(std::span<const float> samples) {
        if (window_ <= 0) return;
        for (const float v : samples) {
            sum_ += v * v;
            if (++count_ == window_) {
                values_.push_back(std::sqrt(sum_ / static_cast<float>(window_)));
                sum_ = 0;
                count_ = 0;
            }
        }
    }

    // The finished envelope; a last incomplete window is dropped.
    std::vector<float> normalised() && {
        if (values_.empty()) return std::move(values_);
        const float peak = *std::max_element(values_.begin(), values_.end());
        // The floor of 0.0001 keeps silence from dividing by zero. The square root lifts quiet
        // passages: with a peak of 0.5, an RMS of 0.125 becomes sqrt(0.25) = 0.5 rather than 0.25.
        for (float& e : values_) e = std::min(1.0f, std::sqrt(e / std::max(peak, 0.0001f)));
        return std::move(values_);
    }

private:
    int window_;
    float sum_ = 0;
    int count_ = 0;
    std::vector<float> values_;
};

// Draws the frames of one render. Coordinates from the top-left corner.
class FrameRenderer {
public:
    FrameRenderer(cairo_t* cr, int width, int height, std::uint32_t color, drawing::Surface background,
                  std::vector<CaptionCue> cues, const std::optional<std::string>& title, int fps)
        : W_(width), H_(height), fps_(fps), cues_(std::move(cues)), background_(std::move(background)) {
        red_ = ((color >> 16) & 0xFF) / 255.0;
        green_ = ((color >> 8) & 0xFF) / 255.0;
        blue_ = (color & 0xFF) / 255.0;
        const double m = std::min(W_, H_);
        if (title && !title->empty()) {
            titleFont_ = drawing::boldFont(0.05 * m);
            titleLayout_ = drawing::textLayout(cr, *title, *titleFont_, 0.84 * W_);
        }
        captionFont_ = drawing::boldFont(0.062 * m);
    }

    void draw(cairo_t* cr, std::span<const float> envelope, int frame, int totalFrames) const {
        const double time = static_cast<double>(frame) / fps_;
        // Captions run 50 ms ahead of the picture: at time 1.00 a word starting at 1.04 already
        // counts as started.
        const double t = time + 0.05;
        cairo_set_source_rgb(cr, 17 / 255.0, 17 / 255.0, 22 / 255.0);
        cairo_paint(cr);
        if (background_) {
            cairo_set_source_surface(cr, background_.get(), 0, 0);
            cairo_paint(cr);
            cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
            cairo_paint(cr);
        }
        if (titleLayout_) {
            PangoRectangle logical{};
            pango_layout_get_pixel_extents(titleLayout_.get(), nullptr, &logical);
            const double h = std::ceil(logical.height);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
            cairo_move_to(cr, 0.08 * W_, 0.14 * H_ - h / 2);
            pango_cairo_show_layout(cr, titleLayout_.get());
        }
        drawBars(cr, envelope, frame);
        if (!cues_.empty()) drawCaption(cr, time, t);
        // Counting from frame + 1 lets the last frame show a full bar: with 90 frames, frame 0
        // gives 1/90 and frame 89 gives 1.
        const double progress = static_cast<double>(frame + 1) / std::max(totalFrames, 1);
        cairo_rectangle(cr, 0.07 * W_, 0.92 * H_ - 6, 0.86 * W_, 6);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.18);
        cairo_fill(cr);
        cairo_rectangle(cr, 0.07 * W_, 0.92 * H_ - 6, 0.86 * W_ * progress, 6);
        cairo_set_source_rgb(cr, red_, green_, blue_);
        cairo_fill(cr);
    }

private:
    // The centre bar shows the current frame and each step outward shows a value two frames older,
    // so sound seems to ripple from the middle to both sides. The outermost bars, 20 steps out,
    // lag by 40 frames.
    void drawBars(cairo_t* cr, std::span<const float> envelope, int frame) const {
        const double g = 0.006 * W_;
        // 41 bars and 40 gaps fill 86% of the width. At 1080 pixels the gap is 6.48 and a bar is
        // (928.8 - 259.2) / 41, about 16.3 wide.
        const double b = (0.86 * W_ - 40 * g) / 41;
        const bool captions = !cues_.empty();
        const double amplitude = (captions ? 0.24 : 0.30) * H_;
        const double centre = (captions ? 0.44 : 0.5) * H_; // 0.56 and 0.5 of the height from the bottom
        for (int i = 0; i <= 40; ++i) {
            const int k = std::abs(i - 20);
            const long index = static_cast<long>(frame) - 2L * k;
            float value = 0;
            if (!envelope.empty()) {
                if (index < 0) value = envelope.front();
                else if (static_cast<std::size_t>(index) < envelope.size()) value = envelope[static_cast<std::size_t>(index)];
            }
            // Heights taper toward the edges, to 21/41 of the value at k = 20. The lower limit of
            // b makes a silent bar a round dot, since its corner radius is b / 2.
            const double barHeight = std::max(b, (1 - k / 41.0) * value * amplitude);
            drawing::roundedRectangle(cr, 0.07 * W_ + i * (b + g), centre - barHeight / 2, b, barHeight, b / 2);
        }
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_set_source_rgb(cr, red_, green_, blue_);
        cairo_fill(cr);
    }

    void drawCaption(cairo_t* cr, double time, double t) const {
        const CaptionCue* cue = nullptr;
        // Searching from the back finds the latest cue that has begun, which relies on cues_ being
        // in order of start time. A new cue thus replaces the previous one even within its 0.6
        // seconds of extra display.
        for (auto it = cues_.rbegin(); it != cues_.rend(); ++it) {
            if (it->start() <= t) {
                cue = &*it;
                break;
            }
        }
        if (!cue || time >= cue->end() + 0.6) return;

        std::string text;
        drawing::Attributes attributes(pango_attr_list_new());
        const auto& words = cue->words;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i) text += ' ';
            // Pango attribute ranges are byte offsets into the UTF-8 text, which is what size()
            // counts, not characters.
            const auto begin = static_cast<guint>(text.size());
            text += words[i].text;
            const auto end = static_cast<guint>(text.size());
            const bool started = words[i].start <= t;
            // The current word is the last one begun, so it stays lit through a pause until the
            // next word starts.
            const bool current = started && (i + 1 == words.size() || words[i + 1].start > t);
            auto colour = [](double c) { return static_cast<guint16>(std::lround(c * 65535)); };
            PangoAttribute* foreground = current ? pango_attr_foreground_new(colour(red_), colour(green_), colour(blue_))
                                                 : pango_attr_foreground_new(65535, 65535, 65535);
            foreground->start_index = begin;
            foreground->end_index = end;
            pango_attr_list_insert(attributes.get(), foreground);
            if (!started) {
                PangoAttribute* alpha = pango_attr_foreground_alpha_new(static_cast<guint16>(std::lround(0.7 * 65535)));
                alpha->start_index = begin;
                alpha->end_index = end;
                pango_attr_list_insert(attributes.get(), alpha);
            }
        }
        const double f = 0.062 * std::min(W_, H_);
        const drawing::Layout layout = drawing::textLayout(cr, text, *captionFont_, 0.82 * W_);
        pango_layout_set_attributes(layout.get(), attributes.get());
        PangoRectangle ink{};
        PangoRectangle logical{};
        pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
        const double h = std::ceil(logical.height);
        const double w = logical.width;
        const double p = 0.35 * f;
        const double boxTop = 0.76 * H_ - h / 2; // the box sits 0.24 of the height from the bottom
        drawing::roundedRectangle(cr, 0.5 * W_ - w / 2 - p, boxTop - 0.6 * p, w + 2 * p, h + 1.2 * p, p);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
        cairo_fill(cr);
        cairo_move_to(cr, 0.09 * W_, boxTop);
        pango_cairo_show_layout(cr, layout.get());
    }

    double W_;
    double H_;
    int fps_;
    std::vector<CaptionCue> cues_;
    double red_ = 0, green_ = 0, blue_ = 0;
    drawing::Surface background_;
    drawing::Font titleFont_;
    drawing::Layout titleLayout_;
    drawing::Font captionFont_;
};

} // namespace

AudiogramGenerator::AudiogramError::AudiogramError(Kind kind, std::string_view cause)
    : std::runtime_error(withCause([kind] {
          switch (kind) {
          case Kind::ffmpegRequired: return "FFmpeg is required to generate dynamic audiograms with waveform visualization.";
          case Kind::audioTooShort: return "Audio is too short for an audiogram.";
          case Kind::writerSetupFailed: break;
          }
          return "Could not set up the audiogram video writer.";
      }(), cause)),
      kind_(kind) {}

std::uint32_t AudiogramGenerator::parseColor(std::string_view text) {
    constexpr std::uint32_t fallback = 0x3B82F6;
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return fallback;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (text.starts_with('#')) text.remove_prefix(1);
    // from_chars accepts no plus sign, so one is skipped by hand. A "0x" prefix is not understood:
    // parsing stops at the x and the fallback is returned.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return fallback;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // Trailing characters and values beyond 32 bits count as failures too. Eight digits do fit:
    // FF3B82F6 passes and the mask leaves 3B82F6.
    if (error != std::errc() || end != text.data() + text.size()) return fallback;
    return value & 0xFFFFFF;
}

std::vector<float> AudiogramGenerator::envelope(std::span<const float> samples16k, int framesPerSecond) {
    EnvelopeBuilder builder(framesPerSecond);
    builder.add(samples16k);
    return std::move(builder).normalised();
}

void AudiogramGenerator::generate(const std::filesystem::path& audio, const std::filesystem::path& destination,
                                  const AudiogramConfig& config) const {
    if (config.framesPerSecond <= 0) throw AudiogramError(AudiogramError::Kind::writerSetupFailed);
    const auto [width, height] = config.aspectRatio.dimensions();
    const int fps = config.framesPerSecond;

    const double duration = PCMStream::format(audio).durationSeconds;
    const double clip = config.maxDurationSeconds ? std::min(*config.maxDurationSeconds, duration) : duration;
    // Written as a negation so a NaN length is refused along with 0.5 seconds or less.
    if (!(clip > 0.5)) throw AudiogramError(AudiogramError::Kind::audioTooShort);

    EnvelopeBuilder builder(fps);
    PCMStream::read(audio, 16000.0, 1, clip, [&](std::span<const float> samples, std::int64_t) { builder.add(samples); });
    const std::vector<float> envelope = std::move(builder).normalised();
    const auto whole = static_cast<long long>(std::floor(fps * clip));
    // The picture count stays within the envelope, except that an empty envelope still gives one
    // frame. 60 seconds at 30 fps give 960000 / 533 = 1801 values but 1800 whole frames, so 1800
    // wins; if decoding delivers less sound than the stated duration, the envelope is the smaller.
    const int frameCount = static_cast<int>(std::max<long long>(1, std::min<long long>(static_cast<long long>(envelope.size()), whole)));
    const double videoLength = static_cast<double>(frameCount) / fps;

    std::vector<CaptionWord> words;
    for (const auto& word : config.captions)
        if (word.start < videoLength) words.push_back(word);
    std::vector<CaptionCue> cues = Transcriber::cues(words, 32, 3.0);

    // The cover is decoded and scaled before the encoder starts, and only its
    // frame-sized surface is kept: a 3000-pixel cover decodes to 27 MB.
    drawing::Surface background;
    if (config.backgroundImagePath) {
        if (const std::optional<Image> image = CoreImagePipeline::shared().loadImage(*config.backgroundImagePath))
            background = drawing::coveringSurface(*image, width, height);
    }

    std::optional<MP4Writer> writer;
    try {
        writer.emplace(destination, MP4Writer::VideoSettings{width, height, fps, 4'000'000},
                       MP4Writer::AudioSettings{44100, 2, 192'000});
    } catch (const MP4Writer::Error& error) {
        throw AudiogramError(AudiogramError::Kind::writerSetupFailed, error.what());
    }

    auto pixels = writer->frameBuffer();
    drawing::Canvas canvas = drawing::canvasOver(pixels, width, height, writer->stride());
    const FrameRenderer renderer(canvas.context.get(), width, height, parseColor(config.waveformColor),
                                 std::move(background), std::move(cues), config.title, fps);

    // Sound and pictures are encoded side by side; the muxer interleaves them.
    std::exception_ptr audioFailure;
    // appendAudio and finishAudio change only the writer's sound state, and appendFrame only its
    // picture state, so the two threads meet just at the container, which the writer locks. An
    // exception leaving a thread would end the process, so it is stored for the caller.
    std::thread sound([&] {
        try {
            PCMStream::read(audio, 44100.0, 2, videoLength, [&](std::span<const float> samples, std::int64_t frames) {
                writer->appendAudio(samples, frames);
            });
            writer->finishAudio();
        } catch (...) {
            audioFailure = std::current_exception();
        }
    });
    std::exception_ptr videoFailure;
    // Failures are caught so that join is reached; destroying a joinable thread calls
    // std::terminate. The sound thread still runs to its end first.
    try {
        for (int frame = 0; frame < frameCount; ++frame) {
            renderer.draw(canvas.context.get(), envelope, frame, frameCount);
            // Makes Cairo complete its pending drawing before appendFrame reads the buffer
            // directly.
            cairo_surface_flush(canvas.surface.get());
            writer->appendFrame();
        }
    } catch (...) {
        videoFailure = std::current_exception();
    }
    sound.join();
    // The join makes audioFailure readable here without a lock. If both sides failed, the picture
    // error is the one reported.
    if (videoFailure) std::rethrow_exception(videoFailure);
    if (audioFailure) std::rethrow_exception(audioFailure);
    try {
        writer->finish();
    } catch (const MP4Writer::Error& error) {
        throw AudiogramError(AudiogramError::Kind::writerSetupFailed, error.what());
    }
}

} // namespace tessary
