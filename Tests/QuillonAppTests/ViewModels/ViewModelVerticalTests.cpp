// The vertical switch, the per-vertical naming pattern and quick setup.
#include <gtest/gtest.h>

#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui::testing {
namespace {

// Keeps the queue's order, so comparing with an expected list checks both which files stayed and
// that the survivors were not reordered.
std::vector<std::string> fileNames(const BatchAppViewModel& model) {
    std::vector<std::string> names;
    for (const BatchItem& queued : model.queueItems()) names.push_back(queued.sourcePath.filename().string());
    return names;
}

struct SwitchCase {
    // Becomes the test's name suffix through the generator passed at the instantiation, so it must
    // be unique in the table and hold only letters and digits.
    const char* name;
    std::vector<BatchItem> queue;
    bool processing;
    // Goes to setSelectedPresetIndex as it stands. 0, 1 and 2 select Estavue Pro, Gridforge
    // Express and Castwell; the table also passes 7 to cover an index with no vertical of its own.
    std::int64_t to;
    std::vector<std::string> kept;
    QStringList lines; // after the ready line
};

class VerticalSwitch : public ::testing::TestWithParam<SwitchCase> {};

// The queue and the processing flag are both set before the switch, because the switch decides
// from them what to drop. Setting either one afterwards would test a different situation.
TEST_P(VerticalSwitch, DropsWaitingFilesTheNewVerticalCannotTakeAndSaysSo) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    model->setQueueItems(GetParam().queue);
    model->setProcessing(GetParam().processing);

    model->setSelectedPresetIndex(GetParam().to);

    EXPECT_EQ(fileNames(*model), GetParam().kept);
    // Launching logs the ready line first, so mid(1) leaves what the switch itself wrote. The
    // comparison is ordered: the removal message has to come before the switched line.
    EXPECT_EQ(model->consoleLogs().mid(1), GetParam().lines);
}

const auto pending = ProcessingStatus::pending;
const auto processing = ProcessingStatus::processing;

