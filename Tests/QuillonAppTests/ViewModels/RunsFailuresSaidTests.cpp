// Failures said in words and as failures: an output folder that cannot be
// written to (when chosen and at Run), a file that has gone since it was
// queued, and the console lines that report failures.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <fstream>
#include <unistd.h>

#include "QuillonAppTests/ViewModels/RunsHarness.h"

namespace tessary::ui::testing {
namespace {

namespace fs = std::filesystem;

// Gives the first line containing the text, or -1 if there is none. The result is also used to
// index consoleLogKinds, so callers assert that it isn't negative before they do so.
qsizetype lineIndex(const QStringList& lines, const QString& part) {
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].contains(part)) return i;
    return -1;
}

// Parent folders are made first because an ofstream doesn't create them. The stream is a
// temporary, so the file is written and closed by the end of the statement and ready for the code
// that follows.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// --- An output folder that cannot be written to --------------------------------------

// Folders no one can write to, root included (tests may run as root, who
// writes through permissions).
struct FolderCase {
    const char* name;
    // From the test's own folder; the file "blocker" there is a regular file.
    std::function<fs::path(const fs::path& root)> folder;
    // Takes the root too, since a reason may quote a path inside the test's own folder. It has to
    // match the message word for word, full stop included.
    std::function<QString(const fs::path& root)> reason;
};

class UnwritableOutputFolder : public ::testing::TestWithParam<FolderCase> {};

// Puts a regular file where a folder would be needed. Nothing can be created beneath a regular
// file, whatever the user's rights, so paths built on the result are unwritable even for root.
fs::path withBlocker(const fs::path& root) {
    touch(root / "blocker");
    return root / "blocker";
}

// The check made on choosing a folder reports back later, so the test waits for the problem to
// appear before comparing. The property, the console line and the direct call then have to agree
// on one wording.
TEST_P(UnwritableOutputFolder, IsSaidInWordsWhenChosen) {
    ViewModelHarness platform;
    TallyRun run(platform);
    const fs::path folder = GetParam().folder(platform.root.path());
    // Connected before the folder is set, so that no change can be missed by the count further
    // down.
    QSignalSpy changes(run.model.get(), &BatchAppViewModel::outputFolderProblemChanged);

    BatchConfiguration configuration = run.model->configuration();
    configuration.outputDirectory = folder;
    run.model->setConfiguration(configuration);
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return run.model->outputFolderProblem().has_value(); }));

    // Both values go into a single arg call, which replaces the markers in one pass; a percent
    // sign followed by a digit in the path is then not taken for a marker.
    const QString expected = QStringLiteral("The output folder %1 can't be written to: %2 Choose another output folder.")
                                 .arg(QString::fromStdString(folder.string()), GetParam().reason(platform.root.path()));
    EXPECT_EQ(run.model->outputFolderProblem(), expected);
    // Exactly one signal: setting the folder mustn't announce an intermediate state before the
    // answer is there.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(run.model->consoleLogs().last(), QStringLiteral("Error: ") + expected);
    EXPECT_EQ(run.model->consoleLogKinds().last(), BatchAppViewModel::LogKind::failure);
    EXPECT_EQ(BatchAppViewModel::checkOutputFolder(folder), expected);
}

// Run has to refuse by itself, without relying on the result of the earlier check. The refusal is
// all or nothing: no item is started, none changes status, and neither a closing line nor a report
// is produced.
TEST_P(UnwritableOutputFolder, RefusesTheRunAndLeavesEveryItemPending) {
    ViewModelHarness platform;
    TallyRun run(platform);
    const fs::path folder = GetParam().folder(platform.root.path());
    BatchConfiguration configuration = run.model->configuration();
    configuration.outputDirectory = folder;
    run.model->setConfiguration(configuration);
    // Kept as a local copy because the items are looked up by id after the attempt.
    const std::vector<BatchItem> queue = items({"a.jpg", "b.jpg", "c.jpg"});
    run.model->setQueueItems(queue);

    // At once, before the check made when it was chosen has come back.
    run.model->startProcessing();
    ASSERT_TRUE(run.settle());

    for (const BatchItem& queued : queue) {
        EXPECT_EQ(run.find(queued.id).status, ProcessingStatus::pending) << queued.originalFileName;
        EXPECT_EQ(run.tally->timesRun(queued.id), 0) << queued.originalFileName;
    }
    const QStringList& lines = run.model->consoleLogs();
    // The wording sets this line apart from the one logged when the folder was chosen, which
    // starts "Error: The output folder" and doesn't mention the batch.
    const qsizetype refusal = lineIndex(lines, QStringLiteral("Error: the batch did not start. The output folder "));
    // Has to stop the test here, since the next lines index both lists with the result and -1
    // would be out of range.
    ASSERT_GE(refusal, 0) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[refusal].contains(GetParam().reason(platform.root.path()))) << lines[refusal].toStdString();
    EXPECT_EQ(run.model->consoleLogKinds()[refusal], BatchAppViewModel::LogKind::failure);
    EXPECT_EQ(lineIndex(lines, QStringLiteral("Batch complete")), -1);
    EXPECT_TRUE(run.model->executionReports().empty()) << "a run that never started reports nothing";
    EXPECT_TRUE(run.model->outputFolderProblem().has_value());
    EXPECT_FALSE(run.model->dockBadge().has_value());
}

