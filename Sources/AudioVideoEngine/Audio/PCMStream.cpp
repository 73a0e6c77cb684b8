#include "AudioVideoEngine/Audio/PCMStream.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <new>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <numbers>
#include <string_view>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include <fmt/format.h>

#include "AudioVideoEngine/Audio/FFmpegHandles.h"

namespace tessary {
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Errors

PCMStream::StreamError::StreamError(Kind kind, fs::path file, std::string reason, const std::string& message)
    : std::runtime_error(message), kind_(kind), file_(std::move(file)), reason_(std::move(reason)) {}

PCMStream::StreamError PCMStream::StreamError::noAudioTrack(fs::path file) {
    const std::string message = file.filename().string() + " has no audio track.";
    return StreamError(Kind::noAudioTrack, std::move(file), std::string(), message);
}

PCMStream::StreamError PCMStream::StreamError::readFailed(fs::path file, std::string reason) {
    const std::string message = "Could not read audio from " + file.filename().string() + ": " + reason;
    return StreamError(Kind::readFailed, std::move(file), std::move(reason), message);
}

namespace {

constexpr double kFallbackRate = 44100;
constexpr int kMaxChannels = 64; // what the resampler can mix
// Above any rate recorders use (768 kHz); a header stating hundreds of MHz
// would make the resampler build filters for minutes.
constexpr int kMaxSampleRate = 1'000'000;
const char* const kUnsupportedFormat = "unsupported audio format";
constexpr double kMinus3dB = 1.0 / std::numbers::sqrt2; // centre and surround share in a downmix

using ffmpeg::ChannelLayout;
using ffmpeg::CodecHandle;
using ffmpeg::Dictionary;
using ffmpeg::errorText;
using ffmpeg::FrameHandle;
using ffmpeg::PacketHandle;
using ffmpeg::ResamplerHandle;
using FormatHandle = ffmpeg::InputHandle;

// The libraries print to stderr by default; every failure here reaches the
// caller as an exception instead, so their chatter is only noise in a batch.
void quietLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_QUIET);
    });
}

struct OpenedFile {
    FormatHandle format;
    int audioStream = -1; // -1: none
    // The byte count a WAV file's data chunk states, read with its header
    // before the file was opened; none for other files or when it states none.
    std::optional<std::uint64_t> waveDataBytes;
};

// A library error met in a file that opened: the libraries' own words
// ("Operation not permitted", "End of file", "Cannot allocate memory") say
// nothing of what happened, which is that the data could not be decoded.
// The library's out-of-memory answer is memory running out, not a fault of
// the file: said as such by the queue, not as damaged or unsupported audio.
int unlessOutOfMemory(int rc) {
    if (rc == AVERROR(ENOMEM)) throw std::bad_alloc();
    return rc;
}

std::string damaged(int rc) { return fmt::format("the audio data is damaged or unreadable ({})", errorText(rc)); }

// Why a file did not open: the file system's reason for a file that is not
// there or not readable, the demuxer's for a file that is no audio at all,
// else the data is damaged.
std::string openFailure(int rc) {
    for (const int fileSystem : {ENOENT, EACCES, EISDIR, ENOTDIR, ELOOP, ENAMETOOLONG})
        if (rc == AVERROR(fileSystem)) return errorText(rc);
    return rc == AVERROR_INVALIDDATA ? errorText(rc) : damaged(rc);
}

// What the chunks of a RIFF/WAVE file before its audio say. The demuxer
// quietly ignores a data chunk's stated size that runs past the end of the
// file, and sets aside what any earlier chunk states before reading it (each
// text of a LIST chunk, for one), so the header is read here.
struct WaveLayout {
    // The byte count the data chunk states; none when it states none (0 or
    // 0xFFFFFFFF: a writer that never finished its header, or RF64).
    std::optional<std::uint64_t> dataBytes;
    // A chunk before the audio that states more bytes than the file holds:
    // a few hundred bytes could claim gigabytes.
    std::optional<std::string> overrun;
};

