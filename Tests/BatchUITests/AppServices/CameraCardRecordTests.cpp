/*
 * Checks a JSON file of photo keys: its exact bytes, what comes back from foreign or damaged
 * content, and how new keys are merged in under a limit. Keys stand oldest first, so the tests
 * compare whole lists in order. In use the three calls form a round: `read` the old keys, hand
 * them with the new ones to `merged`, and `write` the result. The last test goes through that
 * round with a full record.
 */
#include "BatchUI/AppServices/CameraCardRecord.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/CaseName.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tessary::ui;

namespace {

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Keys differ only in their number: numberedKeys(3, 1) gives IMG_3.JPG|100|1700000000. Ranges that
// do not overlap therefore share no key, which the cap tests rely on.
QStringList numberedKeys(int from, int count) {
    QStringList keys;
    for (int i = from; i < from + count; ++i) keys.append(QStringLiteral("IMG_%1.JPG|100|1700000000").arg(i));
    return keys;
}

} // namespace

TEST(CameraCardRecordFile, WritesACompactArrayAndReadsItBackInOrder) {
    QTemporaryDir dir;
    const QString path = dir.filePath("data/Tessary/imported-card-photos.json"); // the folders are made
    // B before A shows that nothing sorts the keys; the accent and the quotes test encoding and
    // escaping.
    const QStringList keys{"B.JPG|2|3", "A.JPG|1|2", "caf\u00e9 \"x\".jpg|0|0"};
    ASSERT_TRUE(CameraCardRecord::write(path, keys));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("[\"B.JPG|2|3\",\"A.JPG|1|2\",\"caf\xc3\xa9 \\\"x\\\".jpg|0|0\"]"));
    EXPECT_EQ(CameraCardRecord::read(path), keys);
    // Nothing is left beside it.
    EXPECT_EQ(QDir(dir.filePath("data/Tessary")).entryList(QDir::Files | QDir::Hidden), QStringList{"imported-card-photos.json"});
}

TEST(CameraCardRecordFile, AFailedWriteSaysSo) {
    QTemporaryDir dir;
    // A file where a folder is needed stops the write for any user; missing permissions would not
    // stop root.
    writeBytes(dir.filePath("blocker"), "a file, not a folder");
    EXPECT_FALSE(CameraCardRecord::write(dir.filePath("blocker/imported-card-photos.json"), {"A|1|2"}));
}

struct RecordForeignCase {
    const char* name;
    QByteArray bytes;
    QStringList keys;
};
// GoogleTest calls this to print a parameter, so a failure shows the case's name instead of raw
// bytes.
void PrintTo(const RecordForeignCase& c, std::ostream* out) { *out << c.name; }

class CameraCardRecordReading : public ::testing::TestWithParam<RecordForeignCase> {};

TEST_P(CameraCardRecordReading, AnythingButAnArrayOfTextsReadsAsEmpty) {
    QTemporaryDir dir;
    const QString path = dir.filePath("imported-card-photos.json");
    writeBytes(path, GetParam().bytes);
    EXPECT_EQ(CameraCardRecord::read(path), GetParam().keys);
}

// One wrong element empties the whole record: ["a", 3] gives no keys, not just a. Repeated texts
// are no error; a, b, a, c reads as a, b, c.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraCardRecordReading,
    ::testing::Values(RecordForeignCase{"Texts", "[\"a|1|2\", \"b|1|2\"]", {"a|1|2", "b|1|2"}},
                      RecordForeignCase{"DuplicatesKeepTheirFirstPlace", "[\"a\",\"b\",\"a\",\"c\"]", {"a", "b", "c"}},
                      RecordForeignCase{"EmptyArray", "[]", {}}, RecordForeignCase{"Object", "{\"a\":1}", {}},
                      RecordForeignCase{"ANumberAmongTexts", "[\"a\", 3]", {}}, RecordForeignCase{"Truncated", "[\"a\", \"b", {}},
                      RecordForeignCase{"NotJSON", "\x89PNG\r\n", {}}, RecordForeignCase{"EmptyFile", "", {}}),
    tessary::testing::CaseName());

TEST(CameraCardRecordReadingLimits, AMissingOrOversizedRecordReadsAsEmpty) {
    QTemporaryDir dir;
    EXPECT_TRUE(CameraCardRecord::read(dir.filePath("missing.json")).isEmpty());
    const QString big = dir.filePath("big.json");
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[\"a\"]");
    ASSERT_TRUE(file.resize(CameraCardRecord::maxFileBytes + 1)); // sparse, padded with zero bytes
    file.close();
    EXPECT_TRUE(CameraCardRecord::read(big).isEmpty());
}

// ---- The cap -------------------------------------------------------------------

TEST(CameraCardRecordCap, OneHundredNewKeysFiftyShortOfTheLimitDropTheFiftyOldest) {
    // maxKeys - 50 old keys and 100 new ones make maxKeys + 50, so fifty must go. The new numbers
    // start at 100'000 to stay clear of the old ones.
    const QStringList old = numberedKeys(0, CameraCardRecord::maxKeys - 50);
    const QStringList added = numberedKeys(100'000, 100);
    const QStringList merged = CameraCardRecord::merged(old, added);
    ASSERT_EQ(merged.size(), CameraCardRecord::maxKeys);
    EXPECT_EQ(merged.mid(merged.size() - 100), added);
    EXPECT_EQ(merged.first(), old[50]); // the oldest fifty went
    EXPECT_EQ(merged.mid(0, merged.size() - 100), old.mid(50));
}

TEST(CameraCardRecordCap, AKeyRecordedAgainBecomesTheNewest) {
    // The repeated a moves behind c and d counts once, which gives b, c, a, d; the limit of 3 then
    // drops b from the front.
    EXPECT_EQ(CameraCardRecord::merged({"a", "b", "c"}, {"a", "d", "d"}, 3), (QStringList{"c", "a", "d"}));
    EXPECT_EQ(CameraCardRecord::merged({"a", "b"}, {}, 3), (QStringList{"a", "b"}));
}

TEST(CameraCardRecordCap, TheWrittenRecordKeepsTheNewestThroughARoundTrip) {
    QTemporaryDir dir;
    const QString path = dir.filePath("imported-card-photos.json");
    ASSERT_TRUE(CameraCardRecord::write(path, numberedKeys(0, CameraCardRecord::maxKeys)));
    // The record is already full, so three new keys push out numbers 0, 1 and 2, and IMG_3 becomes
    // the oldest.
    ASSERT_TRUE(CameraCardRecord::write(path, CameraCardRecord::merged(CameraCardRecord::read(path), numberedKeys(50'000, 3))));
    const QStringList back = CameraCardRecord::read(path);
    ASSERT_EQ(back.size(), CameraCardRecord::maxKeys);
    EXPECT_EQ(back.first(), numberedKeys(3, 1).first());
    EXPECT_EQ(back.mid(back.size() - 3), numberedKeys(50'000, 3));
}
