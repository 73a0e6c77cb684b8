// The audio output module: Qt Multimedia and the sound server's libraries
// come in with it, loaded by SystemAudioPlayer on first playback.
#include <memory>

#include "BatchUI/Preview/AudioOutput/QtAudioPlayer.h"

// The caller owns the player at once (SystemAudioPlayer wraps it in a unique_ptr).
extern "C" __attribute__((visibility("default"))) tessary::ui::AudioPlayer*
tessary_make_audio_player(tessary::ui::QtAudioPlayer::ReadAudio readAudio) {
    return std::make_unique<tessary::ui::QtAudioPlayer>(readAudio).release();
}