// Nothing for a file that is no plain WAVE.
std::optional<WaveLayout> readWaveLayout(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t fileBytes = fs::file_size(file, ec);
    if (ec) return std::nullopt; // the open says why
    std::ifstream in(file, std::ios::binary);
    char header[12];
    if (!in.read(header, sizeof header) || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return std::nullopt;
    WaveLayout layout;
    std::uintmax_t at = sizeof header;
    for (int chunks = 0; chunks < 1000; ++chunks) {
        unsigned char chunk[8];
        if (!in.read(reinterpret_cast<char*>(chunk), sizeof chunk)) break;
        at += sizeof chunk;
        const std::uint32_t size = static_cast<std::uint32_t>(chunk[4]) | static_cast<std::uint32_t>(chunk[5]) << 8 |
                                   static_cast<std::uint32_t>(chunk[6]) << 16 | static_cast<std::uint32_t>(chunk[7]) << 24;
        // The audio itself may run short: a recording that was cut off still plays.
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (size != 0 && size != 0xFFFFFFFFu) layout.dataBytes = size;
            break;
        }
        if (size > fileBytes - at) {
            std::string name(reinterpret_cast<const char*>(chunk), 4);
            for (char& c : name)
                if (c < 0x20 || c > 0x7E) c = '?';
            layout.overrun = fmt::format("the file is damaged: its \"{}\" chunk states {} bytes, but the whole file holds {}",
                                         name, size, fileBytes);
            break;
        }
        at += size + (size & 1u); // chunks are padded to an even length
        if (!in.seekg(static_cast<std::streamoff>(at))) break;
    }
    return layout;
}

// Opens the file strictly as a local file: a name that looks like a URL or a
// protocol prefix ("http:", "concat:") never reaches the network or another
// protocol, and neither do references inside playlist-like files.
OpenedFile openMedia(const fs::path& file) {
    quietLibraryLog();
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    if (ec) absolute = file;
    const std::string url = "file:" + absolute.string();
    const std::optional<WaveLayout> wave = readWaveLayout(absolute);
    if (wave && wave->overrun) throw PCMStream::StreamError::readFailed(file, *wave->overrun);

    Dictionary options;
    options.set("protocol_whitelist", "file");
    AVFormatContext* raw = nullptr;
    if (const int rc = unlessOutOfMemory(avformat_open_input(&raw, url.c_str(), nullptr, options.get())); rc < 0)
        throw PCMStream::StreamError::readFailed(file, openFailure(rc));
    OpenedFile opened{FormatHandle(raw), -1, wave ? wave->dataBytes : std::nullopt};
    if (const int rc = unlessOutOfMemory(avformat_find_stream_info(raw, nullptr)); rc < 0)
        throw PCMStream::StreamError::readFailed(file, damaged(rc));
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            opened.audioStream = static_cast<int>(i);
            break;
        }
    }
    if (opened.audioStream < 0) throw PCMStream::StreamError::noAudioTrack(file);
    return opened;
}

// The container's duration, but the audio stream's own when the two agree to
// within the container's microsecond rounding: that one is sample-exact.
double durationSeconds(const AVFormatContext& format, const AVStream& stream) {
    const bool haveContainer = format.duration != AV_NOPTS_VALUE && format.duration > 0;
    const bool haveStream = stream.duration != AV_NOPTS_VALUE && stream.duration > 0;
    const double container = haveContainer ? static_cast<double>(format.duration) / AV_TIME_BASE : 0.0;
    const double own = haveStream ? static_cast<double>(stream.duration) * av_q2d(stream.time_base) : 0.0;
    if (haveContainer && haveStream) return std::abs(container - own) <= 1.5e-6 ? own : container;
    if (haveContainer) return container;
    return own;
}

