#pragma once

// The files the listing-photo vertical writes for one item: where each goes,
// its name, the size-capped web encoding, and the writers. The dry-run
// planner predicts the same names through outputFile().

#include "BatchCore/Models/BatchConfiguration.h"
#include "BatchCore/Models/BatchItem.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Photo/WatermarkRenderer.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::estavue {

enum class OutputKind { print, web, twilight, reveal };

// "Print_Package", the portal's web folder, "Twilight" or "Reveal_Clips".
std::string_view folderName(const EstavuePreset& preset, OutputKind kind);

// The file of one output: the naming pattern resolved with "address" and
// "size" ("Print", "Web", "Twilight", "Reveal") in the kind's folder under
// the output directory. Twilight and reveal names get "_Twilight" or
// "_Reveal" appended when the pattern has no "{size}" token.
std::filesystem::path outputFile(const EstavuePreset& preset, OutputKind kind, const BatchItem& item,
                                 const BatchConfiguration& configuration, std::int64_t index, std::int64_t total);

// "Optimizing Web MLS Package (< 2MB)..." for a cap in KB (1000 KB to the MB).
std::string webProgressText(std::int64_t capKB);

// The seed of the painted sky: 64-bit FNV-1a over the name's UTF-8 bytes,
// from skySeedStart rather than the usual offset basis.
inline constexpr std::uint64_t skySeedStart = 0x14650FB0739D0383ull;
std::uint64_t skySeed(std::string_view name);

// One encoding the size-capped search made.
struct CapAttempt {
    int width = 0;
    int height = 0;
    double quality = 0;
    std::size_t bytes = 0;
};

// Largest side and best quality first: each of up to 6 passes scales the
// image to fit the pass's side (the smaller of maxDimension and the image's
// longer side, × 0.85^pass)
// and tries the qualities 0.85, 0.78, 0.7, 0.62, 0.55; the first JPEG,
// metadata included, of at most capKB × 1024 bytes wins. Throws
// PresetError::encodingFailed when the encoder gives nothing, and
// cannotMeetSizeLimit(capKB) after 30 attempts too big.
std::vector<std::byte> encodeUnderSizeCap(const Image& image, const ImageMetadata& properties, double maxDimension,
                                          std::int64_t capKB, const CoreImagePipeline& pipeline,
                                          const std::function<void(const CapAttempt&)>& onAttempt = {});

// A copy of the region (left, top, width, height) of the image, rows from the
// top; pixels outside the image repeat its nearest edge pixel. Serves both
// the crop and moving a frame by a whole-pixel shift.
Image region(const Image& image, int left, int top, int width, int height);

// The landscape image centre-cropped to the web shape, or none when the shape
// leaves it as it is (no copy of a photo that needs no crop).
std::optional<Image> croppedToShape(const Image& image, EstavuePreset::WebAspect aspect);

// That crop for a picture of `size`, in its pixels; none when the shape
// leaves it as it is.
struct CropBox {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};
std::optional<CropBox> shapeCrop(PictureSize size, EstavuePreset::WebAspect aspect);

// The web file's size for a photo of `size`: cropped to the web shape,
// fitted to the web side (the size-capped search's first pass).
PictureSize webSize(const EstavuePreset& preset, PictureSize size);

// The least upright size a photo of full size `size` can be worked on at
// when only web-sized files come of it: the web shape's crop, mapped onto
// the reduced picture, keeps at least the web size, and the longer side
// stays at least `floor`. The full size when nothing smaller does.
PictureSize webWorkingSize(const EstavuePreset& preset, PictureSize size, int floor);

// The logo laid over each delivered image, placed relative to that image:
// after the web crop, so a shape other than the photo's never cuts it off.
struct Watermark {
    Image logo;
    WatermarkRenderer::WatermarkOptions options;

    Image over(const Image& image) const;
};

// The writers. Each makes its folder, writes atomically, strips when the
// preset says so and returns the file. `properties` is the metadata of the
// photo, location already removed when stripping. A watermark, when given,
// goes on the image as delivered.
std::filesystem::path writePrintSet(const EstavuePreset& preset, const Image& photo, const ImageMetadata& properties,
                                    const std::filesystem::path& file, const Watermark* watermark = nullptr);
// The web set and the twilight file: cropped to the web shape, then
// watermarked, size-capped. A photo worked on reduced names its size at
// full resolution in `fullSize`: the crop and the file's size are those of
// that size, the reduced pixels resampled to it once.
std::filesystem::path writeWebImage(const EstavuePreset& preset, const Image& photo, const ImageMetadata& properties,
                                    const std::filesystem::path& file, const Watermark* watermark = nullptr,
                                    const std::optional<PictureSize>& fullSize = std::nullopt);

} // namespace tessary::estavue
