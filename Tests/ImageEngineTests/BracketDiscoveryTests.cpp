/*
 * Tests the way from loose photos to a fused picture: reading a frame's time and exposure,
 * grouping frames into brackets, finding a photo's bracket on disk, and measuring how far frames
 * moved. The disk tests write tiny JPEGs with chosen Exif into a temporary folder and read them
 * back, while the grouping rules run on records built in memory. The alignment tests draw a
 * synthetic scene at x - dx, y - dy under a chosen exposure, so the right shift follows by
 * subtraction and needs no stored pictures. Fusion is checked by comparing a moved bracket with
 * the same scenes drawn in place.
 */
#include <gtest/gtest.h>

// The metadata library's std::auto_ptr is deprecated; only fixtures use it here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <latch>
#include <numeric>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Support/SRGB.h"
#include "ImageEngine/Photo/BracketMerger.h"
#include "ImageEngine/Core/Image.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/LimitedChild.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary {
// Readable failures for shifts.
inline void PrintTo(const BracketMerger::Translation& shift, std::ostream* out) {
    *out << "(" << shift.tx << ", " << shift.ty << ")";
}
} // namespace tessary

using namespace tessary;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

namespace {

// Lower case and without the dot. A file named IMG_2.JPG is expected to match too, so the lookup
// must not depend on the case of the name.
const std::set<std::string> photoExtensions = {"jpg", "jpeg", "png", "tif", "tiff", "heic"};

// ---------------------------------------------------------------------------
// Frames on disk: a small JPEG with the Exif fields bracket discovery reads.

struct Rational {
    // Written to the file as the pair stands, so f/2.8 goes in as 28/10 and a zero value as 0/1.
    // Both parts are cast to unsigned on the way, so they must not be negative.
    std::int32_t numerator;
    std::int32_t denominator;
};

// An empty field means that the tag is left out of the file, not written as zero. The defaults
// give a capture time and an exposure time, the two things grouping needs, so a test only has to
// set what it is about.
struct Exif {
    std::optional<std::string> taken = "2024:05:06 10:11:12";
    std::optional<std::string> subsecond;
    std::optional<Rational> exposure = Rational{1, 250};
    std::optional<Rational> aperture;
    std::optional<std::uint16_t> iso;
};

// Starts from an empty tag set and replaces the file's Exif with it, so a second call leaves no
// tag from the first. The file must already exist as an image. A failed ASSERT returns from this
// helper only; the calling test runs on with the failure recorded.
void writeExif(const fs::path& file, const Exif& exif) {
    auto image = Exiv2::ImageFactory::open(file.string());
    ASSERT_TRUE(image.get() != nullptr);
    image->readMetadata();
    Exiv2::ExifData data;
    if (exif.taken) data["Exif.Photo.DateTimeOriginal"] = *exif.taken;
    if (exif.subsecond) data["Exif.Photo.SubSecTimeOriginal"] = *exif.subsecond;
    if (exif.exposure) data["Exif.Photo.ExposureTime"] = Exiv2::URational(static_cast<std::uint32_t>(exif.exposure->numerator), static_cast<std::uint32_t>(exif.exposure->denominator));
    if (exif.aperture) data["Exif.Photo.FNumber"] = Exiv2::URational(static_cast<std::uint32_t>(exif.aperture->numerator), static_cast<std::uint32_t>(exif.aperture->denominator));
    if (exif.iso) data["Exif.Photo.ISOSpeedRatings"] = *exif.iso;
    image->setExifData(data);
    image->writeMetadata();
}

// The pixels are written first because writeExif opens the finished file to add its tags. The
// format follows the extension of the path. The path is returned so that a call can stand directly
// inside a list or an argument. The picture itself is only a repeating ramp, as the tests that use
// it look at metadata and size.
fs::path writeFrame(const fs::path& file, const Exif& exif, int width = 24, int height = 16) {
    Image pixels(width, height, 3);
    auto samples = pixels.samples<std::uint8_t>();
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>((i * 37) % 251);
    EXPECT_NO_THROW(image_files::encode(pixels, file, {image_files::formatForExtension(file), SampleDepth::uint8, 0.98, nullptr}));
    writeExif(file, exif);
    return file;
}

// "2024:05:06 10:11:SS" at a whole second of that minute.
std::string at(int second) {
    // Single digits are padded, since Exif times have fixed-width fields: at(7) ends in "11:07".
    // Only 0 to 59 gives a valid time.
    return "2024:05:06 10:11:" + std::string(second < 10 ? "0" : "") + std::to_string(second);
}

// Aperture and ISO stay unset, so frames made here differ in exposure value by their exposure time
// alone: 1/1000 s and 1/250 s are a factor of 4, or 2 EV, apart.
Exif shotAt(int second, Rational exposure) {
    Exif exif;
    exif.taken = at(second);
    exif.exposure = exposure;
    return exif;
}

// ---------------------------------------------------------------------------
// Reading one frame.

TEST(BracketShot, ExposureValueIsNormalisedToISO100) {
    struct Case {
        const char* what;
        std::optional<Rational> exposure;
        std::optional<Rational> aperture;
        std::optional<std::uint16_t> iso;
        std::optional<double> value;
        double time;
    };
    // The expected value is log2(N² / t) less log2(ISO / 100). For f/8 at 1/100 s that is log2(64
    // × 100) = log2(6400), about 12.64, and ISO 400 takes off 2. A missing aperture counts as f/8
    // and a missing ISO as 100, which is why the third row equals the first. Without an exposure
    // time above zero there is no value, yet the shot is still returned, with time 0.
    const Case cases[] = {
        {"1/100 s, f/8, ISO 100", Rational{1, 100}, Rational{8, 1}, 100, std::log2(6400.0), 0.01},
        {"1/100 s, f/8, ISO 400", Rational{1, 100}, Rational{8, 1}, 400, std::log2(6400.0) - 2, 0.01},
        {"1/100 s, no aperture, no ISO", Rational{1, 100}, std::nullopt, std::nullopt, std::log2(6400.0), 0.01},
        {"1/100 s, f/2.8", Rational{1, 100}, Rational{28, 10}, 100, std::log2(2.8 * 2.8 * 100), 0.01},
        {"4 s, f/11, ISO 200", Rational{4, 1}, Rational{11, 1}, 200, std::log2(121.0 / 4) - 1, 4.0},
        // Manual lenses record an aperture of 0; the frame is read as f/8 rather than an infinite value.
        {"1/100 s, aperture 0", Rational{1, 100}, Rational{0, 1}, 100, std::log2(6400.0), 0.01},
        {"exposure time 0", Rational{0, 1}, Rational{8, 1}, 100, std::nullopt, 0.0},
        {"no exposure time", std::nullopt, Rational{8, 1}, 100, std::nullopt, 0.0},
    };
    TemporaryDirectory folder;
    for (const Case& c : cases) {
        Exif exif;
        exif.exposure = c.exposure;
        exif.aperture = c.aperture;
        exif.iso = c.iso;
        // Each case overwrites the same file, so the result has to come from its present contents
        // and not from an earlier read of that path.
        const auto shot = BracketMerger::shot(writeFrame(folder / "frame.jpg", exif));
        ASSERT_TRUE(shot) << c.what;
        EXPECT_DOUBLE_EQ(shot->exposureTime, c.time) << c.what;
        // Compares presence first and stops on a mismatch, so the dereference below is reached
        // only when both sides hold a value.
        ASSERT_EQ(shot->exposureValue.has_value(), c.value.has_value()) << c.what;
        if (c.value) {
            EXPECT_NEAR(*shot->exposureValue, *c.value, 1e-9) << c.what;
        }
    }
}

TEST(BracketShot, CaptureTimeWithItsSubsecondPart) {
    TemporaryDirectory folder;
    Exif plain;
    const auto base = BracketMerger::shot(writeFrame(folder / "a.jpg", plain));
    ASSERT_TRUE(base && base->time);
    // std::tm counts years from 1900 and months from 0, so 124 and 4 mean May 2024. The -1 in
    // tm_isdst lets mktime work out whether daylight saving applies, which keeps the expected time
    // right in whatever zone the test runs.
    std::tm local{};
    local.tm_year = 124;
    local.tm_mon = 4;
    local.tm_mday = 6;
    local.tm_hour = 10;
    local.tm_min = 11;
    local.tm_sec = 12;
    local.tm_isdst = -1;
    EXPECT_EQ(*base->time, std::chrono::system_clock::from_time_t(std::mktime(&local))) << "read in the local time zone";
    EXPECT_EQ(base->width, 24);
    EXPECT_EQ(base->height, 16);

    // The subsecond text is the digits after a decimal point, not a count of milliseconds: "7" is
    // 0.7 s, "25" is 0.25 s and "007" is 0.007 s. Text with anything but digits adds nothing, but
    // the whole-second time is kept.
    struct Case {
        const char* subsecond;
        std::chrono::milliseconds added;
    };
    for (const Case c : {Case{"7", std::chrono::milliseconds(700)}, Case{"25", std::chrono::milliseconds(250)},
                         Case{"007", std::chrono::milliseconds(7)}, Case{"7a", std::chrono::milliseconds(0)},
                         Case{"-5", std::chrono::milliseconds(0)}, Case{"5e3", std::chrono::milliseconds(0)}}) {
        Exif exif;
        exif.subsecond = c.subsecond;
        const auto shot = BracketMerger::shot(writeFrame(folder / "b.jpg", exif));
        ASSERT_TRUE(shot && shot->time) << c.subsecond;
        EXPECT_EQ(*shot->time - *base->time, c.added) << c.subsecond;
    }

    // A capture time that is not a real date in the Exif layout gives no time, even though a
    // subsecond part is present. 30 February matters here because mktime would quietly turn it
    // into 1 March. The exposure value must survive, since it does not depend on the time.
    for (const char* broken : {"2024:13:06 10:11:12", "2024:02:30 10:11:12", "2024-05-06 10:11:12", "2024:05:06 25:00:00", "    :  :     :  :  ",
                               "2024:05:06"}) {
        Exif exif;
        exif.taken = broken;
        exif.subsecond = "5";
        const auto shot = BracketMerger::shot(writeFrame(folder / "c.jpg", exif));
        ASSERT_TRUE(shot) << broken;
        EXPECT_FALSE(shot->time) << broken;
        EXPECT_TRUE(shot->exposureValue) << broken;
    }
}

TEST(BracketShot, NonImagesGiveNone) {
    TemporaryDirectory folder;
    // Text under a photo's name, a path with no file and a folder all give an empty result rather
    // than an exception, so a caller can pass over them without a try block.
    EXPECT_FALSE(BracketMerger::shot(folder.write("notes.jpg", "not a photo at all")));
    EXPECT_FALSE(BracketMerger::shot(folder / "missing.jpg"));
    EXPECT_FALSE(BracketMerger::shot(folder.path()));
}

// Memory running out is not an unreadable frame: it reaches the caller, which
// fails the item with it, rather than a bracket silently coming out short.
TEST(BracketShot, RunningOutOfMemoryIsNotAnUnreadableFrame) {
    TemporaryDirectory folder;
    const fs::path frame = writeFrame(folder / "frame.jpg", Exif{});
    const std::string told = tessary::testing::refusalInLimitedChild<std::bad_alloc>(
        [&] {
            // Once with memory, so that the libraries' one-time set-up (the
            // XMP toolkit's, which throws its own type when it cannot
            // allocate) is behind it and the frame's read is what fails.
            if (!BracketMerger::shot(frame)) throw std::runtime_error("unread with memory");
            // Held in a named variable so that it lives until the end of the lambda, across the
            // second read. As a bare temporary it would be gone before that read starts.
            const auto taken = tessary::testing::takeFreeMemory(0);
            // A shot that is read after all ends in a different exception type, and an empty
            // result ends the lambda without one. Neither is the std::bad_alloc expected below, so
            // both wrong outcomes show.
            if (BracketMerger::shot(frame)) throw std::runtime_error("read");
        },
        std::size_t{1} << 20, 30, "left out as unreadable");
    EXPECT_EQ(told, "std::bad_alloc");
    EXPECT_TRUE(BracketMerger::shot(frame)) << "with memory the same frame reads";
}

// ---------------------------------------------------------------------------
// Grouping.

BracketMerger::Shot shot(const std::string& name, double seconds, std::optional<double> ev, double exposureTime = 0.004, int width = 6000,
                         int height = 4000) {
    // Builds a record without touching the disk. The default exposure of 0.004 s makes the longest
    // allowed gap to the next frame 3.004 s, which the gap cases in the rules table rely on.
    BracketMerger::Shot s;
    s.url = fs::path("/photos") / name;
    // Rounded to the clock's tick rather than cut off, because sums such as 1.7e9 + 0.2 have no
    // exact double. The large base is shared, so only the seconds passed in decide gaps and order.
    s.time = Date{} + std::chrono::round<Date::duration>(std::chrono::duration<double>(1.7e9 + seconds));
    s.exposureValue = ev;
    s.exposureTime = exposureTime;
    s.width = width;
    s.height = height;
    return s;
}

// Uses the same /photos prefix as shot(), since group() answers with full paths and the comparison
// is exact, both in the order of brackets and in the order within each.
std::vector<Paths> named(const std::vector<std::vector<std::string>>& groups) {
    std::vector<Paths> out;
    for (const auto& g : groups) {
        Paths paths;
        for (const auto& name : g) paths.push_back(fs::path("/photos") / name);
        out.push_back(paths);
    }
    return out;
}

TEST(BracketGrouping, Rules) {
    struct Case {
        const char* rule;
        std::vector<BracketMerger::Shot> shots;
        std::vector<std::vector<std::string>> brackets;
    };
    // Ten frames 0.2 s and 1 EV apart, so that neither a gap nor a repeated exposure can end the
    // bracket and only the limit of nine does. The tenth frame, b9, is then alone and is dropped.
    std::vector<BracketMerger::Shot> burst;
    for (int i = 0; i < 10; ++i) burst.push_back(shot("b" + std::to_string(i), i * 0.2, 10.0 + i));
    // The gap runs from one start to the next and may be the earlier frame's exposure plus 3 s:
    // after 4 s the limit is 7 s, so 6.9 stays and 7.1 splits. In the repeat case, frame 4 at 10.2
    // EV is too close to frame 1 at 10, so it opens a new bracket, which frame 5 joins. Width and
    // height swapped count as another size. A group left with one frame, or too little spread,
    // disappears from the result.
    const std::vector<Case> cases = {
        {"three exposures a second apart", {shot("a", 0, 12), shot("b", 1, 10), shot("c", 2, 14)}, {{"a", "b", "c"}}},
        {"capture order, not name order", {shot("c", 2, 14), shot("a", 0, 12), shot("b", 1, 10)}, {{"a", "b", "c"}}},
        {"a repeated exposure starts a new bracket",
         {shot("1", 0, 10), shot("2", 0.5, 12), shot("3", 1, 14), shot("4", 1.5, 10.2), shot("5", 2, 12)},
         {{"1", "2", "3"}, {"4", "5"}}},
        {"a spread under 0.9 EV is no bracket", {shot("a", 0, 12), shot("b", 1, 12.5)}, {}},
        {"a spread of exactly 0.9 EV is", {shot("a", 0, 12), shot("b", 1, 12.9)}, {{"a", "b"}}},
        {"a gap beyond exposure + 3 s splits", {shot("a", 0, 12), shot("b", 3.1, 14)}, {}},
        {"a 4 s exposure followed 6.9 s later stays", {shot("a", 0, 12, 4.0), shot("b", 6.9, 14)}, {{"a", "b"}}},
        {"a 4 s exposure followed 7.1 s later splits", {shot("a", 0, 12, 4.0), shot("b", 7.1, 14), shot("c", 7.5, 16)}, {{"b", "c"}}},
        {"at most nine frames", burst, {{"b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8"}}},
        {"another size never joins",
         {shot("a", 0, 12), shot("b", 1, 14, 0.004, 4000, 6000), shot("c", 2, 10, 0.004, 4000, 6000)},
         {{"b", "c"}}},
        {"frames without time or exposure are left out",
         {shot("a", 0, 12), shot("x", 0.5, std::nullopt), shot("b", 1, 14)},
         {{"a", "b"}}},
        {"equal times go by name", {shot("b", 0, 12), shot("a", 0, 14), shot("c", 0, 10)}, {{"a", "b", "c"}}},
        {"a lone frame is no bracket", {shot("a", 0, 12)}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(BracketMerger::group(c.shots), named(c.brackets)) << c.rule;

    // The shots in the table all have a time, so a missing one is checked here. Without b only a
    // is left, and one frame makes no bracket.
    std::vector<BracketMerger::Shot> timeless = {shot("a", 0, 12), shot("b", 1, 14)};
    timeless[1].time.reset();
    EXPECT_TRUE(BracketMerger::group(timeless).empty());
}

// ---------------------------------------------------------------------------
// Brackets in a folder.

TEST(BracketDiscovery, EveryFrameOfABracketGetsTheSameListInCaptureOrder) {
    TemporaryDirectory folder;
    // Named against capture order, so order by name would show.
    const fs::path dark = writeFrame(folder / "IMG_3.jpg", shotAt(10, {1, 1000}));
    // The three exposures, 1/1000, 1/250 and 2/125 s, lie 2 EV apart and one second after each
    // other. The frame in IMG_4 comes 28 s after the last of them, far past the allowed gap.
    const fs::path normal = writeFrame(folder / "IMG_2.JPG", shotAt(11, {1, 250}));
    const fs::path bright = writeFrame(folder / "IMG_10.jpg", shotAt(12, {2, 125}));
    const fs::path later = writeFrame(folder / "IMG_4.jpg", shotAt(40, {1, 250}));
    folder.write("IMG_5.txt", "notes");
    folder.write("broken.jpg", "not a photo");
    // By time and exposure this frame would join, coming one second after the bright one and about
    // 2 EV from it. Only its leading dot keeps it out of the expected list.
    writeFrame(folder / ".hidden.jpg", shotAt(13, {1, 15}));
    const Paths expected = {dark, normal, bright};
    for (const fs::path& member : expected) EXPECT_EQ(BracketMerger::brackets(member, photoExtensions), expected) << member;
    EXPECT_EQ(BracketMerger::brackets(later, photoExtensions), Paths{later});
    // A photo that cannot be read still gets an answer, a list holding just itself, so a caller
    // can count on at least one path.
    EXPECT_EQ(BracketMerger::brackets(folder / "broken.jpg", photoExtensions), Paths{folder / "broken.jpg"});
    // The same file spelled differently.
    EXPECT_EQ(BracketMerger::brackets(folder / "." / "IMG_2.JPG", photoExtensions), expected);
}

TEST(BracketDiscovery, ManyPhotosAtOnceGiveWhatEachGivesAlone) {
    TemporaryDirectory folder;
    fs::create_directories(folder / "a");
    fs::create_directories(folder / "b");
    // Both folders use the same file names, so mixing them up by name would show. In a, the first
    // two frames are a second and about 4 EV apart and pair up, while IMG_3 comes 79 s later. In
    // b, the two frames are 40 s apart and each stays alone.
    std::vector<fs::path> photos{writeFrame(folder / "a/IMG_1.jpg", shotAt(10, {1, 1000})),
                                 writeFrame(folder / "b/IMG_1.jpg", shotAt(10, {1, 1000})),
                                 writeFrame(folder / "a/IMG_2.jpg", shotAt(11, {1, 60})),
                                 writeFrame(folder / "b/IMG_2.jpg", shotAt(50, {1, 60})),
                                 writeFrame(folder / "a/IMG_3.jpg", shotAt(90, {1, 60}))};
    // A second spelling of a photo already in the list, followed by one in a folder that does not
    // exist. Both need a result of their own, because answers are matched to photos by position.
    photos.push_back(folder / "a" / "." / "IMG_2.jpg");
    photos.push_back(folder / "gone" / "IMG_9.jpg");
    const auto together = BracketMerger::brackets(photos, photoExtensions);
    ASSERT_EQ(together.size(), photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i)
        EXPECT_EQ(together[i], BracketMerger::brackets(photos[i], photoExtensions)) << photos[i];
    EXPECT_EQ(together[0].size(), 2u);
    EXPECT_EQ(together[1].size(), 1u);
}

TEST(BracketDiscovery, PhotosOutsideTheExtensionsOrFolderGiveThemselves) {
    TemporaryDirectory folder;
    const fs::path a = writeFrame(folder / "a.jpg", shotAt(10, {1, 1000}));
    writeFrame(folder / "b.jpg", shotAt(11, {1, 60}));
    // An empty or unfitting extension set means that a does not count as a photo of the folder, so
    // it gets only itself. The last check shows that a and b do form a bracket under the full set;
    // it also shows that an answer found for one set must not be reused for another.
    EXPECT_EQ(BracketMerger::brackets(a, {}), Paths{a});
    EXPECT_EQ(BracketMerger::brackets(a, {"png"}), Paths{a});
    EXPECT_EQ(BracketMerger::brackets(folder / "gone" / "a.jpg", photoExtensions), Paths{folder / "gone" / "a.jpg"});
    EXPECT_EQ(BracketMerger::brackets(a, photoExtensions), (Paths{a, folder / "b.jpg"}));
}

TEST(BracketDiscovery, FolderIsReadAgainOnlyWhenAPhotoChanges) {
    TemporaryDirectory folder;
    const fs::path a = writeFrame(folder / "a.jpg", shotAt(10, {1, 1000}));
    const fs::path b = writeFrame(folder / "b.jpg", shotAt(11, {1, 250}));
    const fs::path c = writeFrame(folder / "c.jpg", shotAt(12, {1, 60}));
    // This first call is what fills the cache that the next step tests. Without it the changed
    // Exif would be read fresh and the check for a standing grouping would prove nothing.
    ASSERT_EQ(BracketMerger::brackets(a, photoExtensions), (Paths{a, b, c}));

    // New Exif in c (now repeating a's exposure) with its old modification
    // time: the folder looks unchanged, so the cached grouping stands.
    const auto stamp = fs::last_write_time(c);
    writeExif(c, shotAt(12, {1, 1000}));
    fs::last_write_time(c, stamp);
    EXPECT_EQ(BracketMerger::brackets(a, photoExtensions), (Paths{a, b, c}));

    // A new modification time makes the folder read again.
    fs::last_write_time(c, stamp + std::chrono::seconds(1));
    // With c read again, its 1/1000 s repeats a's exposure and so starts a new bracket. That
    // leaves a and b together and c by itself.
    EXPECT_EQ(BracketMerger::brackets(a, photoExtensions), (Paths{a, b}));
    EXPECT_EQ(BracketMerger::brackets(c, photoExtensions), Paths{c});

    // So does a photo added, or one removed.
    const fs::path d = writeFrame(folder / "d.jpg", shotAt(13, {1, 15}));
    // d follows c by one second and is about 6 EV brighter, so the lone c gains a partner.
    // Removing d must undo this, so files that vanish count as a change just like new ones.
    EXPECT_EQ(BracketMerger::brackets(c, photoExtensions), (Paths{c, d}));
    fs::remove(d);
    EXPECT_EQ(BracketMerger::brackets(c, photoExtensions), Paths{c});
}

TEST(BracketDiscovery, ManyWorkersAskAtOnce) {
    TemporaryDirectory one;
    TemporaryDirectory two;
    const Paths first = {writeFrame(one / "a.jpg", shotAt(1, {1, 1000})), writeFrame(one / "b.jpg", shotAt(2, {1, 250}))};
    const Paths second = {writeFrame(two / "a.jpg", shotAt(1, {1, 100})), writeFrame(two / "b.jpg", shotAt(2, {1, 25})),
                          writeFrame(two / "c.jpg", shotAt(3, {1, 6}))};
    constexpr int workers = 8;
    // Holds each thread until all eight have arrived, so their first calls overlap as closely as
    // possible and meet folders that have not been asked about yet.
    std::latch start(workers);
    // One counter per worker: each thread writes only its own element, so no lock is needed. They
    // are read after the joins, when no thread can still be writing.
    std::vector<int> wrong(workers, 0);
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            start.arrive_and_wait();
            for (int round = 0; round < 10; ++round) {
                // Neighbouring workers ask about different folders in the same round, and each
                // worker switches folder every round. The second index walks through the members:
                // worker 3 in round 4 takes second, as 7 is odd, and its element 4 % 3 = 1, b.jpg.
                // Whichever member is asked, the whole bracket must come back.
                const Paths& expected = (w + round) % 2 == 0 ? first : second;
                if (BracketMerger::brackets(expected[static_cast<std::size_t>(round) % expected.size()], photoExtensions) != expected)
                    ++wrong[static_cast<std::size_t>(w)];
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(wrong.begin(), wrong.end(), 0), workers);
}

// ---------------------------------------------------------------------------
// Alignment.

// A band-limited texture evaluated at any position, so a frame can be moved
// by a fraction of a pixel exactly.
class Texture {
public:
    // Draws 24 waves from the seed, so equal seeds give equal scenes. Frequencies run from 0.05 to
    // 0.75 radians per pixel, which makes the shortest wave about 8 pixels long; that is far above
    // the 2-pixel limit, so moves by part of a pixel cause no aliasing. Finer waves are weaker,
    // from about 0.87 down to 0.31 in amplitude.
    explicit Texture(std::uint32_t seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (auto& wave : waves_) {
            const double angle = 6.2832 * unit(random);
            const double frequency = 0.05 + 0.7 * unit(random);
            wave = {frequency * std::cos(angle), frequency * std::sin(angle), 6.2832 * unit(random), 1.0 / (1.0 + 3.0 * frequency)};
        }
    }

    // The texture moved by (dx, dy), brightness scaled by gain and clipped.
    Image frame(int width, int height, double dx, double dy, double gain = 1.0) const {
        Image image(width, height, 3);
        // sin(a + b) with a per column and b per row: the column halves are tabled once.
        const auto columns = static_cast<std::size_t>(width);
        std::vector<double> sines(waves_.size() * columns);
        std::vector<double> cosines(waves_.size() * columns);
        for (std::size_t k = 0; k < waves_.size(); ++k)
            for (std::size_t x = 0; x < columns; ++x) {
                // Taking dx off the coordinate moves the content right for a positive dx: what the
                // unmoved frame shows at x = 10 appears at x = 12 when dx is 2.
                const double a = waves_[k].fx * (static_cast<double>(x) - dx);
                sines[k * columns + x] = waves_[k].amplitude * std::sin(a);
                cosines[k * columns + x] = waves_[k].amplitude * std::cos(a);
            }
        std::vector<double> value(columns);
        for (int y = 0; y < height; ++y) {
            std::fill(value.begin(), value.end(), 0.0);
            for (std::size_t k = 0; k < waves_.size(); ++k) {
                const double b = waves_[k].fy * (y - dy) + waves_[k].phase;
                const double sb = std::sin(b);
                const double cb = std::cos(b);
                const double* sa = sines.data() + k * columns;
                const double* ca = cosines.data() + k * columns;
                // This is sin(a + b) = sin a cos b + cos a sin b, with the amplitude already in
                // the tables and the phase in b. Sines are needed only per wave and column or per
                // wave and row, not per wave and pixel, which keeps the 2200 × 1500 frames
                // affordable.
                for (std::size_t x = 0; x < columns; ++x) value[x] += sa[x] * cb + ca[x] * sb;
            }
            auto row = image.row<std::uint8_t>(y);
            for (int x = 0; x < width; ++x) {
                // Centres the picture on mid grey, then applies the gain and clips as an exposure
                // would. The channel factors below are 0.90, 0.95 and 1.00, so the highest sample
                // is 255 and the cast to a byte cannot overflow.
                const double v = std::clamp((0.5 + 0.12 * value[static_cast<std::size_t>(x)]) * gain, 0.0, 1.0);
                for (int c = 0; c < 3; ++c) row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::lround(v * 255.0 * (0.9 + 0.05 * c)));
            }
        }
        return image;
    }

private:
    struct Wave {
        double fx, fy, phase, amplitude;
    };
    // Filled once by the constructor and only read by frame(), so all frames from one Texture show
    // the same scene and differ just in move, gain and size.
    std::array<Wave, 24> waves_{};
};

TEST(BracketAlignment, MeasuresTheWholePixelShiftThatMovesTheFrameBack) {
    const Texture texture(5);
    const Image reference = texture.frame(256, 192, 0, 0);
    struct Case {
        double dx, dy, gain;
        std::optional<BracketMerger::Translation> expected;
    };
    // The answer is the move that brings the frame back, so its sign is opposite to dx and dy: 2.4
    // gives -2 and 2.6 gives -3. An empty result has two meanings, a shift that rounds to nothing
    // and one too large to accept. The limit is 3% of 256, or 7.68 pixels, so 7 is measured and 10
    // is not.
    const Case cases[] = {
        {0, 0, 1.0, std::nullopt},                        // itself: no shift
        {0.3, -0.2, 1.0, std::nullopt},                   // under half a pixel both ways
        {2.4, 0, 1.0, BracketMerger::Translation{-2, 0}}, // rounded to the nearest pixel
        {2.6, 0, 1.0, BracketMerger::Translation{-3, 0}},
        {0, -3, 1.0, BracketMerger::Translation{0, 3}},
        {-4.2, 1.7, 1.0, BracketMerger::Translation{4, -2}},
        {3, 2, 1.6, BracketMerger::Translation{-3, -2}},  // another exposure, partly clipped
        {-2, 1, 0.5, BracketMerger::Translation{2, -1}},
        {7, 0, 1.0, BracketMerger::Translation{-7, 0}},   // just inside 3% of 256
        {10, 0, 1.0, std::nullopt},                       // beyond 3%
        {0, -9, 1.0, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto shift = BracketMerger::alignment(texture.frame(256, 192, c.dx, c.dy, c.gain), reference);
        EXPECT_EQ(shift, c.expected) << "moved by " << c.dx << ", " << c.dy << " gain " << c.gain;
    }
}

TEST(BracketAlignment, LargeFramesAreMeasuredAtFullPrecision) {
    const Texture texture(9);
    const Image reference = texture.frame(2200, 1500, 0, 0);
    // An odd shift such as -13 cannot come from whole pixels of a half-size copy, where one step
    // already stands for two. The exact match therefore demands a result good to one pixel of the
    // full frame, also under a different exposure.
    EXPECT_EQ(BracketMerger::alignment(texture.frame(2200, 1500, 13.4, -6.6, 1.5), reference), (BracketMerger::Translation{-13, 7}));
    EXPECT_EQ(BracketMerger::alignment(texture.frame(2200, 1500, -1, 2, 0.6), reference), (BracketMerger::Translation{1, -2}));
    EXPECT_EQ(BracketMerger::alignment(reference, reference), std::nullopt);
}

// Fixed grain in -0.5...0.5 at a point of the scene, so shifted frames carry
// the same grain at the same scene point.
double grainAt(std::uint32_t sx, std::uint32_t sy) {
    // Depends on the two coordinates and nothing else, so a scene point keeps its grain in each
    // frame drawn. Unsigned products wrap by definition, which the mixing relies on.
    std::uint32_t hash = (sx * 73856093u) ^ (sy * 19349663u);
    hash ^= hash >> 13;
    hash *= 0x5bd1e995u;
    hash ^= hash >> 15;
    // Uses the low eight bits: 0 gives -0.5 and 255 gives 0.5.
    return static_cast<double>(hash & 0xFF) / 255.0 - 0.5;
}

// A room lit by a wide soft glow and fine grain, in linear light, taken at
// `stops` and moved by whole pixels. The glow's ramp clips at a different
// place in every exposure, so its edge seems to move between frames while
// the grain does not.
Image glowingRoom(int width, int height, double stops, int dx, int dy) {
    Image image(width, height, 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int sx = x - dx;
            const int sy = y - dy;
            const double grain = grainAt(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy));
            // Rises from 0 at 35% of the width to 1 at 65%. Leaving the grain aside, at 400 pixels
            // the light reaches 1.0 near column 205 at 0 stops and near column 165 at +2, while at
            // -2 it never does. The clipped edge thus jumps some 40 pixels between exposures,
            // against a true move of a few.
            const double glow = std::clamp((sx - 0.35 * width) / (0.3 * width), 0.0, 1.0);
            const double linear = (0.12 + 3.0 * glow * glow) * (1.0 + 0.25 * grain) * std::exp2(stops);
            const double v = std::clamp(linear, 0.0, 1.0);
            const double encoded = tessary::srgb::toEncoded(v);
            for (int c = 0; c < 3; ++c) image.row<std::uint8_t>(y)[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::lround(encoded * 255));
        }
    return image;
}

TEST(BracketAlignment, ClippedHighlightsDoNotPullTheMatch) {
    for (const auto& [width, height] : {std::pair{400, 300}, std::pair{1800, 1200}}) {
        const Image reference = glowingRoom(width, height, 0, 0, 0);
        // The content went by (3, -2), so the expected answer is (-3, 2), exactly. Following the
        // edge of the glow instead of the grain would give a quite different column shift.
        EXPECT_EQ(BracketMerger::alignment(glowingRoom(width, height, -2, 3, -2), reference), (BracketMerger::Translation{-3, 2})) << width;
        EXPECT_EQ(BracketMerger::alignment(glowingRoom(width, height, 2, -4, 1), reference), (BracketMerger::Translation{4, -1})) << width;
    }
}

// A dim room with a window onto a bright, busy street, split by dark
// mullions, in linear light: about ten stops from the mullions' shade to the
// brightest facade. Only the darkest frames show the street; only the
// brightest show the plaster's texture well. Taken at `stops` with its
// content moved by whole pixels.
Image windowRoom(int width, int height, double stops, int dx, int dy) {
    Image image(width, height, 3);
    const double gain = std::exp2(stops);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double sx = x - dx;
            const double sy = y - dy;
            const double plaster = 1.0 + 0.25 * std::sin(sx * 0.131 + 0.7 * std::sin(sy * 0.047)) * std::cos(sy * 0.089) +
                                   0.12 * std::sin((sx + 1.7 * sy) * 0.263) + 0.08 * std::cos((2.3 * sx - sy) * 0.071);
            const double wall = (0.02 + 0.08 * sy / height) * plaster;
            const bool inWindow = sx > 0.45 * width && sx < 0.85 * width && sy > 0.15 * height && sy < 0.7 * height;
            // Position within a repeating pane of a tenth of the width. At 400 pixels that is 40,
            // of which the first 6 are mullion. Left of the window fmod gives a negative result
            // and mullion comes out true, but it is consulted only where inWindow holds.
            const double pane = std::fmod(sx - 0.45 * width, 0.1 * width);
            const bool mullion = pane < 6 || std::fmod(sy - 0.15 * height, 0.18 * height) < 6;
            // Facades, windows and signs outside: strong detail at every scale.
            const double street = 1.2 * (1.0 + 0.6 * std::sin(sx * 0.37) * std::sin(sy * 0.29) + 0.3 * std::sin((sx - 2 * sy) * 0.9) +
                                         0.25 * std::cos(sx * 0.061 + sy * 0.017));
            const double shadow = sx < 0.25 * width && sy > 0.6 * height ? 0.2 : 1.0;
            // The street averages 1.2 and the mullions 0.004. At -2 stops the street falls to
            // about 0.3 and shows its detail, with the mullions near 0.001. At +4 the street is
            // far above 1 and clips to white, while the wall's 0.02 to 0.1 becomes 0.32 to 1.6.
            // The clamp below also takes the few points where the street's waves sum below zero.
            const double linear = inWindow ? (mullion ? 0.004 * plaster : street) : wall * shadow;
            const double v = std::clamp(linear * gain, 0.0, 1.0);
            const double encoded = tessary::srgb::toEncoded(v);
            for (int c = 0; c < 3; ++c)
                image.row<std::uint8_t>(y)[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
                    static_cast<std::uint8_t>(std::lround(encoded * 255 * (0.94 + 0.03 * c)));
        }
    return image;
}

// Every frame of a four-frame bracket 2 EV apart measured against every
// other: the first frame of a bracket is the reference whatever its
// exposure, and each later frame is measured against it alone, so these
// pairs cover all 24 orders of the bracket.
TEST(BracketAlignment, FramesTwoStopsApartRegisterAgainstAnyOther) {
    struct Frame {
        double stops;
        int dx, dy;
    };
    // The moves are all different, so no pair has a zero shift, which would come back empty like a
    // failure. The widest sideways distance is 7 - (-4) = 11 pixels, still under 3% of the
    // 400-pixel width, which is 12.
    const std::array<Frame, 4> frames = {Frame{-2, 0, 0}, Frame{0, 5, -3}, Frame{2, -4, 6}, Frame{4, 7, 2}};
    for (const auto& [width, height] : {std::pair{400, 300}, std::pair{1200, 800}}) {
        std::vector<Image> images;
        for (const Frame& f : frames) images.push_back(windowRoom(width, height, f.stops, f.dx, f.dy));
        for (std::size_t r = 0; r < frames.size(); ++r)
            for (std::size_t i = 0; i < frames.size(); ++i) {
                if (i == r) continue;
                const auto shift = BracketMerger::alignment(images[i], images[r]);
                // The shift wanted is the reference's move less the frame's own. From the 0 EV
                // frame at (5, -3) onto the +2 EV frame at (-4, 6) that is (-9, 9).
                const int tx = frames[r].dx - frames[i].dx;
                const int ty = frames[r].dy - frames[i].dy;
                ASSERT_TRUE(shift) << width << " wide: " << frames[i].stops << " EV onto " << frames[r].stops << " EV";
                EXPECT_LE(std::abs(shift->tx - tx), 1) << width << " wide: " << frames[i].stops << " EV onto " << frames[r].stops << " EV";
                EXPECT_LE(std::abs(shift->ty - ty), 1) << width << " wide: " << frames[i].stops << " EV onto " << frames[r].stops << " EV";
            }
    }
}

// The same room shot −1, +1, +3 EV darkest first, as many cameras do: the
// fused photo is the fusion of the frames laid exactly on the first.
TEST(BracketAlignment, DarkestFirstBracketFusesAligned) {
    const int width = 480;
    const int height = 360;
    const std::vector<Image> bracket = {windowRoom(width, height, -1, 0, 0), windowRoom(width, height, 1, 4, -3),
                                        windowRoom(width, height, 3, -5, 2)};
    // The same exposures with the later two drawn at the first frame's position. They are fused
    // with alignment off, so the expected picture does not depend on the measurement being tested.
    const std::vector<Image> laid = {bracket[0], windowRoom(width, height, 1, 0, 0), windowRoom(width, height, 3, 0, 0)};
    const Image fused = BracketMerger().fuse(bracket, true);
    const Image expected = BracketMerger().fuse(laid, false);
    // Edges repeat where a moved frame had no pixels, so only the inside is exact.
    for (int y = 8; y < height - 8; ++y)
        for (int x = 8; x < width - 8; ++x)
            for (int c = 0; c < 3; ++c) {
                const auto at = static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c);
                ASSERT_NEAR(fused.row<std::uint8_t>(y)[at], expected.row<std::uint8_t>(y)[at], 2) << x << ", " << y;
            }
}

// A textured scene in linear light (walls, a picture rail, grain), taken at
// `gain` with its content moved by whole pixels.
Image linearScene(int width, int height, double gain, int dx, int dy) {
    Image image(width, height, 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double sx = x - dx;
            const double sy = y - dy;
            const double grain = grainAt(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy));
            const double pattern = 1.0 + 0.5 * std::sin(sx * 0.113 + 0.9 * std::sin(sy * 0.041)) * std::cos(sy * 0.077) +
                                   0.3 * std::sin((sx + 1.3 * sy) * 0.21) + 0.2 * std::cos((1.7 * sx - sy) * 0.059);
            // The added 1000 keeps the argument positive for the small negative coordinates a move
            // brings in. For sy = -3, fmod(997, 53) is 43 and there is no rail; fmod(-3, 53) would
            // be -3, which is below 4, and would paint one.
            const double rail = std::fmod(sy + 1000.0, 53.0) < 4 || std::fmod(sx + 1000.0, 71.0) < 3 ? 0.35 : 1.0;
            const double linear = std::max(0.0, 0.55 * pattern * rail * (1.0 + 0.3 * grain)) * gain;
            const double v = std::clamp(linear, 0.0, 1.0);
            const double encoded = tessary::srgb::toEncoded(v);
            for (int c = 0; c < 3; ++c)
                image.row<std::uint8_t>(y)[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
                    static_cast<std::uint8_t>(std::lround(encoded * 255 * (0.94 + 0.03 * c)));
        }
    return image;
}

// The sum starts from 0.0 so that it is kept as a double; starting from an integer 0 would add up
// in int. The image must hold samples, as an empty one would divide zero by zero.
double meanLevel(const Image& image) {
    const auto s = image.samples<std::uint8_t>();
    return std::accumulate(s.begin(), s.end(), 0.0) / static_cast<double>(s.size());
}

// Largest difference between two images away from the edges a move repeats.
int interiorDifference(const Image& a, const Image& b, int border) {
    // Both images need the same size, since the loops follow a's alone. Bytes are promoted to int
    // before the subtraction, so the difference can go below zero. A border of half the image or
    // more leaves nothing to compare and returns 0, which looks like a match.
    int worst = 0;
    for (int y = border; y < a.height() - border; ++y)
        for (int x = border; x < a.width() - border; ++x)
            for (int c = 0; c < 3; ++c) {
                const auto at = static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c);
                worst = std::max(worst, std::abs(a.row<std::uint8_t>(y)[at] - b.row<std::uint8_t>(y)[at]));
            }
    return worst;
}

