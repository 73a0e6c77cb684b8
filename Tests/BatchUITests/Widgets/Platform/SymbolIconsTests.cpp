/*
 * Checks that symbol names turn into icons that really draw something when no icon theme can help.
 * The fixture switches Qt's theme name to one that does not exist and puts the old name back
 * afterwards. Icons are then rendered to images, whose painted pixels are counted or which are
 * compared with each other.
 */
#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

namespace tessary::ui {
namespace {

// Counts pixels that are not fully transparent.
int paintedPixels(const QIcon& icon, int size) {
    // Converted to ARGB32 so that every pixel has an alpha value to read, whatever format the
    // pixmap came in.
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) painted += qAlpha(image.pixel(x, y)) > 0;
    return painted;
}

// Without any icon theme every symbol still draws: the bundled glyph stands in.
class SymbolIconsWithoutTheme : public testing::Test {
protected:
    void SetUp() override {
        // The theme name is shared by the whole process, so it is kept here and restored in
        // TearDown; otherwise later tests would run without their theme.
        savedTheme_ = QIcon::themeName();
        QIcon::setThemeName(QStringLiteral("tessary-no-such-theme"));
    }
    void TearDown() override { QIcon::setThemeName(savedTheme_); }

private:
    QString savedTheme_;
};

TEST_F(SymbolIconsWithoutTheme, EveryMappedSymbolDrawsAtSmallAndLargeSizes) {
    const QStringList names = knownSymbolNames();
    // These two names guard the loop below, which would pass without checking anything if the list
    // were empty.
    ASSERT_TRUE(names.contains(QStringLiteral("xmark.circle.fill")));
    ASSERT_TRUE(names.contains(QStringLiteral("arrow.left.and.right")));
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QIcon icon = symbolIcon(name);
        ASSERT_FALSE(icon.isNull());
        for (int size : {16, 32}) {
            const int painted = paintedPixels(icon, size);
            // The division is in whole numbers: at 16 px 256 / 50 is 5, so at least 6 pixels must
            // be painted, and at 32 px 1024 / 50 is 20, so at least 21. The upper bound rejects a
            // solid square.
            EXPECT_GT(painted, size * size / 50) << "at " << size << " px";
            EXPECT_LT(painted, size * size) << "at " << size << " px";
        }
    }
}

TEST_F(SymbolIconsWithoutTheme, UnknownNamesGetTheNeutralGlyph) {
    for (const QString& name : {QStringLiteral("no.such.symbol"), QString()}) {
        SCOPED_TRACE(name.toStdString());
        const QIcon icon = symbolIcon(name);
        ASSERT_FALSE(icon.isNull());
        EXPECT_GT(paintedPixels(icon, 16), 0);
        // The images are compared by content, so an unknown name must draw exactly what the
        // bundled lookup draws for it.
        EXPECT_EQ(icon.pixmap(16, 16).toImage(), bundledSymbolIcon(name).pixmap(16, 16).toImage());
    }
}

TEST_F(SymbolIconsWithoutTheme, DistinctSymbolsGetDistinctGlyphs) {
    const QImage arrows = bundledSymbolIcon(u"arrow.left.and.right").pixmap(32, 32).toImage();
    const QImage clear = bundledSymbolIcon(u"xmark.circle.fill").pixmap(32, 32).toImage();
    const QImage neutral = bundledSymbolIcon(u"no.such.symbol").pixmap(32, 32).toImage();
    // All three pairs are compared, so neither known symbol can quietly fall back to the neutral
    // glyph.
    EXPECT_NE(arrows, clear);
    EXPECT_NE(arrows, neutral);
    EXPECT_NE(clear, neutral);
}

} // namespace
} // namespace tessary::ui
