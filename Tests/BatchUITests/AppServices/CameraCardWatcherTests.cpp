/*
 * Follows a camera card through the watcher: a new line in the mount table, a settling time, a
 * worker's search of the DCIM folder for photos whose keys are not in the record, and an offer to
 * the handler under a cleaned label. The way back is `markImported`, which puts the keys of
 * finished photos in the record, so that the next search leaves them out. Cards are plain folders
 * and the mount table is a file the tests write, so no real mount is needed. A call to
 * `checkMounts` stands in for the system's notice of a change.
 */
#include "BatchUI/AppServices/CameraCardRecord.h"
#include "BatchUI/AppServices/CameraCardWatcher.h"
#include "BatchUITests/Fakes/AppPathsFake.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/CaseName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace tessary;
using namespace tessary::ui;
using namespace std::chrono_literals;

namespace {

// Makes the folders on the way and replaces what the file held before, which the tests use to edit
// a photo or reset the mount table. The path is returned so that a file can be written and named
// in one expression.
QString writeFile(const QString& path, const QByteArray& bytes = "photo") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // ASSERT macros return without a value and so cannot be used in a function that returns one;
    // the failure is noted and the test goes on.
    if (!file.open(QIODevice::WriteOnly)) ADD_FAILURE() << "cannot write " << path.toStdString();
    file.write(bytes);
    return path;
}

void setModified(const QString& path, time_t seconds, long nanoseconds) {
    // utimensat takes the time of last access first and that of last change second; both get the
    // same value.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// One line of /proc/self/mountinfo for a mount at `point` (escaped as the kernel does).
QByteArray mountLine(int id, const QString& point) {
    QByteArray escaped;
    for (const char c : QFile::encodeName(point)) {
        // Spaces part the fields of a line, so the kernel writes one inside a path as octal:
        // media/My Card becomes media/My\040Card.
        if (c == ' ') escaped += "\\040";
        else escaped += c;
    }
    // The mount point is the fifth field, after id, parent id, device and root. Id 30 gives "30 22
    // 0:30 / <point> rw,nosuid - tmpfs card rw", with type, source and options behind the dash.
    return QByteArray::number(id) + " 22 0:" + QByteArray::number(id) + " / " + escaped + " rw,nosuid - tmpfs card rw\n";
}

} // namespace

// ---- Photo keys --------------------------------------------------------------