PCMStream::Format describe(const OpenedFile& opened) {
    const AVStream& stream = *opened.format->streams[opened.audioStream];
    const AVCodecParameters& codec = *stream.codecpar;
    PCMStream::Format result;
    if (codec.codec_id == AV_CODEC_ID_NONE) {
        result.sampleRate = kFallbackRate;
        result.channels = 2;
    } else {
        result.sampleRate = codec.sample_rate > 0 ? codec.sample_rate : kFallbackRate;
        const int reported = codec.ch_layout.nb_channels;
        result.channels = reported == 0 ? 1 : std::min(reported, 2);
    }
    result.durationSeconds = durationSeconds(*opened.format, stream);
    return result;
}

// ---------------------------------------------------------------------------
// Stated length

// How many frames, at the stream's own rate, the container says the audio
// holds: a WAV data chunk's size, or a length the stream states (MP4 sample
// tables, an MP3's Xing/VBRI/LAME frame count, FLAC's sample count). Nothing
// when the length is only estimated (from the bit rate, or the file's end).
std::optional<std::int64_t> statedFrames(const OpenedFile& opened) {
    const AVFormatContext& format = *opened.format;
    const AVStream& stream = *format.streams[opened.audioStream];
    const AVCodecParameters& codec = *stream.codecpar;
    if (codec.sample_rate <= 0) return std::nullopt;
    if (std::strcmp(format.iformat->name, "wav") == 0) {
        if (!opened.waveDataBytes || codec.block_align <= 0) return std::nullopt;
        return static_cast<std::int64_t>(*opened.waveDataBytes / static_cast<std::uint64_t>(codec.block_align));
    }
    if (format.duration_estimation_method != AVFMT_DURATION_FROM_STREAM) return std::nullopt;
    if (stream.duration == AV_NOPTS_VALUE || stream.duration <= 0) return std::nullopt;
    return av_rescale_q(stream.duration, stream.time_base, AVRational{1, codec.sample_rate});
}

// ---------------------------------------------------------------------------
// Channel mixing

// A layout the downmix can place: the decoder's own, or the usual one for its
// channel count when the file does not say which channel is which.
void placeableLayout(const AVChannelLayout& source, ChannelLayout& out) {
    if (source.order == AV_CHANNEL_ORDER_NATIVE && av_channel_layout_check(&source)) {
        av_channel_layout_copy(out.get(), &source);
    } else {
        av_channel_layout_default(out.get(), source.nb_channels);
    }
}

// Weights, row per output channel: matrix[o * in + i] is input i's share in output o.
// The most channels libswresample mixes (its SWR_CH_MAX, not in its headers).
constexpr std::size_t kMaxMixChannels = 64;