// Brackets led by a nearly black frame, as cameras shoot them darkest first.
// The first frame holds almost no usable picture, so the frames are measured
// against the best-exposed one; the first still never moves.
struct DarkLedCase {
    // gains and moves run in step, one entry per frame, and the test indexes both with the same
    // counter, so they must be equally long.
    std::string name;
    std::vector<double> gains;            // linear-light gain of each frame
    std::vector<std::pair<int, int>> moves; // each frame's content moved by
};

// googletest finds this by the argument's type and shows the case's name in failures in place of a
// dump of its bytes.
void PrintTo(const DarkLedCase& c, std::ostream* out) { *out << c.name; }

class DarkLedBracket : public ::testing::TestWithParam<DarkLedCase> {};

TEST_P(DarkLedBracket, FusesAsTheFramesLaidOnTheFirst) {
    const DarkLedCase& c = GetParam();
    const int width = 320;
    const int height = 240;
    std::vector<Image> bracket;
    std::vector<Image> laid;
    for (std::size_t i = 0; i < c.gains.size(); ++i) {
        bracket.push_back(linearScene(width, height, c.gains[i], c.moves[i].first, c.moves[i].second));
        // Drawn at the first frame's move, not at zero, because the result has to lie on the first
        // frame even when that frame was itself moved.
        laid.push_back(linearScene(width, height, c.gains[i], c.moves[0].first, c.moves[0].second));
    }
    // Checks the premise of the case: with a brighter lead the test would pass without showing
    // anything about dark ones. At gain 0.004 the scene's middle tone is 0.0022 in linear light,
    // about 7 of 255 once encoded.
    ASSERT_LT(meanLevel(bracket[0]), 12.0); // the lead is nearly black
    std::vector<BracketMerger::FrameAlignment> alignments;
    const Image fused = BracketMerger().fuse(bracket, true, &alignments);
    // The coarse levels carry a moved frame's repeated edges some way in.
    EXPECT_LE(interiorDifference(fused, BracketMerger().fuse(laid, false), 32), 2);
    ASSERT_EQ(alignments.size(), bracket.size());
    EXPECT_EQ(alignments[0].shift, (BracketMerger::Translation{0, 0}));
    for (std::size_t i = 1; i < bracket.size(); ++i) {
        // Shifts are reported relative to the first frame, whichever frame served as reference. In
        // the moved-lead case the lead went by (2, -2) and the last frame by (-3, 4), so the last
        // one must report (5, -6).
        const BracketMerger::Translation back{c.moves[0].first - c.moves[i].first, c.moves[0].second - c.moves[i].second};
        EXPECT_EQ(alignments[i].shift, back) << "frame " << i << ": " << alignments[i].reason;
    }
}

