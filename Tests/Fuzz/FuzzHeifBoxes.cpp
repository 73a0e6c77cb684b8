// HEIF-family containers: the brand check shared with the decoders, the box
// walk, the item tables and the edit that rewrites the Exif and XMP items.

#include "Foundation/Metadata/HeifContainer.h"
#include "Foundation/Support/ImageFormat.h"
#include "Fuzz/FuzzSupport.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = fuzz::bytesOf(data, size);
    // What the decoders take for HEIF the metadata editors take for HEIF too.
    if (imageFormatOfBytes(file) == ImageFormat::heif && !heif::isHeifFile(file)) __builtin_trap();
    try {
        const std::vector<heif::MetadataItem> items = heif::metadataItems(file);
        if (items.empty()) return 0;
        // Every edit the writers make: a smaller payload (fits in place), a
        // larger one (moves to a new data box), and a removal.
        heif::ItemEdits edits;
        const heif::MetadataItem& first = items.front();
        edits[first.id] = std::vector<std::byte>(first.payload.begin(), first.payload.begin() + static_cast<std::ptrdiff_t>(first.payload.size() / 2));
        if (items.size() > 1) edits[items.back().id] = std::nullopt;
        const std::vector<std::byte> smaller = heif::withEditedItems(file, edits);
        heif::metadataItems(smaller);
        std::vector<std::byte> larger = first.payload;
        larger.resize(first.payload.size() + 64, std::byte{0x5A});
        const std::vector<std::byte> grown = heif::withEditedItems(file, {{first.id, larger}});
        heif::metadataItems(grown);
    } catch (const MetadataError&) {
        // A damaged container or an unsupported layout: refused, as it should be.
    }
    return 0;
}
