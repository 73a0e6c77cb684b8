/*
 * Decodes an audio file and encodes it again as AAC in an M4A container, with text items and an
 * optional cover. writeTaggedM4A reads the source's format, picks a rate and channel count, and
 * has PCMStream::read deliver samples in that form to an M4AEncoder. The encoder's constructor
 * does all the setup up to the container header and the cover; push then gathers samples into
 * fixed-size frames, and finish flushes the codec and completes the file. The calls must come in
 * that order, with finish once at the end, because without it the container has no trailer.
 */
#include "AudioVideoEngine/Podcast/ID3TagInjectorM4A.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "AudioVideoEngine/Audio/FFmpegHandles.h"
#include "AudioVideoEngine/Podcast/ID3TagInjector.h"
#include "AudioVideoEngine/Audio/PCMStream.h"

namespace tessary::detail {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t bitRatePerChannel = 96'000;

using ffmpeg::errorText;

// Rates the AAC encoder takes, up to 48 kHz (higher ones only cost bits in a
// spoken-word file).
int encodingRate(double sourceRate) {
    // Rounds first, so that a rate held as a double can be compared exactly. 44100.0 stays 44100,
    // while 96000 and an unlisted 22000 both become 48000, and the reader is then asked for that
    // rate.
    const long rate = std::lround(sourceRate);
    for (const int supported : {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000}) {
        if (rate == supported) return supported;
    }
    return 48000;
}

// Streams interleaved float frames into AAC packets and the packets into the
// container. Frames are collected straight into the encoder's planar frame;
// nothing is allocated per frame.
class M4AEncoder {
public:
    M4AEncoder(const fs::path& output, const fs::path& destination, int rate, int channels, const M4AItems& items)
        : destination_(destination), channels_(channels) {
        // Both lookups depend on how the FFmpeg libraries were built, so a null result is reported
        // as a missing writer, not as a failed write. "ipod" is FFmpeg's name for its M4A muxer;
        // naming it makes the output path's extension irrelevant.
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        const AVOutputFormat* format = av_guess_format("ipod", nullptr, nullptr);
        if (!codec || !format) throw ID3TagInjector::TagError(ID3TagInjector::TagError::Kind::exportSessionUnavailable);

        AVFormatContext* rawOutput = nullptr;
        check(avformat_alloc_output_context2(&rawOutput, format, nullptr, output.c_str()));
        output_.reset(rawOutput);

        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) fail(AVERROR(ENOMEM));
        // The AAC encoder takes planar float, one buffer per channel, which is why push separates
        // the interleaved samples.
        encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder_->sample_rate = rate;
        av_channel_layout_default(&encoder_->ch_layout, channels);
        encoder_->bit_rate = bitRatePerChannel * channels;
        // One tick is one sample, so sendFilled can use its sample count directly as the
        // timestamp.
        encoder_->time_base = AVRational{1, rate};
        // Has to be set before avcodec_open2. The codec configuration then goes into the encoder's
        // extradata, which avcodec_parameters_from_context copies to the stream for the container
        // header.
        if (format->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(encoder_.get(), codec, nullptr));

        audio_ = avformat_new_stream(output_.get(), nullptr);
        if (!audio_) fail(AVERROR(ENOMEM));
        // Only a suggestion: avformat_write_header may choose another time base, so drainPackets
        // rescales each packet.
        audio_->time_base = encoder_->time_base;
        check(avcodec_parameters_from_context(audio_->codecpar, encoder_.get()));

        AVStream* cover = nullptr;
        if (items.cover) {
            cover = avformat_new_stream(output_.get(), nullptr);
            if (!cover) fail(AVERROR(ENOMEM));
            cover->disposition = AV_DISPOSITION_ATTACHED_PIC;
            cover->time_base = AVRational{1, 90000};
            cover->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
            cover->codecpar->codec_id = items.cover->isPNG ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
            // The cover atom stores only the bytes and their type; the muxer
            // merely insists that a picture stream has some size.
            cover->codecpar->width = 1;
            cover->codecpar->height = 1;
        }

        // The items and both streams must be in place before avformat_write_header, which takes
        // its setup from them.
        setItem("title", items.title);
        setItem("artist", items.artist);
        setItem("album", items.album);
        setItem("description", items.description);
        setItem("comment", items.comment);
        if (items.date) setItem("date", *items.date);
        if (items.track) setItem("track", fmt::format("{}", *items.track));

        check(avio_open(&output_->pb, output.c_str(), AVIO_FLAG_WRITE));
        ffmpeg::Dictionary options;
        // Index first, so players can start before the whole file is in.
        options.set("movflags", "+faststart");
        check(avformat_write_header(output_.get(), options.get()));

        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet_ || !frame_) fail(AVERROR(ENOMEM));

        if (cover) {
            const auto& bytes = items.cover->bytes;
            // The cast to int relies on the caller's limit on the picture size; injectWithAAC
            // reads at most 64 MiB.
            check(av_new_packet(packet_.get(), static_cast<int>(bytes.size())));
            std::memcpy(packet_->data, bytes.data(), bytes.size());
            packet_->stream_index = cover->index;
            packet_->flags |= AV_PKT_FLAG_KEY;
            packet_->pts = packet_->dts = 0;
            // av_write_frame leaves the packet's data with the caller, so it is released here
            // before the result is checked. The same packet object is used again for audio in
            // drainPackets.
            const int written = av_write_frame(output_.get(), packet_.get());
            av_packet_unref(packet_.get());
            check(written);
        }

