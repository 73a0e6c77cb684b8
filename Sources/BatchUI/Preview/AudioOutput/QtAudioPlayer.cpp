/*
 * Decodes a file to PCM in memory on a worker, then plays it from a buffer through an audio sink.
 * play() notes the current request number, the worker posts its outcome through the reply channel,
 * and startSink() or fail() acts only while that number is current. stop() alone raises the
 * number, which makes older answers stale; it runs before each new play, on failure and on
 * destruction.
 */
#include "BatchUI/Preview/AudioOutput/QtAudioPlayer.h"

#include <QAudioSink>
#include <QMediaDevices>

#include <algorithm>
#include <cmath>
#include <span>

#include "BatchUI/Preview/PreviewWorkers.h"
#include "BatchUI/Platform/ReplyChannel.h"

namespace tessary::ui {

// Shared unchanged by the decoding job and its reply, so the sink opens with the very format the
// samples were made for.
struct QtAudioPlayer::Output {
    QAudioDevice device;
    QAudioFormat format;
};

namespace {

// The output's own rate, at most two channels, float samples where the
// device takes them, else 16-bit.
QAudioFormat formatFor(const QAudioDevice& device) {
    QAudioFormat format = device.preferredFormat();
    if (format.sampleRate() <= 0) format.setSampleRate(48000);
    // A six-channel preference becomes 2, and a count of 0 becomes 1.
    format.setChannelCount(std::clamp(format.channelCount(), 1, 2));
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format)) format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

QByteArray decode(QtAudioPlayer::ReadAudio readAudio, const std::filesystem::path& file, const QAudioFormat& format) {
    QByteArray pcm;
    const bool asFloat = format.sampleFormat() == QAudioFormat::Float;
    readAudio(file, format.sampleRate(), format.channelCount(), QtAudioPlayer::longestSeconds,
                    [&](std::span<const float> samples, std::int64_t) {
                        if (asFloat) {
                            pcm.append(reinterpret_cast<const char*>(samples.data()),
                                       static_cast<qsizetype>(samples.size_bytes()));
                            return;
                        }
                        // Taken before resize(), which may move the data; the write pointer is
                        // fetched only afterwards.
                        const qsizetype start = pcm.size();
                        pcm.resize(start + static_cast<qsizetype>(samples.size() * sizeof(std::int16_t)));
                        auto* out = reinterpret_cast<std::int16_t*>(pcm.data() + start);
                        // Full scale 1.0 gives 32767, -1.0 gives -32767 and 0.5 gives 16384. The
                        // clamp keeps louder samples from overflowing 16 bits.
                        for (const float sample : samples)
                            *out++ = static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
                    });
    return pcm;
}

} // namespace

QtAudioPlayer::QtAudioPlayer(ReadAudio readAudio, QObject* parent)
    : AudioPlayer(parent), readAudio_(readAudio), replies_(std::make_shared<ReplyChannel>(this)) {}

QtAudioPlayer::~QtAudioPlayer() {
    // Jobs share ownership of the channel but hold the player as a bare pointer, so the channel is
    // closed before anything is torn down.
    replies_->close();
    stop();
}

void QtAudioPlayer::play(const std::filesystem::path& file) {
    stop();
    const std::uint64_t request = request_;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        // Answered later, as every play() is, so callers see one order of events.
        QMetaObject::invokeMethod(
            this, [this, request] { fail(request, QStringLiteral("No sound: this computer has no audio output device.")); },
            Qt::QueuedConnection);
        return;
    }
    const auto output = std::make_shared<const Output>(Output{device, formatFor(device)});
    // The job works on copies of the members it needs, and uses the owner pointer only inside the
    // replies it posts.
    previewWorkers().start([readAudio = readAudio_, replies = replies_, owner = this, request, output, file] {
        try {
            QByteArray pcm = decode(readAudio, file, output->format);
            replies->post([owner, request, output, pcm = std::move(pcm)]() mutable {
                owner->startSink(request, *output, std::move(pcm));
            });
        } catch (const std::exception& error) {
            replies->post([owner, request, reason = QString::fromStdString(error.what())] {
                owner->fail(request, QStringLiteral("No sound: ") + reason);
            });
        }
    });
}

void QtAudioPlayer::startSink(std::uint64_t request, const Output& output, QByteArray pcm) {
    if (request != request_) return;
    pcm_ = std::move(pcm);
    // QBuffer ignores setData() while open, so the data goes in before open(); the stop() in
    // play() has left it closed.
    buffer_.setData(pcm_);
    buffer_.open(QIODevice::ReadOnly);
    sink_ = std::make_unique<QAudioSink>(output.device, output.format);
    connect(sink_.get(), &QAudioSink::stateChanged, this, [this, request](QAudio::State state) {
        // An underrun is let through: the sink can report one merely because the data ran out.
        if (request == request_ && state == QAudio::StoppedState && sink_ && sink_->error() != QAudio::NoError &&
            sink_->error() != QAudio::UnderrunError) {
            fail(request, QStringLiteral("No sound: the audio output stopped working."));
        }
    });
    sink_->start(&buffer_);
    if (sink_->error() != QAudio::NoError || sink_->state() == QAudio::StoppedState) {
        fail(request, QStringLiteral("No sound: the audio output device couldn't be opened."));
        return;
    }
    Q_EMIT started();
}

void QtAudioPlayer::fail(std::uint64_t request, const QString& reason) {
    if (request != request_) return;
    // Stopping first raises the number, so one request fails at most once, and a listener that
    // calls play() from failed() does not have its new request stopped here.
    stop();
    Q_EMIT failed(reason);
}

void QtAudioPlayer::stop() {
    ++request_;
    if (sink_) {
        // Disconnected first, as stopping the sink changes its state and would call the handler
        // above.
        sink_->disconnect(this);
        sink_->stop();
        sink_.reset();
    }
    // The sink that read from the buffer is gone by now, and closing comes before setData() for it
    // to take effect.
    buffer_.close();
    buffer_.setData(QByteArray());
    pcm_.clear();
}

} // namespace tessary::ui
