// WAV: the chunk walk that reads the data chunk's stated size (the demuxer
// ignores it), reached through a whole reading of the file.

#include "AudioVideoEngine/Audio/PCMStream.h"
#include "Fuzz/FuzzSupport.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFile scratch(".wav");
    const auto& file = scratch.write(data, size);
    try {
        PCMStream::format(file);
        // Short excerpts and a whole reading: both compare what was decoded
        // with what the header states.
        PCMStream::read(file, std::nullopt, std::nullopt, 0.05, [](std::span<const float>, std::int64_t) {});
        PCMStream::read(file, 8000.0, 1, std::nullopt, [](std::span<const float>, std::int64_t) {});
    } catch (const PCMStream::StreamError&) {
    }
    return 0;
}
