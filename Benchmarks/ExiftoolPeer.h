#pragma once

// exiftool as the peer of the location-stripping benchmarks.

#include <filesystem>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "Foundation/Metadata/EXIFStripper.h"

namespace tessary::bench {

// Times exiftool's `command` once per iteration on a file `prepare()` sets up
// beforehand (untimed); it must leave no location in `result`. Skipped when
// exiftool is missing or fails.
template <typename Prepare>
void timeExiftoolGPSRemoval(benchmark::State& state, const std::vector<std::string>& command, Prepare prepare,
                            const std::filesystem::path& result) {
    prepare();
    if (!runQuietly(command)) {
        state.SkipWithError("exiftool is not available");
        return;
    }
    timeAfter(state, prepare, [&] {
        if (!runQuietly(command)) state.SkipWithError("exiftool failed");
    });
    if (EXIFStripper().containsGPS(result)) state.SkipWithError("GPS is still there after exiftool");
}

} // namespace tessary::bench
