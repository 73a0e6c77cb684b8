/*
 * Drives WAVWriter against real files in a temporary directory and checks the results byte by
 * byte. A typical test writes float samples, closes the writer, reads the whole file back as a
 * string and decodes header fields and samples with the little-endian helpers below, so that the
 * expectations don't rest on the project's own reader; one test does go through PCMStream. The
 * lifecycle and failure tests look at what is on disk at each stage: the older file must survive
 * until the new one is finished, and no temporary file may stay beside it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "TestSupport/FileSizeLimit.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::readFile;
using tessary::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

// Builds the value from the highest byte down, so the bytes 10 00 00 00 (hex) give 16. The cast to
// an unsigned byte keeps a char of 0x80 or above from being sign-extended into the upper bits.
// Indexing is unchecked, so callers must establish the size of the string first.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}
std::uint32_t le16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8);
}
// The signed sample at `index` of a file's data chunk (which starts at byte 44).
std::int32_t sampleAt(const std::string& bytes, int bits, std::size_t index) {
    const std::size_t width = static_cast<std::size_t>(bits / 8);
    const std::size_t at = 44 + index * width;
    std::uint32_t v = 0;
    for (std::size_t i = width; i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    // Flipping the sign bit and then subtracting its weight extends the sign from any width used
    // here. With 16 bits, 0xFFFF becomes 0x7FFF, and 32767 - 32768 gives -1; with 24 bits,
    // 0x800000 becomes 0 and gives -8388608.
    const std::uint32_t sign = 1u << (bits - 1);
    return static_cast<std::int32_t>(v ^ sign) - static_cast<std::int32_t>(sign);
}

// Temporary files the writer leaves beside its destination (there should be none).
int strayFiles(const fs::path& folder, const fs::path& keep) {
    int n = 0;
    // The listing isn't recursive, and an entry is skipped by file name alone, so `keep` has to
    // lie directly in `folder`.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != keep.filename()) ++n;
    return n;
}

} // namespace

// ---------------------------------------------------------------------------
// File layout

TEST(WAVWriterLayout, HeaderDescribesTheFormatAndTheFinalSize) {
    struct Case {
        double rate;
        int channels;
        int bits;
        std::int64_t frames;
    };
    // Three mono 24-bit frames make 9 data bytes, the one odd size here: the file is 44 + 9 + 1 =
    // 54 bytes long. The case with 0 frames must still give a complete 44-byte header.
    for (const Case& c : {Case{48000, 2, 24, 1000}, Case{16000, 1, 16, 321}, Case{44100, 1, 24, 3}, // odd data size: padded
                          Case{22050, 6, 16, 10}, Case{96000, 2, 16, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.bits << " bit, " << c.frames);
        TemporaryDirectory dir;
        const auto file = dir / "out.wav";
        {
            WAVWriter writer(file, c.rate, c.channels, c.bits);
            EXPECT_EQ(writer.channels(), c.channels);
            const std::vector<float> samples(static_cast<std::size_t>(c.frames * c.channels), 0.25f);
            writer.write(samples, c.frames);
            writer.close();
        }
        const std::string bytes = readFile(file);
        const std::uint32_t blockAlign = static_cast<std::uint32_t>(c.channels * c.bits / 8);
        const std::uint32_t dataBytes = static_cast<std::uint32_t>(c.frames) * blockAlign;
        // RIFF chunks are aligned to two bytes. The pad byte counts towards the RIFF size at
        // offset 4 but not towards the data size at offset 40, which is why the two are checked
        // against different values.
        const std::uint32_t pad = dataBytes & 1u;
        // An assertion rather than an expectation, because the reads below index the string
        // without bounds checks.
        ASSERT_EQ(bytes.size(), 44u + dataBytes + pad);
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le32(bytes, 16), 16u);
        EXPECT_EQ(le16(bytes, 20), 1u); // integer PCM
        EXPECT_EQ(le16(bytes, 22), static_cast<std::uint32_t>(c.channels));
        EXPECT_EQ(le32(bytes, 24), static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(le32(bytes, 28), static_cast<std::uint32_t>(c.rate) * blockAlign);
        EXPECT_EQ(le16(bytes, 32), blockAlign);
        EXPECT_EQ(le16(bytes, 34), static_cast<std::uint32_t>(c.bits));
        EXPECT_EQ(bytes.substr(36, 4), "data");
        EXPECT_EQ(le32(bytes, 40), dataBytes);
    }
}

TEST(WAVWriterLayout, FramesStayInterleavedInOrderAcrossManyWrites) {
    TemporaryDirectory dir;
    const auto file = dir / "order.wav";
    // More than the writer's staging buffer, in uneven pieces.
    const int channels = 2;
    const std::int64_t frames = 200000;
    std::vector<float> all(static_cast<std::size_t>(frames * channels));
    // Multiples of 1/32768 are exact in a float, so each sample has exactly one right 16-bit
    // result. The ramp runs from -32768 to 32767 and then repeats, so a lost, doubled or swapped
    // sample shows as a mismatch.
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<float>(static_cast<int>(i % 65536) - 32768) / 32768.0f;
    {
        WAVWriter writer(file, 48000, channels, 16);
        std::int64_t done = 0;
        // The pieces are 1, 10, 37, 118, 361 frames and so on, with the last one cut to what
        // remains.
        for (std::int64_t piece = 1; done < frames; piece = piece * 3 + 7) {
            const std::int64_t n = std::min(piece, frames - done);
            // The span reaches to the end of all samples, usually far beyond `n` frames, so the
            // writer must take only the frames it is told to; the file size below would show any
            // excess.
            writer.write(std::span<const float>(all).subspan(static_cast<std::size_t>(done * channels)), n);
            done += n;
        }
        writer.close();
    }
    const std::string bytes = readFile(file);
    ASSERT_EQ(bytes.size(), 44u + all.size() * 2);
    // Counting the mismatches gives one failure message instead of up to 400000.
    int mismatches = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (sampleAt(bytes, 16, i) != static_cast<int>(i % 65536) - 32768) ++mismatches;
    EXPECT_EQ(mismatches, 0);
}

// ---------------------------------------------------------------------------
// Float to integer

TEST(WAVWriterConversion, RoundsToNearestAndClipsAtFullScale) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        std::int32_t expected16;
        std::int32_t expected24;
    };
    // The expected values are the input times 32768 or 8388608, rounded and then clipped. For
    // example 1.4 / 32768 is 1.4 steps at 16 bits, giving 1, and 1.4 * 256 = 358.4 steps at 24
    // bits, giving 358. Infinities clip like other large values and NaN becomes silence; in C++,
    // converting either straight to an integer is undefined.
    const Case cases[] = {
        {0.0f, 0, 0},
        {0.5f, 16384, 4194304},
        {-0.5f, -16384, -4194304},
        {1.0f, 32767, 8388607},     // full scale clips to the top step
        {-1.0f, -32768, -8388608},
        {1.5f, 32767, 8388607},
        {-7.0f, -32768, -8388608},
        {inf, 32767, 8388607},
        {-inf, -32768, -8388608},
        {nan, 0, 0},
        {1.4f / 32768, 1, 358},     // nearest step, not truncation
        {1.6f / 32768, 2, 410},
        {-1.6f / 32768, -2, -410},
        {2.5f / 32768, 2, 640},     // halfway: to the even step
        {3.5f / 32768, 4, 896},
        {2.5f / 8388608, 0, 2},
        {-2.5f / 8388608, 0, -2},
    };
    for (const int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        TemporaryDirectory dir;
        const auto file = dir / "levels.wav";
        std::vector<float> values;
        for (const Case& c : cases) values.push_back(c.value);
        WAVWriter writer(file, 8000, 1, bits);
        writer.write(values, static_cast<std::int64_t>(values.size()));
        writer.close();
        const std::string bytes = readFile(file);
        for (std::size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(sampleAt(bytes, bits, i), bits == 16 ? cases[i].expected16 : cases[i].expected24) << "value " << cases[i].value;
    }
}

TEST(WAVWriterConversion, RoundTripsThroughTheReader) {
    for (const int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        TemporaryDirectory dir;
        const auto file = dir / "sweep.wav";
        const std::int64_t frames = 9000;
        std::vector<float> in(static_cast<std::size_t>(frames * 2));
        for (std::int64_t j = 0; j < frames; ++j) {
            // The left channel is a sine of rising frequency and the right a steady cosine, so
            // swapped channels can't pass. Peaks of 0.9 and 0.3 stay clear of full scale, where
            // clipping would add to the rounding error.
            in[static_cast<std::size_t>(2 * j)] = static_cast<float>(0.9 * std::sin(0.01 * static_cast<double>(j * j) / 1000));
            in[static_cast<std::size_t>(2 * j + 1)] = static_cast<float>(-0.3 * std::cos(0.05 * static_cast<double>(j)));
        }
        WAVWriter writer(file, 44100, 2, bits);
        writer.write(in, frames);
        writer.close();

        std::vector<float> out;
        const auto format = PCMStream::read(file, std::nullopt, std::nullopt, std::nullopt,
                                            [&](std::span<const float> s, std::int64_t) { out.insert(out.end(), s.begin(), s.end()); });
        EXPECT_EQ(format, (PCMStream::Format{44100, 2, static_cast<double>(frames) / 44100}));
        ASSERT_EQ(out.size(), in.size());
        // One quantisation step is 2^(1 - bits): 1/32768 at 16 bits and 1/8388608 at 24. Rounding
        // to nearest may be off by at most half a step; the extra 1e-9 is small even beside the
        // 24-bit half step of about 6e-8.
        const double step = std::ldexp(1.0, 1 - bits);
        double worst = 0;
        for (std::size_t i = 0; i < in.size(); ++i) worst = std::max(worst, std::abs(static_cast<double>(out[i]) - in[i]));
        EXPECT_LE(worst, step / 2 + 1e-9);
    }
}

// ---------------------------------------------------------------------------
// Lifecycle

TEST(WAVWriterLifecycle, ReplacesAnOlderFileOnlyWhenFinished) {
    TemporaryDirectory dir;
    const auto file = dir.write("episode.wav", "the older file");
    WAVWriter writer(file, 48000, 1, 24);
    const std::vector<float> samples(480, 0.1f);
    writer.write(samples, 480);
    // Read while the writer is still open: frames already accepted must not show at the
    // destination before close().
    EXPECT_EQ(readFile(file), "the older file");
    writer.close();
    EXPECT_EQ(readFile(file).size(), 44u + 480 * 3);
    EXPECT_EQ(strayFiles(dir.path(), file), 0);
}

TEST(WAVWriterLifecycle, ZeroFramesCloseTwiceAndWritesAfterClose) {
    TemporaryDirectory dir;
    const auto file = dir / "short.wav";
    WAVWriter writer(file, 16000, 1, 16);
    const std::vector<float> samples{0.5f, 0.25f};
    // Zero and negative frame counts are accepted and add nothing, so the final size counts just
    // the two frames of the third write: 44 + 4 bytes.
    writer.write(samples, 0);
    writer.write(samples, -4);
    writer.write(samples, 2);
    EXPECT_TRUE(writer.isOpen());
    writer.close();
    EXPECT_FALSE(writer.isOpen());
    EXPECT_NO_THROW(writer.close());
    // Frames written to a closed writer would be lost: that is an error, not a no-op.
    try {
        writer.write(samples, 2);
        FAIL() << "a write after close() was accepted";
    } catch (const WAVWriter::WriteError& e) {
        EXPECT_STREQ(e.what(), "Could not write audio to short.wav: the writer is already closed");
    }
    // With no frames there is nothing to lose, so even a closed writer accepts this call.
    EXPECT_NO_THROW(writer.write(samples, 0));
    EXPECT_EQ(readFile(file).size(), 44u + 4);
}

TEST(WAVWriterLifecycle, DroppedWriterFinishesTheFileUnlessAnErrorIsUnwinding) {
    TemporaryDirectory dir;
    const std::vector<float> samples(100, 0.5f);

    const auto dropped = dir / "dropped.wav";
    {
        WAVWriter writer(dropped, 8000, 1, 16);
        writer.write(samples, 100);
    }
    const std::string bytes = readFile(dropped);
    ASSERT_EQ(bytes.size(), 44u + 200);
    EXPECT_EQ(le32(bytes, 40), 200u);

    const auto failed = dir.write("failed.wav", "the good old take");
    try {
        WAVWriter writer(failed, 8000, 1, 16);
        writer.write(samples, 100);
        // The writer is destroyed while this exception unwinds. It must then discard its output,
        // since a take cut short would otherwise replace the good one.
        throw std::runtime_error("decoder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(readFile(failed), "the good old take");
    EXPECT_EQ(strayFiles(dir.path(), failed), 1); // dropped.wav only

    // A moved writer hands its file over; the new owner finishes it.
    const auto moved = dir / "moved.wav";
    WAVWriter first(moved, 8000, 1, 16);
    WAVWriter second = std::move(first);
    second.write(samples, 100);
    // The moved-from writer is still destroyed at the end of the test, so it must no longer count
    // itself as holding the file.
    EXPECT_FALSE(first.isOpen());
    second.close();
    EXPECT_EQ(readFile(moved).size(), 44u + 200);
}

// ---------------------------------------------------------------------------
// Failures

TEST(WAVWriterFailures, UnsupportedFormatsAndUnwritableFoldersAreRefused) {
    TemporaryDirectory dir;
    struct Case {
        fs::path file;
        double rate;
        int channels;
        int bits;
        const char* message;
    };
    // All of these must fail in the constructor. A rate of 1e12 doesn't fit the header's 32-bit
    // field, and NaN compares false with any limit, so a range check has to be phrased to reject
    // it.
    const Case cases[] = {
        {dir / "a.wav", 48000, 2, 8, "Could not write audio to a.wav: unsupported WAV format"},
        {dir / "a.wav", 48000, 2, 32, "Could not write audio to a.wav: unsupported WAV format"},
        {dir / "a.wav", 48000, 0, 16, "Could not write audio to a.wav: unsupported WAV format"},
        {dir / "a.wav", 0, 2, 16, "Could not write audio to a.wav: unsupported WAV format"},
        {dir / "a.wav", std::nan(""), 2, 16, "Could not write audio to a.wav: unsupported WAV format"},
        {dir / "a.wav", 1e12, 2, 16, "Could not write audio to a.wav: unsupported WAV format"},
        {dir / "no-such-folder" / "b.wav", 48000, 2, 16, "Could not write audio to b.wav: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            WAVWriter writer(c.file, c.rate, c.channels, c.bits);
            ADD_FAILURE() << "accepted";
        } catch (const WAVWriter::WriteError& e) {
            EXPECT_STREQ(e.what(), c.message);
            // The message names just the file, while file() gives the full path.
            EXPECT_EQ(e.file(), c.file);
        }
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WAVWriterFailures, TooFewSamplesForTheFrameCountIsACallerError) {
    TemporaryDirectory dir;
    WAVWriter writer(dir / "x.wav", 48000, 2, 16);
    const std::vector<float> samples(5, 0.0f); // 2.5 frames
    // Three stereo frames need 6 samples and only 5 are there. The refusal must leave the writer
    // usable: two frames need 4, and the spare sample is ignored.
    EXPECT_THROW(writer.write(samples, 3), std::invalid_argument);
    EXPECT_NO_THROW(writer.write(samples, 2));
}

// The disk refusing data must reach the caller, and the half-written file must
// not replace anything.
TEST(WAVWriterFailures, DiskRefusalIsReportedAndLeavesTheOlderFile) {
    TemporaryDirectory dir;
    const auto file = dir.write("master.wav", "the older master");
    const std::vector<float> second(48000 * 2, 0.5f);
    std::string writeError;
    std::string closeError;
    {
        WAVWriter writer(file, 48000, 2, 24);
        const tessary::testing::ScopedFileSizeLimit limit(1 << 20);
        try {
            // Each call adds 48000 * 2 * 3 = 288000 bytes, so the fourth passes the limit of
            // 1048576. The further calls leave room for a writer that buffers and notices the
            // refusal later.
            for (int i = 0; i < 10; ++i) writer.write(second, 48000);
        } catch (const WAVWriter::WriteError& e) {
            writeError = e.what();
        }
        try {
            writer.close();
        } catch (const WAVWriter::WriteError& e) {
            closeError = e.what();
        }
    }
    EXPECT_EQ(writeError, "Could not write audio to master.wav: File too large");
    // close() must repeat the earlier error instead of reporting success, so a caller that checks
    // only close() still learns of the loss.
    EXPECT_EQ(closeError, writeError);
    EXPECT_EQ(readFile(file), "the older master");
    EXPECT_EQ(strayFiles(dir.path(), file), 0);
}
