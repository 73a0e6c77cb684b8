// HEIF through libheif. The container's rotation and mirroring are applied
// by the decoder, so decoded pixels are already upright.
//
// libheif is loaded on first use: with its HEVC and AV1 codecs it is the
// largest part of the engine's shared libraries, and most runs never read
// or write HEIF, so no program pays for it at start-up.

#include "ImageEngine/Core/Codecs/Codecs.h"

#include <dlfcn.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <memory>

namespace tessary::codecs {

namespace {

// The one list of libheif functions used here, expanded once into the members of Library and once
// into the code that looks them up. A function called through api() must be listed, or it has no
// member and does not compile.
#define TESSARY_HEIF_FUNCTIONS(X) \
    X(heif_context_add_exif_metadata) \
    X(heif_context_add_XMP_metadata) \
    X(heif_context_alloc) \
    X(heif_context_encode_image) \
    X(heif_context_free) \
    X(heif_context_get_encoder_for_format) \
    X(heif_context_get_primary_image_handle) \
    X(heif_context_read_from_file) \
    X(heif_context_read_from_memory_without_copy) \
    X(heif_context_write) \
    X(heif_decode_image) \
    X(heif_encoder_release) \
    X(heif_encoder_set_lossy_quality) \
    X(heif_have_encoder_for_format) \
    X(heif_image_add_plane) \
    X(heif_image_create) \
    X(heif_image_get_bits_per_pixel_range) \
    X(heif_image_get_height) \
    X(heif_image_get_plane) \
    X(heif_image_get_plane_readonly) \
    X(heif_image_get_width) \
    X(heif_image_handle_get_color_profile_type) \
    X(heif_image_handle_get_height) \
    X(heif_image_handle_get_list_of_thumbnail_IDs) \
    X(heif_image_handle_get_number_of_thumbnails) \
    X(heif_image_handle_get_thumbnail) \
    X(heif_image_handle_get_nclx_color_profile) \
    X(heif_nclx_color_profile_free) \
    X(heif_image_handle_get_luma_bits_per_pixel) \
    X(heif_image_handle_get_raw_color_profile) \
    X(heif_image_handle_get_raw_color_profile_size) \
    X(heif_image_handle_get_width) \
    X(heif_image_handle_has_alpha_channel) \
    X(heif_image_handle_is_premultiplied_alpha) \
    X(heif_image_handle_release) \
    X(heif_image_release) \
    X(heif_image_set_raw_color_profile)

// The pointer types come from libheif's own declarations, so calls through them are checked like
// direct ones.
struct Library {
#define TESSARY_HEIF_MEMBER(name) decltype(&::name) name = nullptr;
    TESSARY_HEIF_FUNCTIONS(TESSARY_HEIF_MEMBER)
#undef TESSARY_HEIF_MEMBER
    bool loaded = false;
};

// Loaded once and kept for the life of the process.
const Library& library() {
    static const Library loaded = [] {
        Library functions;
        // RTLD_NOW resolves the library's symbols at once, so a broken installation shows up here
        // and not in the middle of a call. RTLD_LOCAL keeps those symbols from serving libraries
        // loaded later. The handle is not closed, which keeps the function pointers valid.
        void* handle = ::dlopen("libheif.so.1", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return functions;
        // One function not found, as with a libheif too old to have it, makes the whole library
        // count as absent, so no caller has to test single pointers.
        bool complete = true;
#define TESSARY_HEIF_LOAD(name) \
    functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
    complete = complete && functions.name != nullptr;
        TESSARY_HEIF_FUNCTIONS(TESSARY_HEIF_LOAD)
#undef TESSARY_HEIF_LOAD
        functions.loaded = complete;
        return functions;
    }();
    return loaded;
}

// The way to libheif for code that cannot go on without it: throws when it did not load. library()
// is for asking without an exception.
const Library& api() {
    const Library& functions = library();
    if (!functions.loaded) fail("HEIF support is not installed (libheif1)");
    return functions;
}

// The deleters may go through api() although it can throw: an object to release exists only if
// libheif has loaded.
struct ContextFree {
    void operator()(heif_context* c) const { api().heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { api().heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { api().heif_image_release(i); }
};
struct EncoderRelease {
    void operator()(heif_encoder* e) const { api().heif_encoder_release(e); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Picture = std::unique_ptr<heif_image, ImageRelease>;

Context context() {
    Context made(api().heif_context_alloc());
    if (!made) fail("Cannot start the HEIF codec");
    return made;
}

// Turns libheif's returned errors into exceptions, so a sequence of calls stops at the first
// failure before its results are used.
void check(const heif_error& error, std::string_view what) {
    if (error.code != heif_error_Ok) fail(fmt::format("{}: {}", what, error.message != nullptr ? error.message : "unknown error"));
}

// The caller owns the handle. If the call fails, check throws before a Handle is made.
Handle primary(heif_context* c) {
    heif_image_handle* h = nullptr;
    check(api().heif_context_get_primary_image_handle(c, &h), "Not a readable HEIF image");
    return Handle(h);
}

// The writer callback given to heif_context_write, whose user pointer is the output vector.
// Appending keeps the result whole if the data comes in several pieces.
heif_error appendTo(heif_context*, const void* data, size_t size, void* user) {
    auto* out = static_cast<std::vector<std::byte>*>(user);
    const auto* bytes = static_cast<const std::byte*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// The colour profile: an ICC profile as stored, or one made for coded colour
// (nclx) whose primaries are not sRGB's, such as the Display P3 of phone
// photos; none for sRGB or what cannot be described.
std::vector<std::uint8_t> profileOf(const heif_image_handle* h) {
    std::vector<std::uint8_t> profile;
    const heif_color_profile_type type = api().heif_image_handle_get_color_profile_type(h);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        profile.resize(api().heif_image_handle_get_raw_color_profile_size(h));
        // A profile that cannot be read is dropped and the picture still decodes, just without
        // one.
        if (profile.empty() || api().heif_image_handle_get_raw_color_profile(h, profile.data()).code != heif_error_Ok) profile.clear();
        return profile;
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (api().heif_image_handle_get_nclx_color_profile(h, &nclx).code != heif_error_Ok || nclx == nullptr) return profile;
    // libheif allocated the description, so libheif must free it, on the early returns below as
    // well.
    const std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> owned(
        nclx, [](heif_color_profile_nclx* p) { api().heif_nclx_color_profile_free(p); });
    const auto primaries = nclx->color_primaries;
    // BT.709 and sRGB have the same primaries, so such a picture goes without a profile and its
    // transfer curve is not looked at.
    if (primaries == heif_color_primaries_ITU_R_BT_709_5 || primaries == heif_color_primaries_unspecified) return profile;
    const auto transfer = nclx->transfer_characteristics;
    // An unspecified curve is taken as sRGB's. The BT.601 and BT.2020 curves have the same shape
    // as BT.709's and share its entry; Display P3 photos, coded with the sRGB curve, keep the
    // default.
    Transfer curve = Transfer::sRGB;
    if (transfer == heif_transfer_characteristic_ITU_R_BT_709_5 || transfer == heif_transfer_characteristic_ITU_R_BT_601_6 ||
        transfer == heif_transfer_characteristic_ITU_R_BT_2020_2_10bit || transfer == heif_transfer_characteristic_ITU_R_BT_2020_2_12bit)
        curve = Transfer::bt709;
    else if (transfer != heif_transfer_characteristic_IEC_61966_2_1 && transfer != heif_transfer_characteristic_unspecified)
        return profile; // PQ, HLG and the like are no display profile
    const Chromaticities c{{nclx->color_primary_red_x, nclx->color_primary_red_y},
                           {nclx->color_primary_green_x, nclx->color_primary_green_y},
                           {nclx->color_primary_blue_x, nclx->color_primary_blue_y},
                           {nclx->color_primary_white_x, nclx->color_primary_white_y}};
    return rgbProfileFor(c, curve);
}

} // namespace

namespace {

// One image of the container (the primary or a thumbnail), decoded.
Decoded decodeHandle(const Handle& h) {
    // Checked on the size the container declares, before decoding allocates anything, and again
    // below on the decoded picture, whose size governs the copying.
    checkSize(api().heif_image_handle_get_width(h.get()), api().heif_image_handle_get_height(h.get()));
    const bool alpha = api().heif_image_handle_has_alpha_channel(h.get()) != 0;
    const int bits = api().heif_image_handle_get_luma_bits_per_pixel(h.get());
    const bool deep = bits > 8;
    // Asking for interleaved RGB has libheif convert from YCbCr or grey, so 3 or 4 channels come
    // out whatever was stored. Above 8 bits a sample takes two bytes, low byte first.
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decodedPicture = nullptr;
    check(api().heif_decode_image(h.get(), &decodedPicture, heif_colorspace_RGB, chroma, nullptr), "Corrupt or truncated HEIF data");
    const Picture picture(decodedPicture);
    const int width = api().heif_image_get_width(picture.get(), heif_channel_interleaved);
    const int height = api().heif_image_get_height(picture.get(), heif_channel_interleaved);
    checkSize(width, height);
    int stride = 0;
    const std::uint8_t* plane = api().heif_image_get_plane_readonly(picture.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr) fail("Corrupt or truncated HEIF data: no pixels");
    const int channels = alpha ? 4 : 3;
    Decoded decoded{Image::uninitialized(width, height, channels, deep ? PixelType::float32 : PixelType::uint8), 1, false, false};
    const std::size_t perRow = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    if (!deep) {
        // Rows are copied one at a time because libheif may pad them: the stride can exceed
        // perRow.
        for (int y = 0; y < height; ++y)
            std::memcpy(decoded.image.row<std::uint8_t>(y).data(), plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), perRow);
    } else {
        // The range is the bits in use, not the 16 a sample occupies: 10 bits give a scale of 1 /
        // 1023. The bounds of 1 and 16 keep the divisor from being zero and the shift within the
        // type.
        const int sampleBits = std::max(1, api().heif_image_get_bits_per_pixel_range(picture.get(), heif_channel_interleaved));
        const float scale = 1.0f / static_cast<float>((1u << std::min(sampleBits, 16)) - 1u);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* in = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
            float* out = decoded.image.row<float>(y).data();
            // Puts the low byte first by hand, whatever the machine's byte order: the bytes FF 03
            // of a 10-bit sample make 1023, which scales to 1.0.
            for (std::size_t i = 0; i < perRow; ++i) out[i] = static_cast<float>(in[2 * i] | in[2 * i + 1] << 8) * scale;
        }
    }
    decoded.premultiplied = alpha && api().heif_image_handle_is_premultiplied_alpha(h.get()) != 0;
    decoded.image.iccProfile = profileOf(h.get());
    return decoded;
}

} // namespace

// libheif keeps reading from the caller's bytes while it decodes, so they must stay in place until
// this returns. The temporary handle lasts through decodeHandle and is released before its
// context.
Decoded decodeHEIF(Bytes file) {
    const Context c = context();
    check(api().heif_context_read_from_memory_without_copy(c.get(), file.data(), file.size(), nullptr), "Not a readable HEIF image");
    return decodeHandle(primary(c.get()));
}

std::optional<Decoded> decodeHEIFThumbnail(Bytes file, int atLeast) {
    const Context c = context();
    check(api().heif_context_read_from_memory_without_copy(c.get(), file.data(), file.size(), nullptr), "Not a readable HEIF image");
    const Handle h = primary(c.get());
    const int count = api().heif_image_handle_get_number_of_thumbnails(h.get());
    if (count <= 0) return std::nullopt;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    // The call returns how many IDs it wrote, and the list is cut to that number.
    ids.resize(static_cast<std::size_t>(api().heif_image_handle_get_list_of_thumbnail_IDs(h.get(), ids.data(), count)));
    // The smallest thumbnail that is still large enough.
    Handle chosen;
    int chosenSide = 0;
    for (const heif_item_id id : ids) {
        heif_image_handle* made = nullptr;
        // A thumbnail that cannot be opened is passed over; the others may still serve.
        if (api().heif_image_handle_get_thumbnail(h.get(), id, &made).code != heif_error_Ok || made == nullptr) continue;
        Handle thumbnail(made);
        const int side = std::max(api().heif_image_handle_get_width(made), api().heif_image_handle_get_height(made));
        // With sides of 160, 320 and 640 and at least 256 wanted, 160 is too short, 320 is taken
        // and 640 is no smaller. Of equal sides the first stays.
        if (side < atLeast || (chosen && side >= chosenSide)) continue;
        chosen = std::move(thumbnail);
        chosenSide = side;
    }
    if (!chosen) return std::nullopt;
    // Choosing compares declared sizes, so a single thumbnail is decoded.
    return decodeHandle(chosen);
}

// Reads the container without decoding pixels. An unreadable file gives no value, but a libheif
// that is not installed still throws through api(), which is also why the context is made here:
// context() would throw on failure.
std::optional<Header> heifHeader(const std::filesystem::path& file) {
    const Context c(api().heif_context_alloc());
    if (!c || api().heif_context_read_from_file(c.get(), file.c_str(), nullptr).code != heif_error_Ok) return std::nullopt;
    heif_image_handle* h = nullptr;
    if (api().heif_context_get_primary_image_handle(c.get(), &h).code != heif_error_Ok) return std::nullopt;
    const Handle handle(h);
    const Header header{api().heif_image_handle_get_width(h), api().heif_image_handle_get_height(h)};
    if (header.width < 1 || header.height < 1) return std::nullopt;
    return header;
}

namespace {

heif_compression_format compressionOf(HeifCodec codec) {
    return codec == HeifCodec::av1 ? heif_compression_AV1 : heif_compression_HEVC;
}

} // namespace

// Asks through library(), so without libheif the answer is false and not an exception. The test of
// loaded must come first, as the function pointer may be null otherwise.
bool canEncodeHEIF(HeifCodec codec) {
    return library().loaded && library().heif_have_encoder_for_format(compressionOf(codec)) != 0;
}

// The order matters: the pixels and colour profile go into a picture, encoding it adds an image to
// the context, the metadata is attached to that image, and the context is written out at the end.
std::vector<std::byte> encodeHEIF(const Image& image, int quality, const std::vector<std::uint8_t>& exif, const std::string& xmp, HeifCodec codec) {
    const Context c = context();
    // Never another codec under the name asked for: an .avif holding HEVC
    // opens nowhere that expects AV1.
    if (api().heif_have_encoder_for_format(compressionOf(codec)) == 0)
        fail(codec == HeifCodec::av1 ? "No AV1 encoder is available to write AVIF (libheif has none)" : "No HEVC encoder is available to write HEIC (libheif has none)");
    heif_encoder* madeEncoder = nullptr;
    check(api().heif_context_get_encoder_for_format(c.get(), compressionOf(codec), &madeEncoder), "No HEIF encoder");
    const std::unique_ptr<heif_encoder, EncoderRelease> encoder(madeEncoder);
    // A quality outside 0 to 100 is brought to the nearer end instead of being refused.
    check(api().heif_encoder_set_lossy_quality(encoder.get(), std::clamp(quality, 0, 100)), "Cannot set the HEIF quality");

    std::optional<Image> storage;
    // Grey is widened to colour, since the picture made below is RGB or RGBA: 1 channel becomes 3,
    // and 2 become 4, which keeps the alpha. Deeper samples are reduced to 8 bits.
    const Image& pixels = eightBit(image, image.channels() >= 3 ? image.channels() : image.channels() + 2, storage);
    const bool alpha = pixels.hasAlpha();
    heif_image* madePicture = nullptr;
    check(api().heif_image_create(pixels.width(), pixels.height(), heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            &madePicture),
          "Cannot encode the HEIF image");
    const Picture picture(madePicture);
    check(api().heif_image_add_plane(picture.get(), heif_channel_interleaved, pixels.width(), pixels.height(), 8), "Cannot encode the HEIF image");
    int stride = 0;
    std::uint8_t* plane = api().heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
    // The plane has libheif's own stride, which may be wider than a packed row, so one copy of the
    // whole block would skew the picture.
    for (int y = 0; y < pixels.height(); ++y)
        std::memcpy(plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), pixels.row<std::uint8_t>(y).data(), pixels.bytesPerRow());
    // Must be set before the picture is encoded, which is when it passes into the file. It is
    // taken from the original image, so it does not depend on the converted copy carrying one.
    if (!image.iccProfile.empty())
        check(api().heif_image_set_raw_color_profile(picture.get(), "prof", image.iccProfile.data(), image.iccProfile.size()),
              "Cannot store the colour profile");
    heif_image_handle* madeHandle = nullptr;
    check(api().heif_context_encode_image(c.get(), picture.get(), encoder.get(), nullptr, &madeHandle), "Cannot encode the HEIF image");
    // The handle names the image just added to the context; the Exif and XMP blocks are tied to
    // it, so they can only follow the encoding.
    const Handle written(madeHandle);
    if (!exif.empty())
        check(api().heif_context_add_exif_metadata(c.get(), written.get(), exif.data(), static_cast<int>(exif.size())), "Cannot store the Exif metadata");
    if (!xmp.empty())
        check(api().heif_context_add_XMP_metadata(c.get(), written.get(), xmp.data(), static_cast<int>(xmp.size())), "Cannot store the XMP metadata");
    std::vector<std::byte> bytes;
    // The 1 is the version of libheif's writer interface. The address of bytes passed to the write
    // call reaches appendTo as its user pointer.
    heif_writer writer{1, appendTo};
    check(api().heif_context_write(c.get(), &writer, &bytes), "Cannot write the HEIF image");
    return bytes;
}

} // namespace tessary::codecs
