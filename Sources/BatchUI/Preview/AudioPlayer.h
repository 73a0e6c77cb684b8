#pragma once
#include <QObject>
#include <QString>

#include <filesystem>

namespace tessary::ui {

// Plays one audio file at a time. Answers each play() once, on this object's
// thread: started() when sound is coming out, or failed() with the reason
// when it cannot be (no output device, a file that cannot be decoded).
// Nothing is announced when playback reaches the end.
class AudioPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioPlayer() override = default;

    // Stops whatever plays (or is being made ready) and plays `file` from its start.
    virtual void play(const std::filesystem::path& file) = 0;
    // Silence at once; a play() not yet answered is never answered.
    virtual void stop() = 0;

Q_SIGNALS:
    void started();
    // A sentence for the user.
    void failed(const QString& reason);
};

} // namespace tessary::ui
