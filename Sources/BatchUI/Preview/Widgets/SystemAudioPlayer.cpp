#include "BatchUI/Preview/Widgets/SystemAudioPlayer.h"

#include <dlfcn.h>

#include <QMetaObject>

#include <cstdint>
#include <system_error>
#include <variant>

#include "BatchPresets/Registry/EngineEntryPoints.h"

namespace tessary::ui {
namespace {

namespace fs = std::filesystem;

using ReadAudio = void (*)(const fs::path& file, double sampleRate, int channels, double maxSeconds,
                           const EngineEntryPoints::AudioChunk& chunk);
using MakePlayer = AudioPlayer* (*)(ReadAudio);

// The engines are loaded when the first file is decoded, on the worker that decodes it.
void readWithEngines(const fs::path& file, double sampleRate, int channels, double maxSeconds,
                     const EngineEntryPoints::AudioChunk& chunk) {
    engineEntryPoints().readAudio(file, sampleRate, channels, maxSeconds, chunk);
}

// Answers every play() with the reason the module could not be had; later,
// as a real player answers, so callers see one order of events.
class UnavailablePlayer final : public AudioPlayer {
public:
    explicit UnavailablePlayer(QString reason) : reason_(std::move(reason)) {}

    void play(const fs::path&) override {
        const std::uint64_t request = ++request_;
        QMetaObject::invokeMethod(
            this,
            [this, request] {
                if (request == request_) Q_EMIT failed(reason_);
            },
            Qt::QueuedConnection);
    }
    void stop() override { ++request_; }

private:
    QString reason_;
    std::uint64_t request_ = 0;
};

// Loaded once and kept for the life of the process: its players' code lives in it.
std::variant<MakePlayer, QString> openModule(const fs::path& module) {
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        return QStringLiteral("No sound: the audio output module could not be loaded (%1).")
            .arg(QString::fromLocal8Bit(reason != nullptr ? reason : "unknown error"));
    }
    const auto make = reinterpret_cast<MakePlayer>(::dlsym(handle, "tessary_make_audio_player"));
    if (make == nullptr)
        return QStringLiteral("No sound: %1 is not this program's audio output module.")
            .arg(QString::fromStdString(module.string()));
    return make;
}

std::unique_ptr<AudioPlayer> makeFrom(const std::variant<MakePlayer, QString>& module) {
    if (const auto* make = std::get_if<MakePlayer>(&module)) return std::unique_ptr<AudioPlayer>((*make)(readWithEngines));
    return std::make_unique<UnavailablePlayer>(std::get<QString>(module));
}

} // namespace

std::unique_ptr<AudioPlayer> loadAudioPlayer(const fs::path& module) { return makeFrom(openModule(module)); }

std::unique_ptr<AudioPlayer> makeSystemAudioPlayer() {
    // Beside the program as in an installed prefix: <bin>/../<libdir>/tessary.
    static const std::variant<MakePlayer, QString> module = [] {
        std::error_code error;
        const fs::path program = fs::canonical("/proc/self/exe", error);
        return openModule((program.parent_path() / TESSARY_AUDIO_MODULE).lexically_normal());
    }();
    return makeFrom(module);
}

} // namespace tessary::ui
