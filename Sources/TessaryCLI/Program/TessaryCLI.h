#pragma once

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "BatchCore/Models/PresetProtocol.h"
#include "BatchPresets/Registry/Vertical.h"
#include "TessaryCLI/Options/CommandLineOptions.h"

namespace tessary {

// A usage fault found after the arguments parsed (unknown vertical, preset
// file of another vertical, no files, watch folder missing); status 64.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The project's version, or "development build" when the build has none.
std::string_view tessaryVersion();

// The preset and naming pattern of a run: the vertical's defaults, then the
// preset file (which must be of that vertical; its pairs applied leniently),
// then the --set pairs (checked strictly on their own first), then -p.
// Throws UsageError, the preset store's errors or a codec error.
struct PresetChoice {
    std::unique_ptr<BatchPreset> preset;
    std::string namingPattern;
};
PresetChoice presetForRun(Vertical vertical, const CommandLineOptions& options);

// The run command: builds the preset, configuration and input list from the
// options, then prints the plan, runs the batch or watches a folder. Returns
// the exit status; throws on a set-up fault (the caller reports it, 64) and
// EngineLoadError when the engines cannot be loaded (70).
int runCommand(const CommandLineOptions& options);

// The whole program for the arguments after its name: writes its output and
// returns the exit status (0, 1, 64, 70, or 128 + a signal that stopped it).
int tessaryMain(std::span<const std::string> arguments);

} // namespace tessary
