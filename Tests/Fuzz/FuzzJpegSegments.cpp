// JPEG segment walks: the one segment walker (over the whole input and in
// windows, as the header reader uses it), the header length, the end of the
// primary image, and the metadata reading and location removal that walk
// the segments.

#include "Foundation/Metadata/MetadataIO.h"
#include "Foundation/Support/JpegSegments.h"
#include "Fuzz/FuzzSupport.h"
#include "Fuzz/LocationRemoval.h"

#include <algorithm>

using namespace tessary;

namespace {

// Every segment lies inside the input and after the one before it, and a
// walk in windows finds what a walk over the whole input finds.
void walkSegments(std::span<const std::byte> file) {
    std::vector<jpeg::Segment> whole;
    jpeg::SegmentReader reader(file);
    while (const auto s = reader.next()) {
        if (s->end() > file.size() || s->payload < s->start || (!whole.empty() && s->start < whole.back().end())) __builtin_trap();
        whole.push_back(*s);
    }
    if (reader.stop() == jpeg::Stop::walking || reader.stop() == jpeg::Stop::needMore) __builtin_trap();

    constexpr std::size_t windowSize = 64;
    std::size_t found = 0;
    std::size_t at = 2;
    for (;;) {
        const std::size_t from = std::min(at, file.size());
        jpeg::SegmentReader windowed(file.subspan(from, std::min(windowSize, file.size() - from)), from, file.size(), at);
        while (const auto s = windowed.next()) {
            if (found >= whole.size() || s->start != whole[found].start || s->size != whole[found].size) __builtin_trap();
            ++found;
        }
        if (windowed.stop() != jpeg::Stop::needMore) break;
        if (windowed.position() <= at) __builtin_trap(); // a walk must move on
        at = windowed.position();
    }
    if (found != whole.size()) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = fuzz::bytesOf(data, size);
    walkSegments(file);
    if (const auto header = jpegHeaderLength(file); header && *header > size) __builtin_trap();
    if (const auto end = jpegPrimaryImageEnd(file); end && *end > size) __builtin_trap();
    fuzz::readAndRemoveLocation(file, [&](const RewrittenImage& clean) {
        if (clean.tail.size() > size) __builtin_trap();
    });
    return 0;
}
