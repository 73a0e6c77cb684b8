/*
 * Turns a finished listing photo into its delivered files: works out each file's folder and name,
 * crops to the web shape, searches for a JPEG under the size cap, then writes and strips the
 * result. outputFile gives the path, and writePrintSet or writeWebImage fills it. The crop is
 * computed in shapeCrop alone; webSize, webWorkingSize, croppedToShape and reducedToWeb build on
 * it, so a photo decoded small is still framed by its full size's crop. The web writer depends on
 * its order: crop, watermark, drop bulky metadata, encode, write, strip.
 */
#include "BatchPresets/Estavue/EstavueOutputs.h"

#include "Foundation/Metadata/EXIFStripper.h"
#include "BatchCore/Engine/TokenRenamer.h"
#include "Foundation/Support/AtomicFile.h"
#include "ImageEngine/Core/Resampler.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>

namespace tessary::estavue {
namespace fs = std::filesystem;

namespace {

// Tried from first to last within a pass, so they must stay in falling order for the best quality
// that fits to win.
constexpr std::array<double, 5> capQualities{0.85, 0.78, 0.7, 0.62, 0.55};
// With five qualities a pass this allows 30 encodings. The last pass runs at 0.85^5 of the first
// side, about 44%: 2048 px ends near 909 px.
constexpr int capPasses = 6;

// Halves away from zero, as the crop rule counts pixels.
long long nearest(double value) { return std::llround(value); }

// These words reach file names through the {size} token, so changing one renames the delivered
// files.
std::string_view sizeToken(OutputKind kind) {
    switch (kind) {
    case OutputKind::print: return "Print";
    case OutputKind::web: return "Web";
    case OutputKind::twilight: return "Twilight";
    case OutputKind::reveal: break;
    }
    return "Reveal";
}

// The file is rewritten in place; a stripping failure leaves it unstripped.
void strip(const fs::path& file, EXIFStripper::StripOption option) {
    EXIFStripper(CoreImagePipeline::stripReencoder()).stripMetadata(file, file, option, 0.92);
}

} // namespace

// Only the web folder depends on the portal; the other kinds go to the same folder whichever
// portal is set.
std::string_view folderName(const EstavuePreset& preset, OutputKind kind) {
    switch (kind) {
    case OutputKind::print: return "Print_Package";
    case OutputKind::web: return preset.portal().folderName();
    case OutputKind::twilight: return "Twilight";
    case OutputKind::reveal: break;
    }
    return "Reveal_Clips";
}

fs::path outputFile(const EstavuePreset& preset, OutputKind kind, const BatchItem& item,
                    const BatchConfiguration& configuration, std::int64_t index, std::int64_t total) {
    const std::string& pattern = configuration.namingPattern;
    const std::map<std::string, std::string> variables{{"address", preset.propertyAddress},
                                                       {"size", std::string(sizeToken(kind))}};
    const std::string stem =
        TokenRenamer::safeFileNameStem(TokenRenamer().resolve(pattern, item, index, total, variables));
    // Looks at the raw pattern, not the resolved stem, so an address that happens to contain
    // "Twilight" doesn't count as a size. Without the token, a stem "Lane_03" gives
    // "Lane_03_Twilight.jpg" and "Lane_03_Reveal.mp4", while print and web are both "Lane_03.jpg"
    // and only their folders keep them apart.
    const bool sized = pattern.find("{size}") != std::string::npos;
    std::string name;
    switch (kind) {
    case OutputKind::print:
    case OutputKind::web: name = stem + ".jpg"; break;
    case OutputKind::twilight: name = stem + (sized ? ".jpg" : "_Twilight.jpg"); break;
    case OutputKind::reveal: name = stem + (sized ? ".mp4" : "_Reveal.mp4"); break;
    }
    return configuration.outputDirectory / folderName(preset, kind) / name;
}

std::string webProgressText(std::int64_t capKB) {
    // Whole megabytes as a whole number; anything else with its decimals (2500 KB: 2.5).
    const std::string megabytes = capKB % 1000 == 0 ? fmt::format("{}", capKB / 1000)
                                                    : fmt::format("{}", static_cast<double>(capKB) / 1000.0);
    return fmt::format("Optimizing Web MLS Package (< {}MB)...", megabytes);
}

std::uint64_t skySeed(std::string_view name) {
    std::uint64_t seed = skySeedStart;
    for (const char c : name) {
        // The cast matters where char is signed: a UTF-8 byte of 0x80 or more would otherwise
        // sign-extend and flip the seed's upper bits too. The multiplication wraps modulo 2^64 by
        // design of the hash, and the same name gives the same seed on each run.
        seed ^= static_cast<std::uint8_t>(c);
        seed *= 0x100000001B3ull;
    }
    return seed;
}

std::vector<std::byte> encodeUnderSizeCap(const Image& image, const ImageMetadata& properties, double maxDimension,
                                          std::int64_t capKB, const CoreImagePipeline& pipeline,
                                          const std::function<void(const CapAttempt&)>& onAttempt) {
    // Floating point keeps a very large cap from overflowing the multiplication. A cap of 2000 KB
    // allows 2,048,000 bytes.
    const long double capBytes = static_cast<long double>(capKB) * 1024.0L;
    // A photo smaller than the side starts from its own size, so every pass shrinks it.
    double side = std::min(maxDimension, static_cast<double>(std::max(image.width(), image.height())));
    for (int pass = 0; pass < capPasses; ++pass) {
        // Scales from the original image each time, not from the previous pass's result, so
        // resampling losses don't add up. The scaled picture is shared by all five qualities of
        // the pass.
        const Image scaled = pipeline.scaledToFit(image, side);
        for (const double quality : capQualities) {
            std::vector<std::byte> data;
            try {
                data = pipeline.jpegBytes(scaled, quality, properties);
            } catch (const ImagePipelineError& error) {
                // An encoder error ends the whole search; a lower quality or smaller side is not
                // tried after it.
                throw EstavuePreset::PresetError::encodingFailed(error.what());
            }
            // Reported before the size test, so the callback also sees the attempt that wins.
            if (onAttempt) onAttempt({scaled.width(), scaled.height(), quality, data.size()});
            if (static_cast<long double>(data.size()) <= capBytes) return data;
        }
        side *= 0.85;
    }
    throw EstavuePreset::PresetError::cannotMeetSizeLimit(capKB);
}

// Builds each output row from three runs: repeats of the source row's first pixel, one block
// copied from the source, and repeats of its last pixel. Rows above or below the source reuse its
// top or bottom row.
Image region(const Image& image, int left, int top, int width, int height) {
    Image out = Image::uninitialized(width, height, image.channels(), image.pixelType());
    out.properties = image.properties;
    out.iccProfile = image.iccProfile;
    // With no source pixels there is no edge to repeat, and the row clamp below needs at least one
    // row.
    if (out.empty() || image.empty()) return out;
    const std::size_t pixel = image.bytesPerPixel();
    const int sourceWidth = image.width();
    // Columns of the output that fall inside the source: one copy per row,
    // edge pixels repeated either side.
    const int inside0 = std::clamp(-left, 0, width);
    // The lower bound inside0 keeps the copied run from going negative when the region misses the
    // source entirely. For a source 8 wide and an output 10 wide, left = -3 gives inside0 = 3 and
    // inside1 = 10, so columns 0 to 2 repeat source column 0; left = 3 gives 0 and 5, so columns 5
    // to 9 repeat source column 7.
    const int inside1 = std::clamp(sourceWidth - left, inside0, width);
    const auto source = image.data();
    auto target = out.data();
    for (int y = 0; y < height; ++y) {
        const int sy = std::clamp(top + y, 0, image.height() - 1);
        const std::byte* sourceRow = source.data() + static_cast<std::size_t>(sy) * image.bytesPerRow();
        std::byte* targetRow = target.data() + static_cast<std::size_t>(y) * out.bytesPerRow();
        for (int x = 0; x < inside0; ++x) std::memcpy(targetRow + x * pixel, sourceRow, pixel);
        if (inside1 > inside0)
            std::memcpy(targetRow + static_cast<std::size_t>(inside0) * pixel,
                        sourceRow + static_cast<std::size_t>(left + inside0) * pixel,
                        static_cast<std::size_t>(inside1 - inside0) * pixel);
        const std::byte* last = sourceRow + static_cast<std::size_t>(sourceWidth - 1) * pixel;
        for (int x = inside1; x < width; ++x) std::memcpy(targetRow + static_cast<std::size_t>(x) * pixel, last, pixel);
    }
    return out;
}

// Cuts only one dimension: the width when the photo is wider than the shape, otherwise the height.
// 6000 x 4000 to 4:3 becomes 5333 x 4000 with left = 334 and 333 px cut on the right; to 16:9 it
// becomes 6000 x 3375 with top = 312 and 313 px cut below.
std::optional<CropBox> shapeCrop(PictureSize size, EstavuePreset::WebAspect aspect) {
    const auto ratio = aspect.ratio();
    if (!ratio) return std::nullopt;
    const double w = size.width, h = size.height;
    if (h >= w) return std::nullopt; // only landscape photos are cropped
    double targetWidth = w, targetHeight = h;
    if (w / h > *ratio)
        targetWidth = static_cast<double>(estavue::nearest(*ratio * h));
    else
        targetHeight = static_cast<double>(estavue::nearest(w / *ratio));
    // Both targets are whole numbers, so this means the rounded crop equals the photo. 1000 x 667
    // to 3:2 asks for a height of 666.67, which rounds to 667, and nothing is cut.
    if (std::abs(targetWidth - w) < 1 && std::abs(targetHeight - h) < 1) return std::nullopt;
    // Centred; an odd difference leaves the larger margin on the left, or at
    // the bottom for a height cut (so the top margin is the smaller one).
    const long long left = estavue::nearest((w - targetWidth) / 2);
    const long long bottom = estavue::nearest((h - targetHeight) / 2);
    // Taken as the remainder rather than rounded on its own, so top and bottom margins add up to
    // exactly the rows removed.
    const long long top = static_cast<long long>(h - targetHeight) - bottom;
    return CropBox{static_cast<int>(left), static_cast<int>(top), static_cast<int>(targetWidth), static_cast<int>(targetHeight)};
}

std::optional<Image> croppedToShape(const Image& image, EstavuePreset::WebAspect aspect) {
    const auto box = shapeCrop({image.width(), image.height()}, aspect);
    if (!box) return std::nullopt;
    return region(image, box->left, box->top, box->width, box->height);
}

PictureSize webSize(const EstavuePreset& preset, PictureSize size) {
    const auto box = shapeCrop(size, preset.webAspect);
    return CoreImagePipeline::fittedSize(box ? PictureSize{box->width, box->height} : size, preset.maxWebDimension);
}

PictureSize webWorkingSize(const EstavuePreset& preset, PictureSize size, int floor) {
    // The scale below divides by these sides.
    if (size.width < 1 || size.height < 1) return size;
    const PictureSize web = webSize(preset, size);
    const auto box = shapeCrop(size, preset.webAspect);
    const PictureSize shaped = box ? PictureSize{box->width, box->height} : size;
    // The crop's edges land on whole pixels of the reduced picture, which
    // may take one from each side: hence the one pixel more.
    const double scale = std::max({(web.width + 1.0) / shaped.width, (web.height + 1.0) / shaped.height,
                                   static_cast<double>(floor) / std::max(size.width, size.height)});
    // At a scale of 1 or more a reduced decode would fall short of the web size or the floor, so
    // the full size is kept. For an uncropped 6000 x 4000 photo and a 2048 px side, the scale is
    // about 0.34 and the answer about 2049 x 1366.
    if (!(scale < 1)) return size;
    return {std::min(size.width, static_cast<int>(std::ceil(size.width * scale))),
            std::min(size.height, static_cast<int>(std::ceil(size.height * scale)))};
}

Image Watermark::over(const Image& image) const { return WatermarkRenderer().applyWatermark(image, logo, options); }

fs::path writePrintSet(const EstavuePreset& preset, const Image& photo, const ImageMetadata& properties,
                       const fs::path& file, const Watermark* watermark) {
    fs::create_directories(file.parent_path());
    CoreImagePipeline::shared().write(watermark ? watermark->over(photo) : photo, file, SampleDepth::uint8, 0.98, properties);
    // Has to follow the write, since the stripper works on the finished file. The print set loses
    // only its location; the web file is stripped further.
    if (preset.stripGPSMetadata) strip(file, EXIFStripper::StripOption::stripGPSOnly);
    return file;
}

namespace {

// A photo worked on reduced, as its full-size self would be delivered:
// the crop of the full size mapped onto it, resampled once to the web size.
Image reducedToWeb(const EstavuePreset& preset, const Image& photo, PictureSize full) {
    const PictureSize web = webSize(preset, full);
    const CropBox box = shapeCrop(full, preset.webAspect).value_or(CropBox{0, 0, full.width, full.height});
    const double sx = static_cast<double>(photo.width()) / full.width, sy = static_cast<double>(photo.height()) / full.height;
    const int left = static_cast<int>(std::clamp(nearest(box.left * sx), 0LL, static_cast<long long>(photo.width() - 1)));
    const int top = static_cast<int>(std::clamp(nearest(box.top * sy), 0LL, static_cast<long long>(photo.height() - 1)));
    // The lower bound of left + 1 keeps at least one column however small the reduced photo is;
    // bottom does the same for rows.
    const int right = static_cast<int>(std::clamp(nearest((box.left + box.width) * sx), left + 1LL, static_cast<long long>(photo.width())));
    const int bottom = static_cast<int>(std::clamp(nearest((box.top + box.height) * sy), top + 1LL, static_cast<long long>(photo.height())));
    const bool whole = left == 0 && top == 0 && right == photo.width() && bottom == photo.height();
    std::optional<Image> cut;
    if (!whole) cut = region(photo, left, top, right - left, bottom - top);
    // Refers to either the cut or the caller's photo, so an uncropped photo isn't copied just to
    // be resampled; `cut` has to outlive it.
    const Image& shaped = cut ? *cut : photo;
    if (shaped.width() == web.width && shaped.height() == web.height) return shaped;
    return resampled(shaped, web.width, web.height);
}

} // namespace

fs::path writeWebImage(const EstavuePreset& preset, const Image& photo, const ImageMetadata& properties,
                       const fs::path& file, const Watermark* watermark, const std::optional<PictureSize>& fullSize) {
    fs::create_directories(file.parent_path());
    const bool reduced = fullSize && (fullSize->width != photo.width() || fullSize->height != photo.height());
    // Empty means the photo is used as it is. A reduced photo comes out already at web size, while
    // a full-size one is only cropped here and scaled by the first encoding pass.
    std::optional<Image> delivered = reduced ? std::optional<Image>(reducedToWeb(preset, photo, *fullSize))
                                             : croppedToShape(photo, preset.webAspect);
    if (watermark) delivered = watermark->over(delivered ? *delivered : photo);
    // Maker notes and Photoshop's resources are for the print set: in a web
    // file they would only take bytes from the size cap's pixels.
    ImageMetadata webProperties = properties;
    webProperties.makerNote.reset();
    webProperties.photoshopResources.reset();
    const std::vector<std::byte> data = encodeUnderSizeCap(delivered ? *delivered : photo, webProperties, preset.maxWebDimension,
                                                           preset.maxWebFileSizeKB, CoreImagePipeline::shared());
    // Reached only once an encoding fits the cap: if the search throws, nothing has been written
    // to the file.
    writeFileAtomically(file, data);
    if (preset.stripGPSMetadata) strip(file, EXIFStripper::StripOption::stripAllExifExceptOrientation);
    return file;
}

} // namespace tessary::estavue

namespace tessary {

Image EstavuePreset::cropped(const Image& image, WebAspect aspect) {
    std::optional<Image> shaped = estavue::croppedToShape(image, aspect);
    return shaped ? std::move(*shaped) : image;
}

} // namespace tessary
