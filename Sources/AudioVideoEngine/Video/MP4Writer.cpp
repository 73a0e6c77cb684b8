/*
 * Encodes pictures and optional sound to H.264 and AAC in an MP4 file with FFmpeg. The constructor
 * opens the encoders, then the file, and writes the header; after that the caller paints
 * frameBuffer and calls appendFrame for each picture, passes sound to appendAudio in blocks of any
 * length, and ends with finish. Each encoder's packets go through drain to the shared container
 * under a lock, so one thread may feed pictures while another feeds sound. finish must wait until
 * both are done, and only it commits the output to its destination.
 */
#include "AudioVideoEngine/Video/MP4Writer.h"

#include "AudioVideoEngine/Audio/FFmpegHandles.h"
#include "Foundation/Support/AtomicFile.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <malloc.h>
#include <mutex>
#include <vector>

namespace tessary {

namespace {

struct ScalerFreer {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};

constexpr int kSliceThreads = 4;

// Turns a negative FFmpeg code into an Error naming the step; zero and positive results pass.
// Callers also hand it AVERROR(ENOMEM) to report a null allocation.
void check(int code, const char* step) {
    if (code < 0) throw MP4Writer::Error(std::string(step) + ": " + ffmpeg::errorText(code));
}

} // namespace

struct MP4Writer::Impl {
    std::filesystem::path destination;
    AtomicOutputFile file;
    VideoSettings video;
    std::optional<AudioSettings> audio;

    // Order matters: the container closes its file before the codecs go.
    ffmpeg::CodecHandle videoEncoder;
    ffmpeg::CodecHandle audioEncoder;
    ffmpeg::OutputHandle output;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    std::mutex muxer; // the two feeding threads share the container

    std::unique_ptr<SwsContext, ScalerFreer> scaler;
    // The pixels handed out by frameBuffer. Sized once in openVideo and not resized, so the
    // caller's span stays valid.
    std::vector<std::uint8_t> canvas;
    ffmpeg::FrameHandle videoFrame;
    ffmpeg::PacketHandle videoPacket;
    std::int64_t framesAppended = 0;
    std::int64_t videoPacketsOut = 0;
    std::int64_t mostFramesHeld = 0;

    ffmpeg::FrameHandle audioFrame;
    ffmpeg::PacketHandle audioPacket;
    int audioFrameSize = 1024;
    // Samples per channel waiting in audioFrame; below audioFrameSize between calls, because a
    // full frame is sent at once.
    int audioFilled = 0;
    std::int64_t samplesSent = 0;
    bool audioFinished = false;
    bool finished = false;

    explicit Impl(const std::filesystem::path& path) : destination(path), file(path) {}

    void openVideo() {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) throw Error("the H.264 encoder (libx264) is not available");
        videoEncoder.reset(avcodec_alloc_context3(codec));
        if (!videoEncoder) check(AVERROR(ENOMEM), "video encoder");
        AVCodecContext* c = videoEncoder.get();
        c->width = video.width;
        c->height = video.height;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1, video.framesPerSecond};
        c->framerate = AVRational{video.framesPerSecond, 1};
        c->bit_rate = video.bitRate;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_range = AVCOL_RANGE_MPEG;
        // MP4 keeps the codec headers in the container instead of repeating them in the stream;
        // the encoder must know before it is opened.
        if (output->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // x264's own choice, a frame thread per half processor, keeps that
        // many whole frames in flight besides its look-ahead (about 13 MB
        // each at 1080 x 1920: half a gigabyte on eight cores). Slices of
        // one frame encode side by side instead, and a short look-ahead and
        // one B-frame leave the encoder a handful of frames on any machine.
        // The counts are fixed, so the file does not depend on the machine.
        c->thread_count = kSliceThreads;
        c->thread_type = FF_THREAD_SLICE;
        c->max_b_frames = 1;
        ffmpeg::Dictionary options;
        // Short clips rendered in a batch: speed over the last few percent of size.
        options.set("preset", "veryfast");
        options.set("rc-lookahead", "5");
        check(avcodec_open2(c, codec, options.get()), "video encoder");

        videoStream = avformat_new_stream(output.get(), nullptr);
        if (!videoStream) check(AVERROR(ENOMEM), "video stream");
        videoStream->time_base = c->time_base;
        videoStream->avg_frame_rate = c->framerate;
        // Copied after opening, because avcodec_open2 is what fills in the codec headers.
        check(avcodec_parameters_from_context(videoStream->codecpar, c), "video stream");

        scaler.reset(sws_getContext(video.width, video.height, AV_PIX_FMT_BGRA, video.width, video.height,
                                    AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler) throw Error("could not set up the colour conversion");
        // BGRA to limited-range BT.709, the colours players assume for HD video.
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(SWS_CS_ITU709), 1,
                                 sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        canvas.assign(static_cast<std::size_t>(video.width) * 4 * static_cast<std::size_t>(video.height), 0);

        videoFrame.reset(av_frame_alloc());
        videoPacket.reset(av_packet_alloc());
        if (!videoFrame || !videoPacket) check(AVERROR(ENOMEM), "video frame");
        videoFrame->format = c->pix_fmt;
        videoFrame->width = c->width;
        videoFrame->height = c->height;
        check(av_frame_get_buffer(videoFrame.get(), 0), "video frame");
    }

    void openAudio() {
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec) throw Error("the AAC encoder is not available");
        audioEncoder.reset(avcodec_alloc_context3(codec));
        if (!audioEncoder) check(AVERROR(ENOMEM), "audio encoder");
        AVCodecContext* c = audioEncoder.get();
        // Planar floats: each channel has its own buffer, which is why appendAudio separates the
        // interleaved input.
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        c->sample_rate = audio->sampleRate;
        av_channel_layout_default(&c->ch_layout, audio->channels);
        c->bit_rate = audio->bitRate;
        c->time_base = AVRational{1, audio->sampleRate};
        if (output->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(c, codec, nullptr), "audio encoder");

        audioStream = avformat_new_stream(output.get(), nullptr);
        if (!audioStream) check(AVERROR(ENOMEM), "audio stream");
        audioStream->time_base = c->time_base;
        check(avcodec_parameters_from_context(audioStream->codecpar, c), "audio stream");

        audioFrame.reset(av_frame_alloc());
        audioPacket.reset(av_packet_alloc());
        if (!audioFrame || !audioPacket) check(AVERROR(ENOMEM), "audio frame");
        audioFrameSize = c->frame_size > 0 ? c->frame_size : 1024;
        audioFrame->format = c->sample_fmt;
        audioFrame->sample_rate = c->sample_rate;
        audioFrame->nb_samples = audioFrameSize;
        check(av_channel_layout_copy(&audioFrame->ch_layout, &c->ch_layout), "audio frame");
        check(av_frame_get_buffer(audioFrame.get(), 0), "audio frame");
    }

