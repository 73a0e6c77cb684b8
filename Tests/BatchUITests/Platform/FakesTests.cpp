// The fakes stand in for the platform in the models' tests; their recording
// and answering must be what those tests rely on.
#include "BatchUITests/Fakes/AppIdentityFake.h"
#include "BatchUITests/Fakes/AppPathsFake.h"
#include "BatchUITests/Fakes/ClockFake.h"
#include "BatchUITests/Fakes/FileViewerFake.h"
#include "BatchUITests/Fakes/LaunchArgumentsFake.h"
#include "BatchUITests/Fakes/NotifierFake.h"
#include "BatchUITests/Fakes/ProcessorCountFake.h"
#include "BatchUITests/Fakes/TrashFake.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"
#include "BatchUITests/Support/QtPrinters.h"

#include <gtest/gtest.h>
#include <limits>

using namespace tessary::ui;

TEST(UserDefaultsFake, RecordsChangesAndReadsByTypeLikeTheRealStore) {
    UserDefaultsFake fake;
    // Calls go through the interface, as a model would make them, while the recorded changes are
    // read from the fake.
    UserDefaults& defaults = fake;
    EXPECT_TRUE(defaults.setValue("n", qint64(3)));
    EXPECT_TRUE(defaults.setValue("list", QStringList{"a"}));
    EXPECT_TRUE(defaults.remove("n"));
    EXPECT_TRUE(defaults.remove("never there")); // no change, not recorded
    // NaN is refused outright: the call returns false and leaves no record.
    EXPECT_FALSE(defaults.setValue("nan", std::numeric_limits<double>::quiet_NaN()));

    // Five calls leave three records: two sets and the removal of "n". The removal of an absent
    // key succeeds without one.
    ASSERT_EQ(fake.changes.size(), 3u);
    EXPECT_EQ(fake.changes[0].key, "n");
    // A removal is recorded as a change without a value, which tells it from a set.
    EXPECT_FALSE(fake.changes[2].value.has_value());
    EXPECT_EQ(defaults.arrayValue("list"), QJsonArray{"a"});
    // Reading with the wrong type gives nothing rather than a converted value.
    EXPECT_FALSE(defaults.stringValue("list").has_value());

    // From here a set reports failure but still changes the value in memory, so a model can be
    // tested for showing the error while it carries on with the new setting.
    fake.failSaves = true;
    EXPECT_FALSE(defaults.setValue("b", true));
    EXPECT_EQ(defaults.boolValue("b"), true); // held in memory all the same
    EXPECT_FALSE(defaults.lastError().isEmpty());
}

TEST(ClockFake, AdvancingMovesBothClocks) {
    ClockFake clock;
    const QDateTime start = clock.now();
    const auto steady = clock.monotonic();
    // A day and half a second: long enough to change the date, with a fraction that would be lost
    // if either clock kept whole seconds.
    clock.advance(std::chrono::milliseconds(86'400'500));
    EXPECT_EQ(start.msecsTo(clock.now()), 86'400'500);
    EXPECT_EQ(clock.monotonic() - steady, std::chrono::milliseconds(86'400'500));
}

TEST(FileViewerFake, RecordsEachRequestAndAnswersAtOnce) {
    FileViewerFake viewer;
    viewer.outcome = FileViewer::Outcome::failed;
    viewer.reason = "no file manager";
    std::optional<FileViewer::Outcome> answered;
    // The answer is given inside the call, so the test needs no event loop before it looks at
    // answered.
    viewer.showItems({"/out/a.jpg"}, [&](FileViewer::Outcome outcome, const QString&) { answered = outcome; });
    // The callback may be left out; the request is recorded all the same.
    viewer.showItems({"/out"});
    ASSERT_EQ(viewer.requests.size(), 2u);
    EXPECT_EQ(viewer.requests[0], QStringList{"/out/a.jpg"});
    EXPECT_EQ(answered, FileViewer::Outcome::failed);
}

TEST(NotifierFake, KeepsNotificationsAsGiven) {
    NotifierFake notifier;
    notifier.requestPermission();
    notifier.notify({"Batch finished", "a <b> & c", "", -1});
    EXPECT_EQ(notifier.permissionRequests, 1);
    ASSERT_EQ(notifier.posted.size(), 1u);
    // The fake keeps the raw text. Escaping belongs to LinuxNotifier, so model tests compare
    // against unescaped bodies.
    EXPECT_EQ(notifier.posted[0].body, "a <b> & c");
}

TEST(TrashFake, TrashesNothingAndRefusesWhatItIsToldTo) {
    TrashFake trash;
    // Refusal goes by exact path; other paths are reported as trashed though no file is touched.
    trash.refuse = {"/in/locked.jpg"};
    EXPECT_TRUE(trash.moveToTrash("/in/a.jpg").trashed);
    const auto refused = trash.moveToTrash("/in/locked.jpg");
    EXPECT_FALSE(refused.trashed);
    EXPECT_EQ(refused.error, trash.error);
    // Refused paths are recorded too, in call order, so a test can see that a move was attempted.
    EXPECT_EQ(trash.requests, (QStringList{"/in/a.jpg", "/in/locked.jpg"}));
}

TEST(SmallFakes, AnswerWhatTheTestSets) {
    // The program name and the separator appear in neither list, as with the real launch
    // arguments.
    LaunchArgumentsFake arguments({"tessary-desktop", "--demo-run", "--", "/a.jpg"});
    EXPECT_EQ(arguments.options(), QStringList{"--demo-run"});
    EXPECT_EQ(arguments.files(), QStringList{"/a.jpg"});

    AppPathsFake paths("/root");
    EXPECT_EQ(paths.applicationSupportDirectory(), "/root/data/Tessary");

    AppIdentityFake identity;
    identity.installed = false;
    EXPECT_FALSE(identity.isInstalled());
    EXPECT_EQ(ProcessorCountFake(2).activeProcessorCount(), 2);
}
