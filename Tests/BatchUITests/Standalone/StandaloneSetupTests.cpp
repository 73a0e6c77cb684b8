// Quick setup, the preview and 3D requests, and the demonstration arguments.
#include "BatchUITests/Standalone/StandaloneHarness.h"

#include <QDir>
#include <QSignalSpy>

#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchUI/QuickSetup/QuickSetup.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/ScopedEnvironment.h"

namespace tessary::ui::testing {
namespace {

using Portal = EstavuePreset::Portal;
using Standard = CastwellPreset::LoudnessStandard;

// The photo preset shows what the portal promises: its size, cap and shape.
void expectPortal(const EstavuePreset& preset, Portal portal) {
    // The portal must have a spec, since it is dereferenced without a check; the portals passed in
    // these tests do.
    EXPECT_EQ(preset.portal(), portal);
    const EstavuePreset::PortalSpec spec = *portal.spec();
    EXPECT_EQ(preset.maxWebDimension, spec.maxDimension);
    EXPECT_EQ(preset.maxWebFileSizeKB, spec.maxKB);
    EXPECT_EQ(preset.webAspect, spec.aspect);
}

void expectStandard(const CastwellPreset& preset, Standard standard) {
    EXPECT_EQ(preset.loudnessStandard(), standard);
    // A standard may come without a loudness figure. Then only its identity is compared, as there
    // is no target to hold the preset to.
    if (standard.lufs()) {
        EXPECT_EQ(preset.targetLUFS, *standard.lufs());
    }
}

// --- Quick setup ----------------------------------------------------------------------------

// Each answer, applied over a preset that starts from another answer's
// settings, gives a preset that matches its label.
TEST(StandaloneQuickSetup, EveryPhotoAnswerGivesThePortalItNames) {
    // Listed in the order of the question's choices, because portals[i] is the expected result of
    // choices[i]. The size check below keeps the index valid; a reordered question needs this list
    // reordered too.
    const std::vector<Portal> portals{Portal::mls, Portal::zillow, Portal::airbnb};
    const SetupQuestion question = QuickSetup::question(Vertical::estavue);
    ASSERT_EQ(question.choices.size(), portals.size());
    // Three starts times three answers give nine runs. Starting from zillow and answering mls, for
    // instance, would show a size or cap left over from zillow.
    for (std::size_t start = 0; start < portals.size(); ++start) {
        for (std::size_t i = 0; i < portals.size(); ++i) {
            SCOPED_TRACE(question.choices[i].label.toStdString() + " after " + std::string(Portal(portals[start]).rawValue()));
            StandaloneHarness h;
            EstavuePreset preset;
            preset.setPortal(portals[start]);
            auto model = h.make(preset);
            // Opened first, so that the check after applySetup shows that answering closes the
            // sheet.
            model->setShowQuickSetup(true);
            model->applySetup(question.choices[i].values);
            expectPortal(model->typedValue(), portals[i]);
            EXPECT_FALSE(model->showQuickSetup());
        }
    }
}

TEST(StandaloneQuickSetup, EveryPodcastAnswerGivesTheStandardItNames) {
    const std::vector<Standard> standards{Standard::applePodcasts, Standard::spotify, Standard::acx};
    const SetupQuestion question = QuickSetup::question(Vertical::castwell);
    ASSERT_EQ(question.choices.size(), standards.size());
    // A new harness and model for each pair keep one answer's settings out of the next; the target
    // of the starting standard must give way to that of the answer.
    for (std::size_t start = 0; start < standards.size(); ++start) {
        for (std::size_t i = 0; i < standards.size(); ++i) {
            SCOPED_TRACE(question.choices[i].label.toStdString());
            StandaloneHarness h;
            CastwellPreset preset;
            preset.setLoudnessStandard(standards[start]);
            auto model = h.make(preset, Vertical::castwell);
            model->applySetup(question.choices[i].values);
            expectStandard(model->typedValue(), standards[i]);
        }
    }
}

// There is no list of expected presets here: the result is encoded again and each value of the
// choice must come back unchanged. A key the codec does not write makes at() throw, which fails
// the test.
TEST(StandaloneQuickSetup, EveryTextureAnswerGivesTheEngineProfileAndNormalsItNames) {
    const SetupQuestion question = QuickSetup::question(Vertical::gridforge);
    for (const SetupChoice& choice : question.choices) {
        SCOPED_TRACE(choice.label.toStdString());
        StandaloneHarness h;
        auto model = h.make(GridforgePreset(), Vertical::gridforge);
        model->applySetup(choice.values);
        const PresetSettingsCodec::Settings settings = PresetSettingsCodec::encode(model->preset());
        for (const auto& [key, value] : choice.values) EXPECT_EQ(settings.at(key), value) << key;
    }
}

TEST(StandaloneQuickSetup, AnAnswerEqualToThePresetIsStillAssignedAndSaved) {
    StandaloneHarness h;
    auto model = h.make(EstavuePreset());
    QSignalSpy changes(model.get(), &StandaloneViewModel::presetChanged);
    model->setShowQuickSetup(true);
    // The portal is already mls, and the other two entries are an unknown key and an unreadable
    // value, so nothing in the preset really changes. The model must still signal once, close the
    // sheet and schedule a save.
    model->applySetup({{"portal", "mls"}, {"colour", "red"}, {"web", "perhaps"}});
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(model->showQuickSetup());
    expectPortal(model->typedValue(), Portal::mls);
    h.timers.advance(400ms);
    EXPECT_FALSE(h.defaults.changes.empty());
}

// --- Preview and 3D ------------------------------------------------------------------------------

struct PreviewFixture : ::testing::Test {
    // The order of the members matters: the model is built from the harness and the preset above
    // it, and is destroyed before them.
    StandaloneHarness h;
    CountingPreset preset;
    std::unique_ptr<TypedStandaloneViewModel<CountingPreset>> model = h.make(preset);
    std::vector<UUID> ids;

