#pragma once
#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <memory>

#include "BatchPresets/Registry/EngineEntryPoints.h"
#include "BatchUI/Preview/AudioPlayer.h"

class QAudioSink;

namespace tessary::ui {

class ReplyChannel;

// Plays through the default audio output with Qt Multimedia's QAudioSink:
// the file is decoded by the project's PCM reader on a worker, at the
// output's rate and (at most two) channels, into memory, then played from
// there. The decoded file is no longer read while it plays.
//
// Qt Multimedia is loaded with the audio output module on first playback
// (see SystemAudioPlayer), not at the program's start.
class QtAudioPlayer final : public AudioPlayer {
    Q_OBJECT
public:
    // Longer files play their first two minutes (a preview plays 45 seconds).
    static constexpr double longestSeconds = 120;

    // How a file is decoded: the engines' PCM reader, reached through the
    // program that made the player (the module holds no engine).
    using ReadAudio = void (*)(const std::filesystem::path& file, double sampleRate, int channels,
                               double maxSeconds, const EngineEntryPoints::AudioChunk& chunk);

    explicit QtAudioPlayer(ReadAudio readAudio, QObject* parent = nullptr);
    ~QtAudioPlayer() override;

    void play(const std::filesystem::path& file) override;
    void stop() override;

private:
    // The device and format one request plays on (Qt Multimedia stays out of this header).
    struct Output;
    void startSink(std::uint64_t request, const Output& output, QByteArray pcm);
    void fail(std::uint64_t request, const QString& reason);

    ReadAudio readAudio_;
    std::shared_ptr<ReplyChannel> replies_;
    // Each play() takes the next number; an answer for an older one is dropped.
    std::uint64_t request_ = 0;
    QByteArray pcm_;
    QBuffer buffer_;
    std::unique_ptr<QAudioSink> sink_;
};

} // namespace tessary::ui
