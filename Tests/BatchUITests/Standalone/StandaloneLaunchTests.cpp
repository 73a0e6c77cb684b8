// The application delegate's launch steps of a single-vertical program.
#include "BatchUITests/Standalone/StandaloneHarness.h"

#include <QDir>

#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchUI/AppServices/CameraCardRecord.h"
#include "BatchUI/Standalone/StandaloneLaunch.h"

namespace tessary::ui::testing {
namespace {

using namespace std::chrono_literals;

StandaloneLaunchServices launchServices(StandaloneHarness& h) {
    return {h.quickActions, h.cameraCards, h.notifier, h.defaults, h.paths};
}

// The texture edition takes no cards, yet its launch starts the watcher as
// every edition's does, with the record in the program's data folder.
TEST(StandaloneLaunch, StartsTheCameraCardWatcherInAnEditionThatTakesNoCards) {
    StandaloneHarness h;
    auto model = h.make(GridforgePreset(), Vertical::gridforge);
    ASSERT_FALSE(h.cameraCards.onCard());
    ASSERT_FALSE(h.cameraCards.started());
    finishStandaloneLaunch(launchServices(h));
    EXPECT_TRUE(h.cameraCards.started());
    const auto data = h.paths.applicationSupportDirectory();
    ASSERT_TRUE(data);
    EXPECT_EQ(h.cameraCards.recordFile(), QDir(*data).filePath(QLatin1String(CameraCardRecord::fileName)));
}

// The centre counts its hide rule's seconds from the end of the launch, not
// from its own making, and posts its notifications from then on.
TEST(StandaloneLaunch, TheQuickActionCentreHearsTheLaunchAndGetsTheNotifier) {
    StandaloneHarness h;
    h.clock.advance(1h);
    h.quickActions.notify(QStringLiteral("Before"), QStringLiteral("launch"));
    finishStandaloneLaunch(launchServices(h));
    h.clock.advance(1s);
    h.quickActions.run({QStringLiteral("/nonexistent/a.png")}, QString());
    EXPECT_TRUE(h.quickActions.startedByQuickAction());
    h.quickActions.notify(QStringLiteral("Done"), QStringLiteral("1 file"));
    ASSERT_EQ(h.notifier.posted.size(), 1u);
    EXPECT_EQ(h.notifier.posted.front().summary, QStringLiteral("Done"));
}

} // namespace
} // namespace tessary::ui::testing
