/*
 * Builds small media files for tests by driving FFmpeg's encoders and muxers directly, and WAV
 * files whose headers are put together by hand. writeMediaFile opens the encoders and adds their
 * streams, writes the container header, then encodes the whole picture track before the whole
 * sound track. Frames of both kinds pass through drain, which carries packets from encoder to
 * muxer. Streams must exist before the header, and each encoder must be flushed before the
 * trailer. Negative FFmpeg results become exceptions through check.
 */
#include "MediaFixtures.h"

#include "AudioVideoEngine/Audio/FFmpegHandles.h"

#include <array>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace tessary::testing {
namespace {

using ffmpeg::CodecHandle;
using ffmpeg::FrameHandle;
using ffmpeg::OutputHandle;
using ffmpeg::PacketHandle;

// Only negative codes are failures: avformat_write_header, for one, may return a positive value on
// success.
void check(int rc, const char* what) {
    if (rc >= 0) return;
    throw std::runtime_error(std::string("fixture: ") + what + ": " + ffmpeg::errorText(rc));
}

// The codec context is owned here, but the stream belongs to the output context, so a Track's
// stream pointer must not be used after that context is freed.
struct Track {
    CodecHandle codec;
    AVStream* stream = nullptr;
};

// A null frame puts the encoder into flush mode: the loop then runs until AVERROR_EOF, and the
// encoder takes no more frames. With a real frame it ends at EAGAIN, when the encoder wants more
// input.
void drain(AVFormatContext* out, Track& track, const AVFrame* frame) {
    check(avcodec_send_frame(track.codec.get(), frame), "send frame");
    PacketHandle packet(av_packet_alloc());
    for (;;) {
        const int rc = avcodec_receive_packet(track.codec.get(), packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        check(rc, "receive packet");
        // The muxer may replace the stream's time base while writing the header. With a stream
        // base of 1/1000, frame 3 of a 1/10 s encoder must become 300, or the file would play at
        // the wrong speed.
        av_packet_rescale_ts(packet.get(), track.codec->time_base, track.stream->time_base);
        packet->stream_index = track.stream->index;
        // This call takes over the packet's data and leaves the packet blank for reuse. It also
        // queues packets by timestamp across streams, which is why one track can be encoded
        // entirely before the other.
        check(av_interleaved_write_frame(out, packet.get()), "write packet");
    }
}

AVSampleFormat pickSampleFormat(const AVCodec& encoder) {
    // Float formats are preferred because they store the test signal without rounding. An encoder
    // offering neither, such as 16-bit PCM, gets the first format it lists.
    if (!encoder.sample_fmts) return AV_SAMPLE_FMT_FLTP;
    for (const AVSampleFormat* f = encoder.sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_FLT) return *f;
    return encoder.sample_fmts[0];
}

// `first` is the frame's position in the whole track, so the signal runs on without a jump from
// one encoder frame to the next.
void fillAudio(AVFrame& frame, const AudioTrackSpec& spec, std::int64_t first) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format);
    for (int j = 0; j < frame.nb_samples; ++j) {
        for (int c = 0; c < spec.channels; ++c) {
            const float v = spec.sample(first + j, c);
            // Planar audio has one buffer per channel; packed audio interleaves them all in buffer
            // 0, where stereo sample 5 of channel 1 sits at index 11.
            const int plane = planar ? c : 0;
            const int index = planar ? j : j * spec.channels + c;
            switch (av_get_packed_sample_fmt(format)) {
            case AV_SAMPLE_FMT_FLT:
                reinterpret_cast<float*>(frame.extended_data[plane])[index] = v;
                break;
            case AV_SAMPLE_FMT_S16:
                // Full scale 1.0 scales to 32768, one more than 16 bits can hold, so it is clamped
                // to 32767; -1.0 fits exactly.
                reinterpret_cast<std::int16_t*>(frame.extended_data[plane])[index] =
                    static_cast<std::int16_t>(std::lrint(std::fmax(-32768.0, std::fmin(32767.0, v * 32768.0))));
                break;
            case AV_SAMPLE_FMT_S32:
                reinterpret_cast<std::int32_t*>(frame.extended_data[plane])[index] = static_cast<std::int32_t>(
                    std::llrint(std::fmax(-2147483648.0, std::fmin(2147483647.0, v * 2147483648.0))));
                break;
            default:
                throw std::runtime_error("fixture: unhandled sample format");
            }
        }
    }
}

} // namespace

