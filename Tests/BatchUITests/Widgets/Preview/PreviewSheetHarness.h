#pragma once

// A preview sheet over a fake audio player, with results made from small
// files written for the test.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "BatchUI/Preview/Widgets/PreviewSheet.h"
#include "BatchUITests/Preview/PreviewFixtures.h"
#include "BatchUITests/Support/QtPrinters.h"

namespace tessary::ui::testing {

// Plays nothing; records what it was asked and answers when the test says.
// (No Q_OBJECT: it adds no signals of its own.)
class FakeAudioPlayer final : public AudioPlayer {
public:
    void play(const fs::path& file) override {
        asked.push_back(file);
        pending = file;
        if (folderToWatch) folderExistedAtPlay = fs::exists(*folderToWatch);
    }
    void stop() override {
        ++stops;
        pending.reset();
        if (folderToWatch) folderExistedAtLastStop = fs::exists(*folderToWatch);
    }
    void answerStarted() {
        ASSERT_TRUE(pending);
        pending.reset();
        Q_EMIT started();
    }
    void answerFailed(const QString& reason) {
        ASSERT_TRUE(pending);
        pending.reset();
        Q_EMIT failed(reason);
    }

    std::vector<fs::path> asked;
    std::optional<fs::path> pending;
    int stops = 0;
    std::optional<fs::path> folderToWatch;
    bool folderExistedAtPlay = false;
    bool folderExistedAtLastStop = false;
};

class PreviewSheetHarness : public ::testing::Test {
protected:
    // A sheet that runs nothing: the test hands in the outcome.
    void open(PreviewRequest request) {
        auto player = std::make_unique<FakeAudioPlayer>();
        fakePlayer = player.get();
        sheet = std::make_unique<PreviewSheet>(std::move(request),
                                               PreviewSheet::Options{.player = std::move(player), .startRun = false});
        sheet->show();
    }
    // A sheet whose own run goes into this test's temporary folder.
    void openRunning(PreviewRequest request) {
        auto player = std::make_unique<FakeAudioPlayer>();
        fakePlayer = player.get();
        sheet = std::make_unique<PreviewSheet>(
            std::move(request), PreviewSheet::Options{.player = std::move(player), .runner = {.temporaryDirectory = temporary.path()}});
        sheet->show();
    }

    PreviewRequest requestFor(const fs::path& source) const { return testing::requestFor(preset, source); }

    QString shownPage() const { return sheet->findChild<QStackedWidget*>(QStringLiteral("content"))->currentWidget()->objectName(); }
    // Waits for the page, as images load and runs end on workers.
    bool waitForPage(const QString& name) {
        return QTest::qWaitFor([&] { return shownPage() == name; }, 60'000);
    }
    template <class Widget = QWidget>
    Widget* child(const char* name) const {
        return sheet->findChild<Widget*>(QString::fromLatin1(name));
    }

    // A photo of the given size (a ramp) written for the test.
    fs::path photo(const fs::path& relative, int width = 96, int height = 64) const {
        return plannertest::writeImage(files / relative, width, height, true);
    }
    fs::path plainFile(const fs::path& relative) const { return files.write(relative, "not an image"); }

    tessary::testing::TemporaryDirectory temporary;
    tessary::testing::TemporaryDirectory files;
    ScriptedPreset preset{Script{}};
    std::unique_ptr<PreviewSheet> sheet;
    FakeAudioPlayer* fakePlayer = nullptr;
};

} // namespace tessary::ui::testing
