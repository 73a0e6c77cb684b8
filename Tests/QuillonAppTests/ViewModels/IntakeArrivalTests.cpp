// Files arriving: many at once reach the queue a slice at a time; the Add
// Files and Add Folder panels; folders that cannot be read are said.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <fmt/format.h>

#include <fstream>
#include <unistd.h>

#include "QuillonApp/ViewModels/QueueListModel.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"

namespace tessary::ui::testing {
namespace {

namespace fs = std::filesystem;

// Writes exactly one byte, which the file size check in the slice test relies on. Missing parent
// folders are made first, as the stream would not create them.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// Keeps the event loop turning while it waits and returns false on a timeout, so callers assert
// the result before they look at the queue.
bool intakeDone(const BatchAppViewModel& model) {
    return ViewModelHarness::waitFor([&] { return !model.isIntakePending(); });
}

// Gives the first line containing the text, or -1. The index also serves for the list of kinds,
// which runs parallel to the lines.
qsizetype lineIndex(const QStringList& lines, const QString& part) {
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].contains(part)) return i;
    return -1;
}

// --- Many files at once ----------------------------------------------------------

TEST(IntakeSlices, ManyFilesReachTheQueueInSlicesAndALaterDropWaitsForTheLast) {
    ViewModelHarness platform;
    // More than twice the 1000 files allowed in a slice, so at least three slices are needed:
    // 1000, 1000 and 500.
    constexpr int count = 2500;
    const fs::path folder = platform.root / "Shoot";
    for (int i = 0; i < count; ++i) touch(folder / fmt::format("photo{:04}.jpg", i));
    const fs::path late = platform.root / "late.jpg";
    touch(late);
    const auto model = platform.launch();
    // Drops whatever launching wrote, so the log can later be compared as a whole.
    model->clearLogs();

    // Each announcement of the queue: its size then, and what the list shows.
    std::vector<std::size_t> sizes;
    // Connected before the drops, so that no announcement is missed.
    QObject::connect(model.get(), &BatchAppViewModel::queueItemsChanged, [&] { sizes.push_back(model->queueItems().size()); });
    model->handleDroppedURLs({folder});
    // Sent without turning the event loop after the first drop, so the two follow each other as
    // closely as a caller can manage.
    model->handleDroppedURLs({late});
    ASSERT_TRUE(intakeDone(*model));

    ASSERT_EQ(model->queueItems().size(), static_cast<std::size_t>(count) + 1);
    EXPECT_GE(sizes.size(), 3u) << "the files came in one piece";
    std::size_t before = 0;
    for (const std::size_t size : sizes) {
        // The subtraction is unsigned: a queue that shrank between announcements would wrap to a
        // huge number and fail here too. An announcement without new files gives 0 and passes.
        EXPECT_LE(size - before, 1000u) << "a slice took too many files at once";
        before = size;
    }
    EXPECT_EQ(model->queueItems().back().sourcePath, late) << "the later drop overtook the earlier one";
    // The list catches up in the turn after the last slice.
    EXPECT_TRUE(ViewModelHarness::waitFor([&] { return model->queueModel().rowCount() == count + 1; }));
    // One line for each drop, not for each slice: the 2500 files are reported once, however many
    // pieces they came in.
    EXPECT_EQ(model->consoleLogs(),
              (QStringList{QStringLiteral("Ingested 2500 files for preset [Estavue Pro]."),
                           QStringLiteral("Ingested 1 file for preset [Estavue Pro].")}));
    // The items were made off this thread, sizes and all.
    EXPECT_EQ(model->queueItems().front().fileSize, 1);
}

// --- The Add Files and Add Folder panels -----------------------------------------------------

class AddPanels final : public RecordingFilePanels {
public:
    struct Asked {
        QString message;
        FileTypeFilter filter;
    };
    std::vector<Asked> filesAsked;
    // While this is empty the panel answers as if it had been cancelled, so a test that wants
    // files must set it before opening the panel.
    std::optional<QStringList> filesToAdd;
    std::optional<QStringList> chooseFilesToAdd(const QString& message, const FileTypeFilter& filter) override {
        filesAsked.push_back({message, filter});
        return filesToAdd;
    }
    QStringList foldersAsked;
    std::optional<QStringList> foldersToAdd;
    std::optional<QStringList> chooseFoldersToAdd(const QString& message) override {
        foldersAsked << message;
        return foldersToAdd;
    }
};

// Builds the model from the harness's services but with the panels given. The tests declare the
// harness and the panels before the model, so both are still alive when the model is destroyed.
std::unique_ptr<BatchAppViewModel> launchWith(ViewModelHarness& p, FilePanels& panels) {
    return std::make_unique<BatchAppViewModel>(
        BatchAppServices{p.defaults, p.clock, p.processors, p.paths, p.systemLog, p.trash, p.fileViewer, p.notifier, panels},
        ViewModelHarness::saveDelay, QString::fromStdString(p.presetsFolder().string()));
}