TEST(CameraCardKey, IsNameSizeAndWholeSecondsOfTheLastChange) {
    QTemporaryDir dir;
    const QString photo = writeFile(dir.filePath("DCIM/100CANON/IMG_0001.JPG"), QByteArray(1234, 'x'));
    // One nanosecond short of the next second: a key that rounded would end in 1700000001.
    setModified(photo, 1'700'000'000, 999'999'999);
    EXPECT_EQ(CameraCardWatcher::key(photo), QStringLiteral("IMG_0001.JPG|1234|1700000000"));
}

TEST(CameraCardKey, SecondsBefore1970AreCutTowardZero) {
    QTemporaryDir dir;
    const QString photo = writeFile(dir.filePath("old.jpg"), "x");
    // Nanoseconds count forward even before 1970, so -2 s and half a second make -1.5 s. Cut
    // toward zero that is -1, while the seconds field alone would give -2.
    setModified(photo, -2, 500'000'000); // -1.5 s
    EXPECT_EQ(CameraCardWatcher::key(photo), QStringLiteral("old.jpg|1|-1"));
}

TEST(CameraCardKey, AnUnreadableFileHasZeroSizeAndTime) {
    // The name comes from the path alone, so it stays in the key though there is no file to ask
    // for size and time.
    EXPECT_EQ(CameraCardWatcher::key("/nonexistent-card/DCIM/IMG_9.CR2"), QStringLiteral("IMG_9.CR2|0|0"));
}

// ---- Labels ---------------------------------------------------------------------

struct CardLabelCase {
    const char* name;
    QString volume;
    QString label;
};
// Names the case in failure messages, where GoogleTest would otherwise print the struct's bytes.
void PrintTo(const CardLabelCase& c, std::ostream* out) { *out << c.name; }

class CameraCardLabel : public ::testing::TestWithParam<CardLabelCase> {};

TEST_P(CameraCardLabel, IsOneSafePathComponent) {
    const QString label = CameraCardWatcher::cleanLabel(GetParam().volume);
    EXPECT_EQ(label, GetParam().label);
    EXPECT_FALSE(label.contains(u'/'));
    // The limit counts UTF-8 bytes, not characters.
    EXPECT_LE(label.toUtf8().size(), 200);
}

// Control characters vanish, slashes become underscores, and only then are empty, "." and ".."
// replaced by Card: ".\n." turns into ".." by cleaning, so an earlier check would miss it. Of an
// escape sequence only the escape byte goes, which leaves "[31m". The last case has 199 letters
// and two signs of four bytes each; the first sign would end at byte 203, so the cut falls before
// it and leaves 199 bytes, not half a character.
INSTANTIATE_TEST_SUITE_P(
    HostileLabels, CameraCardLabel,
    ::testing::Values(CardLabelCase{"Ordinary", "EOS_DIGITAL", "EOS_DIGITAL"},
                      CardLabelCase{"Spaces", "My Card 2", "My Card 2"},
                      CardLabelCase{"Slashes", "../../etc/x", ".._.._etc_x"},
                      CardLabelCase{"Dot", ".", "Card"}, CardLabelCase{"DotDot", "..", "Card"},
                      CardLabelCase{"Empty", "", "Card"},
                      CardLabelCase{"ControlCharacters", "A\nB\tC\x1b[31mD\x7f", "ABC[31mD"},
                      CardLabelCase{"OnlyControlCharacters", "\r\n", "Card"},
                      CardLabelCase{"DotDotAfterCleaning", ".\n.", "Card"},
                      CardLabelCase{"C1Control", QStringLiteral("A\u0085B"), "AB"},
                      CardLabelCase{"Markup", "<b>Card</b> & co", "<b>Card<_b> & co"},
                      CardLabelCase{"TooLong", QString(300, u'a'), QString(200, u'a')},
                      CardLabelCase{"TooLongCutBetweenCharacters", QString(199, u'a') + QStringLiteral("\U0001F4F7\U0001F4F7"),
                                QString(199, u'a')}),
    tessary::testing::CaseName());

// ---- The new photos of a card ----------------------------------------------------

class CameraCardPhotos : public ::testing::Test {
protected:
    // Has to stay the first member: `card` and `record` are built from it, and members are
    // initialised in the order they are declared.
    QTemporaryDir dir;
    QString card = dir.filePath("EOS_DIGITAL");
    QString record = dir.filePath("data/imported-card-photos.json");
    QString dcim(const QString& relative) { return QDir(card).filePath("DCIM/" + relative); }
};

TEST_F(CameraCardPhotos, EveryPhotoTypeInTheCardFolderCountsWhateverItsCase) {
    // The comparison includes the order: folder by folder, and by name within a folder.
    const QStringList expected{writeFile(dcim("100CANON/IMG_0001.CR2")), writeFile(dcim("100CANON/IMG_0001.JPG")),
                               writeFile(dcim("101CANON/a.heic")), writeFile(dcim("101CANON/b.NEF")),
                               writeFile(dcim("101CANON/c.Tiff"))};
    // None of these four may turn up: a hidden file despite its ending, a film, a text, and a
    // photo outside DCIM.
    writeFile(dcim("100CANON/.hidden.jpg"));
    writeFile(dcim("100CANON/clip.MOV"));
    writeFile(dcim("100CANON/notes.txt"));
    writeFile(QDir(card).filePath("MISC/outside.jpg"));
    EXPECT_EQ(CameraCardWatcher::newPhotos(card, record), expected);
}

TEST_F(CameraCardPhotos, PhotosInTheRecordAreSkippedUntilTheyChange) {
    const QString first = writeFile(dcim("100CANON/IMG_0001.JPG"), "one");
    const QString second = writeFile(dcim("100CANON/IMG_0002.JPG"), "two");
    ASSERT_TRUE(CameraCardRecord::write(record, {CameraCardWatcher::key(first)}));
    EXPECT_EQ(CameraCardWatcher::newPhotos(card, record), QStringList{second});
    // The size goes from 3 bytes to 20, so the key changes even if both writes fall in the same
    // second.
    writeFile(first, "edited in the camera"); // another size
    EXPECT_EQ(CameraCardWatcher::newPhotos(card, record), (QStringList{first, second}));
}

TEST_F(CameraCardPhotos, ASameNamedCopyElsewhereCountsAsTheSamePhoto) {
    const QString photo = writeFile(dcim("100CANON/IMG_0001.JPG"), "one");
    // Both files get the same time, as two writes could fall in different seconds and so give
    // different keys.
    setModified(photo, 1'700'000'000, 0);
    const QString copy = writeFile(dir.filePath("other/DCIM/200NIKON/IMG_0001.JPG"), "one");
    setModified(copy, 1'700'000'000, 0);
    ASSERT_TRUE(CameraCardRecord::write(record, {CameraCardWatcher::key(photo)}));
    EXPECT_TRUE(CameraCardWatcher::newPhotos(dir.filePath("other"), record).isEmpty());
}

TEST_F(CameraCardPhotos, AnUnreadableRecordCountsAsEmpty) {
    const QString photo = writeFile(dcim("IMG_0001.JPG"));
    writeFile(record, "{ not a record");
    EXPECT_EQ(CameraCardWatcher::newPhotos(card, record), QStringList{photo});
    // No record path at all is treated like a damaged record: every photo is new.
    EXPECT_EQ(CameraCardWatcher::newPhotos(card, std::nullopt), QStringList{photo});
}

TEST_F(CameraCardPhotos, NoCardFolderNoPhotos) {
    // A photo right at the top of the card does not count, only those below DCIM.
    writeFile(QDir(card).filePath("IMG_0001.JPG"));
    EXPECT_TRUE(CameraCardWatcher::newPhotos(card, record).isEmpty());
    writeFile(QDir(card).filePath("DCIM"), "a file named DCIM");
    EXPECT_TRUE(CameraCardWatcher::newPhotos(card, record).isEmpty());
}

TEST_F(CameraCardPhotos, ACardFolderThatIsALinkIsNotFollowed) {
    writeFile(dir.filePath("elsewhere/private.jpg"));
    QDir().mkpath(card);
    // Following the link would offer photos that do not lie on the card.
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), QDir(card).filePath("DCIM")));
    EXPECT_TRUE(CameraCardWatcher::newPhotos(card, record).isEmpty());
}

