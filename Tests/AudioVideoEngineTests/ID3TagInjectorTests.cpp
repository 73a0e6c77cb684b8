/*
 * Checks a tagger that writes podcast metadata, cover art and chapters into an audio file, along
 * two routes: an ffmpeg child process producing MP3, and an in-process writer producing AAC in
 * .m4a. The ffmpeg route is tested first with shell scripts that stand in for the binary and
 * record or fail, then with the installed ffmpeg, where tests skip if it is absent. The in-process
 * route is reached by handing the injector a runner with no candidate paths. Sources are
 * synthesised in temporary folders, and results are read back through the media libraries, ffprobe
 * or raw byte parsing. Several tests also check that the source is untouched, that a failure
 * leaves the old destination in place and that no temporary sibling stays behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <set>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include "AudioVideoEngine/Podcast/FFmpegRunner.h"
#include "AudioVideoEngine/Podcast/FFmpegRunnerProcess.h"
#include "AudioVideoEngine/Podcast/ID3TagInjector.h"
#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Audio/WAVWriter.h"
#include "StandInScripts.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using tessary::testing::readFile;
using tessary::testing::splitNul;
using tessary::testing::TemporaryDirectory;
using tessary::testing::writeScript;
using Metadata = ID3TagInjector::PodcastMetadata;
namespace fs = std::filesystem;

namespace {

// A valid 1×1 RGB PNG.
const std::string tinyPNG(
    "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde"
    "\x00\x00\x00\x0cIDAT\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef"
    "\x00\x00\x00\x00IEND\xae\x42\x60\x82",
    69);

// The candidate list is empty, so this runner has no binary to find even on a machine with ffmpeg
// installed. That makes the AAC tests take the in-process route everywhere.
const FFmpegRunner withoutFFmpeg{std::vector<fs::path>{}};

// Names in `folder` that look like leftover temporary outputs.
std::vector<std::string> strayFiles(const fs::path& folder) {
    // Looks at the direct entries of the folder only, so pass the folder that holds the
    // destination. The ".tmp-" marker must match the injector's temporary naming, or these checks
    // pass without testing anything.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos) names.push_back(name);
    }
    return names;
}

// A 1 kHz sine at `amplitude` on every channel.
fs::path writeSine(const fs::path& file, int rate, int channels, double seconds, double amplitude = 0.25) {
    // Rounded to whole frames: 1.5 s at 48000 Hz gives 72000, the count that the decoding checks
    // compare against.
    const auto frames = static_cast<std::int64_t>(std::llround(seconds * rate));
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    // Samples are interleaved, so channel c of frame j sits at j * channels + c. All channels
    // carry the same value, which keeps the level unchanged when they are averaged down to fewer.
    for (std::int64_t j = 0; j < frames; ++j) {
        const auto value = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(j) / rate));
        for (int c = 0; c < channels; ++c) samples[static_cast<std::size_t>(j * channels + c)] = value;
    }
    WAVWriter writer(file, rate, channels, 24);
    writer.write(samples, frames);
    writer.close();
    return file;
}

// What a container holds, read with the media libraries.
struct ReadBack {
    // FFmpeg reports a demuxer's name, which can be a comma-separated list of formats, so search
    // it rather than compare it whole.
    std::string formatName;
    std::map<std::string, std::string> tags;
    int audioStreams = 0;
    AVCodecID audioCodec = AV_CODEC_ID_NONE;
    int sampleRate = 0;
    int channels = 0;
    std::optional<std::string> cover; // the attached picture's bytes
    unsigned chapters = 0;
};

// Throws instead of returning a partial result, so a broken output fails the calling test at once.
// If a file had several audio streams, the codec, rate and channel fields would describe the last
// one, while audioStreams shows that there was more than one.
ReadBack readBack(const fs::path& file) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + file.string());
    // The guard holds the address of raw, because avformat_close_input takes a pointer to the
    // pointer and nulls it. It must therefore be declared after raw, and only once opening has
    // succeeded; a failed open has already freed the context.
    std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> guard(&raw, avformat_close_input);
    if (avformat_find_stream_info(raw, nullptr) < 0) throw std::runtime_error("no stream info");
    ReadBack result;
    result.formatName = raw->iformat->name;
    // Starting from null, each lookup passes the previous entry back to resume after it.
    // AV_DICT_IGNORE_SUFFIX makes the key a prefix match, which turns the lookup into a walk over
    // the whole dictionary.
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(raw->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) result.tags[entry->key] = entry->value;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* stream = raw->streams[i];
        // Cover art appears as a stream of its own with this disposition, so it is tested before
        // the codec type and never counted as audio.
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) {
            result.cover = std::string(reinterpret_cast<const char*>(stream->attached_pic.data),
                                       static_cast<std::size_t>(stream->attached_pic.size));
        } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++result.audioStreams;
            result.audioCodec = stream->codecpar->codec_id;
            result.sampleRate = stream->codecpar->sample_rate;
            result.channels = stream->codecpar->ch_layout.nb_channels;
        }
    }
    result.chapters = raw->nb_chapters;
    return result;
}

// The data type of the iTunes cover item: 13 JPEG, 14 PNG.
std::optional<std::uint32_t> coverDataType(const std::string& fileBytes) {
    // After "covr" come the inner item's four size bytes, its name "data" at +8 and its type at
    // +12. The type is big-endian: bytes 00 00 00 0E give 14. No cover item, or one laid out
    // differently, yields nullopt.
    const auto covr = fileBytes.find("covr");
    if (covr == std::string::npos || fileBytes.compare(covr + 8, 4, "data") != 0) return std::nullopt;
    std::uint32_t type = 0;
    for (std::size_t i = 0; i < 4; ++i) type = (type << 8) | static_cast<unsigned char>(fileBytes[covr + 12 + i]);
    return type;
}

// Length and level of a decoded file, enough to notice lost audio, leftover padding or a changed
// gain without comparing samples that lossy coding alters.
struct Decoded {
    std::int64_t frames = 0;
    double rms = 0;
};

Decoded decode(const fs::path& file) {
    Decoded decoded;
    // Energy accumulates across callbacks and is later divided by frames rather than samples, so
    // rms is right only while the reader delivers one sample per frame. Zero frames give an rms of
    // 0 instead of a division by zero.
    double energy = 0;
    PCMStream::read(file, std::nullopt, 1, std::nullopt, [&](std::span<const float> samples, std::int64_t frames) {
        decoded.frames += frames;
        for (const float s : samples) energy += static_cast<double>(s) * s;
    });
    decoded.rms = decoded.frames > 0 ? std::sqrt(energy / static_cast<double>(decoded.frames)) : 0;
    return decoded;
}

// The title has non-ASCII letters and quotes and the notes have a line break, so mistakes in
// argument passing or text encoding show up. Artwork, year, episode and season stay unset for each
// test to add.
Metadata sampleMetadata() {
    Metadata m;
    m.title = "Episode 12: Ünïcode & \"quotes\"";
    m.artist = "Jane Host";
    m.podcastName = "The Show";
    m.showNotes = "Notes line one\nline two";
    return m;
}

} // namespace

// --- The ffmpeg route's argument list, through a recording stand-in ----------

TEST(ID3TagInjectorArgumentsTest, HandsFFmpegTheExactArgumentList) {
    TemporaryDirectory dir;
    // Arguments are recorded NUL-terminated, because they may contain spaces or quotes; splitNul
    // then recovers them exactly. The script's empty loop leaves its variable holding the last
    // argument, which is the output path.
    const fs::path record = dir / "record";
    // Records its arguments and writes a marker to the output it was given (the last argument).
    const fs::path recorder = writeScript(dir, "bin/ffmpeg",
                                          "printf '%s\\0' \"$@\" > '" + record.string() + "'\n"
                                          "for last; do :; done\n"
                                          "printf 'written by ffmpeg' > \"$last\"\n");
    const ID3TagInjector injector{FFmpegRunner({recorder})};

    // Awkward names on purpose: a leading dash could be read as an option, and a colon as a
    // protocol prefix.
    dir.write("-episode.mp3", "source");
    dir.write("art/cover.png", tinyPNG);
    dir.write("proto:chapters.txt", ";FFMETADATA1\n");
    // Un-normalised on the way in; absolute and normalised on the way out, so
    // no name can pass for an option or a protocol.
    const fs::path source = dir / "in" / ".." / "-episode.mp3";
    const fs::path cover = dir / "." / "art" / "cover.png";
    const fs::path chapters = dir / "proto:chapters.txt";
    // The expected spellings: dir/in/../-episode.mp3 must arrive as dir/-episode.mp3, and
    // dir/./art/cover.png as dir/art/cover.png.
    const std::string S = (dir / "-episode.mp3").string();
    const std::string C = (dir / "art/cover.png").string();
    const std::string H = chapters.string();

    // The cover is the second input when present, hence stream 1:0.
    const std::vector<std::string> coverArguments{"-map", "1:0", "-c:v", "copy", "-disposition:v:0", "attached_pic"};
    // These are expected in each case, including those without a cover, where there is no video
    // stream for the picture tags to apply to.
    const std::vector<std::string> fixedTags{"-c:a", "copy", "-metadata:s:v", "title=Album cover", "-metadata:s:v",
                                             "comment=Cover (front)", "-id3v2_version", "3"};
    // Show notes are deliberately absent from this list: they do not travel as an ffmpeg argument,
    // although the real-ffmpeg tests find them in the file as a comment.
    const auto tagsOf = [](const Metadata& m) {
        return std::vector<std::string>{"-metadata", "title=" + m.title, "-metadata", "artist=" + m.artist,
                                        "-metadata", "album=" + m.podcastName};
    };
    // Each recorded call starts with these four arguments, so the cases spell out only what
    // follows them.
    const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all{"-hide_banner", "-nostdin", "-loglevel", "error"};
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };

    const Metadata plain = sampleMetadata();
    Metadata withCover = plain;
    withCover.artworkPath = cover;
    // A cover path that does not exist must be dropped silently, not passed on to ffmpeg or
    // reported as an error.
    Metadata missingCover = plain;
    missingCover.artworkPath = dir / "art/missing.png";
    // An empty title must still be passed as "title=", and the season is set so that its absence
    // from the arguments is a real check.
    Metadata numbered = plain;
    numbered.title = "";
    numbered.releaseYear = 2024;
    numbered.episodeNumber = 42;
    numbered.seasonNumber = 3;

    struct Case {
        const char* name;
        Metadata metadata;
        std::optional<fs::path> chapters;
        std::vector<std::string> expected; // without the output path, which comes last
    };
    // Input numbers follow the order of the -i options. The source is 0, a usable cover is 1 and
    // chapters come next, so -map_chapters is 2 with a cover and drops to 1 when the cover is
    // skipped.
    const Case cases[] = {
        {"no cover, no chapters, no numbers", plain, std::nullopt,
         join({{"-y", "-i", S, "-map", "0:a"}, fixedTags, tagsOf(plain)})},
        {"cover and chapters: chapters are input 2", withCover, chapters,
         join({{"-y", "-i", S, "-i", C, "-f", "ffmetadata", "-i", H, "-map", "0:a", "-map_chapters", "2"}, coverArguments,
               fixedTags, tagsOf(withCover)})},
        {"cover only", withCover, std::nullopt,
         join({{"-y", "-i", S, "-i", C, "-map", "0:a"}, coverArguments, fixedTags, tagsOf(withCover)})},
        {"missing cover file skipped: chapters are input 1", missingCover, chapters,
         join({{"-y", "-i", S, "-f", "ffmetadata", "-i", H, "-map", "0:a", "-map_chapters", "1"}, fixedTags,
               tagsOf(missingCover)})},
        {"year then episode, empty title, season never written", numbered, std::nullopt,
         join({{"-y", "-i", S, "-map", "0:a"}, fixedTags, tagsOf(numbered), {"-metadata", "date=2024", "-metadata", "track=42"}})},
    };

    // The cases share one destination, so from the second one on the injector also has to replace
    // an existing file.
    for (const auto& c : cases) {
        const fs::path destination = dir / "out" / "episode.mp3";
        fs::create_directories(destination.parent_path());
        injector.inject(c.metadata, source, destination, c.chapters);

        std::vector<std::string> recorded = splitNul(readFile(record));
        // Must be an ASSERT, since back() and pop_back() on an empty vector are undefined.
        ASSERT_FALSE(recorded.empty()) << c.name;
        const fs::path output = recorded.back();
        recorded.pop_back();
        EXPECT_EQ(recorded, c.expected) << c.name;
        // ffmpeg writes a sibling with the same extension, which then replaces the destination.
        EXPECT_EQ(output.parent_path(), destination.parent_path()) << c.name;
        EXPECT_EQ(output.extension(), ".mp3") << c.name;
        EXPECT_NE(output, destination) << c.name;
        // Compares the end alone, which leaves room for tag data placed in front of what ffmpeg
        // wrote.
        EXPECT_TRUE(readFile(destination).ends_with("written by ffmpeg")) << c.name;
        EXPECT_TRUE(strayFiles(destination.parent_path()).empty()) << c.name;
    }
}

TEST(ID3TagInjectorArgumentsTest, FFmpegFailureKeepsTheOldDestination) {
    TemporaryDirectory dir;
    const fs::path failing = writeScript(dir, "bin/ffmpeg",
                                         "for last; do :; done\nprintf 'partial' > \"$last\"\n"
                                         "echo 'in.mp3: Invalid data found when processing input'\nexit 1\n");
    const fs::path source = dir.write("in.mp3", "not audio");
    const fs::path destination = dir.write("out/episode.mp3", "previous episode");

    try {
        ID3TagInjector{FFmpegRunner({failing})}.inject(sampleMetadata(), source, destination);
        FAIL() << "expected FFmpegError";
    } catch (const FFmpegError& error) {
        // The text that the child printed becomes part of the message, without its trailing
        // newline.
        EXPECT_STREQ(error.what(), "FFmpeg failed (exit 1): in.mp3: Invalid data found when processing input");
    }
    EXPECT_EQ(readFile(destination), "previous episode");
    EXPECT_EQ(readFile(source), "not audio");
    EXPECT_TRUE(strayFiles(destination.parent_path()).empty());
}

// --- The ffmpeg route with the real ffmpeg -----------------------------------

TEST(ID3TagInjectorFFmpegTest, WritesID3v23TagsCoverAndChaptersAroundTheUnchangedAudio) {
    const FFmpegRunner& runner = FFmpegRunner::shared();
    const auto ffmpeg = runner.locateFFmpegBinary();
    if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
    // ffprobe is looked for beside the ffmpeg that was found, so both normally come from the same
    // installation.
    const fs::path ffprobe = ffmpeg->parent_path() / "ffprobe";
    if (!fs::exists(ffprobe)) GTEST_SKIP() << "ffprobe is not installed";

    TemporaryDirectory dir;
    const fs::path source = dir / "master.mp3";
    runner.execute({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "libmp3lame", "-b:a", "64k", source.string()});
    const std::string sourceBytes = readFile(source);
    // A timebase of 1/1000 makes the chapter times milliseconds: 1500 must read back as 1.500000
    // seconds below.
    const fs::path chapters = dir.write("chapters.txt",
                                        ";FFMETADATA1\n"
                                        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Intro\n"
                                        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Main part\n");
    Metadata metadata = sampleMetadata();
    metadata.artworkPath = dir.write("cover.png", tinyPNG);
    metadata.releaseYear = 2024;
    metadata.episodeNumber = 12;
    metadata.seasonNumber = 2;
    const fs::path destination = dir / "episode.mp3";

    ID3TagInjector(runner).inject(metadata, source, destination, chapters);

    const std::string bytes = readFile(destination);
    ASSERT_GE(bytes.size(), 4u);
    // The fourth byte is the tag's major version, 3 for ID3v2.3. The explicit length keeps the
    // comparison at exactly four bytes.
    EXPECT_EQ(bytes.substr(0, 4), std::string("ID3\x03", 4)) << "ID3v2.3 header";
    EXPECT_EQ(readFile(source), sourceBytes) << "the source is never modified";

    const auto probe = detail::runChildProcess(
        ffprobe, {"-v", "error", "-show_format", "-show_streams", "-show_chapters", "-of", "json", destination.string()});
    ASSERT_EQ(probe.status, 0) << probe.output;
    const auto json = nlohmann::json::parse(probe.output);

    // The episode number must come back as the track, and the year as the date.
    const auto& tags = json["format"]["tags"];
    EXPECT_EQ(tags["title"], metadata.title);
    EXPECT_EQ(tags["artist"], "Jane Host");
    EXPECT_EQ(tags["album"], "The Show");
    EXPECT_EQ(tags["comment"], "Notes line one\nline two");
    EXPECT_EQ(tags["date"], "2024");
    EXPECT_EQ(tags["track"], "12");

    const auto& streams = json["streams"];
    // Exactly two streams, audio first and then the cover. The index checks below rely on this,
    // which is why it is an ASSERT.
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]["codec_name"], "mp3");
    EXPECT_EQ(streams[1]["codec_name"], "png");
    EXPECT_EQ(streams[1]["disposition"]["attached_pic"], 1);
    EXPECT_EQ(streams[1]["tags"]["title"], "Album cover");
    EXPECT_EQ(streams[1]["tags"]["comment"], "Cover (front)");

    const auto& chapterList = json["chapters"];
    ASSERT_EQ(chapterList.size(), 2u);
    EXPECT_EQ(chapterList[0]["tags"]["title"], "Intro");
    EXPECT_EQ(chapterList[0]["start_time"], "0.000000");
    EXPECT_EQ(chapterList[1]["tags"]["title"], "Main part");
    EXPECT_EQ(chapterList[1]["start_time"], "1.500000");
    EXPECT_EQ(chapterList[1]["end_time"], "3.000000");

    // Stream copy: the audio packets are the source's, bit for bit.
    const auto audioHash = [&](const fs::path& file) {
        // With -c copy the md5 output hashes the packets without decoding them, and -map 0:a
        // leaves the cover out. Equal hashes therefore mean no re-encoding, even though the two
        // files differ in tags.
        std::string out;
        runner.execute({"-i", file.string(), "-map", "0:a", "-c", "copy", "-f", "md5", "-"},
                       [&](const std::string& text) { out = text; });
        return out;
    };
    const std::string sourceHash = audioHash(source);
    // Checks the prefix first, so that two empty or garbled outputs cannot pass as equal hashes.
    EXPECT_EQ(sourceHash.rfind("MD5=", 0), 0u) << sourceHash;
    EXPECT_EQ(audioHash(destination), sourceHash);
}

// The frame IDs of an ID3v2.3 tag at the start of `bytes`, in order.
std::vector<std::string> id3FrameIDs(const std::string& bytes) {
    std::vector<std::string> ids;
    // The tag header is 10 bytes: "ID3", two version bytes, flags and a four-byte size. Anything
    // shorter or of another version gives an empty list, which makes the frame counts in the
    // caller fail.
    if (bytes.size() < 10 || bytes.compare(0, 4, std::string("ID3\x03", 4)) != 0) return ids;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    // The header size uses 7 bits per byte and leaves out the header itself. Size bytes 00 00 02
    // 01 mean 2 * 128 + 1 = 257, so the tag ends at 267.
    const std::size_t end = 10 + ((byte(6) << 21) | (byte(7) << 14) | (byte(8) << 7) | byte(9));
    // A zero byte where a frame ID should start marks padding, and fewer than 10 bytes left cannot
    // hold another frame header.
    for (std::size_t at = 10; at + 10 <= end && bytes[at] != '\0';) {
        ids.push_back(bytes.substr(at, 4));
        // Unlike the tag header, a v2.3 frame size is a plain 32-bit big-endian number. It
        // excludes the frame's own 10-byte header: a size of 15 moves on by 25.
        at += 10 + ((byte(at + 4) << 24) | (byte(at + 5) << 16) | (byte(at + 6) << 8) | byte(at + 7));
    }
    return ids;
}

TEST(ID3TagInjectorFFmpegTest, TheCommentIsACOMMFramePlayersShow) {
    const FFmpegRunner& runner = FFmpegRunner::shared();
    if (!runner.locateFFmpegBinary()) GTEST_SKIP() << "ffmpeg is not installed";
    TemporaryDirectory dir;
    const fs::path source = dir / "master.mp3";
    runner.execute({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libmp3lame", "-b:a", "64k", source.string()});
    const fs::path chapters = dir.write("chapters.txt", ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=All\n");

    struct Case {
        const char* name;
        std::string notes;
        bool withCover;
    };
    // The second text includes characters outside Latin-1, so it survives only if the comment
    // frame uses a Unicode encoding. It also checks that adding the comment leaves cover and
    // chapters intact.
    const Case cases[] = {
        {"plain ASCII over two lines", "Notes line one\nline two", false},
        {"accents and symbols, with cover and chapters", "Caf\u00e9 \u2013 \u2615 with J\u00fcrgen", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Metadata metadata = sampleMetadata();
        metadata.showNotes = c.notes;
        if (c.withCover) metadata.artworkPath = dir.write("cover.png", tinyPNG);
        const fs::path destination = dir / "episode.mp3";
        ID3TagInjector(runner).inject(metadata, source, destination, c.withCover ? std::optional(chapters) : std::nullopt);

        const std::vector<std::string> ids = id3FrameIDs(readFile(destination));
        // Exactly one COMM and no TXXX: notes stored as a user-defined text frame, or stored
        // twice, would fail here even if the libraries still reported a comment.
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "COMM"), 1);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "TXXX"), 0);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "TIT2"), 1);
        ReadBack back = readBack(destination);
        EXPECT_EQ(back.tags["comment"], c.notes);
        EXPECT_EQ(back.tags["title"], metadata.title);
        EXPECT_EQ(back.cover.has_value(), c.withCover);
        EXPECT_EQ(back.chapters, c.withCover ? 1u : 0u);
        EXPECT_EQ(back.audioCodec, AV_CODEC_ID_MP3);
        // The destination lies directly in the temporary folder, so that is where a leftover
        // sibling would be.
        EXPECT_TRUE(strayFiles(dir.path()).empty());
    }
}

// --- The in-process route: AAC in .m4a ---------------------------------------

TEST(ID3TagInjectorAACTest, WithoutFFmpegWritesAACWithItsItemsAndCover) {
    TemporaryDirectory dir;
    const fs::path source = writeSine(dir / "episode.wav", 48000, 2, 1.5);
    const std::string sourceBytes = readFile(source);
    Metadata metadata = sampleMetadata();
    // The upper-case extension must still be recognised as PNG, which the cover type of 14
    // confirms further down.
    metadata.artworkPath = dir.write("Cover.PNG", tinyPNG);
    metadata.releaseYear = 2023;
    metadata.episodeNumber = 7;
    metadata.seasonNumber = 4;
    const fs::path destination = dir.write("out/episode.m4a", "an older file");

    // The chapters file is ignored on this route: a missing one changes nothing.
    ID3TagInjector(withoutFFmpeg).inject(metadata, source, destination, dir / "no-such-chapters.txt");

    ReadBack file = readBack(destination);
    // The demuxer name covers a family of related formats, so the major brand on the next line is
    // what identifies the file as M4A.
    EXPECT_NE(file.formatName.find("m4a"), std::string::npos) << file.formatName;
    EXPECT_EQ(file.tags["major_brand"], "M4A ");
    EXPECT_EQ(file.tags["title"], metadata.title);
    EXPECT_EQ(file.tags["artist"], "Jane Host");
    EXPECT_EQ(file.tags["album"], "The Show");
    // On this route the show notes are stored twice, as description and as comment.
    EXPECT_EQ(file.tags["description"], "Notes line one\nline two");
    EXPECT_EQ(file.tags["comment"], "Notes line one\nline two");
    EXPECT_EQ(file.tags["date"], "2023");
    EXPECT_EQ(file.tags["track"], "7");
    EXPECT_EQ(file.chapters, 0u);
    EXPECT_EQ(file.audioStreams, 1);
    EXPECT_EQ(file.audioCodec, AV_CODEC_ID_AAC);
    EXPECT_EQ(file.sampleRate, 48000);
    EXPECT_EQ(file.channels, 2);
    EXPECT_EQ(file.cover, tinyPNG);
    EXPECT_EQ(coverDataType(readFile(destination)), 14u);

    // The audio is all there, at its level: priming and padding are trimmed.
    const Decoded decoded = decode(destination);
    // 1.5 s at 48000 Hz is 72000 frames, with a tolerance of 1024, the length of one ordinary AAC
    // frame.
    EXPECT_NEAR(static_cast<double>(decoded.frames), 72000.0, 1024.0);
    // A sine's RMS is its amplitude divided by the square root of 2, here about 0.177. Both
    // channels are identical, so reading them as one keeps that level.
    EXPECT_NEAR(decoded.rms, 0.25 / std::numbers::sqrt2, 0.005);

    EXPECT_EQ(readFile(source), sourceBytes);
    EXPECT_TRUE(strayFiles(destination.parent_path()).empty());
}

TEST(ID3TagInjectorAACTest, OptionalItemsOnlyWhenSetAndNothingElse) {
    TemporaryDirectory dir;
    const fs::path source = writeSine(dir / "episode.wav", 44100, 1, 0.3);
    Metadata metadata;
    metadata.title = "";
    metadata.artist = "A";
    metadata.podcastName = "P";
    metadata.showNotes = "N";
    metadata.seasonNumber = 9;
    const fs::path destination = dir / "episode.m4a";

    ID3TagInjector(withoutFFmpeg).inject(metadata, source, destination);

    const ReadBack file = readBack(destination);
    // Comparing the whole key set also catches unwanted items, such as a date, a track or the
    // season set above. Keys that describe the container or encoder are removed first, as they do
    // not come from the metadata.
    std::set<std::string> keys;
    for (const auto& [key, value] : file.tags) keys.insert(key);
    for (const char* housekeeping : {"major_brand", "minor_version", "compatible_brands", "encoder"}) keys.erase(housekeeping);
    // "title" is written even when empty, when the container keeps it at all.
    keys.erase("title");
    EXPECT_EQ(keys, (std::set<std::string>{"artist", "album", "description", "comment"}));
    EXPECT_FALSE(file.cover);
    EXPECT_EQ(file.sampleRate, 44100);
    EXPECT_EQ(file.channels, 1);
}

TEST(ID3TagInjectorAACTest, CoverTypeFollowsTheExtensionAlone) {
    TemporaryDirectory dir;
    const fs::path source = writeSine(dir / "episode.wav", 48000, 1, 0.2);
    // A directory with an image name exists on disk but is not a usable cover, so it must be
    // treated like a missing file.
    fs::create_directories(dir / "folder.png");
    const std::string notAnImage = "\xff\xd8\xff not really a JPEG";
    struct Case {
        const char* file;
        std::string bytes;                 // empty: not written
        std::optional<std::uint32_t> type; // none: no cover item
    };
    // Bytes and extension disagree on purpose: PNG data named .jpg gives 13, while JPEG-like bytes
    // named .Png give 14. A name with no extension or with .webp falls back to 13.
    const Case cases[] = {
        {"cover.png", tinyPNG, 14},      {"COVER.PNG", tinyPNG, 14},    {"art.Png", notAnImage, 14},
        {"cover.jpg", tinyPNG, 13},      {"cover.jpeg", notAnImage, 13}, {"cover", tinyPNG, 13},
        {"cover.webp", tinyPNG, 13},     {"missing.png", "", std::nullopt}, {"folder.png", "", std::nullopt},
    };
    int index = 0;
    for (const auto& c : cases) {
        // Cases with bytes are written under covers/. The two without point at the top folder,
        // where missing.png does not exist and folder.png is the directory.
        const fs::path cover = c.bytes.empty() ? dir / c.file : dir.write(fs::path("covers") / c.file, c.bytes);
        Metadata metadata = sampleMetadata();
        metadata.artworkPath = cover;
        // A fresh output name per case, so a cover found in the file cannot come from an earlier
        // one.
        const fs::path destination = dir / ("out" + std::to_string(index++) + ".m4a");
        ID3TagInjector(withoutFFmpeg).inject(metadata, source, destination);

        const std::string bytes = readFile(destination);
        EXPECT_EQ(coverDataType(bytes), c.type) << c.file;
        if (c.type) {
            EXPECT_NE(bytes.find(c.bytes), std::string::npos) << c.file << ": cover bytes stored verbatim";
        }
    }
}

TEST(ID3TagInjectorAACTest, KeepsRatesAACTakesAndMixesToAtMostStereo) {
    TemporaryDirectory dir;
    struct Case {
        int rate;
        int channels;
        int expectedRate;
        int expectedChannels;
    };
    // 22050 and 44100 Hz pass through, while 96000 and 37800 are resampled to 48000. Mono stays
    // mono, and six channels become two.
    for (const Case c : {Case{48000, 2, 48000, 2}, Case{22050, 1, 22050, 1}, Case{96000, 2, 48000, 2},
                         Case{44100, 6, 44100, 2}, Case{37800, 1, 48000, 1}}) {
        const std::string name = std::to_string(c.rate) + "x" + std::to_string(c.channels);
        const fs::path source = writeSine(dir / (name + ".wav"), c.rate, c.channels, 0.25);
        const fs::path destination = dir / (name + ".m4a");
        ID3TagInjector(withoutFFmpeg).inject(sampleMetadata(), source, destination);
        const ReadBack file = readBack(destination);
        EXPECT_EQ(file.sampleRate, c.expectedRate) << name;
        EXPECT_EQ(file.channels, c.expectedChannels) << name;
        // Duration must survive resampling, so the count is taken at the output rate: 0.25 s from
        // 96000 Hz is 24000 frames in and about 12000 out.
        EXPECT_NEAR(static_cast<double>(decode(destination).frames), 0.25 * c.expectedRate, 1024.0) << name;
    }
}

TEST(ID3TagInjectorAACTest, UnusableSourceFailsAndKeepsTheOldDestination) {
    TemporaryDirectory dir;
    const fs::path destination = dir.write("out/episode.m4a", "previous episode");
    // One injector serves both failures, so the first must not stop the second from reporting its
    // own error.
    const ID3TagInjector injector(withoutFFmpeg);

    // An image has no audio to export.
    try {
        // The picture is a readable file without an audio stream, which makes this a TagError,
        // unlike the missing file below.
        injector.inject(sampleMetadata(), dir.write("picture.png", tinyPNG), destination);
        FAIL() << "expected TagError";
    } catch (const ID3TagInjector::TagError& error) {
        EXPECT_EQ(error, ID3TagInjector::TagError(ID3TagInjector::TagError::Kind::exportSessionUnavailable));
        EXPECT_STREQ(error.what(), "The built-in AAC writer is not available for metadata injection.");
    }
    // A source that cannot be read: the reader's own error comes through.
    EXPECT_THROW(injector.inject(sampleMetadata(), dir / "missing.wav", destination), PCMStream::StreamError);

    // Checked after both failures, so neither may have touched the old episode or left a temporary
    // file.
    EXPECT_EQ(readFile(destination), "previous episode");
    EXPECT_TRUE(strayFiles(destination.parent_path()).empty());
}

TEST(ID3TagInjectorAACTest, TagErrorTexts) {
    using Kind = ID3TagInjector::TagError::Kind;
    // Covers the message of the kind that the failure test above does not reach, and checks that
    // equality tells the two kinds apart.
    EXPECT_STREQ(ID3TagInjector::TagError(Kind::taggingFailed).what(), "Failed to inject metadata tags into audio container.");
    EXPECT_FALSE(ID3TagInjector::TagError(Kind::taggingFailed) == ID3TagInjector::TagError(Kind::exportSessionUnavailable));
}