TEST(AddPanels, AddFilesOffersTheCurrentVerticalsFilesAndQueuesTheChoice) {
    ViewModelHarness platform;
    AddPanels panels;
    touch(platform.root / "a.wav");
    panels.filesToAdd = QStringList{QString::fromStdString((platform.root / "a.wav").string())};
    const auto model = launchWith(platform, panels);
    // The messages expected below show that this index selects Castwell, while the folder test,
    // which selects nothing, gets Estavue Pro.
    model->setSelectedPresetIndex(2);

    model->presentOpenPanel();
    ASSERT_TRUE(intakeDone(*model));

    ASSERT_EQ(panels.filesAsked.size(), 1u);
    EXPECT_EQ(panels.filesAsked[0].message, QStringLiteral("Choose files for Castwell"));
    EXPECT_EQ(panels.filesAsked[0].filter.name, QStringLiteral("Castwell files"));
    // Taken from the preset itself, so the test does not have to repeat the list. The check for
    // wav and mp3 further down keeps an empty or wrong list from matching itself unnoticed.
    QStringList expected;
    for (const std::string& extension : model->currentPreset()->supportedExtensions())
        expected << QString::fromStdString(extension);
    EXPECT_EQ(panels.filesAsked[0].filter.extensions, expected);
    EXPECT_TRUE(expected.contains(QStringLiteral("wav")) && expected.contains(QStringLiteral("mp3")));
    ASSERT_EQ(model->queueItems().size(), 1u);
    EXPECT_EQ(model->queueItems()[0].sourcePath, platform.root / "a.wav");
    EXPECT_TRUE(panels.filesAndFoldersMessages.isEmpty()) << "the panel that cannot filter was asked";
}

TEST(AddPanels, AddFolderQueuesTheFilesInTheFolderChosen) {
    ViewModelHarness platform;
    AddPanels panels;
    touch(platform.root / "Shoot" / "a.jpg");
    touch(platform.root / "Shoot" / "inner" / "b.png");
    touch(platform.root / "Shoot" / "notes.txt");
    panels.foldersToAdd = QStringList{QString::fromStdString((platform.root / "Shoot").string())};
    const auto model = launchWith(platform, panels);

    model->presentFolderPanel();
    ASSERT_TRUE(intakeDone(*model));

    EXPECT_EQ(panels.foldersAsked, QStringList{QStringLiteral("Choose a folder for Estavue Pro")});
    std::vector<fs::path> sources;
    for (const BatchItem& queued : model->queueItems()) sources.push_back(queued.sourcePath);
    // Comparing the whole list checks three things at once: the inner folder is searched,
    // notes.txt is left out, and a.jpg comes before inner/b.png.
    EXPECT_EQ(sources, (std::vector<fs::path>{platform.root / "Shoot" / "a.jpg", platform.root / "Shoot" / "inner" / "b.png"}));
}

TEST(AddPanels, CancellingEitherPanelDoesNothing) {
    ViewModelHarness platform;
    AddPanels panels;
    const auto model = launchWith(platform, panels);
    // Launching may already have logged something, so the log is compared with this copy and not
    // with an empty list.
    const QStringList before = model->consoleLogs();
    model->presentOpenPanel();
    model->presentFolderPanel();
    ASSERT_TRUE(intakeDone(*model));
    // Shows that the panels really were opened, so the empty queue comes from the cancelling and
    // not from a call that did nothing.
    EXPECT_EQ(panels.filesAsked.size(), 1u);
    EXPECT_EQ(panels.foldersAsked.size(), 1);
    EXPECT_TRUE(model->queueItems().empty());
    EXPECT_EQ(model->consoleLogs(), before);
}

// --- Folders that cannot be read ---------------------------------------------------------------

TEST(IntakeUnreadable, ASubFolderThatCannotBeReadIsSaidAndTheRestIsQueued) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder; run as an ordinary user to see this";
    ViewModelHarness platform;
    const fs::path drop = platform.root / "Drop";
    touch(drop / "a.jpg");
    touch(drop / "Locked" / "b.jpg");
    // Has to follow the touch calls, since b.jpg could not be created inside a folder without
    // permissions.
    fs::permissions(drop / "Locked", fs::perms::none);
    const auto model = platform.launch();
    model->clearLogs();

    model->handleDroppedURLs({drop});
    // Kept in a variable because a failed ASSERT leaves the test at once. The permissions must be
    // given back first, or the temporary folder could not be emptied afterwards.
    const bool done = intakeDone(*model);
    fs::permissions(drop / "Locked", fs::perms::owner_all);
    ASSERT_TRUE(done);

    ASSERT_EQ(model->queueItems().size(), 1u);
    const qsizetype said = lineIndex(
        model->consoleLogs(), QStringLiteral("Error: could not read the folder %1; the files in it were not added.")
                                  .arg(QString::fromStdString((drop / "Locked").string())));
    // Stops here on -1, which would otherwise index outside the list of kinds on the next line.
    ASSERT_GE(said, 0) << model->consoleLogs().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(model->consoleLogKinds()[said], BatchAppViewModel::LogKind::failure);
    // The summary comes after the error and counts 1, for a.jpg alone; the file in the locked
    // folder is not included.
    EXPECT_EQ(model->consoleLogs().last(), QStringLiteral("Ingested 1 file for preset [Estavue Pro]."));
}

} // namespace
} // namespace tessary::ui::testing