// ---- Recording what was processed -------------------------------------------------

TEST_F(CameraCardPhotos, OnlyCompletedAndSkippedPhotosAreRecordedSoFailedOnesComeBack) {
    const QString done = writeFile(dcim("A.JPG"), "a");
    const QString failed = writeFile(dcim("B.JPG"), "b");
    const QString skipped = writeFile(dcim("C.JPG"), "c");
    const QString cancelled = writeFile(dcim("D.JPG"), "d");
    UserDefaultsFake defaults;
    CameraCardWatcher watcher;
    // The table named here does not exist, so no mount can turn up; the test needs the watcher
    // only for recording.
    watcher.start(defaults, record, {dir.filePath("no-mount-table"), 10ms});
    QSignalSpy written(&watcher, &CameraCardWatcher::recordUpdated);
    watcher.markImported({{done, ProcessingStatus::completed},
                          {failed, ProcessingStatus::failed},
                          {skipped, ProcessingStatus::skipped},
                          {cancelled, ProcessingStatus::cancelled}});
    // The record is written on a worker, so the test has to wait for the signal before it reads
    // the file.
    ASSERT_TRUE(written.wait(5000));
    EXPECT_EQ(CameraCardRecord::read(record), (QStringList{CameraCardWatcher::key(done), CameraCardWatcher::key(skipped)}));
    // Failed and cancelled photos got no key, so the next search finds them again.
    EXPECT_EQ(CameraCardWatcher::newPhotos(card, record), (QStringList{failed, cancelled}));
}