        // A codec without a fixed frame size reports 0; 1024 samples, the usual AAC-LC frame, then
        // stands in.
        frameSize_ = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
        frame_->format = encoder_->sample_fmt;
        frame_->sample_rate = rate;
        frame_->nb_samples = frameSize_;
        // av_frame_get_buffer works out its allocation from the format, sample count and channel
        // layout, so all three are set before it.
        check(av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout));
        check(av_frame_get_buffer(frame_.get(), 0));
    }

    // Accepts blocks of any length and keeps the remainder for the next call. With 1024-sample
    // frames, a first block of 1500 sends one frame and leaves 476 samples in filled_; the next
    // block continues at position 476.
    void push(std::span<const float> interleaved, std::int64_t frames) {
        const std::size_t channels = static_cast<std::size_t>(channels_);
        // Trusts the span over the stated count: 4096 floats in stereo hold 2048 frames, so a
        // larger count is cut to that and the loop stays inside the span.
        frames = std::min<std::int64_t>(frames, static_cast<std::int64_t>(interleaved.size() / channels));
        std::int64_t done = 0;
        while (done < frames) {
            // The encoder may still hold a reference to the buffer it was last sent. Before a new
            // frame is begun, this gives the frame a buffer of its own if needed, so samples
            // already queued are not overwritten.
            if (filled_ == 0) check(av_frame_make_writable(frame_.get()));
            const int take = static_cast<int>(std::min<std::int64_t>(frameSize_ - filled_, frames - done));
            const float* in = interleaved.data() + static_cast<std::size_t>(done) * channels;
            for (std::size_t c = 0; c < channels; ++c) {
                float* out = reinterpret_cast<float*>(frame_->data[c]) + filled_;
                for (int i = 0; i < take; ++i) out[i] = in[static_cast<std::size_t>(i) * channels + c];
            }
            filled_ += take;
            done += take;
            if (filled_ == frameSize_) sendFilled();
        }
    }

    void finish() {
        if (filled_ > 0) sendFilled(); // the encoder takes a short last frame
        // A null frame tells the encoder that no more input follows, so it releases the packets it
        // has held back. These must be written before the trailer, and closing comes last with its
        // result checked, because buffered bytes may fail to reach the disk only then.
        check(avcodec_send_frame(encoder_.get(), nullptr));
        drainPackets();
        check(av_write_trailer(output_.get()));
        check(avio_closep(&output_->pb));
    }

private:
    void sendFilled() {
        // push sends only full frames, so a smaller count occurs just once, from finish. No
        // samples may be pushed after that.
        frame_->nb_samples = filled_;
        // The timestamp is the number of samples sent before this frame: 0, 1024, 2048 and so on.
        frame_->pts = samplesSent_;
        check(avcodec_send_frame(encoder_.get(), frame_.get()));
        samplesSent_ += filled_;
        filled_ = 0;
        drainPackets();
    }

    void drainPackets() {
        // One frame may yield no packet or several. EAGAIN means the encoder wants more input, and
        // EOF that it is empty after the flush; both are normal ends. Emptying it after each send
        // leaves room for the next frame.
        for (;;) {
            const int received = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
            check(received);
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, audio_->time_base);
            packet_->stream_index = audio_->index;
            const int written = av_write_frame(output_.get(), packet_.get());
            av_packet_unref(packet_.get());
            check(written);
        }
    }

    void setItem(const char* key, const std::string& value) {
        // With flags 0 av_dict_set copies the key and the value, so the temporary string built for
        // the track number may be passed.
        check(av_dict_set(&output_->metadata, key, value.c_str(), 0));
    }

    void check(int code) const {
        // FFmpeg reports errors as negative numbers; zero and positive results count as success.
        if (code < 0) fail(code);
    }
    [[noreturn]] void fail(int code) const { throw ID3TagInjector::ExportError(destination_, errorText(code)); }

    fs::path destination_;
    int channels_;
    int frameSize_ = 1024;
    // Samples per channel waiting in frame_; below frameSize_ whenever push returns, since a full
    // frame is sent at once.
    int filled_ = 0;
    std::int64_t samplesSent_ = 0;
    // Order matters: the container closes its file before the codec goes.
    ffmpeg::CodecHandle encoder_;
    ffmpeg::OutputHandle output_;
    ffmpeg::PacketHandle packet_;
    ffmpeg::FrameHandle frame_;
    // Owned by output_ and valid only as long as that is.
    AVStream* audio_ = nullptr;
};

} // namespace

void writeTaggedM4A(const fs::path& source, const fs::path& output, const fs::path& destination, const M4AItems& items) {
    PCMStream::Format format;
    try {
        // Read before the encoder exists, so a source that cannot be used fails before the output
        // is opened. Only a missing audio track is translated to TagError; other stream errors go
        // on unchanged.
        format = PCMStream::format(source);
    } catch (const PCMStream::StreamError& error) {
        if (error.kind() == PCMStream::StreamError::Kind::noAudioTrack)
            throw ID3TagInjector::TagError(ID3TagInjector::TagError::Kind::exportSessionUnavailable);
        throw;
    }
    // Six channels become 2, and a reported count of 0 becomes 1.
    const int channels = std::clamp(format.channels, 1, 2);
    const int rate = encodingRate(format.sampleRate);

    M4AEncoder encoder(output, destination, rate, channels, items);
    // The reader is asked for the encoder's own rate and channel count, so push has only to
    // rearrange samples. If reading or encoding throws, finish is skipped and the caller does not
    // commit the partial file.
    PCMStream::read(source, static_cast<double>(rate), channels, std::nullopt,
                    [&](std::span<const float> samples, std::int64_t frames) { encoder.push(samples, frames); });
    encoder.finish();
}

} // namespace tessary::detail
