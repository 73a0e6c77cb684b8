// The runs every front end must end alike (TestSupport/FrontEndRunCases.h),
// through the shell's window: each input's status as the queue shows it, the
// files that appear in the output folder, and every input byte for byte as
// it was.
#include "BatchUITests/Standalone/StandaloneHarness.h"

#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/FrontEndRunCases.h"

namespace tessary::testing::frontends {
// The case's name in gtest's messages, not its bytes.
static void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }
} // namespace tessary::testing::frontends

namespace tessary::ui::testing {
namespace {

using tessary::testing::frontends::filesUnder;
using tessary::testing::frontends::RunCase;

class StandaloneSharedRunCases : public ::testing::TestWithParam<RunCase> {};

TEST_P(StandaloneSharedRunCases, EndAsEveryFrontEndEndsThem) {
    const RunCase& c = GetParam();
    StandaloneHarness h;
    h.processors.count = 4;
    const fs::path root = h.root / "root";
    const std::vector<fs::path> inputs = c.makeInputs(root);
    const std::map<std::string, std::string> before = filesUnder(root);
    const fs::path out = root / c.outputFolder;
    const std::map<std::string, std::string> outBefore = filesUnder(out);

    auto model = h.make(GridforgePreset(), Vertical::gridforge);
    const std::unique_ptr<BatchPreset> preset = PresetSettingsCodec::makePreset(Vertical::gridforge, c.settings, true);
    ASSERT_TRUE(preset);
    ASSERT_TRUE(model->setPreset(*preset));
    model->setNamingPattern(c.pattern); // empty: the vertical's default
    model->setOutputDirectory(out);
    model->ingest(inputs);
    ASSERT_TRUE(intakeDone(*model));
    model->start();
    ASSERT_TRUE(waitFor([&] { return !model->isProcessing(); }, 120s));

    std::map<std::string, std::string> statuses, expected;
    for (const BatchItem& item : model->queueItems())
        statuses[item.sourcePath.lexically_relative(root).generic_string()] = std::string(rawValue(item.status));
    for (const auto& [input, status] : c.statuses) expected[input] = std::string(rawValue(status));
    EXPECT_EQ(statuses, expected) << model->logLines().join(QLatin1Char('\n')).toStdString();

    EXPECT_EQ(tessary::testing::frontends::addedFiles(out, outBefore), c.newOutputs);
    tessary::testing::frontends::expectUnchanged(root, before);
}

INSTANTIATE_TEST_SUITE_P(Table, StandaloneSharedRunCases,
                         ::testing::ValuesIn(tessary::testing::frontends::runCases()),
                         tessary::testing::CaseName());

// The session's renumbering is not silent: the shell's log says which file
// was written under another name.
TEST(StandaloneRunSession, ARenumberedOutputIsToldInTheLog) {
    StandaloneHarness h;
    h.processors.count = 4;
    tessary::testing::frontends::writeTexture(h.root / "in/a/rock.png", 60, 40, 1);
    tessary::testing::frontends::writeTexture(h.root / "in/b/rock.png", 60, 40, 2);
    auto model = h.make(GridforgePreset(), Vertical::gridforge);
    ASSERT_TRUE(model->setPreset(*PresetSettingsCodec::makePreset(Vertical::gridforge, {{"mode", "pot"}}, true)));
    model->setNamingPattern("");
    model->setOutputDirectory(h.root / "out");
    model->ingest({h.root / "in"});
    ASSERT_TRUE(intakeDone(*model));
    model->start();
    ASSERT_TRUE(waitFor([&] { return !model->isProcessing(); }, 120s));

    const QStringList told = model->logLines().filter(QStringLiteral("is also written by"));
    ASSERT_EQ(told.size(), 1) << model->logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(told[0].endsWith(QStringLiteral("writing rock_POT_64x32 (2).png instead"))) << told[0].toStdString();
}

// A run refused for its output folder says why in the desktop program's
// words: the window's in its log (and no totals of a run that never was),
// a quick run's in its notification, with every input left Pending.
TEST(StandaloneRunSession, ARefusedRunSaysWhyInTheDesktopsWords) {
    StandaloneHarness h;
    const fs::path blocker = h.root.write("notes.txt", "not a folder");
    const fs::path folder = blocker / "out";
    const QString words = QStringLiteral("The output folder %1 can't be written to: %2 is a file, not a folder. "
                                         "Choose another output folder.")
                              .arg(QString::fromStdString(folder.string()), QString::fromStdString(blocker.string()));
    tessary::testing::frontends::writeTexture(h.root / "in/rock.png", 60, 40, 1);
    auto model = h.make(GridforgePreset(), Vertical::gridforge);
    model->setOutputDirectory(folder);
    model->ingest({h.root / "in/rock.png"});
    ASSERT_TRUE(intakeDone(*model));
    model->start();
    ASSERT_TRUE(waitFor([&] { return !model->isProcessing(); }, 120s));
    ASSERT_FALSE(model->queueItems().empty());
    EXPECT_EQ(model->queueItems().front().status, ProcessingStatus::pending);
    const QStringList& lines = model->logLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Could not start the run: ") + words))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("Done in")).isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();

    std::optional<QuickRunResult> done;
    model->quickRun({h.root / "in/rock.png"}, "", folder, [&](const QuickRunResult& result) { done = result; });
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }, 120s));
    ASSERT_EQ(done->inputs.size(), 1u);
    EXPECT_EQ(done->inputs[0].status, ProcessingStatus::pending);
    ASSERT_EQ(h.notifier.posted.size(), 1u);
    EXPECT_EQ(h.notifier.posted[0].summary, model->editionName() + QStringLiteral(" could not start"));
    EXPECT_EQ(h.notifier.posted[0].body, words);
    EXPECT_TRUE(h.fileViewer.requests.empty());
    EXPECT_EQ(tessary::testing::readFile(blocker), "not a folder");
}

} // namespace
} // namespace tessary::ui::testing
