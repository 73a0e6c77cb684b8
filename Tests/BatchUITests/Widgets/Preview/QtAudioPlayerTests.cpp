// The QAudioSink player answers every play once, whether or not this
// machine has an audio output (CI machines have none).
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "BatchUI/Preview/Widgets/QtAudioPlayer.h"
#include "TestSupport/PhraseRecording.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary::ui::testing {
namespace {

namespace fs = std::filesystem;

struct Answers {
    explicit Answers(QtAudioPlayer& player) : started(&player, &AudioPlayer::started), failed(&player, &AudioPlayer::failed) {}
    int count() const { return static_cast<int>(started.count() + failed.count()); }
    QSignalSpy started;
    QSignalSpy failed;
};

TEST(QtAudioPlayer, AFileThatCannotBePlayedIsAnsweredWithTheReason) {
    tessary::testing::TemporaryDirectory folder;
    QtAudioPlayer player;
    Answers answers(player);
    player.play(folder.write("broken.wav", "RIFF and nothing more"));
    EXPECT_EQ(answers.count(), 0) << "answers come later";
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.count() > 0; }, 30'000));
    QTest::qWait(100);
    EXPECT_EQ(answers.count(), 1);
    ASSERT_EQ(answers.failed.count(), 1);
    EXPECT_TRUE(answers.failed.at(0).at(0).toString().startsWith(QStringLiteral("No sound: "))) << answers.failed.at(0).at(0).toString().toStdString();
}

TEST(QtAudioPlayer, ARecordingIsAnsweredOnceAndAStoppedRequestNever) {
    tessary::testing::TemporaryDirectory folder;
    const fs::path recording = tessary::testing::writePhraseRecording(folder / "take.wav", 1);
    QtAudioPlayer player;
    Answers answers(player);
    player.play(recording);
    player.stop();
    QTest::qWait(300);
    EXPECT_EQ(answers.count(), 0);

    player.play(recording);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.count() > 0; }, 30'000));
    QTest::qWait(100);
    EXPECT_EQ(answers.count(), 1);
    if (answers.failed.count() == 1) {
        EXPECT_FALSE(answers.failed.at(0).at(0).toString().isEmpty());
    }
    player.stop();
}

} // namespace
} // namespace tessary::ui::testing