bool buildMatrix(const AVChannelLayout& inLayout, int outChannels, std::vector<double>& matrix) {
    const int in = inLayout.nb_channels;
    if (in < 1 || outChannels < 1 || static_cast<std::size_t>(in) > kMaxMixChannels ||
        static_cast<std::size_t>(outChannels) > kMaxMixChannels)
        return false;
    matrix.assign(static_cast<std::size_t>(in) * static_cast<std::size_t>(outChannels), 0.0);
    auto at = [&](int o, int i) -> double& { return matrix[static_cast<std::size_t>(o) * static_cast<std::size_t>(in) + static_cast<std::size_t>(i)]; };

    if (in == outChannels) {
        for (int c = 0; c < in; ++c) at(c, c) = 1.0;
        return true;
    }
    if (in == 1) {
        for (int o = 0; o < outChannels; ++o) at(o, 0) = 1.0;
        return true;
    }
    if (in == 2 && outChannels == 1) {
        at(0, 0) = at(0, 1) = 0.5;
        return true;
    }

    // Layout-aware downmix (centre and surrounds at -3 dB, LFE dropped), left
    // unnormalised: float output cannot clip here.
    ChannelLayout inPlaced;
    placeableLayout(inLayout, inPlaced);
    ChannelLayout outPlaced;
    av_channel_layout_default(outPlaced.get(), outChannels == 1 ? 2 : outChannels);
    // The builder scales a full kMaxMixChannels square whatever the layouts
    // hold, so it gets one with that stride: a matrix sized to the layouts
    // would be read and written far past its end.
    std::vector<double> built(kMaxMixChannels * kMaxMixChannels, 0.0);
    if (swr_build_matrix2(inPlaced.get(), outPlaced.get(), kMinus3dB, kMinus3dB, 0.0, static_cast<double>(INT_MAX), 1.0,
                          built.data(), kMaxMixChannels, AV_MATRIX_ENCODING_NONE, nullptr) < 0)
        return false;
    auto builtAt = [&](int o, int i) { return built[static_cast<std::size_t>(o) * kMaxMixChannels + static_cast<std::size_t>(i)]; };
    if (outChannels == 1) {
        for (int i = 0; i < in; ++i) at(0, i) = 0.5 * (builtAt(0, i) + builtAt(1, i));
    } else {
        for (int o = 0; o < outChannels; ++o)
            for (int i = 0; i < in; ++i) at(o, i) = builtAt(o, i);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Reading

class Reader {
public:
    Reader(const fs::path& file, int outRate, int outChannels, std::int64_t frameLimit, const PCMStream::ChunkHandler& chunk)
        : file_(file), outRate_(outRate), outChannels_(outChannels), frameLimit_(frameLimit), chunk_(chunk) {}

    void run() {
        OpenedFile opened = openMedia(file_);
        AVFormatContext* format = opened.format.get();
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (static_cast<int>(i) != opened.audioStream) format->streams[i]->discard = AVDISCARD_ALL;
        const AVStream& stream = *format->streams[opened.audioStream];

        const AVCodec* decoder = avcodec_find_decoder(stream.codecpar->codec_id);
        if (!decoder) fail(kUnsupportedFormat);
        codec_.reset(avcodec_alloc_context3(decoder));
        if (!codec_) throw std::bad_alloc();
        if (const int rc = avcodec_parameters_to_context(codec_.get(), stream.codecpar); rc < 0) fail(damaged(rc));
        codec_->pkt_timebase = stream.time_base;
        if (const int rc = avcodec_open2(codec_.get(), decoder, nullptr); rc < 0) fail(damaged(rc));

        PacketHandle packet(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet || !frame_) throw std::bad_alloc();

        sourceRate_ = stream.codecpar->sample_rate;
        if (sourceRate_ > kMaxSampleRate) fail(kUnsupportedFormat);
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec_->codec_id);
        rawPCM_ = descriptor && std::string_view(descriptor->name).starts_with("pcm_");
        const std::optional<std::int64_t> stated = statedFrames(opened);

        while (!done()) {
            const int rc = av_read_frame(format, packet.get());
            if (rc == AVERROR_EOF) break;
            if (rc < 0) {
                const double seconds = static_cast<double>(sourceFrames_) / (sourceRate_ > 0 ? sourceRate_ : 1.0);
                fail(fmt::format("the audio data is damaged or unreadable after {:.1f} seconds ({})", seconds,
                                 errorText(rc)));
            }
            // A packet the file ends inside of comes short (and marked
            // corrupt); that is normal at the end of a stream of unstated
            // length, and caught below where the length is stated.
            if (packet->stream_index == opened.audioStream) {
                dropPartialFrame(*packet);
                if (packet->size > 0) decode(packet.get());
            }
            av_packet_unref(packet.get());
        }
        if (!done()) {
            decode(nullptr); // drain the decoder
            flushResampler();
        }
        if (framesDecoded_ == 0 && lastDecodeError_ != 0) fail(damaged(lastDecodeError_));
        // A file that ends before the length its container states is cut off;
        // the rest of a damaged stream may decode, but the whole does not.
        if (!done() && stated && sourceFrames_ < *stated - allowedShortfall()) {
            const double rate = sourceRate_ > 0 ? sourceRate_ : 1.0;
            fail(fmt::format("the file is cut off or damaged: {:.1f} of its {:.1f} seconds could be decoded",
                             static_cast<double>(sourceFrames_) / rate, static_cast<double>(*stated) / rate));
        }
        if (damageAt_ >= 0) {
            fail(fmt::format("the audio data is damaged or incomplete at {:.1f} seconds",
                             static_cast<double>(damageAt_) / (sourceRate_ > 0 ? sourceRate_ : 1.0)));
        }
    }

private:
    [[noreturn]] void fail(const std::string& reason) const { throw PCMStream::StreamError::readFailed(file_, reason); }

    bool done() const { return frameLimit_ >= 0 && delivered_ >= frameLimit_; }

    // Raw PCM whose last packet ends inside a frame: a writer stopped
    // mid-frame. The whole frames are the audio; the piece of one is left
    // out, as other readers do, rather than taken for damage.
    void dropPartialFrame(AVPacket& packet) const {
        if (!rawPCM_ || codec_->block_align <= 0) return;
        packet.size -= packet.size % codec_->block_align;
    }

    // The first damage, in frames of the source; reading goes on so that a
    // file cut off in the middle of a packet is reported as cut off.
    void noteDamage(int rc) {
        lastDecodeError_ = rc;
        if (damageAt_ < 0) damageAt_ = sourceFrames_;
    }

    // Encoder delay and padding that a decoder drops (a few codec frames)
    // make a whole file decode a little short of its stated length.
    std::int64_t allowedShortfall() const {
        const int frameSize = codec_ && codec_->frame_size > 0 ? codec_->frame_size : 0;
        return std::max<std::int64_t>(4 * std::int64_t{frameSize}, 4096);
    }

    void decode(const AVPacket* packet) {
        int rc = avcodec_send_packet(codec_.get(), packet);
        if (rc == AVERROR_INVALIDDATA) {
            // A damaged packet: decoding goes on past it, and the reading
            // fails at the end (a stream that never decodes says so, with the
            // decoder's own words in brackets).
            noteDamage(rc);
            return;
        }
        if (rc < 0 && rc != AVERROR_EOF) {
            noteDamage(rc); // whatever the decoder's word for it
            return;
        }
        while (!done()) {
            rc = avcodec_receive_frame(codec_.get(), frame_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc == AVERROR_INVALIDDATA) {
                noteDamage(rc);
                continue;
            }
            if (rc < 0) {
                noteDamage(rc);
                return;
            }
            if (frame_->nb_samples > 0) {
                ++framesDecoded_;
                sourceFrames_ += frame_->nb_samples;
                convert(*frame_);
            }
            av_frame_unref(frame_.get());
        }
    }

    bool resamplerMatches(const AVFrame& frame) const {
        return resampler_ && frame.format == inFormat_ && frame.sample_rate == inRate_ &&
               av_channel_layout_compare(&frame.ch_layout, inLayout_.get()) == 0;
    }

    void makeResampler(const AVFrame& frame) {
        if (frame.ch_layout.nb_channels < 1 || frame.ch_layout.nb_channels > kMaxChannels || frame.sample_rate <= 0 ||
            frame.sample_rate > kMaxSampleRate)
            fail(kUnsupportedFormat);
        flushResampler(); // a stream that changes format mid-way loses no tail
        resampler_.reset();
        av_channel_layout_uninit(inLayout_.get());
        if (av_channel_layout_copy(inLayout_.get(), &frame.ch_layout) < 0) fail(errorText(AVERROR(ENOMEM)));
        inFormat_ = frame.format;
        inRate_ = frame.sample_rate;

        // The matrix fixes the mixing; the layouts only need the right counts.
        ChannelLayout inCounted;
        av_channel_layout_default(inCounted.get(), inLayout_.get()->nb_channels);
        ChannelLayout outCounted;
        av_channel_layout_default(outCounted.get(), outChannels_);
        SwrContext* raw = nullptr;
        if (unlessOutOfMemory(swr_alloc_set_opts2(&raw, outCounted.get(), AV_SAMPLE_FMT_FLT, outRate_, inCounted.get(),
                                                  static_cast<AVSampleFormat>(inFormat_), inRate_, 0, nullptr)) < 0)
            fail(kUnsupportedFormat);
        ResamplerHandle resampler(raw);
        if (!buildMatrix(*inLayout_.get(), outChannels_, matrix_)) fail(kUnsupportedFormat);
        if (unlessOutOfMemory(swr_set_matrix(resampler.get(), matrix_.data(), inLayout_.get()->nb_channels)) < 0)
            fail(kUnsupportedFormat);
        if (unlessOutOfMemory(swr_init(resampler.get())) < 0) fail(kUnsupportedFormat);
        resampler_ = std::move(resampler);
    }

    void convert(const AVFrame& frame) {
        if (!resamplerMatches(frame)) makeResampler(frame);
        convertSamples(const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    }

    void flushResampler() {
        if (!resampler_ || done()) return;
        convertSamples(nullptr, 0);
    }

    void convertSamples(const std::uint8_t** input, int count) {
        const int capacity = swr_get_out_samples(resampler_.get(), count);
        if (capacity < 0) fail(errorText(capacity));
        if (capacity == 0) return;
        const std::size_t needed = static_cast<std::size_t>(capacity) * static_cast<std::size_t>(outChannels_);
        if (scratch_.size() < needed) scratch_.assign(needed, 0.0f); // grows, never shrinks
        std::uint8_t* out = reinterpret_cast<std::uint8_t*>(scratch_.data());
        const int produced = swr_convert(resampler_.get(), &out, capacity, input, count);
        if (produced < 0) fail(errorText(produced));
        deliver(produced);
    }

    void deliver(std::int64_t frames) {
        if (frameLimit_ >= 0) frames = std::min(frames, frameLimit_ - delivered_);
        if (frames <= 0) return;
        delivered_ += frames;
        chunk_(std::span<const float>(scratch_.data(), static_cast<std::size_t>(frames * outChannels_)), frames);
    }

    const fs::path& file_;
    const int outRate_;
    const int outChannels_;
    const std::int64_t frameLimit_; // -1: the whole file
    const PCMStream::ChunkHandler& chunk_;

    CodecHandle codec_;
    FrameHandle frame_;
    ResamplerHandle resampler_;
    ChannelLayout inLayout_;
    int inFormat_ = -1;
    int inRate_ = 0;
    std::vector<double> matrix_;
    std::vector<float> scratch_;
    std::int64_t delivered_ = 0;
    std::int64_t framesDecoded_ = 0; // decoder frames with samples
    std::int64_t sourceFrames_ = 0;  // samples per channel they held
    std::int64_t damageAt_ = -1;     // source frame of the first damage
    int sourceRate_ = 0;
    int lastDecodeError_ = 0;
    bool rawPCM_ = false;            // uncompressed samples: packets hold whole frames
};

} // namespace

PCMStream::Format PCMStream::format(const fs::path& file) {
    const OpenedFile opened = openMedia(file);
    return describe(opened);
}

PCMStream::Format PCMStream::read(const fs::path& file, std::optional<double> sampleRate, std::optional<int> channels,
                                  std::optional<double> maxDuration, const ChunkHandler& chunk) {
    const Format source = format(file);
    const double outRate = sampleRate.value_or(source.sampleRate);
    const int outChannels = channels.value_or(source.channels);
    if (!(outRate >= 1.0 && outRate <= static_cast<double>(INT_MAX)) || outChannels < 1 || outChannels > kMaxChannels)
        throw StreamError::readFailed(file, kUnsupportedFormat);

    std::int64_t frameLimit = -1;
    if (maxDuration && *maxDuration < source.durationSeconds) {
        // The reading stops at maxDuration on a 1/600 s grid, in whole output frames.
        const double ticks = std::round(*maxDuration * 600.0);
        frameLimit = ticks <= 0 ? 0 : static_cast<std::int64_t>(std::floor(ticks * outRate / 600.0));
    }

    Reader reader(file, static_cast<int>(std::lround(outRate)), outChannels, frameLimit, chunk);
    if (frameLimit != 0) reader.run();
    return Format{outRate, outChannels, source.durationSeconds};
}

} // namespace tessary
