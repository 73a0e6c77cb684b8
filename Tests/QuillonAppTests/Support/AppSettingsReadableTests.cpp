// The stored state is a JSON object a person can read and edit in the
// settings file, and the bytes earlier versions stored still load.
#include "QuillonApp/Support/AppSettingsStore.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include "BatchUITests/Support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace tessary::ui;

namespace {

// These tests run an AppSettingsStore over a UserDefaultsFake and check both what the fake holds
// and what the store reads back. The state built here goes in through save, as the bytes of
// encodePersistedState, or as a JSON object placed straight into the fake's values. From there
// load returns either a whole PersistedState or nothing. Each test starts with a new fake, so no
// stored value passes from one test to the next.
PersistedState someState() {
    PersistedState state;
    state.outputDirectoryPath = QStringLiteral("/home/ana/Exports");
    state.maxConcurrentTasks = 6;
    state.presetSettings["com.quillon.castwell"] = {{"loudness", "-16"}};
    state.namingPatterns["com.quillon.estavue"] = "{address}_{index}";
    state.preferences.playSound = false;
    state.watchedFolderPath = QStringLiteral("/home/ana/Inbox");
    state.watcherWasActive = true;
    return state;
}

TEST(ReadableSettings, TheStateIsStoredAsAnObjectOfPlainValues) {
    UserDefaultsFake defaults;
    const AppSettingsStore store(defaults);
    store.save(someState());

    EXPECT_FALSE(defaults.bytesValue(AppSettingsStore::standardKey)) << "no opaque blob";
    const auto object = defaults.objectValue(AppSettingsStore::standardKey);
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(object->value("outputDirectoryPath").toString(), QStringLiteral("/home/ana/Exports"));
    EXPECT_EQ(object->value("maxConcurrentTasks").toInteger(), 6);
    EXPECT_EQ(object->value("preferences").toObject().value("playSound"), QJsonValue(false));
    EXPECT_EQ(object->value("presetSettings").toObject().value("com.quillon.castwell").toObject().value("loudness"),
              QJsonValue(QStringLiteral("-16")));
    EXPECT_EQ(store.load(), someState());
}

TEST(ReadableSettings, AnEditByHandIsReadBack) {
    UserDefaultsFake defaults;
    const AppSettingsStore store(defaults);
    store.save(someState());
    // The edit works on a separate QJsonObject, so the store sees a change only after the object
    // is inserted into the fake again, both here and for the wrong type below.
    QJsonObject edited = *defaults.objectValue(AppSettingsStore::standardKey);
    edited.insert("maxConcurrentTasks", 3);
    edited.insert("outputDirectoryPath", QStringLiteral("/srv/out"));
    defaults.values.insert(AppSettingsStore::standardKey, edited);

    PersistedState expected = someState();
    expected.maxConcurrentTasks = 3;
    expected.outputDirectoryPath = QStringLiteral("/srv/out");
    EXPECT_EQ(store.load(), expected);

    // An edit with a value of the wrong type is refused whole, as ever.
    edited.insert("maxConcurrentTasks", QStringLiteral("three"));
    defaults.values.insert(AppSettingsStore::standardKey, edited);
    EXPECT_EQ(store.load(), std::nullopt);
}

TEST(ReadableSettings, TheBlobOfEarlierVersionsLoadsOnceAndIsReplacedByTheObject) {
    UserDefaultsFake defaults;
    const QByteArray earlier = *encodePersistedState(someState());
    // Placing the bytes in the fake directly skips save, which would have written an object. The
    // first load therefore has to decode bytes, and the load after save has to read an object.
    defaults.values.insert(AppSettingsStore::standardKey, earlier);
    const AppSettingsStore store(defaults);
    const auto loaded = store.load();
    EXPECT_EQ(loaded, someState()) << "nothing is lost";

    store.save(*loaded);
    EXPECT_FALSE(defaults.bytesValue(AppSettingsStore::standardKey));
    EXPECT_TRUE(defaults.objectValue(AppSettingsStore::standardKey));
    EXPECT_EQ(store.load(), someState());
}

TEST(ReadableSettings, AStoredObjectIsReadUnderTheDocumentsLimits) {
    UserDefaultsFake defaults;
    // Nested past the document's 64 levels, beside good values.
    QJsonValue deep = QJsonArray();
    // Each pass wraps the value in one more array: 80 passes around the empty array make 81
    // levels, and the enclosing object makes 82.
    for (int level = 0; level < 80; ++level) deep = QJsonArray{deep};
    QJsonObject object{{"maxConcurrentTasks", 4}, {"extra", deep}};
    defaults.values.insert(AppSettingsStore::standardKey, object);
    EXPECT_EQ(AppSettingsStore(defaults).load(), std::nullopt);

    // Without the nested key the same object loads, which shows that the depth alone caused the
    // refusal.
    object.remove("extra");
    PersistedState four;
    four.maxConcurrentTasks = 4;
    defaults.values.insert(AppSettingsStore::standardKey, object);
    EXPECT_EQ(AppSettingsStore(defaults).load(), four);
}

} // namespace