TEST_F(CameraCardPhotos, AWatcherGoneBeforeTheRecordIsWrittenStillHasItWrittenAndHearsNothing) {
    const QString done = writeFile(dcim("A.JPG"), "a");
    UserDefaultsFake defaults;
    auto watcher = std::make_unique<CameraCardWatcher>();
    watcher->start(defaults, record, {dir.filePath("no-mount-table"), 10ms});
    int heard = 0;
    QObject listener;
    QObject::connect(watcher.get(), &CameraCardWatcher::recordUpdated, &listener, [&] { ++heard; });
    watcher->markImported({{done, ProcessingStatus::completed}});
    watcher.reset(); // the window closed while the record was being written
    // The write runs on the global thread pool, so an idle pool means that the file is complete,
    // though no watcher is left to say so.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
    // Delivers whatever the worker may have posted to this thread; without it `heard` could be 0
    // merely because nothing was handed out yet.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(CameraCardRecord::read(record), QStringList{CameraCardWatcher::key(done)});
    EXPECT_EQ(heard, 0);
}

TEST_F(CameraCardPhotos, TheRecordLivesInTheDataFolder) {
    UserDefaultsFake defaults;
    AppPathsFake paths(dir.path());
    CameraCardWatcher watcher;
    // This form of `start` works out the record's path from the data folder instead of being given
    // it.
    watcher.start(defaults, paths);
    EXPECT_EQ(watcher.recordFile(), dir.filePath("data/Tessary/imported-card-photos.json"));
    const QString photo = writeFile(dcim("A.JPG"));
    QSignalSpy written(&watcher, &CameraCardWatcher::recordUpdated);
    watcher.markImported({{photo, ProcessingStatus::completed}});
    ASSERT_TRUE(written.wait(5000));
    EXPECT_EQ(CameraCardRecord::read(*watcher.recordFile()), QStringList{CameraCardWatcher::key(photo)});
}

TEST_F(CameraCardPhotos, WithoutADataFolderNothingIsRecorded) {
    UserDefaultsFake defaults;
    AppPathsFake paths(dir.path());
    // Leaves the fake without a data folder, so the watcher has no place for a record.
    paths.applicationSupport.reset();
    CameraCardWatcher watcher;
    watcher.start(defaults, paths);
    EXPECT_FALSE(watcher.recordFile());
    QSignalSpy written(&watcher, &CameraCardWatcher::recordUpdated);
    watcher.markImported({{writeFile(dcim("A.JPG")), ProcessingStatus::completed}});
    // The signal comes even though nothing was written, so whoever waits for it is not left
    // waiting.
    EXPECT_TRUE(written.wait(5000));
}

// ---- Watching mounts ---------------------------------------------------------------

// A watcher over a mount table the test writes, settling in 50 ms.
class CameraCardMounts : public ::testing::Test {
protected:
    // The table must exist before `start`, because the mounts found then count as known and are
    // not offered. Here that is the root mount alone.
    void SetUp() override {
        writeFile(table, mountLine(22, "/"));
        watcher.setOnCard([this](const QString& label, const QStringList& photos) {
            offers.push_back({label, photos});
        });
        watcher.start(defaults, record, {table, 50ms});
    }
    // Acts like the kernel on a new mount: adds a line with a fresh id, then has the watcher
    // compare the table with what it knew.
    void mount(const QString& point) {
        QFile file(table);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(mountLine(++lastId, point));
        // Closing writes out the buffer. Without it `checkMounts` could still read the old table
        // and see no card.
        file.close();
        watcher.checkMounts();
    }
    // Lets the settling time pass, and a reading worker finish.
    void settle() { QTest::qWait(400); }