// In the first case three waiting .jpg files go and done.jpg stays because it is completed, hence
// "Removed 3". In the second, p.jpg still has the processing status although no run is active, so
// it counts as waiting and is the single removal, while ep.wav stays because Castwell takes it.
// With the run flag set, nothing is removed and no removal line is logged. Index 7 acts as Estavue
// Pro and drops ep.wav. Choosing the current index leaves even an unsupported ep.wav queued and
// logs nothing.
INSTANTIATE_TEST_SUITE_P(
    ViewModelVertical, VerticalSwitch,
    ::testing::Values(
        SwitchCase{"photosToPodcastWhileIdle",
                   {item("a.jpg"), item("b.jpg"), item("done.jpg", ProcessingStatus::completed), item("c.jpg")},
                   false,
                   2,
                   {"done.jpg"},
                   {QStringLiteral("Removed 3 queued files that Castwell can't process."), switchedTo("Castwell")}},
        SwitchCase{"finishedItemsStayWhateverTheirKind",
                   {item("f.jpg", ProcessingStatus::failed), item("s.jpg", ProcessingStatus::skipped),
                    item("x.jpg", ProcessingStatus::cancelled), item("p.jpg", processing), item("ep.wav", pending)},
                   false,
                   2,
                   {"f.jpg", "s.jpg", "x.jpg", "ep.wav"},
                   {QStringLiteral("Removed 1 queued files that Castwell can't process."), switchedTo("Castwell")}},
        SwitchCase{"duringARunNothingIsRemoved",
                   {item("a.jpg"), item("b.jpg")},
                   true,
                   2,
                   {"a.jpg", "b.jpg"},
                   {switchedTo("Castwell")}},
        SwitchCase{"sharedExtensionsStay",
                   {item("a.png"), item("b.tif")},
                   false,
                   1,
                   {"a.png", "b.tif"},
                   {switchedTo("Gridforge Express")}},
        SwitchCase{"upperCaseExtensionsAreReadLowered",
                   {item("A.PNG"), item("b.heic")},
                   false,
                   1,
                   {"A.PNG"},
                   {QStringLiteral("Removed 1 queued files that Gridforge Express can't process."),
                    switchedTo("Gridforge Express")}},
        SwitchCase{"outOfRangeSwitchesAsEstavue",
                   {item("ep.wav"), item("a.jpg")},
                   false,
                   7,
                   {"a.jpg"},
                   {QStringLiteral("Removed 1 queued files that Estavue Pro can't process."),
                    switchedTo("Estavue Pro")}},
        SwitchCase{"sameIndexDoesNothing", {item("ep.wav")}, false, 0, {"ep.wav"}, {}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The run flag is on during the switch, so this also shows that a run holds back the removal of
// files but not the change of pattern and configuration.
TEST(ViewModelVertical, TheSwitchSetsTheNewVerticalsPatternAndConfiguration) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    model->setProcessing(true);
    model->setSelectedPresetIndex(2);
    EXPECT_EQ(model->currentVertical(), Vertical::castwell);
    EXPECT_EQ(model->currentPreset()->id(), "com.quillon.castwell");
    EXPECT_EQ(model->namingPattern().value(), "{show}_{ep:02}_{title}");
    // The configuration has its own copy of the pattern, which has to follow the field on a
    // switch.
    EXPECT_EQ(model->configuration().namingPattern, "{show}_{ep:02}_{title}");
}

// A pattern typed under one vertical is stored under that vertical's id and comes back on return.
// The final map holds the Gridforge entry alone: visiting Castwell and showing its default pattern
// must not record it as a custom one.
TEST(ViewModelVertical, EachVerticalKeepsItsOwnPattern) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    model->setSelectedPresetIndex(1);
    model->namingPattern().set("{name}_mine");
    model->setSelectedPresetIndex(2);
    EXPECT_EQ(model->namingPattern().value(), "{show}_{ep:02}_{title}");
    model->setSelectedPresetIndex(1);
    EXPECT_EQ(model->namingPattern().value(), "{name}_mine");
    EXPECT_EQ(model->configuration().namingPattern, "{name}_mine");
    EXPECT_EQ(model->customPatterns(), (std::map<std::string, std::string>{{"com.quillon.gridforge", "{name}_mine"}}));
}

// An override exists only while it differs from the default. Typing the default text erases the
// entry instead of storing an equal copy, and the erasure must also reach the persisted state.
TEST(ViewModelVertical, TypingTheDefaultPatternForgetsTheVerticalsOwn) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    model->namingPattern().set("{address}_x");
    EXPECT_EQ(model->customPatterns().at("com.quillon.estavuepro"), "{address}_x");
    model->namingPattern().set("{address}_{index:02}_{size}");
    EXPECT_TRUE(model->customPatterns().empty());
    // The stored state is read back after an explicit persist(), so the last check covers what was
    // written and not just the map in memory.
    model->persist();
    EXPECT_TRUE(platform.stored()->namingPatterns.empty());
}

// An empty string counts as a custom pattern, distinct from having none. Were it treated as
// missing, at() would throw here.
TEST(ViewModelVertical, AnEmptyPatternIsTheVerticalsOwn) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    model->namingPattern().set("");
    EXPECT_EQ(model->customPatterns().at("com.quillon.estavuepro"), "");
}

TEST(ViewModelVertical, QuickSetupSwitchesAppliesAndClosesTheSheet) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    model->setShowQuickSetup(true);
    // The options are plain string pairs. "standard" and "show" land in the Castwell preset, while
    // the unknown key is skipped without stopping the ones after it.
    model->applyQuickSetup(Vertical::castwell, {{"standard", "spotify"}, {"noSuchKey", "1"}, {"show", "Talk"}});
    EXPECT_EQ(model->currentVertical(), Vertical::castwell);
    EXPECT_EQ(model->castwellPreset().value().loudnessStandard(), CastwellPreset::LoudnessStandard::spotify);
    EXPECT_EQ(model->castwellPreset().value().showTitle, "Talk");
    EXPECT_FALSE(model->showQuickSetup());
    // Only the switch is logged; neither the applied options nor the unknown key adds a line.
    EXPECT_EQ(model->consoleLogs().mid(1), QStringList{switchedTo("Castwell")});
}

TEST(ViewModelVertical, QuickSetupForTheCurrentVerticalOnlyAppliesTheOptions) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    // Estavue is already current after launch, so no switch takes place and the log keeps just its
    // ready line.
    model->applyQuickSetup(Vertical::estavue, {{"address", "7_Elm_Row"}});
    EXPECT_EQ(model->estavuePreset().value().propertyAddress, "7_Elm_Row");
    EXPECT_EQ(model->consoleLogs(), QStringList{ready()});
}

} // namespace
} // namespace tessary::ui::testing