// The empty prefix leaves the suite's name as it is, with nothing put in front. The first case
// fails because a file stands in the path; the second because /proc, though it exists, lets nobody
// create entries and answers with "No such file or directory".
INSTANTIATE_TEST_SUITE_P(
    , UnwritableOutputFolder,
    ::testing::Values(
        FolderCase{"InsideAFile", [](const fs::path& root) { return withBlocker(root) / "out"; },
                   [](const fs::path& root) {
                       return QString::fromStdString((root / "blocker").string()) +
                              QStringLiteral(" is a file, not a folder.");
                   }},
        FolderCase{"TheSystemsProcessFolder", [](const fs::path&) { return fs::path("/proc/tessary-test-output"); },
                   [](const fs::path&) { return QStringLiteral("it takes no new files (No such file or directory)."); }}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The message quotes two different paths: the whole folder asked for, and the ancestor that is in
// the way. Here that ancestor is two levels up, so looking only at the direct parent wouldn't find
// it.
TEST(OutputFolderCheck, APathThroughAFileNamesTheFile) {
    ViewModelHarness platform;
    const fs::path blocker = withBlocker(platform.root.path());
    EXPECT_EQ(BatchAppViewModel::checkOutputFolder(blocker / "out" / "deeper"),
              QStringLiteral("The output folder %1 can't be written to: %2 is a file, not a folder. "
                             "Choose another output folder.")
                  .arg(QString::fromStdString((blocker / "out" / "deeper").string()),
                       QString::fromStdString(blocker.string())));
}

TEST(OutputFolderCheck, AFolderWithoutWritePermissionIsRefusedForAnOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes through permissions; the cases above cover root";
    ViewModelHarness platform;
    const fs::path folder = platform.root / "locked";
    fs::create_directories(folder);
    // Read and execute remain, so the folder can still be entered and listed; only creating
    // something in it is refused.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const std::optional<QString> problem = BatchAppViewModel::checkOutputFolder(folder / "out");
    // Restored before the assertion, because a failing ASSERT leaves the function at once and the
    // folder would stay locked.
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->contains(QStringLiteral("you don't have permission to write there."))) << problem->toStdString();
}

// Two missing levels are accepted as long as the nearest existing folder takes new files. The
// check mustn't create those levels, nor leave a trial file behind in Exports, which is why
// emptiness is tested as well.
TEST(OutputFolderCheck, AWritableFolderYetToBeMadeIsFineAndNothingIsLeftBehind) {
    ViewModelHarness platform;
    fs::create_directories(platform.root / "Exports");
    EXPECT_EQ(BatchAppViewModel::checkOutputFolder(platform.root / "Exports" / "New" / "Run"), std::nullopt);
    EXPECT_FALSE(fs::exists(platform.root / "Exports" / "New"));
    EXPECT_TRUE(fs::is_empty(platform.root / "Exports"));
}

TEST(OutputFolderCheck, ChoosingAWritableFolderAgainClearsTheProblem) {
    ViewModelHarness platform;
    TallyRun run(platform);
    BatchConfiguration configuration = run.model->configuration();
    configuration.outputDirectory = withBlocker(platform.root.path()) / "out";
    run.model->setConfiguration(configuration);
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return run.model->outputFolderProblem().has_value(); }));
    configuration.outputDirectory = platform.root / "out";
    run.model->setConfiguration(configuration);
    // The clearing arrives later too, so it is waited for like the problem itself.
    ASSERT_TRUE(ViewModelHarness::waitFor([&] { return !run.model->outputFolderProblem().has_value(); }));

    // Running an item to completion shows that the earlier refusal doesn't linger once the folder
    // is good.
    run.model->setQueueItems(items({"a.jpg"}));
    run.model->startProcessing();
    ASSERT_TRUE(run.settle());
    EXPECT_EQ(run.model->completedCount(), 1);
}

// --- A file gone since it was queued ------------------------------------------------------