    struct Offer {
        QString label;
        QStringList photos;
    };
    QTemporaryDir dir;
    QString table = dir.filePath("mountinfo");
    QString record = dir.filePath("imported-card-photos.json");
    QString card = dir.filePath("media/My Card");
    UserDefaultsFake defaults;
    CameraCardWatcher watcher;
    std::vector<Offer> offers;
    // Begins at the id of the root line, so the first card gets 23.
    int lastId = 22;
};

TEST_F(CameraCardMounts, ANewCardIsSettledThenItsNewPhotosAreOffered) {
    defaults.setValue(CameraCardWatcher::enabledKey, true);
    const QString photo = writeFile(QDir(card).filePath("DCIM/100CANON/IMG_0001.JPG"));
    const QString known = writeFile(QDir(card).filePath("DCIM/100CANON/IMG_0000.JPG"), "known");
    ASSERT_TRUE(CameraCardRecord::write(record, {CameraCardWatcher::key(known)}));
    QSignalSpy appeared(&watcher, &CameraCardWatcher::mountAppeared);
    mount(card);
    // `mountAppeared` is sent from within `checkMounts`, so no waiting is needed. It tells of the
    // mount before the card is read; the offer comes later.
    ASSERT_EQ(appeared.size(), 1);
    EXPECT_EQ(appeared[0][0].toString(), card);
    EXPECT_TRUE(offers.empty()); // still settling
    ASSERT_TRUE(QTest::qWaitFor([&] { return !offers.empty(); }, 5000));
    EXPECT_EQ(offers[0].label, QStringLiteral("My Card"));
    EXPECT_EQ(offers[0].photos, QStringList{photo});
    // Gives a second offer of the same card time to arrive; there must be none.
    settle();
    EXPECT_EQ(offers.size(), 1u);
}

TEST_F(CameraCardMounts, MountsPresentAtStartAreNotOffered) {
    defaults.setValue(CameraCardWatcher::enabledKey, true);
    writeFile(QDir(card).filePath("DCIM/IMG_0001.JPG"));
    QSignalSpy appeared(&watcher, &CameraCardWatcher::mountAppeared);
    CameraCardWatcher late;
    // The card is in the table before `late` starts, so it belongs to the known mounts and the
    // check below finds nothing new.
    writeFile(table, mountLine(22, "/") + mountLine(30, card));
    late.setOnCard([this](const QString& label, const QStringList& photos) { offers.push_back({label, photos}); });
    late.start(defaults, record, {table, 50ms});
    late.checkMounts();
    settle();
    EXPECT_TRUE(offers.empty());
}

TEST_F(CameraCardMounts, WithTheSwitchOffTheCardIsNeverLookedAtAgain) {
    writeFile(QDir(card).filePath("DCIM/IMG_0001.JPG"));
    // The switch is not set yet, so the card settles without an offer but is known from now on.
    mount(card);
    settle();
    defaults.setValue(CameraCardWatcher::enabledKey, true);
    // Only a change in the table brings a card up, so turning the switch on later does not bring
    // back one already passed over.
    watcher.checkMounts(); // the table has not changed
    settle();
    EXPECT_TRUE(offers.empty());
}

TEST_F(CameraCardMounts, TheSwitchTurnedOnWhileSettlingCounts) {
    writeFile(QDir(card).filePath("DCIM/IMG_0001.JPG"));
    mount(card);
    // Set after the mount was seen but within its 50 ms of settling. The switch therefore has to
    // be read when that time is over, not when the mount appears.
    defaults.setValue(CameraCardWatcher::enabledKey, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !offers.empty(); }, 5000));
}

