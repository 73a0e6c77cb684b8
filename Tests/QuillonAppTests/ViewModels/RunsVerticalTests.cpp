// One real run per vertical, through the view model with the vertical's own
// live preset, on small generated files; what it wrote is checked on disk.
#include <gtest/gtest.h>

#include <cmath>

#include "TestSupport/PhraseRecording.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "BatchPresetsTests/GridforgeTestSupport.h"
#include "BatchPresetsTests/PlannerFixtures.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui::testing {
namespace {

namespace fs = std::filesystem;

// Three seconds of a tone whose level rises and falls like speech.

class RunsVertical : public ::testing::Test {
protected:
    // The configuration is read, changed and set back whole, so settings not named here stay as
    // the launch left them.
    void SetUp() override {
        model = platform.launch();
        BatchConfiguration configuration = model->configuration();
        configuration.outputDirectory = out;
        configuration.maxConcurrentTasks = 2;
        model->setConfiguration(configuration);
    }

    // Runs the queue to its end; the files every item wrote, each checked to
    // exist inside the output folder.
    void run(Vertical vertical, const std::vector<fs::path>& files) {
        // The view model picks a vertical by position: estavue is 0, gridforge is 1, and castwell,
        // which matches neither test, falls through to 2. A change in that order must be made here
        // too.
        model->setSelectedPresetIndex(vertical == Vertical::estavue ? 0 : vertical == Vertical::gridforge ? 1 : 2);
        std::vector<BatchItem> queue;
        for (const fs::path& file : files) queue.emplace_back(file);
        model->setQueueItems(queue);
        model->startProcessing();
        // Reports and outputs are read after this wait, since the run goes on in the background. A
        // failed ASSERT ends this helper alone; the calling test goes on to its own checks.
        ASSERT_TRUE(ViewModelHarness::waitFor([&] { return !model->isProcessing(); }, std::chrono::seconds(120)));
        // One queue must give exactly one report; a second, chained run would make it two.
        ASSERT_EQ(model->executionReports().size(), 1u);
        // An item without an entry is not looked at here, so the tests check statuses and expected
        // files themselves.
        for (const auto& [id, outputs] : model->itemOutputs()) {
            for (const fs::path& output : outputs) {
                EXPECT_TRUE(fs::is_regular_file(output)) << output;
                EXPECT_GT(fs::file_size(output), 0u) << output;
                // Relative to out, a file in out/Print_Package begins with "Print_Package", while
                // one written beside its source would come back as "../in/..." and fail.
                EXPECT_FALSE(fs::relative(output, out).string().starts_with("..")) << output;
            }
        }
    }

    // The index follows the order of the files given to run(); at() throws when it is past the
    // end.
    const BatchItem& queued(std::size_t index) const { return model->queueItems().at(index); }

    // Order matters: in and out are built from files, so files comes before them, and model comes
    // last so that it is destroyed before the platform and the temporary folder.
    ViewModelHarness platform;
    tessary::testing::TemporaryDirectory files;
    fs::path in = files / "in";
    fs::path out = files / "out";
    std::unique_ptr<BatchAppViewModel> model;
};

TEST_F(RunsVertical, EstavueWritesThePrintAndWebPhotos) {
    const fs::path photo = plannertest::writeImage(in / "front.jpg", 240, 160, true);
    run(Vertical::estavue, {photo});
    ASSERT_EQ(queued(0).status, ProcessingStatus::completed) << queued(0).errorMessage.value_or("");
    const std::vector<std::string> written = tessary::testing::filesUnder(out);
    // The names in written are relative to out, so a prefix is enough to tell the folder; the
    // slash in "Print_Package/" keeps a file of a similar name from matching.
    const auto under = [&](const std::string& folder) {
        return std::any_of(written.begin(), written.end(),
                           [&](const std::string& file) { return file.starts_with(folder) && file.ends_with(".jpg"); });
    };
    EXPECT_TRUE(under("Print_Package/")) << ::testing::PrintToString(written);
    // The folder name comes from the first recorded output: out/A/b.jpg gives "A". This ties the
    // item's recorded paths to what was found on disk, and holds for folders directly under out.
    EXPECT_TRUE(under(fs::path(model->itemOutputs().at(queued(0).id).front()).parent_path().filename().string()));
    EXPECT_EQ(model->latestReport()->successCount, 1);
}

TEST_F(RunsVertical, GridforgePacksTheMapsOfOneMaterialIntoOneTexture) {
    // The three grey levels differ, so a map that lands in the wrong channel shows up in the pixel
    // checks below.
    const fs::path ao = tessary::testing::writeGrey(in / "rock_AO.png", 64, 64, 40);
    const fs::path roughness = tessary::testing::writeGrey(in / "rock_Roughness.png", 64, 64, 90);
    const fs::path metallic = tessary::testing::writeGrey(in / "rock_Metallic.png", 64, 64, 160);
    run(Vertical::gridforge, {ao, roughness, metallic});
    // The first map's item stands for the whole material and owns the packed file; the other two
    // end as skipped, not as completed or failed.
    EXPECT_EQ(queued(0).status, ProcessingStatus::completed) << queued(0).errorMessage.value_or("");
    EXPECT_EQ(queued(1).status, ProcessingStatus::skipped);
    EXPECT_EQ(queued(2).status, ProcessingStatus::skipped);
    const std::vector<std::string> written = tessary::testing::filesUnder(out);
    ASSERT_EQ(written.size(), 1u) << ::testing::PrintToString(written);
    EXPECT_EQ(model->itemOutputs().at(queued(0).id), std::vector<fs::path>{out / written[0]});
    const Image packed = tessary::testing::readBack(out / written[0]);
    // Channels 0, 1 and 2 must hold the levels of the AO, roughness and metallic maps: 40, 90 and
    // 160.
    EXPECT_EQ(tessary::testing::pixel(packed, 10, 10)[0], 40);
    EXPECT_EQ(tessary::testing::pixel(packed, 10, 10)[1], 90);
    EXPECT_EQ(tessary::testing::pixel(packed, 10, 10)[2], 160);
    EXPECT_EQ(model->latestReport()->skippedCount, 2);
}

TEST_F(RunsVertical, CastwellWritesTheEpisodeFiles) {
    const fs::path recording = tessary::testing::writePhraseRecording(in / "Interview_Raw.wav", 3);
    run(Vertical::castwell, {recording});
    ASSERT_EQ(queued(0).status, ProcessingStatus::completed) << queued(0).errorMessage.value_or("");
    const std::vector<fs::path>& outputs = model->itemOutputs().at(queued(0).id);
    std::set<std::string> kinds;
    // The set keeps an extension once however many files share it, so the number of files is
    // checked on outputs instead.
    for (const fs::path& output : outputs) kinds.insert(output.extension().string());
    // The master and the feed's MP3 at least.
    EXPECT_TRUE(kinds.contains(".mp3")) << ::testing::PrintToString(outputs);
    EXPECT_GE(outputs.size(), 2u);
    EXPECT_EQ(model->latestReport()->successCount, 1);
}

} // namespace
} // namespace tessary::ui::testing
