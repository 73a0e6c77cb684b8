/*
 * Drives LinuxUserDefaults against real files in a temporary folder and checks what a second
 * store, opened on the same path, reads back. Most tests share one pattern: a store is opened,
 * changed and closed in an inner scope, and a fresh one then has the file alone to go by. A change
 * is held in memory at once and written on the store's own thread, so a test must close the store
 * or call flush() before it looks at the disk. Three parameterised suites cover the stored kinds,
 * reads of the wrong type and unreadable files; the single tests cover naming, permissions,
 * refused values and failed or interrupted writes.
 */
#include "BatchUI/Platform/Linux/LinuxUserDefaults.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/CaseName.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimeZone>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tessary::ui;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a caller that must
// tell them apart has to check by other means.
QByteArray readBytes(const fs::path& file) {
    QFile f(QString::fromStdString(file.string()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Needs the parent folder to exist, as QFile makes none. The ASSERT macros return from this helper
// alone: a failed write is recorded, but the calling test goes on.
void writeBytes(const fs::path& file, const QByteArray& bytes) {
    QFile f(QString::fromStdString(file.string()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Reads `key` with the typed read that matches the kind of `like`.
std::optional<DefaultsValue> readLike(const UserDefaults& defaults, const QString& key, const DefaultsValue& like) {
    // The visit uses `like` for its type and never for its value, so a wrong stored value still
    // comes back as read and fails the caller's comparison.
    return std::visit(
        [&](const auto& v) -> std::optional<DefaultsValue> {
            using T = std::decay_t<decltype(v)>;
            // Lifts the typed optional into one of DefaultsValue. A missing value stays nullopt,
            // which equals no expected value, so a lost key fails the comparison too.
            auto wrap = [](auto read) -> std::optional<DefaultsValue> {
                if (!read) return std::nullopt;
                return DefaultsValue(*read);
            };
            // The last branch takes whatever kind is not named before it and reads it as a date. A
            // new alternative in DefaultsValue needs a branch of its own above that one.
            if constexpr (std::is_same_v<T, bool>) return wrap(defaults.boolValue(key));
            else if constexpr (std::is_same_v<T, qint64>) return wrap(defaults.integerValue(key));
            else if constexpr (std::is_same_v<T, double>) return wrap(defaults.doubleValue(key));
            else if constexpr (std::is_same_v<T, QString>) return wrap(defaults.stringValue(key));
            else if constexpr (std::is_same_v<T, QStringList>) return wrap(defaults.stringListValue(key));
            else if constexpr (std::is_same_v<T, QJsonObject>) return wrap(defaults.objectValue(key));
            else if constexpr (std::is_same_v<T, QJsonArray>) return wrap(defaults.arrayValue(key));
            else if constexpr (std::is_same_v<T, QByteArray>) return wrap(defaults.bytesValue(key));
            else return wrap(defaults.dateValue(key));
        },
        like);
}

QByteArray everyByte() {
    QByteArray bytes;
    // The counter is an int because a char could never reach 256. Appending one char at a time
    // also keeps the zero byte, where a C string would end.
    for (int i = 0; i < 256; ++i) bytes.append(static_cast<char>(i));
    return bytes;
}

// Text that does not parse, or whose root is no object, gives an empty object without any failure,
// so the literals passed here must be valid.
QJsonObject parseObject(const char* text) { return QJsonDocument::fromJson(text).object(); }

class UserDefaultsFile : public ::testing::Test {
protected:
    // The "tessary" folder is not made here: tests that write the file by hand create it first,
    // the others leave that to the store. It is also the path the domain "prefs" must lead to when
    // the config home is dir_.
    fs::path file() const { return fs::path(dir_.path().toStdString()) / "tessary" / "prefs.json"; }
    QTemporaryDir dir_;
};

} // namespace

// Every kind of value comes back from the file as it went in.
struct RoundTripCase {
    const char* name;
    DefaultsValue value;
};

// UserDefaultsFile already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class UserDefaultsRoundTrip : public UserDefaultsFile, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(UserDefaultsRoundTrip, ValueComesBackFromTheFile) {
    const DefaultsValue& value = GetParam().value;
    {
        LinuxUserDefaults store(file());
        ASSERT_TRUE(store.setValue("key", value)) << store.lastError().toStdString();
        // Checks the value in memory first, so that a failure further down points to the writing
        // or reading of the file.
        ASSERT_EQ(readLike(store, "key", value), value);
    }
    LinuxUserDefaults reopened(file());
    EXPECT_TRUE(reopened.lastError().isEmpty()) << reopened.lastError().toStdString();
    EXPECT_EQ(readLike(reopened, "key", value), value);
}

// Several cases would break under a simpler encoding. 9007199254740993 is 2^53 + 1, which a double
// rounds to 9007199254740992. The string that looks like JSON must stay a string, and objects
// whose one key is "$bytes" or "$object" must not be taken for the store's own wrappers. QDateTime
// compares instants: 20:00 on 31 December 1999 at five hours behind UTC equals 01:00 UTC on 1
// January 2000, so the last case proves the moment, not that the offset is kept.
INSTANTIATE_TEST_SUITE_P(
    EveryType, UserDefaultsRoundTrip,
    ::testing::Values(
        RoundTripCase{"BoolTrue", true}, RoundTripCase{"BoolFalse", false},
        RoundTripCase{"IntegerMax", std::numeric_limits<qint64>::max()},
        RoundTripCase{"IntegerMin", std::numeric_limits<qint64>::min()},
        // Beyond a double's exact integers.
        RoundTripCase{"IntegerPast2To53", qint64(9007199254740993)},
        RoundTripCase{"DoubleFraction", 0.1}, RoundTripCase{"DoubleWhole", 12.0},
        RoundTripCase{"DoubleTiny", 5e-324}, RoundTripCase{"DoubleHuge", -1.7976931348623157e308},
        RoundTripCase{"StringUnicodeAndQuotes", QString::fromUtf8("Zoë \"quoted\" \\ \n\t😀")},
        RoundTripCase{"StringEmpty", QString()},
        RoundTripCase{"StringLooksLikeJSON", QStringLiteral("{\"$bytes\": \"AA==\"}")},
        RoundTripCase{"StringList", QStringList{QStringLiteral("a"), QString(), QStringLiteral("ä b")}},
        RoundTripCase{"StringListEmpty", QStringList()},
        RoundTripCase{"ObjectNested",
                      parseObject(R"({"a":{"b":[1,2.5,"c",true,null]},"big":9007199254740993,"whole":3.0})")},
        RoundTripCase{"ObjectLikeBytesWrapper", parseObject(R"({"$bytes":"not really"})")},
        RoundTripCase{"ObjectLikeObjectWrapper", parseObject(R"({"$object":{"x":1}})")},
        RoundTripCase{"ObjectEmpty", QJsonObject()},
        RoundTripCase{"ArrayMixed", QJsonDocument::fromJson(R"([1,"two",[3],{"four":4}])").array()},
        RoundTripCase{"BytesEveryValue", everyByte()}, RoundTripCase{"BytesEmpty", QByteArray()},
        RoundTripCase{"DateUTCWithMilliseconds", QDateTime(QDate(2026, 2, 28), QTime(23, 59, 58, 123), Qt::UTC)},
        RoundTripCase{"DateWithOffset",
                      QDateTime(QDate(1999, 12, 31), QTime(20, 0), Qt::OffsetFromUTC, -5 * 3600)}),
    tessary::testing::CaseName());

TEST_F(UserDefaultsFile, KeysStayAsNamedAndTheFileIsPrivate) {
    {
        LinuxUserDefaults store(file());
        ASSERT_TRUE(store.setValue("Tessary.state.v1", QByteArray("{}")));
        ASSERT_TRUE(store.setValue("showSidebar", true));
        ASSERT_TRUE(store.setValue("gone", qint64(1)));
        ASSERT_TRUE(store.remove("gone"));
    }
    LinuxUserDefaults reopened(file());
    EXPECT_EQ(reopened.keys(), (QStringList{"Tessary.state.v1", "showSidebar"}));
    // Parsed with Qt and not through the store, to show that the key is a plain top-level member
    // of the file under its own name.
    const QJsonObject onDisk = QJsonDocument::fromJson(readBytes(file())).object();
    EXPECT_EQ(onDisk.value("showSidebar"), QJsonValue(true));

    struct stat info{};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // st_mode also holds the file type, so the mask leaves the permission bits: 0100600 & 0777 is
    // 0600, read and write for the owner and nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(UserDefaultsFile, TheDomainNamesTheFileUnderTheConfigHome) {
    tessary::testing::ScopedEnvironment environment;
    // Set before the store is built, so the path made from the domain lies in the temporary folder
    // and not among the settings of whoever runs the tests.
    environment.set("XDG_CONFIG_HOME", dir_.path().toStdString());
    LinuxUserDefaults store(QStringLiteral("prefs"));
    EXPECT_EQ(store.file(), file());
    ASSERT_TRUE(store.setValue("quickSetup.done", true));
    ASSERT_TRUE(store.flush());
    EXPECT_TRUE(fs::is_regular_file(file()));

    // A domain becomes a file name, so an empty one, a dot name or one with a slash is refused by
    // an exception; "../prefs" would otherwise leave the settings folder.
    for (const char* bad : {"", ".", "..", "a/b", "../prefs"})
        EXPECT_THROW(LinuxUserDefaults{QString::fromUtf8(bad)}, std::invalid_argument) << bad;
}

// A value of another type than the one asked for reads as missing; the only
// reads across types are the lossless widenings.
struct WrongTypeCase {
    const char* name;
    const char* fileText; // the stored file, {"v": ...}
    const char* readsAs;  // the typed reads that find it, by kind letter
};

class UserDefaultsWrongType : public UserDefaultsFile, public ::testing::WithParamInterface<WrongTypeCase> {};

TEST_P(UserDefaultsWrongType, OnlyTheMatchingReadsFindIt) {
    fs::create_directories(file().parent_path());
    writeBytes(file(), GetParam().fileText);
    const LinuxUserDefaults store(file());
    const std::string expected = GetParam().readsAs;
    // The letters used in readsAs. Where two kinds share an initial, one takes another letter: 'y'
    // is bytes beside 'b' for bool, and 't' is date beside 'd' for double.
    const std::map<char, bool> found{
        {'b', store.boolValue("v").has_value()},       {'i', store.integerValue("v").has_value()},
        {'d', store.doubleValue("v").has_value()},     {'s', store.stringValue("v").has_value()},
        {'l', store.stringListValue("v").has_value()}, {'o', store.objectValue("v").has_value()},
        {'a', store.arrayValue("v").has_value()},      {'y', store.bytesValue("v").has_value()},
        {'t', store.dateValue("v").has_value()},
    };
    // Checks both directions for all nine reads. With "id" the integer and double reads must find
    // the value and the other seven must not; with an empty readsAs all nine must miss.
    for (const auto& [kind, isFound] : found)
        EXPECT_EQ(isFound, expected.find(kind) != std::string::npos) << "read kind " << kind;
}

INSTANTIATE_TEST_SUITE_P(
    ByStoredKind, UserDefaultsWrongType,
    ::testing::Values(WrongTypeCase{"Bool", R"({"v": true})", "b"},
                      WrongTypeCase{"IntegerAlsoReadsAsDouble", R"({"v": 12})", "id"},
                      WrongTypeCase{"WholeDoubleIsNoInteger", R"({"v": 12.0})", "d"},
                      WrongTypeCase{"NumberInAString", R"({"v": "12"})", "s"},
                      WrongTypeCase{"ZeroIsNoBool", R"({"v": 0})", "id"},
                      WrongTypeCase{"ArrayOfStringsIsAlsoAList", R"({"v": ["a", "b"]})", "la"},
                      WrongTypeCase{"MixedArrayIsNoList", R"({"v": ["a", 1]})", "a"},
                      WrongTypeCase{"Object", R"({"v": {"a": 1}})", "o"},
                      WrongTypeCase{"Bytes", R"({"v": {"$bytes": "AAEC"}})", "y"},
                      WrongTypeCase{"Date", R"({"v": {"$date": "2026-01-02T03:04:05.678Z"}})", "t"},
                      WrongTypeCase{"BrokenBytes", R"({"v": {"$bytes": "not base64!"}})", ""},
                      WrongTypeCase{"BrokenDate", R"({"v": {"$date": "yesterday"}})", ""},
                      WrongTypeCase{"Null", R"({"v": null})", ""}),
    tessary::testing::CaseName());

TEST_F(UserDefaultsFile, ValuesJSONCannotHoldAreRefusedAndNothingIsWritten) {
    LinuxUserDefaults store(file());
    // JSON has no number for NaN or infinity, and an invalid QDateTime has no moment to store. A
    // refused value must leave no key behind in memory either.
    EXPECT_FALSE(store.setValue("nan", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(store.setValue("inf", std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(store.setValue("date", QDateTime()));
    EXPECT_FALSE(store.lastError().isEmpty());
    EXPECT_TRUE(store.keys().isEmpty());
    EXPECT_FALSE(fs::exists(file()));
}

// What the store would not read back is never written: the file stays
// readable with everything stored before.
TEST_F(UserDefaultsFile, ValuesTheReaderWouldRefuseAreNotStored) {
    // An empty array is one level and each pass adds one, with the file's root object on top. If
    // kMaxDepth were 4, justDeepEnough would take two passes, giving three arrays and four levels
    // in all, exactly the limit; deep would take five passes and reach seven levels.
    QJsonArray deep;
    for (int level = 0; level < LinuxUserDefaults::kMaxDepth + 1; ++level) deep = QJsonArray{deep};
    QJsonArray justDeepEnough;
    for (int level = 0; level < LinuxUserDefaults::kMaxDepth - 2; ++level) justDeepEnough = QJsonArray{justDeepEnough};
    {
        LinuxUserDefaults store(file());
        ASSERT_TRUE(store.setValue("kept", QStringLiteral("old value")));
        EXPECT_TRUE(store.setValue("nested", justDeepEnough)) << store.lastError().toStdString();
        EXPECT_FALSE(store.setValue("deep", deep));
        // The text alone fills the cap, so the quotes, the key and the braces push the file over
        // it.
        EXPECT_FALSE(store.setValue("huge", QString(LinuxUserDefaults::kMaxFileBytes, QLatin1Char('x'))));
        EXPECT_FALSE(store.lastError().isEmpty());
        // A refused value must not linger in memory, or this store would answer differently from
        // one opened later.
        EXPECT_FALSE(store.value("deep").has_value());
        EXPECT_FALSE(store.value("huge").has_value());
    }
    LinuxUserDefaults reopened(file());
    EXPECT_TRUE(reopened.lastError().isEmpty()) << reopened.lastError().toStdString();
    EXPECT_EQ(reopened.stringValue("kept"), QStringLiteral("old value"));
    EXPECT_EQ(reopened.arrayValue("nested"), justDeepEnough);
}

// A file that cannot be read reads as empty, stays as it is until the next
// change, and that change replaces it with a readable file.
struct UnreadableCase {
    const char* name;
    std::function<void(const fs::path&)> make;
};

class UserDefaultsUnreadable : public UserDefaultsFile, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UserDefaultsUnreadable, ReadsAsEmptyAndIsKeptUntilTheNextChange) {
    fs::create_directories(file().parent_path());
    GetParam().make(file());
    const auto sizeBefore = fs::file_size(file());
    // Small files are compared byte for byte. The one above the size cap is not loaded; `before`
    // stays empty and its size alone is compared.
    const QByteArray before = sizeBefore < (1u << 20) ? readBytes(file()) : QByteArray();
    {
        LinuxUserDefaults store(file());
        EXPECT_TRUE(store.keys().isEmpty());
        EXPECT_FALSE(store.lastError().isEmpty());
    }
    EXPECT_EQ(fs::file_size(file()), sizeBefore);
    if (!before.isEmpty()) {
        EXPECT_EQ(readBytes(file()), before);
    }

    // The first store was opened and closed without a change and had to leave the file alone. This
    // one makes the change that may replace it, and flush() waits until that is done.
    LinuxUserDefaults store(file());
    ASSERT_TRUE(store.setValue("after", QStringLiteral("fresh")));
    ASSERT_TRUE(store.flush());
    LinuxUserDefaults reopened(file());
    EXPECT_TRUE(reopened.lastError().isEmpty());
    EXPECT_EQ(reopened.stringValue("after"), QStringLiteral("fresh"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UserDefaultsUnreadable,
    ::testing::Values(
        UnreadableCase{"NotJSON", [](const fs::path& f) { writeBytes(f, "this is not json"); }},
        UnreadableCase{"CutShort", [](const fs::path& f) { writeBytes(f, R"({"showSidebar": tr)"); }},
        UnreadableCase{"AnArrayNotAnObject", [](const fs::path& f) { writeBytes(f, "[1, 2]"); }},
        UnreadableCase{"InvalidUTF8", [](const fs::path& f) { writeBytes(f, "{\"k\": \"\xff\xfe\"}"); }},
        UnreadableCase{"NestedTooDeeply",
                       [](const fs::path& f) {
                           // The brackets balance, so the text is well-formed JSON and its depth
                           // is the reason to refuse it. At 200006 bytes it is still small enough
                           // for the byte comparison.
                           writeBytes(f, "{\"k\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
                       }},
        UnreadableCase{"LargerThanTheCap",
                       [](const fs::path& f) {
                           writeBytes(f, "{}");
                           // Grows the file with zero bytes to one byte past the cap, without
                           // building a text of that size in memory.
                           fs::resize_file(f, LinuxUserDefaults::kMaxFileBytes + 1);
                       }}),
    tessary::testing::CaseName());

// A writer killed in the middle of a write leaves the file as it was before
// that write (or as after it), never cut short.
TEST_F(UserDefaultsFile, AWriterKilledMidwayLeavesTheOldFileWhole) {
    {
        LinuxUserDefaults store(file());
        ASSERT_TRUE(store.setValue("kept", QStringLiteral("old value")));
    }
    const QByteArray oldFile = readBytes(file());

    // No store may be open in the parent here: fork copies the calling thread alone, so the child
    // would inherit a store without its writer thread.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writes large values until killed; never returns to the test.
        LinuxUserDefaults store(file());
        // The letter changes on each pass because a text equal to the file's is not written again.
        // A value of 8388608 equal letters also makes a mix of two writes easy to spot below.
        for (char c = 'a';; c = c == 'z' ? 'a' : static_cast<char>(c + 1))
            store.setValue("big", QString(8 << 20, QLatin1Char(c)));
        ::_exit(0);
    }
    // Kill it while it writes: once a file of its own, or the settings file
    // itself, has begun to change.
    const std::string mark = ".prefs.tmp-" + std::to_string(child) + "-";
    // Polls up to 2000 times with a millisecond's sleep, so a child that never writes fails the
    // test after some seconds instead of hanging it.
    bool caughtWriting = false;
    for (int attempt = 0; attempt < 2000 && !caughtWriting; ++attempt) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(file().parent_path(), ignored)) {
            // A file may be renamed between the listing and this call. The size is then the
            // largest uintmax_t instead of an exception, which counts as caught, as the child had
            // made the file.
            const auto size = fs::file_size(entry.path(), ignored);
            if (entry.path().filename().string().rfind(mark, 0) == 0 && size > 0) caughtWriting = true;
            if (entry.path() == file() && size != static_cast<std::uintmax_t>(oldFile.size())) caughtWriting = true;
        }
        if (!caughtWriting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Asserted after the kill and the wait, so a failure here leaves no child running.
    ASSERT_TRUE(caughtWriting) << "the writer never started a write";
    ASSERT_TRUE(WIFSIGNALED(status));

    LinuxUserDefaults reopened(file());
    EXPECT_TRUE(reopened.lastError().isEmpty()) << reopened.lastError().toStdString();
    EXPECT_EQ(reopened.stringValue("kept"), QStringLiteral("old value"));
    // Which outcome occurs depends on timing. If a write was completed before the kill, its value
    // must have full length and a single letter; otherwise the file must equal the old one byte
    // for byte.
    if (const auto big = reopened.stringValue("big")) {
        ASSERT_EQ(big->size(), 8 << 20);
        EXPECT_EQ(big->count(big->front()), big->size());
    } else {
        EXPECT_EQ(readBytes(file()), oldFile);
    }
    // Opening the store cleared what the killed writer left.
    for (const auto& entry : fs::directory_iterator(file().parent_path()))
        EXPECT_EQ(entry.path().filename().string().rfind(mark, 0), std::string::npos) << entry.path();
}

TEST_F(UserDefaultsFile, AFailedWriteIsReportedKeepsTheOldFileAndTheValueInMemory) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    LinuxUserDefaults store(file());
    ASSERT_TRUE(store.setValue("kept", QStringLiteral("old value")));
    ASSERT_TRUE(store.flush());
    const QByteArray oldFile = readBytes(file());
    // Mode 0500 still lets the folder be listed and its files read, but no new file can be made in
    // it, which is what a write needs.
    fs::permissions(file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);

    // The change is taken at once; its write fails on the writer's thread.
    EXPECT_TRUE(store.setValue("new", true));
    EXPECT_FALSE(store.flush());
    EXPECT_FALSE(store.lastError().isEmpty());
    EXPECT_EQ(store.boolValue("new"), true);
    // Restored before the remaining checks, with no ASSERT in between that could return early and
    // leave a folder the fixture cannot clear.
    fs::permissions(file().parent_path(), fs::perms::owner_all);

    EXPECT_EQ(readBytes(file()), oldFile);
    // Opened while the first store still holds the new value, to show that memory and disk differ
    // until a write succeeds.
    LinuxUserDefaults reopened(file());
    EXPECT_EQ(reopened.stringValue("kept"), QStringLiteral("old value"));
    EXPECT_FALSE(reopened.boolValue("new").has_value());

    // The next change writes the one that failed with it, and the error goes.
    ASSERT_TRUE(store.setValue("later", qint64(1)));
    EXPECT_TRUE(store.flush());
    EXPECT_TRUE(store.lastError().isEmpty()) << store.lastError().toStdString();
    EXPECT_EQ(LinuxUserDefaults(file()).boolValue("new"), true);
}