TEST_F(CameraCardMounts, NothingIsOfferedWithoutPhotosOrWithoutAHandler) {
    defaults.setValue(CameraCardWatcher::enabledKey, true);
    // Three cards, three reasons for silence: DCIM without a photo, a photo without DCIM, and
    // below a proper card while the handler is empty.
    writeFile(QDir(card).filePath("DCIM/clip.MOV"));
    mount(card);
    const QString other = dir.filePath("media/NO_DCIM");
    writeFile(QDir(other).filePath("IMG_0001.JPG"));
    mount(other);
    settle();
    EXPECT_TRUE(offers.empty());

    const QString third = dir.filePath("media/THIRD");
    writeFile(QDir(third).filePath("DCIM/IMG_0001.JPG"));
    watcher.setOnCard({});
    mount(third);
    settle();
    EXPECT_TRUE(offers.empty());
}

TEST_F(CameraCardMounts, ACardTakenOutAndPutBackIsNewAgain) {
    defaults.setValue(CameraCardWatcher::enabledKey, true);
    writeFile(QDir(card).filePath("DCIM/IMG_0001.JPG"));
    mount(card);
    ASSERT_TRUE(QTest::qWaitFor([&] { return offers.size() == 1; }, 5000));
    // Back to the root line alone: the watcher sees the card go and forgets it, so the next mount
    // at the same path is new. Its photo is offered again because nothing put it in the record.
    writeFile(table, mountLine(22, "/"));
    watcher.checkMounts();
    mount(card);
    ASSERT_TRUE(QTest::qWaitFor([&] { return offers.size() == 2; }, 5000));
}

TEST_F(CameraCardMounts, AWatcherGoneWhileSettlingOffersNothing) {
    defaults.setValue(CameraCardWatcher::enabledKey, true);
    writeFile(QDir(card).filePath("DCIM/IMG_0001.JPG"));
    // A watcher of the test's own, since the fixture's lives until the test is over and could not
    // be destroyed halfway.
    auto doomed = std::make_unique<CameraCardWatcher>();
    bool called = false;
    doomed->setOnCard([&](const QString&, const QStringList&) { called = true; });
    doomed->start(defaults, record, {table, 10ms});
    QFile file(table);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(mountLine(40, card));
    file.close();
    // Every worker busy: the card is read only once the watcher is gone.
    QThreadPool& pool = *QThreadPool::globalInstance();
    QSemaphore release;
    const int busy = pool.maxThreadCount();
    // One blocked task for each thread of the pool, so the reading of the card has to queue behind
    // them.
    for (int i = 0; i < busy; ++i) pool.start([&release] { release.acquire(); });
    doomed->checkMounts();
    QTest::qWait(100); // settled; the reading waits for a worker
    // The order matters: the watcher goes while the reading is still queued, and only then are the
    // threads let go. The reading thus runs, and hands back its result, without a watcher.
    doomed.reset();
    release.release(busy);
    // Also keeps `release` alive until the last task has used it, as the tasks hold it by
    // reference.
    pool.waitForDone();
    // Would run an answer the worker posted, so `called` is tested only after such an answer had
    // its chance.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST(CameraCardShared, StartsOnceAndOnlyWhenAsked) {
    CameraCardWatcher watcher;
    EXPECT_FALSE(watcher.started());
    UserDefaultsFake defaults;
    QTemporaryDir dir;
    watcher.start(defaults, dir.filePath("first.json"), {});
    // The second call changes nothing: the record stays first.json.
    watcher.start(defaults, dir.filePath("second.json"), {});
    EXPECT_TRUE(watcher.started());
    EXPECT_EQ(watcher.recordFile(), dir.filePath("first.json"));
    EXPECT_EQ(&CameraCardWatcher::shared(), &CameraCardWatcher::shared());
    // Asking for the shared watcher does not start it. The check holds only as long as no other
    // test in the same process starts it.
    EXPECT_FALSE(CameraCardWatcher::shared().started());
}
