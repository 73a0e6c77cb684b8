// The walk over an ID3v2.3 tag's frames that ffmpeg left in a tagged episode,
// ahead of the comment frame added after them.

#include "AudioVideoEngine/Podcast/ID3TagInjector.h"
#include "Fuzz/FuzzSupport.h"

#include <filesystem>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFile tagged(".mp3");
    static fuzz::ScratchFile written(".out.mp3");
    const auto& source = tagged.write(data, size);
    const auto& destination = written.write(nullptr, 0);
    fuzz::refusing<ID3TagInjector::TagError>([&] { id3::copyWithCommentFrame(source, destination, "Show notes"); },
                                             [&] { id3::copyWithCommentFrame(source, destination, "Notes \xC3\xA9t\xC3\xA9"); });
    return 0;
}
