/*
 * Runs files written on the spot through a thumbnail cache and waits on the Qt event loop for the
 * answers. Single requests go through ask, which checks that the request returned before its
 * answer came, then pumps events until the callback has filled a shared Answer. The table-driven
 * case takes rows that each write their own file and state the size and corner colour to expect.
 * The other cases cover changed and late files, repeated requests, receivers or caches that are
 * gone before the answer, and eviction. Where a case must wait for the workers or keep them in
 * order, it gives the cache its own thread pool.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Metadata/ImageMetadata.h"
#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "QuillonApp/Thumbnails/ThumbnailCache.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/DngWriter.h"
#include "TestSupport/OrientedImages.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
using tessary::ui::ThumbnailCache;
using tessary::ui::testing::ViewModelHarness;
namespace fs = std::filesystem;

namespace {

using tessary::testing::Colour;
using tessary::testing::quarters;
using tessary::testing::red;
using tessary::testing::green;
using tessary::testing::blue;
using tessary::testing::white;

// Samples are interleaved, three to a pixel, so i % 3 picks the channel: sample 4 takes colour[1],
// the second channel of the second pixel.
Image flat(int width, int height, const Colour& colour) {
    Image image(width, height, 3);
    auto samples = image.samples<std::uint8_t>();
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(colour[i % 3]);
    return image;
}

// Allows 24 levels per channel, so lossy encoding and scaling do not fail a match: a wanted 255
// accepts 231 and up. The image needs uint8 samples and at least three channels, and x and y must
// lie inside it, since nothing here checks them.
bool near(const Image& image, int x, int y, const Colour& wanted) {
    const auto row = image.row<std::uint8_t>(y);
    for (std::size_t k = 0; k < 3; ++k)
        if (std::abs(row[static_cast<std::size_t>(x * image.channels()) + k] - wanted[k]) > 24) return false;
    return true;
}

// One request, answered through the event loop.
struct Answer {
    bool arrived = false;
    // Worked out inside the callback, the one place where the delivering thread can be seen.
    bool onGuiThread = false;
    ThumbnailCache::Picture picture;
};

Answer ask(ThumbnailCache& cache, const fs::path& file, QObject& receiver, int side = 72) {
    // The callback holds its own reference, so an answer that comes after the wait has timed out
    // still writes to live memory rather than to a finished stack frame.
    auto answer = std::make_shared<Answer>();
    cache.request(file, side, &receiver, [answer](ThumbnailCache::Picture picture) {
        answer->arrived = true;
        answer->onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        answer->picture = std::move(picture);
    });
    // No events have been processed since the request, so a flag already set would mean the
    // callback did not wait for this thread's loop.
    EXPECT_FALSE(answer->arrived) << "answered inside the request";
    // A timeout is recorded as a failure but does not end the test; the caller then gets an Answer
    // with arrived false and no picture.
    EXPECT_TRUE(ViewModelHarness::waitFor([&] { return answer->arrived; }));
    return *answer;
}

struct FileCase {
    const char* name;
    std::function<bool(const fs::path& folder, fs::path& file)> write; // false: skip (no encoder)
    int width, height;                                                   // 0: no thumbnail
    // Left empty where no colour is compared: the rows without a thumbnail and the DNG frame.
    std::optional<Colour> topLeft;
};

// The stored pixels are 400 by 200 whatever the orientation; only the tag differs. Fitted into 72
// they give 72 by 36, and orientations 5 to 8 swap the axes to 36 by 72.
bool jpegWith(int orientation, const fs::path& folder, fs::path& file) {
    file = folder / "photo.jpg";
    tessary::testing::writeOrientedJPEG(quarters(400, 200), file, orientation);
    return true;
}

// The colour tells which stored quarter ends up at the top left. The quarters are red and green
// above blue and white: orientation 2 mirrors left to right and brings green there, 3 turns by
// half and brings white, 6 turns clockwise and brings blue up from the bottom left.
const FileCase fileCases[] = {
    {"jpegUpright", [](auto& d, auto& f) { return jpegWith(1, d, f); }, 72, 36, red},
    {"jpegMirrored", [](auto& d, auto& f) { return jpegWith(2, d, f); }, 72, 36, green},
    {"jpegHalfTurn", [](auto& d, auto& f) { return jpegWith(3, d, f); }, 72, 36, white},
    {"jpegFlipped", [](auto& d, auto& f) { return jpegWith(4, d, f); }, 72, 36, blue},
    {"jpegTransposed", [](auto& d, auto& f) { return jpegWith(5, d, f); }, 36, 72, red},
    {"jpegQuarterClockwise", [](auto& d, auto& f) { return jpegWith(6, d, f); }, 36, 72, blue},
    {"jpegTransverse", [](auto& d, auto& f) { return jpegWith(7, d, f); }, 36, 72, white},
    {"jpegQuarterAnticlockwise", [](auto& d, auto& f) { return jpegWith(8, d, f); }, 36, 72, green},
    {"tiff16Bit",
     [](auto& d, auto& f) {
         f = d / "deep.tiff";
         // Written with 16-bit samples, while the test expects uint8 back, so this row also covers
         // the reduction in depth. The height is 200 * 72 / 300 = 48.
         image_files::encode(quarters(300, 200).converted(3, PixelType::float32), f, {"tiff", SampleDepth::uint16, std::nullopt, nullptr});
         return true;
     },
     72, 48, red},
    {"heic",
     [](auto& d, auto& f) {
         f = d / "photo.heic";
         // Whether HEIF can be encoded depends on the machine, so the row reports false and the
         // test is skipped instead of failing.
         if (!image_files::canEncode("heif")) return false;
         image_files::encode(quarters(256, 128), f, {"heif", SampleDepth::uint8, 0.9, nullptr});
         return true;
     },
     72, 36, red},
    {"dngTurned",
     [](auto& d, auto& f) {
         f = d / "frame.dng";
         // The 96 by 64 frame is expected upright as 64 by 96, which fitted into 72 gives 48 by
         // 72.
         tessary::testing::DngWriter::write(f, 96, 64, 30000, 6);
         return true;
     },
     48, 72, std::nullopt},
    {"textFile",
     [](auto& d, auto& f) {
         f = d / "notes.txt";
         std::ofstream(f) << "show notes";
         return true;
     },
     0, 0, std::nullopt},
    {"textNamedAsJPEG",
     [](auto& d, auto& f) {
         f = d / "broken.jpg";
         // The extension promises a JPEG but the bytes are text, so going by the name alone would
         // not reject it.
         std::ofstream(f) << "no picture in here";
         return true;
     },
     0, 0, std::nullopt},
    {"missingFile",
     [](auto& d, auto& f) {
         f = d / "gone.jpg";
         return true;
     },
     0, 0, std::nullopt},
};

class ThumbnailOfFile : public ::testing::TestWithParam<FileCase> {};

} // namespace

TEST_P(ThumbnailOfFile, ArrivesLaterOnTheGuiThreadUprightAndSmall) {
    const FileCase& c = GetParam();
    TemporaryDirectory folder;
    fs::path file;
    if (!c.write(folder.path(), file)) GTEST_SKIP() << "no encoder for this format";
    ThumbnailCache cache;
    QObject receiver;
    const Answer answer = ask(cache, file, receiver);
    EXPECT_TRUE(answer.onGuiThread);
    // Width 0 marks a row without a thumbnail. It has to return here, because the checks below
    // dereference the picture.
    if (c.width == 0) {
        EXPECT_FALSE(answer.picture);
        EXPECT_EQ(cache.size(), 0u) << "failures are not kept";
        return;
    }
    ASSERT_TRUE(answer.picture);
    EXPECT_EQ(answer.picture->width(), c.width);
    EXPECT_EQ(answer.picture->height(), c.height);
    EXPECT_EQ(answer.picture->pixelType(), PixelType::uint8);
    if (c.topLeft) {
        // The point (2, 2) is well inside the top left quarter even in a picture 36 wide, where
        // that quarter ends at 18, so blending at the borders does not reach it.
        EXPECT_TRUE(near(*answer.picture, 2, 2, *c.topLeft));
    }
    // Compares the handles, not the pixels: the cache must hold the very picture it delivered. The
    // side has to match the default that ask used.
    EXPECT_EQ(cache.cached(file, 72), answer.picture);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ThumbnailOfFile, ::testing::ValuesIn(fileCases), tessary::testing::CaseName());

// A file overwritten in place gets a new key and a fresh picture; the old
// entry stays until evicted.
TEST(ThumbnailCacheTest, ChangedFileGetsANewKeyAndAFreshThumbnail) {
    TemporaryDirectory folder;
    const fs::path file = folder / "photo.jpg";
    tessary::testing::writeOrientedJPEG(flat(200, 100, red), file);
    const auto first = fs::last_write_time(file);
    ThumbnailCache cache;
    QObject receiver;
    const QString before = ThumbnailCache::key(file, 72);
    EXPECT_TRUE(before.startsWith(QString::fromStdString(file.string() + "|"))) << before.toStdString();
    ASSERT_TRUE(near(*ask(cache, file, receiver).picture, 10, 10, red));

    tessary::testing::writeOrientedJPEG(flat(200, 100, blue), file);
    // Both writes could fall within one tick of the file clock, so the time is set explicitly to 1
    // ms after the first; the key then differs without a sleep.
    fs::last_write_time(file, first + std::chrono::milliseconds(1));
    const QString after = ThumbnailCache::key(file, 72);
    EXPECT_NE(after, before);
    const Answer fresh = ask(cache, file, receiver);
    ASSERT_TRUE(fresh.picture);
    EXPECT_TRUE(near(*fresh.picture, 10, 10, blue));
    EXPECT_EQ(cache.size(), 2u);
    // The same time gives the same key.
    EXPECT_EQ(ThumbnailCache::key(file, 72), after);
}

// A missing file keys with the time 0 and is asked for again once it exists.
TEST(ThumbnailCacheTest, MissingFileIsTriedAgainOnceItExists) {
    TemporaryDirectory folder;
    const fs::path file = folder / "later.jpg";
    // Shows the whole key: path, bar, modification time, at sign, side.
    EXPECT_EQ(ThumbnailCache::key(file, 72), QString::fromStdString(file.string() + "|0@72"));
    ThumbnailCache cache;
    QObject receiver;
    EXPECT_FALSE(ask(cache, file, receiver).picture);
    tessary::testing::writeOrientedJPEG(flat(100, 100, green), file);
    const Answer answer = ask(cache, file, receiver);
    ASSERT_TRUE(answer.picture);
    EXPECT_TRUE(near(*answer.picture, 5, 5, green));
}

TEST(ThumbnailCacheTest, HitIsSharedAndStillAnsweredLater) {
    TemporaryDirectory folder;
    const fs::path file = folder / "photo.jpg";
    tessary::testing::writeOrientedJPEG(flat(100, 100, green), file);
    ThumbnailCache cache;
    QObject receiver;
    const Answer first = ask(cache, file, receiver);
    const Answer second = ask(cache, file, receiver); // checks it is not answered inside request
    // Equal handles show that the second answer reused the stored picture instead of decoding the
    // file again.
    EXPECT_EQ(first.picture, second.picture);
}

TEST(ThumbnailCacheTest, NothingArrivesForADestroyedReceiver) {
    TemporaryDirectory folder;
    const fs::path file = folder / "photo.jpg";
    tessary::testing::writeOrientedJPEG(flat(100, 100, green), file);
    // Declared before the cache, so the pool is destroyed after it.
    QThreadPool pool;
    ThumbnailCache cache(&pool);
    bool called = false;
    {
        QObject receiver;
        cache.request(file, 72, &receiver, [&](ThumbnailCache::Picture) { called = true; });
    }
    pool.waitForDone();
    // Comes after the pool has finished, so an answer already posted gets its chance to run.
    // Without that wait the 50 ms could pass before the decoding ended and prove nothing.
    ViewModelHarness::spin(std::chrono::milliseconds(50));
    EXPECT_FALSE(called);
    EXPECT_EQ(cache.size(), 1u) << "the picture is still kept for the next row";
}

TEST(ThumbnailCacheTest, LateAnswerForADestroyedCacheIsDropped) {
    TemporaryDirectory folder;
    const fs::path file = folder / "photo.jpg";
    tessary::testing::writeOrientedJPEG(flat(100, 100, green), file);
    QThreadPool pool;
    QObject receiver;
    bool called = false;
    {
        ThumbnailCache cache(&pool);
        // An empty picture leaves the flag false, so the wait below succeeds only if a real
        // thumbnail arrives after the cache is gone.
        cache.request(file, 72, &receiver, [&](ThumbnailCache::Picture picture) { called = picture != nullptr; });
    }
    pool.waitForDone();
    EXPECT_TRUE(ViewModelHarness::waitFor([&] { return called; })) << "the receiver still gets its picture";
}

// Past 600 thumbnails the least recently used leave first.
TEST(ThumbnailCacheTest, KeepsAtMostSixHundredLeastRecentlyUsedLeaveFirst) {
    TemporaryDirectory folder;
    QThreadPool pool;
    pool.setMaxThreadCount(1); // answers in the order asked
    ThumbnailCache cache(&pool);
    QObject receiver;
    const Image tiny = flat(4, 4, red);
    std::vector<fs::path> files;
    // Runs up to and including capacity, which makes one file more than fits: with 600, f0 to
    // f600. The last one is held back to force the eviction.
    for (std::size_t i = 0; i <= ThumbnailCache::capacity; ++i) {
        files.push_back(folder / ("f" + std::to_string(i) + ".png"));
        image_files::encode(tiny, files.back(), {"png", SampleDepth::uint8, std::nullopt, nullptr});
    }
    int answered = 0;
    for (std::size_t i = 0; i < ThumbnailCache::capacity; ++i)
        cache.request(files[i], 72, &receiver, [&](ThumbnailCache::Picture) { ++answered; });
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return answered == static_cast<int>(ThumbnailCache::capacity); }, std::chrono::seconds(60)));
    EXPECT_EQ(cache.size(), ThumbnailCache::capacity);
    // The lookup itself counts as a use, which leaves files[1] as the oldest entry when the next
    // picture comes in.
    ASSERT_TRUE(cache.cached(files[0], 72)); // now the most recent
    ask(cache, files.back(), receiver);
    EXPECT_EQ(cache.size(), ThumbnailCache::capacity);
    EXPECT_TRUE(cache.cached(files[0], 72));
    EXPECT_FALSE(cache.cached(files[1], 72));
}
