#pragma once
#include <QString>

#include <filesystem>
#include <memory>

#include "BatchUI/Preview/AudioPlayer.h"

namespace tessary::ui {

// The player that sounds through the default audio output. Its module
// (Qt Multimedia and the sound server's libraries) is loaded on the first
// call, so a program that never plays starts without them. When the module
// cannot be loaded, the player answers every play() with failed() and the
// reason.
std::unique_ptr<AudioPlayer> makeSystemAudioPlayer();

// The same from the module at `module`.
std::unique_ptr<AudioPlayer> loadAudioPlayer(const std::filesystem::path& module);

} // namespace tessary::ui