void writeMediaFile(const std::filesystem::path& file, const std::optional<AudioTrackSpec>& audio,
                    const std::optional<VideoTrackSpec>& video, const std::string& muxerOptions) {
    AVFormatContext* raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, nullptr, file.c_str()), "output context");
    OutputHandle out(raw);
    // Such containers keep the codec headers in one place instead of in the packets, and the
    // encoder has to know this before it is opened.
    const bool globalHeader = out->oformat->flags & AVFMT_GLOBALHEADER;

    Track videoTrack;
    if (video) {
        const AVCodec* encoder = avcodec_find_encoder_by_name("mpeg4");
        if (!encoder) throw std::runtime_error("fixture: no mpeg4 encoder");
        videoTrack.codec.reset(avcodec_alloc_context3(encoder));
        AVCodecContext& c = *videoTrack.codec;
        c.width = 64;
        c.height = 48;
        c.pix_fmt = AV_PIX_FMT_YUV420P;
        c.time_base = AVRational{1, video->framesPerSecond};
        c.framerate = AVRational{video->framesPerSecond, 1};
        c.gop_size = 10;
        if (globalHeader) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(&c, encoder, nullptr), "open video encoder");
        videoTrack.stream = avformat_new_stream(out.get(), nullptr);
        check(avcodec_parameters_from_context(videoTrack.stream->codecpar, &c), "video parameters");
        videoTrack.stream->time_base = c.time_base;
    }

    Track audioTrack;
    if (audio) {
        const AVCodec* encoder = avcodec_find_encoder_by_name(audio->encoder.c_str());
        if (!encoder) throw std::runtime_error("fixture: no encoder " + audio->encoder);
        audioTrack.codec.reset(avcodec_alloc_context3(encoder));
        AVCodecContext& c = *audioTrack.codec;
        c.sample_rate = audio->sampleRate;
        av_channel_layout_default(&c.ch_layout, audio->channels);
        c.sample_fmt = pickSampleFormat(*encoder);
        c.bit_rate = 128000;
        c.time_base = AVRational{1, audio->sampleRate};
        if (globalHeader) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(&c, encoder, nullptr), "open audio encoder");
        audioTrack.stream = avformat_new_stream(out.get(), nullptr);
        check(avcodec_parameters_from_context(audioTrack.stream->codecpar, &c), "audio parameters");
        audioTrack.stream->time_base = c.time_base;
    }

    if (!(out->oformat->flags & AVFMT_NOFILE)) check(avio_open(&out->pb, file.c_str(), AVIO_FLAG_WRITE), "open file");
    ffmpeg::Dictionary options;
    if (!muxerOptions.empty()) check(av_dict_parse_string(options.get(), muxerOptions.c_str(), "=", ":", 0), "muxer options");
    check(avformat_write_header(out.get(), options.get()), "write header");

    FrameHandle frame(av_frame_alloc());
    if (video) {
        for (int i = 0; i < video->frames; ++i) {
            // Unreferencing also resets the frame's fields, so format and size are set again
            // before each new buffer is requested.
            av_frame_unref(frame.get());
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = 64;
            frame->height = 48;
            check(av_frame_get_buffer(frame.get(), 0), "video frame");
            for (int p = 0; p < 3; ++p) {
                const int rows = p == 0 ? 48 : 24;
                for (int y = 0; y < rows; ++y) std::memset(frame->data[p] + y * frame->linesize[p], 16 + 20 * i, static_cast<std::size_t>(frame->linesize[p]));
            }
            frame->pts = i;
            drain(out.get(), videoTrack, frame.get());
        }
        drain(out.get(), videoTrack, nullptr);
    }
    if (audio) {
        AVCodecContext& c = *audioTrack.codec;
        // PCM encoders report a frame size of 0 and take any length, so 1024 is used. 4800 samples
        // then make four full frames and a last one of 704.
        const int frameSize = c.frame_size > 0 ? c.frame_size : 1024;
        for (std::int64_t first = 0; first < audio->frames; first += frameSize) {
            av_frame_unref(frame.get());
            frame->format = c.sample_fmt;
            frame->sample_rate = c.sample_rate;
            frame->nb_samples = static_cast<int>(std::min<std::int64_t>(frameSize, audio->frames - first));
            check(av_channel_layout_copy(&frame->ch_layout, &c.ch_layout), "layout");
            check(av_frame_get_buffer(frame.get(), 0), "audio frame");
            fillAudio(*frame, *audio, first);
            frame->pts = first;
            drain(out.get(), audioTrack, frame.get());
        }
        drain(out.get(), audioTrack, nullptr);
    }
    check(av_write_trailer(out.get()), "write trailer");
}

void writeRawWAV(const std::filesystem::path& file, int channels, int sampleRate, const std::vector<std::int16_t>& samples,
                 std::uint16_t formatTag) {
    std::string bytes;
    auto put16 = [&](std::uint32_t v) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
    };
    auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    // A channel count of 0 is written to the header as given, but the block size is still worked
    // out for one channel, giving 2.
    const std::uint32_t blockAlign = static_cast<std::uint32_t>(std::max(channels, 1)) * 2;
    bytes += "RIFF";
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of format chunk, 8 of data chunk
    // header, then the samples.
    put32(36 + dataBytes);
    bytes += "WAVEfmt ";
    put32(16);
    put16(formatTag);
    put16(static_cast<std::uint32_t>(channels));
    put32(static_cast<std::uint32_t>(sampleRate));
    put32(static_cast<std::uint32_t>(sampleRate) * blockAlign);
    put16(blockAlign);
    put16(16);
    bytes += "data";
    put32(dataBytes);
    for (const std::int16_t s : samples) put16(static_cast<std::uint16_t>(s));
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace tessary::testing
