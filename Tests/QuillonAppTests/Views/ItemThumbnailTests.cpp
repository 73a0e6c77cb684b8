/*
 * Exercises the thumbnail view against real files written to a temporary folder, with loads
 * running on a pool that belongs to the test. Each test attaches a spy to `loaded` before the view
 * is shown, then waits for the signal, which comes for failed loads as well as good ones. The
 * image is compared by colour within a tolerance, and a null image means that the fallback symbol
 * is showing. Showing the view is what starts its first load, so the order of spy, show and wait
 * matters.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QThreadPool>

#include <filesystem>
#include <fstream>

#include "ImageEngine/Core/CoreImagePipeline.h"
#include "ImageEngine/Core/ImageFiles.h"
#include "QuillonApp/Views/ItemThumbnail.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::TemporaryDirectory;
using tessary::ui::ItemThumbnail;
using tessary::ui::ThumbnailCache;
using tessary::ui::testing::ViewModelHarness;
namespace fs = std::filesystem;

namespace {

// Left half `left`, right half `right`, so the crop to the square shows.
void writePhoto(const fs::path& file, int width, int height, QRgb left, QRgb right) {
    // Three interleaved 8-bit channels, so pixel x starts at index 3x in its row.
    Image image(width, height, 3);
    for (int y = 0; y < height; ++y) {
        auto row = image.row<std::uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            // Integer division puts the seam at width / 2: for 300 pixels, columns 0 to 149 are
            // `left` and 150 to 299 are `right`.
            const QRgb c = x < width / 2 ? left : right;
            row[static_cast<std::size_t>(x) * 3] = static_cast<std::uint8_t>(qRed(c));
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<std::uint8_t>(qGreen(c));
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<std::uint8_t>(qBlue(c));
        }
    }
    image_files::encode(image, file, {"png", SampleDepth::uint8, std::nullopt, nullptr});
}

// Scaling and encoding may shift a colour a little, so each channel may be off by up to 29. The
// red and blue used here differ by 190 in two channels, so no pixel can be near both.
bool near(QRgb got, QRgb wanted) {
    return std::abs(qRed(got) - qRed(wanted)) < 30 && std::abs(qGreen(got) - qGreen(wanted)) < 30 && std::abs(qBlue(got) - qBlue(wanted)) < 30;
}

constexpr QRgb red = qRgb(220, 30, 30), blue = qRgb(30, 30, 220);

class ItemThumbnailTest : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    QThreadPool pool;
    // The cache holds a pointer to the pool and is declared after it, so it is destroyed while the
    // pool still exists.
    ThumbnailCache cache{&pool};
};

} // namespace

TEST_F(ItemThumbnailTest, ShowsTheSymbolUntilTheThumbnailArrivesThenFillsTheSquare) {
    const fs::path file = folder / "wide.png";
    writePhoto(file, 300, 100, red, blue);
    ItemThumbnail view(file, QStringLiteral("photo"), nullptr, cache);
    QSignalSpy loaded(&view, &ItemThumbnail::loaded);
    EXPECT_EQ(view.size(), QSize(36, 36));
    view.show();
    // The answer has not been delivered yet, as no event loop has run since show().
    EXPECT_TRUE(view.image().isNull());
    const QImage waiting = view.grab().toImage();
    EXPECT_FALSE(near(waiting.pixel(18, 18), red)) << "the symbol, not a picture";
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return loaded.count() == 1; }));
    ASSERT_FALSE(view.image().isNull());
    // The picture is kept at twice the 36 point side, times the screen's ratio: 72 pixels at ratio
    // 1, 144 at ratio 2.
    EXPECT_EQ(view.image().width(), qRound(72 * view.devicePixelRatioF()));
    // A wide picture fills the square: its middle third shows, both halves meet in the centre.
    const QImage shown = view.grab().toImage().scaled(36, 36);
    // The centre crop of 300 x 100 is columns 100 to 199, with the seam at 150. Point 8 falls near
    // column 122, in the red half, and point 28 near 178, in the blue half.
    EXPECT_TRUE(near(shown.pixel(8, 18), red));
    EXPECT_TRUE(near(shown.pixel(28, 18), blue));
}

TEST_F(ItemThumbnailTest, FileThatIsNoImageKeepsTheSymbol) {
    const fs::path file = folder / "episode.mp3";
    std::ofstream(file) << "ID3 not really audio";
    ItemThumbnail view(file, QStringLiteral("waveform"), nullptr, cache);
    QSignalSpy loaded(&view, &ItemThumbnail::loaded);
    view.show();
    // Waiting for the signal separates a load that failed from one still under way, as the image
    // is null in both.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return loaded.count() == 1; }));
    EXPECT_TRUE(view.image().isNull());
    EXPECT_EQ(view.fallbackSymbol(), QStringLiteral("waveform"));
}

// The picture stays while the next file loads; the answer for a file no
// longer shown is dropped, whenever it arrives.
TEST_F(ItemThumbnailTest, ShowsTheAnswerForItsCurrentFileOnly) {
    const fs::path first = folder / "first.png", second = folder / "second.png", broken = folder / "broken.png";
    writePhoto(first, 80, 80, red, red);
    writePhoto(second, 80, 80, blue, blue);
    std::ofstream(broken) << "no picture";
    ItemThumbnail view(first, QStringLiteral("photo"), nullptr, cache);
    QSignalSpy loaded(&view, &ItemThumbnail::loaded);
    view.show();
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return loaded.count() == 1; }));
    EXPECT_TRUE(near(view.image().pixel(5, 5), red));

    // Both calls come before any event is handled, so the answer for `broken` can only arrive when
    // `second` is already the current file.
    view.setFile(broken);
    view.setFile(second);
    EXPECT_TRUE(near(view.image().pixel(5, 5), red)) << "kept until the new answer";
    // First the workers finish, then the event loop gets time to deliver what they sent. Only
    // after both can a stale answer be ruled out.
    pool.waitForDone();
    ViewModelHarness::spin(std::chrono::milliseconds(50));
    // One signal for `first` and one for `second`; an answer for `broken` would have made it
    // three.
    EXPECT_EQ(loaded.count(), 2) << "only the latest load is answered";
    ASSERT_FALSE(view.image().isNull());
    EXPECT_TRUE(near(view.image().pixel(5, 5), blue));

    view.setFile(broken);
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return loaded.count() == 3; }));
    EXPECT_TRUE(view.image().isNull()) << "a failed load for a new file shows the symbol";
}

TEST_F(ItemThumbnailTest, HiddenViewLoadsWhenItComesOnScreen) {
    const fs::path file = folder / "photo.png";
    writePhoto(file, 50, 50, red, red);
    ItemThumbnail view(file, QStringLiteral("photo"), nullptr, cache);
    QSignalSpy loaded(&view, &ItemThumbnail::loaded);
    // The wait gives a load that should not happen the time to show itself.
    ViewModelHarness::spin(std::chrono::milliseconds(30));
    EXPECT_EQ(loaded.count(), 0);
    EXPECT_EQ(cache.size(), 0u);
    view.show();
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return loaded.count() == 1; }));
    // 50 pixels is below the 72 or more that the view asks for, and the source size is kept.
    EXPECT_EQ(view.image().width(), 50) << "never enlarged";
}
