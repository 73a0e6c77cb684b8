// The speech library where memory is scarce: an allocation it cannot make
// ends the recognition with std::bad_alloc, never the process (the library's
// own answer is exit(-1), with every other thread still at work).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "AudioVideoEngine/Speech/SpeechRecognizerPocketSphinx.h"
#include "TestSupport/LimitedChild.h"
#include "TestSupport/PhraseRecording.h"
#include "TestSupport/TemporaryDirectory.h"

namespace tessary {
namespace {

constexpr const char* kRecognised = "recognised";

// Memory left from where the model's reading fails to where a decoder is
// made and the search's per-utterance structures are what fails. In a child
// each, with everything else the allocator could hand out taken first. The
// model is reached through a folder of its own, so the child makes its
// decoder afresh whatever decoders earlier tests left.
TEST(SpeechScarceMemory, TheLibraryRunningOutIsAnExceptionNotAnExit) {
    if (!PocketSphinxRecognizer().isAvailable()) GTEST_SKIP() << "the English speech model is not installed";
    testing::TemporaryDirectory dir;
    const auto file = testing::writePhraseRecording(dir / "talk.wav", 4);
    std::filesystem::create_directories(dir / "model");
    const std::filesystem::path installed = PocketSphinxRecognizer::defaultModelDirectory();
    for (const char* part : {"en-us", "cmudict-en-us.dict", "en-us.lm.bin"})
        std::filesystem::create_symlink(installed / part, dir / "model" / part);
    bool sawLibraryRunOut = false;
    for (std::size_t megabytes = 8; megabytes <= 104; megabytes += 16) {
        const std::string message = testing::refusalInLimitedChild<std::bad_alloc>(
            [&] {
                PocketSphinxRecognizer::setSharedDecoderLimit(8); // none is let go to make room
                PocketSphinxRecognizer::Options options;
                options.modelDirectory = dir / "model";
                options.maxDecoders = 1;
                const auto held = testing::takeFreeMemory(megabytes << 20);
                (void)PocketSphinxRecognizer(options).recognize(file, "en-US");
            },
            std::size_t{1} << 30, 60, kRecognised);
        const std::string where = fmt::format("{} MB left: \"{}\"", megabytes, message);
        // An exit leaves no message; a hang ends by the alarm's signal.
        EXPECT_FALSE(message.empty()) << where;
        EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr("killed by signal"))) << where;
        if (message == "Not enough memory for speech recognition") sawLibraryRunOut = true;
    }
    EXPECT_TRUE(sawLibraryRunOut) << "no limit was tight enough for the library's own allocations to fail";
}

} // namespace
} // namespace tessary
