// The QAudioSink player answers every play once, whether or not this
// machine has an audio output (CI machines have none), and so does the
// player made from the audio output module.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "BatchPresets/Registry/EngineEntryPoints.h"
#include "BatchUI/Preview/AudioOutput/QtAudioPlayer.h"
#include "BatchUI/Preview/Widgets/SystemAudioPlayer.h"
#include "TestSupport/PhraseRecording.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary::ui::testing {
namespace {

namespace fs = std::filesystem;

// Gives the player its decoder by passing each request on to the engines' entry points, with the
// chunk callback handed through untouched.
void readWithEngines(const fs::path& file, double sampleRate, int channels, double maxSeconds,
                     const EngineEntryPoints::AudioChunk& chunk) {
    engineEntryPoints().readAudio(file, sampleRate, channels, maxSeconds, chunk);
}

// Records both possible answers of a player. Create it before calling play(), since a spy sees
// only signals sent after it was connected.
struct Answers {
    explicit Answers(AudioPlayer& player) : started(&player, &AudioPlayer::started), failed(&player, &AudioPlayer::failed) {}
    int count() const { return static_cast<int>(started.count() + failed.count()); }
    QSignalSpy started;
    QSignalSpy failed;
};

TEST(QtAudioPlayer, AFileThatCannotBePlayedIsAnsweredWithTheReason) {
    tessary::testing::TemporaryDirectory folder;
    QtAudioPlayer player(readWithEngines);
    Answers answers(player);
    player.play(folder.write("broken.wav", "RIFF and nothing more"));
    // Nothing may have arrived when play() returns: the answer has to come through the event loop,
    // not from inside the call.
    EXPECT_EQ(answers.count(), 0) << "answers come later";
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.count() > 0; }, 30'000));
    // The wait above ends at the first answer. These 100 ms give a wrong second one time to arrive
    // before the count is checked.
    QTest::qWait(100);
    EXPECT_EQ(answers.count(), 1);
    ASSERT_EQ(answers.failed.count(), 1);
    EXPECT_TRUE(answers.failed.at(0).at(0).toString().startsWith(QStringLiteral("No sound: "))) << answers.failed.at(0).at(0).toString().toStdString();
}

TEST(QtAudioPlayer, ARecordingIsAnsweredOnceAndAStoppedRequestNever) {
    tessary::testing::TemporaryDirectory folder;
    const fs::path recording = tessary::testing::writePhraseRecording(folder / "take.wav", 1);
    QtAudioPlayer player(readWithEngines);
    Answers answers(player);
    player.play(recording);
    // Stopped before the event loop has run, so the request is withdrawn while its answer is still
    // due. The 300 ms that follow would let a late answer through.
    player.stop();
    QTest::qWait(300);
    EXPECT_EQ(answers.count(), 0);

    player.play(recording);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.count() > 0; }, 30'000));
    QTest::qWait(100);
    EXPECT_EQ(answers.count(), 1);
    // Either answer is right here: started where there is an audio output, failed where there is
    // none. A failure must still carry a reason.
    if (answers.failed.count() == 1) {
        EXPECT_FALSE(answers.failed.at(0).at(0).toString().isEmpty());
    }
    player.stop();
}

// The only answer to a play, after it returned.
QString onlyFailure(AudioPlayer& player, const fs::path& file) {
    // Fresh spies for each call, so answers to earlier requests are not counted. The checks are
    // EXPECTs because ASSERT needs a function that returns void.
    Answers answers(player);
    player.play(file);
    EXPECT_EQ(answers.count(), 0) << "answers come later";
    EXPECT_TRUE(QTest::qWaitFor([&] { return answers.count() > 0; }, 30'000));
    QTest::qWait(100);
    EXPECT_EQ(answers.count(), 1);
    EXPECT_EQ(answers.failed.count(), 1);
    // The checks above do not end the function, so the list may be empty here; an empty text is
    // returned instead of reading past its end.
    return answers.failed.isEmpty() ? QString() : answers.failed.at(0).at(0).toString();
}

TEST(SystemAudioPlayer, ThePlayerFromTheModuleDecodesThroughTheProgram) {
    tessary::testing::TemporaryDirectory folder;
    const std::unique_ptr<AudioPlayer> player = loadAudioPlayer(TESSARY_AUDIO_MODULE_FILE);
    const QString reason = onlyFailure(*player, folder.write("broken.wav", "RIFF and nothing more"));
    EXPECT_TRUE(reason.startsWith(QStringLiteral("No sound: "))) << reason.toStdString();
    // A failed load also begins with "No sound: " but names the module, as the next test shows.
    // Without that word, the reason must come from decoding the broken file.
    EXPECT_FALSE(reason.contains(QStringLiteral("module"))) << reason.toStdString();
}

TEST(SystemAudioPlayer, WithoutTheModuleEveryPlayIsAnsweredWithWhy) {
    tessary::testing::TemporaryDirectory folder;
    // The recording is a proper one, so the file cannot be the cause and the missing module is the
    // only reason left.
    const fs::path recording = tessary::testing::writePhraseRecording(folder / "take.wav", 1);
    const std::unique_ptr<AudioPlayer> player = loadAudioPlayer(folder / "no-such-module.so");
    const QString reason = onlyFailure(*player, recording);
    EXPECT_TRUE(reason.startsWith(QStringLiteral("No sound: the audio output module could not be loaded ("))) << reason.toStdString();

    Answers answers(*player);
    player->play(recording);
    player->stop();
    QTest::qWait(200);
    EXPECT_EQ(answers.count(), 0) << "a stopped request is never answered";
}

} // namespace
} // namespace tessary::ui::testing
