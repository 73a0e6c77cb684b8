// The settings file is read in time linear in its size, whatever its shape:
// a long array of objects under one key, within the size and depth limits,
// loads at once (read with nlohmann's parser callback, which scans the
// enclosing array after each object, half a megabyte of them took
// seconds and a full 16 MB file hours). No clock is read: four megabytes of
// them would take hours again, far past the test's own time-out, while a
// linear read takes a fraction of a second.
#include "BatchUI/Platform/Linux/LinuxUserDefaults.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

using namespace tessary::ui;

TEST(UserDefaultsReadingTime, ALongArrayOfObjectsLoadsAtOnce) {
    tessary::testing::TemporaryDirectory dir;
    std::string text = "{\"list\": [{}";
    while (text.size() < (std::size_t{1} << 22)) text += ",{}";
    text += "], \"after\": \"kept\"}";
    const auto file = dir.write("prefs.json", text);
    LinuxUserDefaults store(file);
    EXPECT_TRUE(store.lastError().isEmpty()) << store.lastError().toStdString();
    EXPECT_EQ(store.stringValue(QStringLiteral("after")), QStringLiteral("kept"));
}
