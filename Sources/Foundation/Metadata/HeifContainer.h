#pragma once

// The metadata items of HEIF-family files (HEIC, HEIF, AVIF: ISO base media
// files with a `meta` box of items), read and edited without touching the
// coded image. Only the Exif and XMP items are ever changed; every other
// box, item and byte of image data stays as it was, and every item location
// is kept pointing at the same bytes.
//
// Every size and offset is checked against the file: a damaged container
// throws MetadataError, a valid one using a layout this editor does not
// write throws UnsupportedMetadataError; neither reads outside the input.

#include "Foundation/Metadata/MetadataIO.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace tessary::heif {

// True when the file's type box names a HEIF-family still-image brand.
bool isHeifFile(std::span<const std::byte> file);

enum class ItemKind { exif, xmp };

struct MetadataItem {
    std::uint32_t id = 0;
    ItemKind kind = ItemKind::exif;
    std::vector<std::byte> payload; // the item's bytes as stored
};

// The Exif and XMP items, in the order the container lists them.
std::vector<MetadataItem> metadataItems(std::span<const std::byte> file);

// New bytes for items by id; none removes the item with its entries and
// references. Items not named stay as they are. Old bytes of changed and
// removed items are zeroed; a payload that does not fit where the old one
// was goes into a media data box added at the end.
using ItemEdits = std::map<std::uint32_t, std::optional<std::vector<std::byte>>>;
std::vector<std::byte> withEditedItems(std::span<const std::byte> file, const ItemEdits& edits);

} // namespace tessary::heif