// The cases cover a lead nearly 6 stops under its only partner, several frames moved differently,
// and a lead that moved together with the second frame. In the last of these the second frame must
// report a zero shift although its content is not at the scene's origin.
INSTANTIATE_TEST_SUITE_P(
    Brackets, DarkLedBracket,
    ::testing::Values(DarkLedCase{"TwoFramesFirstAtSixLevels", {0.004, 0.25}, {{0, 0}, {4, -3}}},
                      DarkLedCase{"FourFramesThreeMoved", {0.006, 0.03, 0.12, 0.5}, {{0, 0}, {3, -4}, {-5, 2}, {6, 3}}},
                      DarkLedCase{"MovedLeadAndAStillFrame", {0.005, 0.2, 0.8}, {{2, -2}, {2, -2}, {-3, 4}}}),
    tessary::testing::CaseName());

TEST(BracketAlignment, FeaturelessFramesGiveNone) {
    // One level all over leaves nothing to match. The result must be empty whether the flat frame
    // is the one measured, the reference or both, and also for an image without pixels, rather
    // than a shift made up from nothing.
    Image flat(128, 96, 3);
    std::fill(flat.samples<std::uint8_t>().begin(), flat.samples<std::uint8_t>().end(), std::uint8_t{90});
    const Image textured = Texture(3).frame(128, 96, 0, 0);
    EXPECT_EQ(BracketMerger::alignment(flat, flat), std::nullopt);
    EXPECT_EQ(BracketMerger::alignment(textured, flat), std::nullopt);
    EXPECT_EQ(BracketMerger::alignment(flat, textured), std::nullopt);
    EXPECT_EQ(BracketMerger::alignment(Image(), textured), std::nullopt);
}

} // namespace
