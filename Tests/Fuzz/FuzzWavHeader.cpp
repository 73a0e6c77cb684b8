// WAV: the chunk walk that reads the data chunk's stated size (the demuxer
// ignores it), reached through a whole reading of the file.

#include "AudioVideoEngine/Audio/PCMStream.h"
#include "Fuzz/FuzzSupport.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFile scratch(".wav");
    const auto& file = scratch.write(data, size);
    try {
        // One whole reading, resampled and mixed, compares what was decoded
        // with what the header states. It is left out for a stated length
        // whose decoding would be most of the time per input: the header walk
        // is what is tried here, not the decoder's speed.
        const PCMStream::Format format = PCMStream::format(file);
        if (format.durationSeconds * format.sampleRate * format.channels > 4e6) return 0;
        PCMStream::read(file, 8000.0, 1, std::nullopt, [](std::span<const float>, std::int64_t) {});
    } catch (const PCMStream::StreamError&) {
    }
    return 0;
}