    // Writes the named files, takes them in and waits for the intake to finish, then notes the
    // item ids in queue order, so ids[0] belongs to the first name. Call it once in a test: it
    // appends the ids of the whole queue without clearing earlier ones.
    void queue(std::initializer_list<const char*> names) {
        std::vector<fs::path> files;
        for (const char* name : names) files.push_back(h.root.write(std::string("in/") + name, name));
        model->ingest(files);
        ASSERT_TRUE(intakeDone(*model));
        for (const BatchItem& item : model->queueItems()) ids.push_back(item.id);
    }
};

using StandalonePreview = PreviewFixture;

TEST_F(StandalonePreview, AnEmptyQueuePreviewsNothing) {
    model->preview();
    EXPECT_FALSE(model->previewRequest());
}

TEST_F(StandalonePreview, TheSelectedItemEarliestInTheQueueIsPreviewed) {
    queue({"a.txt", "b.txt", "c.txt"});
    // The ids are given as c, then b. The preview must still pick b, because the place in the
    // queue decides and not the order of selection.
    model->setSelection({ids[2], ids[1]});
    model->setNamingPattern("{name}-mine");
    model->preview();
    ASSERT_TRUE(model->previewRequest());
    EXPECT_EQ(model->previewRequest()->source, h.root / "in/b.txt");
    EXPECT_EQ(model->previewRequest()->namingPattern, "{name}-mine");
    EXPECT_EQ(model->previewRequest()->preset->id(), "test.counting");
}

TEST_F(StandalonePreview, WithoutASelectedItemInTheQueueTheFirstIsPreviewedWithTheDefaultPattern) {
    queue({"a.txt", "b.txt"});
    // An id that belongs to no queued item must count as no selection, so the first item is taken.
    model->setSelection({UUID::random()});
    // With an empty pattern the request carries the preset's own default, here {name}-counted,
    // rather than the empty text.
    model->setNamingPattern("");
    model->preview();
    ASSERT_TRUE(model->previewRequest());
    EXPECT_EQ(model->previewRequest()->source, h.root / "in/a.txt");
    EXPECT_EQ(model->previewRequest()->namingPattern, "{name}-counted");
    // The second call asks for the same item with the same settings, so only the id can tell the
    // two requests apart.
    const UUID first = model->previewRequest()->id;
    model->preview();
    EXPECT_NE(model->previewRequest()->id, first) << "every request is new";
}

TEST_F(StandalonePreview, AMaterialComesOnlyFromAnItemWhoseOutputsHoldABaseColour) {
    queue({"material-brick.txt", "plain.txt"});
    EXPECT_FALSE(model->material(model->queueItems()[0])) << "no outputs yet";
    // Outputs exist only after a run, and the run goes on in the background, so the test has to
    // wait for it before asking for a material.
    model->start();
    ASSERT_TRUE(waitFor([&] { return !model->isProcessing(); }));

    const std::optional<Material3DRequest> request = model->material(model->queueItems()[0]);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->name, QStringLiteral("material-brick"));
    EXPECT_EQ(request->maps.baseColor, model->outputDirectory() / "material-brick_basecolor.png");
    // This item was part of the same run, but its outputs hold no base colour, so a finished run
    // alone is not enough.
    EXPECT_FALSE(model->material(model->queueItems()[1]));
}

// --- Demonstration arguments ---------------------------------------------------------------------

struct DemoCase {
    // One command line and the state it should leave behind. An absent output means the folder
    // stays as it was, an absent portal means mls, and an absent address is not checked.
    const char* name;
    QStringList arguments; // after the program; "<root>" is the test's folder
    std::vector<std::string> queued; // under the test's root
    std::optional<std::string> output; // "<root>" is the test's folder; relative: to the current directory
    bool runs;
    std::optional<Portal> portal{}; // the preset's portal, when it changes
    std::optional<std::string> address{};
};
void PrintTo(const DemoCase& c, std::ostream* out) { *out << c.name; }

class StandaloneDemo : public ::testing::TestWithParam<DemoCase> {};

TEST_P(StandaloneDemo, ArgumentsFillTheWindowAndSaveNothing) {
    const DemoCase& c = GetParam();
    StandaloneHarness h;
    // Points the home folder at the test's root for the length of the test, so ~/a.jpg means the
    // a.jpg written below.
    const tessary::testing::ScopedEnvironment home("HOME", h.root.path().c_str());
    // c.txt really exists, so when it is missing from the queue its type is the reason and not a
    // missing file.
    for (const char* name : {"a.jpg", "b.jpg", "c.txt"}) h.root.write(name, "x");
    for (const QString& argument : c.arguments)
        h.arguments.all << QString(argument).replace(QStringLiteral("<root>"), qpath(h.root.path()));
    EstavuePreset preset;
    preset.setPortal(Portal::mls);
    auto model = h.make(preset);
    const fs::path outputBefore = model->outputDirectory();
    // Attached before the arguments are applied, so a run that starts and ends quickly is still
    // counted.
    QSignalSpy processing(model.get(), &StandaloneViewModel::processingChanged);

    model->applyDemoArguments();
    ASSERT_TRUE(intakeDone(*model));
    EXPECT_TRUE(model->isDemoMode());
    std::vector<fs::path> expected;
    for (const std::string& name : c.queued) expected.push_back(h.root / name);
    std::vector<fs::path> queued;
    for (const BatchItem& item : model->queueItems()) queued.push_back(item.sourcePath);
    EXPECT_EQ(queued, expected);
    if (c.output) {
        // Joining with an absolute path discards the left side, so one expression serves both
        // forms: <root>/out stays as it is, while --demo-run becomes a folder name under the
        // current directory.
        EXPECT_EQ(model->outputDirectory(),
                  fs::current_path() / QString::fromStdString(*c.output)
                                           .replace(QStringLiteral("<root>"), qpath(h.root.path()))
                                           .toStdString());
    } else {
        EXPECT_EQ(model->outputDirectory(), outputBefore);
    }
    EXPECT_EQ(processing.count() > 0, c.runs);
    expectPortal(model->typedValue(), c.portal.value_or(Portal::mls));
    if (c.address) {
        EXPECT_EQ(model->typedValue().propertyAddress, *c.address);
    }

    // A run started by the arguments must end before the model and the test's folder go away. The
    // timers then move far past the save delay to show that nothing was stored.
    ASSERT_TRUE(waitFor([&] { return !model->isProcessing(); }, 60s));
    h.timers.advance(5s);
    EXPECT_TRUE(h.defaults.changes.empty());
}

// The output flag takes whatever follows it, so in "--demo-output --demo-run" the second word is a
// folder name and no run starts. A file list, in contrast, stops at the next flag. Pairs are split
// at the first equals sign: address=12=B gives 12=B. Pairs lacking the sign, the key or the value
// are skipped, and a valid pair after them still counts. In the last case --demo-run is a real
// flag, but the queue is empty, so there is nothing to process.
INSTANTIATE_TEST_SUITE_P(
    Arguments, StandaloneDemo,
    ::testing::Values(
        DemoCase{"files_with_a_tilde_and_run", {"--demo-files", "~/a.jpg", "~/b.jpg", "--demo-run"}, {"a.jpg", "b.jpg"},
                 std::nullopt, true},
        DemoCase{"files_of_other_types_are_left_out", {"--demo-files", "<root>/c.txt", "<root>/b.jpg"}, {"b.jpg"},
                 std::nullopt, false},
        DemoCase{"files_list_ends_at_the_next_flag", {"--demo-files", "--demo-output", "<root>/out"}, {}, "<root>/out",
                 false},
        DemoCase{"output_takes_any_next_argument", {"--demo-output", "--demo-run"}, {}, "--demo-run", false},
        DemoCase{"output_without_a_value", {"--demo-output"}, {}, std::nullopt, false},
        DemoCase{"the_later_pair_wins", {"--demo-set", "portal=zillow", "--demo-set", "portal=airbnb"}, {},
                 std::nullopt, false, Portal::airbnb},
        DemoCase{"a_portal_brings_its_own_size", {"--demo-set", "portal=zillow"}, {}, std::nullopt, false,
                 Portal::zillow},
        DemoCase{"malformed_pairs_change_nothing",
                 {"--demo-set", "portal", "--demo-set", "=zillow", "--demo-set", "portal=", "--demo-set",
                  "colour=red", "--demo-set", "portal=airbnb"},
                 {}, std::nullopt, false, Portal::airbnb},
        DemoCase{"a_value_holds_everything_after_the_first_equals", {"--demo-set", "address=12=B"}, {}, std::nullopt,
                 false, std::nullopt, "12=B"},
        DemoCase{"an_unknown_demo_argument_only_stops_saving", {"--demo-whatever", "--demo-run"}, {}, std::nullopt,
                 false}),
    tessary::testing::CaseName());

TEST(StandaloneDemoMode, TheOutputIsTheGivenFolder) {
    StandaloneHarness h;
    // The folder name contains a space, which must survive because the path arrives as one
    // argument.
    h.arguments.all << QStringLiteral("--demo-output") << qpath(h.root / "demo out");
    auto model = h.make(EstavuePreset());
    model->applyDemoArguments();
    ASSERT_TRUE(intakeDone(*model));
    EXPECT_EQ(model->outputDirectory(), h.root / "demo out");
}

TEST(StandaloneDemoMode, WithoutADemoArgumentNothingHappensAndSavingGoesOn) {
    StandaloneHarness h;
    // Three near misses: one has another prefix, one lacks the dash after demo, and one begins
    // with a single dash. None starts with --demo-, so the mode stays off.
    h.arguments.all << QStringLiteral("--show-setup") << QStringLiteral("--demo") << QStringLiteral("-demo-run");
    auto model = h.make(EstavuePreset());
    QSignalSpy changes(model.get(), &StandaloneViewModel::presetChanged);
    model->applyDemoArguments();
    ASSERT_TRUE(intakeDone(*model));
    EXPECT_FALSE(model->isDemoMode());
    EXPECT_EQ(changes.count(), 0);
    model->setNamingPattern("kept");
    h.timers.advance(400ms);
    // The key is spelled out instead of taken from the view model, so renaming it there fails this
    // test; under a new name, patterns already saved would no longer be found.
    EXPECT_EQ(h.defaults.stringValue(QStringLiteral("namingPattern")), QStringLiteral("kept"));
}

TEST(StandaloneDemoMode, AProgramPathBeginningWithDemoCounts) {
    StandaloneHarness h;
    // Replaces the whole list, including the program's own path. The search for the prefix thus
    // covers the first entry as well.
    h.arguments.all = {QStringLiteral("--demo-shell")};
    auto model = h.make(EstavuePreset());
    QSignalSpy changes(model.get(), &StandaloneViewModel::presetChanged);
    model->applyDemoArguments();
    ASSERT_TRUE(intakeDone(*model));
    EXPECT_TRUE(model->isDemoMode());
    EXPECT_EQ(changes.count(), 1) << "the preset is rebuilt from its own settings";
}

// A flag whose effect comes after a delay, with a test of the model that tells whether the effect
// has happened.
struct DelayedCase {
    const char* name;
    QString argument;
    std::function<bool(const StandaloneViewModel&)> opened;
};
void PrintTo(const DelayedCase& c, std::ostream* out) { *out << c.name; }

class StandaloneDemoDelayed : public ::testing::TestWithParam<DelayedCase> {};

TEST_P(StandaloneDemoDelayed, OpensItsSheetHalfASecondLater) {
    StandaloneHarness h;
    // The file gives the preview case an item to show; with an empty queue no preview request
    // would be made.
    h.arguments.all << QStringLiteral("--demo-files") << qpath(h.root.write("a.txt", "a")) << GetParam().argument;
    auto model = h.make(CountingPreset());
    model->applyDemoArguments();
    ASSERT_TRUE(intakeDone(*model));
    // Stops 1 ms short of the half second, so the next step pins the exact moment of opening.
    h.timers.advance(499ms);
    EXPECT_FALSE(GetParam().opened(*model));
    h.timers.advance(1ms);
    EXPECT_TRUE(GetParam().opened(*model));
}

// Both starter flags are checked through the same sheet property, whereas the preview shows itself
// as a request.
INSTANTIATE_TEST_SUITE_P(
    Sheets, StandaloneDemoDelayed,
    ::testing::Values(
        DelayedCase{"starter", QStringLiteral("--demo-starter"), [](const auto& m) { return m.showStarterMaterials(); }},
        DelayedCase{"starter_3d", QStringLiteral("--demo-starter-3d"),
                    [](const auto& m) { return m.showStarterMaterials(); }},
        DelayedCase{"preview", QStringLiteral("--demo-preview"),
                    [](const auto& m) { return m.previewRequest().has_value(); }}),
    tessary::testing::CaseName());

TEST(StandaloneDemoMode, TheDelayedWorkOfAReleasedModelDoesNothing) {
    StandaloneHarness h;
    h.arguments.all << QStringLiteral("--demo-preview") << QStringLiteral("--demo-starter")
                    << QStringLiteral("--demo-3d");
    auto model = h.make(CountingPreset());
    model->applyDemoArguments();
    ASSERT_TRUE(intakeDone(*model));
    // The delayed steps are still waiting when the model goes. They must neither touch it nor
    // schedule more work, so no timer entry may be left after 2 s, even from the repeating 3D
    // search.
    model.reset();
    h.timers.advance(2s);
    EXPECT_TRUE(h.timers.entries.empty());
}

TEST(StandaloneDemoMode, ThreeDLooksEveryHalfSecondUntilARunHasMadeAMaterial) {
    StandaloneHarness h;
    // The plain file is first in the queue, so the search has to go past an item without a
    // material to reach the second one.
    h.arguments.all << QStringLiteral("--demo-files") << qpath(h.root.write("plain.txt", "p"))
                    << qpath(h.root.write("material-oak.txt", "m")) << QStringLiteral("--demo-3d");
    auto model = h.make(CountingPreset());
    model->applyDemoArguments();
    ASSERT_TRUE(intakeDone(*model));
    // Looks at 500, 1000 and 1500 ms find nothing, and the next is due at 2000 ms. The wait for
    // the run does not move these timers, so 499 ms more is still too early and 1 ms after that
    // brings the find.
    h.timers.advance(1500ms);
    EXPECT_FALSE(model->material3D()) << "nothing has run";

    model->start();
    ASSERT_TRUE(waitFor([&] { return !model->isProcessing(); }));
    h.timers.advance(499ms);
    EXPECT_FALSE(model->material3D());
    h.timers.advance(1ms);
    ASSERT_TRUE(model->material3D());
    EXPECT_EQ(model->material3D()->name, QStringLiteral("material-oak"));
    EXPECT_TRUE(h.timers.entries.empty()) << "the search ends with its find";
}

TEST(StandaloneDemoMode, ThreeDGivesUpAfter120Looks) {
    StandaloneHarness h;
    h.arguments.all << QStringLiteral("--demo-3d");
    auto model = h.make(CountingPreset());
    model->applyDemoArguments();
    ASSERT_TRUE(intakeDone(*model));
    // After 59.5 s, 119 looks have been made and one entry waits for the last. The 120th comes at
    // 60 s and schedules no other, so a search without a result does not go on for ever.
    h.timers.advance(119 * 500ms);
    EXPECT_EQ(h.timers.entries.size(), 1u);
    h.timers.advance(500ms);
    EXPECT_TRUE(h.timers.entries.empty());
    EXPECT_FALSE(model->material3D());
}

} // namespace
} // namespace tessary::ui::testing
