#pragma once

#include "AudioVideoEngine/Audio/CleanupPlan.h"

namespace tessary::testing {

// Clean-up options with every switch on: rumble, automatic hum, gate,
// leveler and silence trimming down to pauses of `maxPauseSeconds`.
inline CleanupOptions everyCleanupSwitch(double maxPauseSeconds) {
    CleanupOptions o;
    o.rumbleFilter = true;
    o.humRemoval = CleanupOptions::HumMode::autoDetect;
    o.noiseGate = true;
    o.leveler = true;
    o.trimSilence = true;
    o.maxPauseSeconds = maxPauseSeconds;
    return o;
}

} // namespace tessary::testing