    // Moves every packet the encoder has ready into the container.
    void drain(AVCodecContext* encoder, AVPacket* packet, AVStream* stream) {
        for (;;) {
            const int received = avcodec_receive_packet(encoder, packet);
            // EAGAIN means the encoder wants more input and EOF that it has been flushed. Emptying
            // it after each send also means the next send is not refused for want of room.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
            check(received, "encoding");
            if (stream == videoStream) ++videoPacketsOut;
            // avformat_write_header may have replaced the stream's time base. If it is 1/15360,
            // picture 3 at 30 fps moves from 3 to 1536, still 0.1 seconds.
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            int written = 0;
            {
                // Only the write is locked, so the two encoders can work at the same time.
                std::lock_guard lock(muxer);
                written = av_interleaved_write_frame(output.get(), packet); // takes the packet's data
            }
            check(written, "writing");
        }
    }

    void sendAudioFrame() {
        audioFrame->nb_samples = audioFilled;
        // Time is counted in samples per channel: the second full 1024-sample frame gets 1024,
        // about 23 ms at 44100 Hz.
        audioFrame->pts = samplesSent;
        check(avcodec_send_frame(audioEncoder.get(), audioFrame.get()), "audio encoding");
        samplesSent += audioFilled;
        audioFilled = 0;
        drain(audioEncoder.get(), audioPacket.get(), audioStream);
    }
};

MP4Writer::MP4Writer(const std::filesystem::path& destination, const VideoSettings& video,
                     const std::optional<AudioSettings>& audio) {
    // 4:2:0 video stores colour at half width and height, so both sizes must be even. Checked
    // before any folder or file is touched.
    if (video.width < 2 || video.height < 2 || video.width % 2 || video.height % 2 || video.framesPerSecond <= 0 ||
        video.bitRate <= 0)
        throw Error("unsupported video size or rate");
    if (audio && (audio->sampleRate <= 0 || audio->channels < 1 || audio->channels > 2 || audio->bitRate <= 0))
        throw Error("unsupported audio format");
    ffmpeg::quietLibraryLog();
    if (destination.has_parent_path()) std::filesystem::create_directories(destination.parent_path());

    impl_ = std::make_unique<Impl>(destination);
    impl_->video = video;
    impl_->audio = audio;
    AVFormatContext* raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, "mp4", impl_->file.path().c_str()), "container");
    impl_->output.reset(raw);
    // The streams must exist before the header is written, and the open functions read
    // output->oformat, so the container is allocated first and the header comes last.
    impl_->openVideo();
    if (audio) impl_->openAudio();
    check(avio_open(&impl_->output->pb, impl_->file.path().c_str(), AVIO_FLAG_WRITE), "opening the file");
    ffmpeg::Dictionary options;
    // Index first, so players and sites can start before the whole file is in.
    options.set("movflags", "+faststart");
    check(avformat_write_header(impl_->output.get(), options.get()), "container header");
}