TEST(RunsMissingSource, AFileDeletedAfterItWasQueuedSaysSoRatherThanTheReadersComplaint) {
    ViewModelHarness platform;
    TallyRun run(platform);
    // Both names begin with "fail_", so both items end as failed. That isolates the reason given:
    // the deleted file has to get the missing-file text, while the one still present keeps "bad
    // bytes".
    const fs::path gone = platform.root / "In" / "fail_gone.jpg";
    const fs::path there = platform.root / "In" / "fail_there.jpg";
    touch(gone);
    touch(there);
    run.model->setQueueItems({BatchItem(gone), BatchItem(there)});
    // Removed only after queueing, so the item enters the queue with its file present and the loss
    // is met during the run.
    fs::remove(gone);

    run.model->startProcessing();
    ASSERT_TRUE(run.settle());

    const BatchItem& missing = run.model->queueItems()[0];
    EXPECT_EQ(missing.status, ProcessingStatus::failed);
    EXPECT_EQ(missing.errorMessage, "File not found: it was moved or deleted after it was added.");
    // A file still there keeps its reader's own reason.
    EXPECT_EQ(run.model->queueItems()[1].errorMessage, "bad bytes");
    // The console line names the full path, which the row's own message leaves out.
    const qsizetype said = lineIndex(run.model->consoleLogs(),
                                     QString::fromStdString(gone.string()) +
                                         QStringLiteral(" was not found: it was moved or deleted after it was added."));
    ASSERT_GE(said, 0);
    EXPECT_EQ(run.model->consoleLogKinds()[said], BatchAppViewModel::LogKind::failure);
}

// --- Lines that report failures ---------------------------------------------------------------

TEST(RunsFailureLines, TheRunsClosingLinesAreFailuresWhenAnItemFailedAndNotOtherwise) {
    ViewModelHarness platform;
    TallyRun run(platform);
    // One good and one failing item give the "1 of 2" expected below; a single failure is enough
    // to mark both closing lines as failures.
    run.model->setQueueItems(items({"a.jpg", "fail_b.jpg"}));
    run.model->startProcessing();
    ASSERT_TRUE(run.settle());
    const QStringList& lines = run.model->consoleLogs();
    const qsizetype closing = lineIndex(lines, QStringLiteral("Batch complete in "));
    ASSERT_GE(closing, 0);
    EXPECT_EQ(run.model->consoleLogKinds()[closing], BatchAppViewModel::LogKind::failure);
    const qsizetype summary = lineIndex(lines, QStringLiteral("Failed: 1 of 2 files; each one's row says why."));
    ASSERT_GE(summary, 0);
    EXPECT_EQ(run.model->consoleLogKinds()[summary], BatchAppViewModel::LogKind::failure);

    // A later run without failures closes as a plain line.
    run.model->setQueueItems(items({"c.jpg"}));
    run.model->startProcessing();
    ASSERT_TRUE(run.settle());
    const QStringList& after = run.model->consoleLogs();
    // The console keeps the first run's lines, so lineIndex would find the old closing line again.
    // This loop goes on to the last match instead.
    qsizetype last = -1;
    for (qsizetype i = 0; i < after.size(); ++i)
        if (after[i].contains(QStringLiteral("Batch complete in "))) last = i;
    // Being further down than the first closing line proves that the second run wrote its own.
    ASSERT_GT(last, closing);
    EXPECT_EQ(run.model->consoleLogKinds()[last], BatchAppViewModel::LogKind::note);
    EXPECT_EQ(run.model->consoleLogKinds().size(), after.size());
}

// Logs more lines than the capacity, then checks each remaining line against its own number rather
// than its row. If lines were dropped from one list and not the other, the kinds would shift: a
// shift of five is no multiple of seven, so the pattern couldn't match by chance.
TEST(RunsFailureLines, KindsStayInStepWithTheLinesThroughTheTrimAndAClear) {
    ViewModelHarness platform;
    const auto model = platform.launch();
    for (int i = 0; i < BatchAppViewModel::consoleCapacity + 5; ++i)
        model->log(QStringLiteral("line %1").arg(i),
                   i % 7 == 0 ? BatchAppViewModel::LogKind::failure : BatchAppViewModel::LogKind::note);
    ASSERT_EQ(model->consoleLogKinds().size(), model->consoleLogs().size());
    for (qsizetype row = 0; row < model->consoleLogs().size(); ++row) {
        const int i = model->consoleLogs()[row].mid(5).toInt();
        EXPECT_EQ(model->consoleLogKinds()[row] == BatchAppViewModel::LogKind::failure, i % 7 == 0) << row;
    }
    model->clearLogs();
    EXPECT_TRUE(model->consoleLogKinds().isEmpty());
}

} // namespace
} // namespace tessary::ui::testing
