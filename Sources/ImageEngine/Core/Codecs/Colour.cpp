// Colour-managed conversions and made-up profiles through lcms2.

#include "ImageEngine/Core/Codecs/Codecs.h"

#include "Foundation/Support/SRGB.h"
#include "Foundation/Support/System.h"
#include "ImageEngine/Core/ParallelBands.h"

#include <lcms2.h>

#include <cstring>
#include <memory>

namespace tessary::codecs {

namespace {

// cmsHPROFILE is a void pointer, so unique_ptr holds void and this deleter names the call that
// ends it. A failed open gives null, for which unique_ptr skips the deleter.
struct ProfileClose {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileClose>;

// A transform handle is a void pointer too. A deleter of its own keeps a transform from being
// closed as a profile.
struct TransformDelete {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};

// Asks lcms twice: without a buffer the call reports the size needed, then it fills a buffer of
// that size. A failure in either call gives an empty vector, which stands for no profile.
std::vector<std::uint8_t> bytesOf(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    std::vector<std::uint8_t> bytes;
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) return bytes;
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    return bytes;
}

} // namespace

// Built at the first call and shared from then on; the language runs the initialiser of a local
// static once even when threads arrive together. If lcms cannot make the profile, the empty vector
// is what stays.
const std::vector<std::uint8_t>& sRGBProfile() {
    static const std::vector<std::uint8_t> bytes = [] {
        const Profile profile(cmsCreate_sRGBProfile());
        return profile ? bytesOf(profile.get()) : std::vector<std::uint8_t>();
    }();
    return bytes;
}

bool isCMYKProfile(std::span<const std::uint8_t> profile) {
    if (profile.empty()) return false;
    const Profile opened(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    return opened && cmsGetColorSpace(opened.get()) == cmsSigCmykData;
}

// Reads 4 bytes and writes 3 for each pixel, so the buffers must hold pixels * 4 and pixels * 3
// bytes. The false returns come before the first write to rgb.
bool convertCMYKToSRGB(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels, std::span<const std::uint8_t> profile, bool inverted) {
    const Profile source(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    const Profile target(cmsCreate_sRGBProfile());
    if (!source || !target || cmsGetColorSpace(source.get()) != cmsSigCmykData) return false;
    // The _REV layout tells lcms that 0 is full ink, so inverted samples need no pass of their own
    // to flip them. Black point compensation maps the darkest ink to the darkest sRGB instead of
    // leaving shadows grey or clipped.
    const std::unique_ptr<void, TransformDelete> transform(cmsCreateTransform(
        source.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, target.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION));
    if (!transform) return false;
    // lcms takes a 32-bit count: large images in pieces.
    constexpr std::size_t piece = std::size_t{1} << 24;
    // 40,000,000 pixels go as two pieces of 16,777,216 and a last one of 6,445,568.
    for (std::size_t done = 0; done < pixels; done += piece) {
        const std::size_t n = std::min(piece, pixels - done);
        cmsDoTransform(transform.get(), cmyk + done * 4, rgb + done * 3, static_cast<cmsUInt32Number>(n));
    }
    return true;
}

std::vector<std::uint8_t> rgbProfileFor(const Chromaticities& c, Transfer transfer) {
    const cmsCIExyY white{c.white[0], c.white[1], 1.0};
    const cmsCIExyYTRIPLE primaries{{c.red[0], c.red[1], 1.0}, {c.green[0], c.green[1], 1.0}, {c.blue[0], c.blue[1], 1.0}};
    // Parametric curve type 4: the sRGB and BT.709 encodings.
    const cmsFloat64Number sRGB[5] = {srgb::kGamma, 1.0 / srgb::kScale, srgb::kOffset / srgb::kScale, 1.0 / srgb::kLinearSlope,
                                      srgb::kDecodeThreshold};
    // In lcms's order g, a, b, c, d: the result is (a * x + b)^g from d upwards and c * x below
    // it. The two parts meet: at 0.081 the line gives 0.081 / 4.5 = 0.018, and the power ((0.081 +
    // 0.099) / 1.099)^(1 / 0.45) gives about 0.018 as well.
    const cmsFloat64Number bt709[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
    struct CurveFree {
        void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
    };
    const std::unique_ptr<cmsToneCurve, CurveFree> curve(cmsBuildParametricToneCurve(nullptr, 4, transfer == Transfer::sRGB ? sRGB : bt709));
    if (!curve) return {};
    // The three channels share one curve, which still has a single owner and is freed once.
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    const Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    return profile ? bytesOf(profile.get()) : std::vector<std::uint8_t>();
}

const std::vector<std::uint8_t>& adobeRGBProfile() {
    static const std::vector<std::uint8_t> bytes = [] {
        const cmsCIExyY white{0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        struct CurveFree {
            void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
        };
        // 563 / 256 = 2.19921875 is the exact gamma of Adobe RGB (1998); a rounded 2.2 would make
        // a slightly different curve.
        const std::unique_ptr<cmsToneCurve, CurveFree> curve(cmsBuildGamma(nullptr, 563.0 / 256.0));
        if (!curve) return std::vector<std::uint8_t>();
        cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
        const Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
        return profile ? bytesOf(profile.get()) : std::vector<std::uint8_t>();
    }();
    return bytes;
}

// The field is the four bytes 16 to 19, so a profile of at least 20 bytes keeps the comparison
// inside the span. Shorter or empty input is simply not grey.
bool isGreyProfile(std::span<const std::uint8_t> profile) {
    // The header's colour space field, read without parsing the whole profile.
    return profile.size() >= 20 && std::memcmp(profile.data() + 16, "GRAY", 4) == 0;
}

// Tests from cheap to costly: the colour space field, then equality with the profile sRGBProfile()
// makes, and last a full parse for the description.
bool isSRGBProfile(std::span<const std::uint8_t> profile) {
    if (profile.size() < 20 || std::memcmp(profile.data() + 16, "RGB ", 4) != 0) return false;
    if (profile.size() == sRGBProfile().size() && std::equal(profile.begin(), profile.end(), sRGBProfile().begin())) return true;
    const Profile opened(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    if (!opened) return false;
    // Starts as an empty string, so a profile without a description compares unequal. The test
    // takes a prefix: "sRGB IEC61966-2.1" counts, a name with sRGB further on does not.
    char description[256] = "";
    cmsGetProfileInfoASCII(opened.get(), cmsInfoDescription, "en", "US", description, sizeof description);
    return std::strncmp(description, "sRGB", 4) == 0;
}

// The pixels change once a transform exists, so on false they are as they were. Images of one or
// two channels are refused, and image.iccProfile is not updated here.
bool convertToSRGB(Image& image, std::span<const std::uint8_t> profile) {
    const int channels = image.channels();
    if (channels < 3 || image.empty()) return false;
    const Profile source(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    const Profile target(cmsCreate_sRGBProfile());
    if (!source || !target) return false;
    const bool grey = cmsGetColorSpace(source.get()) == cmsSigGrayData;
    if (!grey && cmsGetColorSpace(source.get()) != cmsSigRgbData) return false;
    const bool floating = image.pixelType() == PixelType::float32;
    const cmsUInt32Number bytes = floating ? 4 : 1;
    const cmsUInt32Number floatFlag = floating ? FLOAT_SH(1) : 0;
    const bool alpha = channels == 4;
    // A grey picture is stored as RGB here: its first sample is read, the
    // others skipped; the alpha, if any, stays where it is (converted in place).
    const cmsUInt32Number input = grey ? (COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(bytes) | EXTRA_SH(channels - 1) | floatFlag)
                                       : (COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(bytes) | EXTRA_SH(alpha ? 1 : 0) | floatFlag);
    // Input and output pixels must be equally large, because rows are converted onto themselves.
    // For grey with alpha the input is 1 sample plus 3 extra and the output 3 plus 1 extra, 4 both
    // ways; without alpha it is 1 plus 2 against 3.
    const cmsUInt32Number output = COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(bytes) | EXTRA_SH(alpha ? 1 : 0) | floatFlag;
    // Copying alpha needs as many extra samples in as out. Grey with alpha has 3 against 1, so the
    // flag is left off there, and the alpha survives because the output skips over it in place.
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | (alpha && !grey ? cmsFLAGS_COPY_ALPHA : 0);
    const std::unique_ptr<void, TransformDelete> transform(
        cmsCreateTransform(source.get(), input, target.get(), output, INTENT_RELATIVE_COLORIMETRIC, flags));
    if (!transform) return false;
    // Bands of rows on all processors; the transform keeps no cache, so it
    // may run on several at once.
    const int rowsPerBand = 64;
    // Rounded up so that a partial band counts: 130 rows make 3 bands, the last holding rows 128
    // and 129. The std::min below ends that band at the image's height.
    const int bands = (image.height() + rowsPerBand - 1) / rowsPerBand;
    std::byte* pixels = image.data().data();
    const std::size_t rowBytes = image.bytesPerRow();
    const auto width = static_cast<cmsUInt32Number>(image.width());
    forEachPiece(bands, activeProcessorCount(), [&](int band) {
        const int first = band * rowsPerBand;
        const int last = std::min(image.height(), first + rowsPerBand);
        for (int y = first; y < last; ++y) {
            std::byte* row = pixels + static_cast<std::size_t>(y) * rowBytes;
            cmsDoTransform(transform.get(), row, row, width);
        }
    });
    return true;
}

} // namespace tessary::codecs