MP4Writer::~MP4Writer() {
    // Reset by hand, since members are otherwise destroyed only after this body has run and the
    // trim would come too early.
    impl_.reset();
    // The encoder's frames are a few megabytes each: once one such block has
    // been freed, glibc serves blocks of that size from its arenas and keeps
    // their pages when they are freed, so each video would leave its frames
    // resident for the rest of the process.
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

int MP4Writer::width() const { return impl_->video.width; }
int MP4Writer::height() const { return impl_->video.height; }
int MP4Writer::stride() const { return impl_->video.width * 4; }
std::span<std::uint8_t> MP4Writer::frameBuffer() { return impl_->canvas; }
std::int64_t MP4Writer::framesAppended() const { return impl_->framesAppended; }
std::int64_t MP4Writer::mostFramesHeld() const { return impl_->mostFramesHeld; }

void MP4Writer::appendFrame() {
    Impl& d = *impl_;
    if (d.finished) throw Error("the video is already finished");
    // The encoder may still hold a reference to the last picture; this gives the frame a new
    // buffer then, so that picture is not overwritten.
    check(av_frame_make_writable(d.videoFrame.get()), "video frame");
    const std::uint8_t* planes[1] = {d.canvas.data()};
    const int strides[1] = {stride()};
    sws_scale(d.scaler.get(), planes, strides, 0, d.video.height, d.videoFrame->data, d.videoFrame->linesize);
    d.videoFrame->pts = d.framesAppended;
    check(avcodec_send_frame(d.videoEncoder.get(), d.videoFrame.get()), "video encoding");
    ++d.framesAppended;
    d.drain(d.videoEncoder.get(), d.videoPacket.get(), d.videoStream);
    // Pictures sent minus packets received, as each picture yields one packet: 12 sent and 5 back
    // means 7 are held.
    d.mostFramesHeld = std::max(d.mostFramesHeld, d.framesAppended - d.videoPacketsOut);
}

// Cuts blocks of any length into frames of the encoder's size. With 1024-sample frames, a block of
// 1500 sends one frame and leaves 476; a following block of 1000 fills it with 548, sends it and
// leaves 452.
void MP4Writer::appendAudio(std::span<const float> interleaved, std::int64_t frames) {
    Impl& d = *impl_;
    if (!d.audio || d.audioFinished) throw Error("no sound track to append to");
    const auto channels = static_cast<std::size_t>(d.audio->channels);
    frames = std::min<std::int64_t>(frames, static_cast<std::int64_t>(interleaved.size() / channels));
    std::int64_t done = 0;
    while (done < frames) {
        if (d.audioFilled == 0) check(av_frame_make_writable(d.audioFrame.get()), "audio frame");
        const int take = static_cast<int>(std::min<std::int64_t>(d.audioFrameSize - d.audioFilled, frames - done));
        const float* in = interleaved.data() + static_cast<std::size_t>(done) * channels;
        for (std::size_t c = 0; c < channels; ++c) {
            float* out = reinterpret_cast<float*>(d.audioFrame->data[c]) + d.audioFilled;
            for (int i = 0; i < take; ++i) out[i] = in[static_cast<std::size_t>(i) * channels + c];
        }
        d.audioFilled += take;
        done += take;
        if (d.audioFilled == d.audioFrameSize) d.sendAudioFrame();
    }
}

void MP4Writer::finishAudio() {
    Impl& d = *impl_;
    if (!d.audio || d.audioFinished) return;
    if (d.audioFilled > 0) d.sendAudioFrame(); // the encoder takes a short last frame
    // A null frame tells the encoder no more input is coming, so drain can collect the packets it
    // held back.
    check(avcodec_send_frame(d.audioEncoder.get(), nullptr), "audio encoding");
    d.drain(d.audioEncoder.get(), d.audioPacket.get(), d.audioStream);
    d.audioFinished = true;
}

void MP4Writer::finish() {
    Impl& d = *impl_;
    if (d.finished) return;
    // Does nothing if the sound thread has already completed it; that thread must no longer be
    // running, as this state has no lock.
    finishAudio();
    check(avcodec_send_frame(d.videoEncoder.get(), nullptr), "video encoding");
    d.drain(d.videoEncoder.get(), d.videoPacket.get(), d.videoStream);
    // With faststart the trailer also moves the index to the front, so the file must still be
    // open.
    check(av_write_trailer(d.output.get()), "finishing the file");
    check(avio_closep(&d.output->pb), "closing the file");
    d.finished = true;
    // Comes last: closing can still report a write error, and a failure in the steps above throws
    // before commit is reached.
    d.file.commit();
}

} // namespace tessary
