/*
 * Puts an episode's title, artist, album, show notes, year, track number and cover into a finished
 * audio file. At each call inject takes one of two routes: an ffmpeg child process that copies the
 * audio as it is, or an in-process encode through writeTaggedM4A. Both write to an
 * AtomicOutputFile made for the destination and commit it as the last step, so an exception on the
 * way leaves the destination alone. For an .mp3 with show notes the ffmpeg route has a second
 * stage: ffmpeg writes an intermediate file, and copyWithCommentFrame rewrites that file's ID3 tag
 * with one more frame.
 */
#include "AudioVideoEngine/Podcast/ID3TagInjector.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <unicode/unistr.h>

#include "AudioVideoEngine/Podcast/ID3TagInjectorM4A.h"
#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/FileDescriptor.h"
#include "Foundation/Support/Text.h"
#include "Foundation/Support/WholeFile.h"

namespace tessary {
namespace fs = std::filesystem;

namespace {

// ffmpeg reads a leading "-" as an option and "name:" as a protocol; an
// absolute path is always the plain file.
fs::path absoluteNormal(const fs::path& path) {
    return fs::absolute(path).lexically_normal();
}

bool isRegularFile(const fs::path& path) {
    // The error_code overload turns a missing or unreachable path into false instead of an
    // exception, so injectWithFFmpeg goes on without the cover.
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// A cover picture is a few megabytes at most; an MP4 atom holds no more than 4 GB.
constexpr std::uintmax_t kMaxArtworkBytes = std::uintmax_t{64} << 20;

std::optional<std::string> readArtwork(const fs::path& path) {
    try {
        // The limit is 64 * 1,048,576 = 67,108,864 bytes, which also keeps the size within the int
        // that the M4A writer passes to av_new_packet. Only a WholeFileError becomes "no cover";
        // other exceptions pass through.
        return readWholeTextFile(path, kMaxArtworkBytes);
    } catch (const WholeFileError&) {
        return std::nullopt;
    }
}

std::uint32_t bigEndian(const unsigned char* p) {
    // Each byte is widened to 32 unsigned bits before the shift, because a byte of 0x80 or more
    // shifted by 24 would not fit a signed int. Bytes 00 00 01 02 give 258.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Writes four bytes, highest first, each carrying bitsPerByte bits of the value. ID3v2.3 needs
// both forms: 8 for a frame size and 7 for the tag size, whose bytes keep their top bit clear. The
// value 257 becomes 00 00 01 01 with 8 bits and 00 00 02 01 with 7. With 7 bits the value must
// stay below 2^28, since higher bits have no place.
void appendBigEndian(std::string& out, std::uint32_t value, int bitsPerByte) {
    const std::uint32_t mask = (1u << bitsPerByte) - 1;
    for (int shift = 3; shift >= 0; --shift) out += static_cast<char>((value >> (shift * bitsPerByte)) & mask);
}

// A COMM frame (language "eng", empty description): Latin-1 when the text is
// plain ASCII, else UTF-16 with a byte-order mark.
std::string commentFrame(const std::string& text) {
    // ASCII bytes mean the same in Latin-1, so such text is copied unchanged; one byte of 0x80 or
    // more sends the whole text down the UTF-16 branch.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string body;
    if (ascii) {
        // Encoding byte 0 (Latin-1), the language, then the terminator of the empty description.
        // The zeros are added as single characters because a zero inside a string literal would
        // end it early. For "Hi" the body is 1 + 3 + 1 + 2 = 7 bytes.
        body += '\0';
        body += "eng";
        body += '\0';
        body += text;
    } else {
        // ICU replaces malformed UTF-8 with U+FFFD, so bad input still gives a well-formed frame.
        const icu::UnicodeString utf16 =
            icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
        // Encoding byte 1 means UTF-16 with a byte-order mark, and description and text each need
        // their own mark. The empty description is therefore FF FE 00 00, with a two-byte
        // terminator.
        body += '\1';
        body += "eng";
        body += "\xFF\xFE";
        body += std::string(2, '\0');
        body += "\xFF\xFE";
        for (std::int32_t i = 0; i < utf16.length(); ++i) {
            const char16_t unit = utf16.charAt(i);
            // Low byte first, to agree with the FF FE mark: U+00E9 is written as E9 00. A
            // character beyond U+FFFF is two units here and comes out as its surrogate pair, in
            // order.
            body += static_cast<char>(unit & 0xFF);
            body += static_cast<char>(unit >> 8);
        }
    }
    std::string frame = "COMM";
    // The frame size leaves out the ten-byte frame header, and version 2.3 stores it as a plain
    // 32-bit number, unlike the tag size. The two zero bytes that follow are the frame flags.
    appendBigEndian(frame, static_cast<std::uint32_t>(body.size()), 8);
    frame += std::string(2, '\0');
    return frame + body;
}

} // namespace

// ffmpeg 5 writes a "comment" tag as a TXXX frame, which players do not show,
// so the comment is added here.
void id3::copyWithCommentFrame(const fs::path& tagged, const fs::path& destination, const std::string& comment) {
    // Works in three steps: collect the existing frames without their padding, append the new
    // frame, then write a fresh header, the frames and the audio from audioStart on. The tag is
    // checked before the destination is opened, so a damaged one is refused without truncating
    // anything.
    std::ifstream in(tagged, std::ios::binary);
    if (!in) throw fs::filesystem_error("Cannot read the tagged file", tagged, std::make_error_code(std::errc::io_error));
    std::array<unsigned char, 10> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    // Accepts only version 2.3 with the unsynchronisation and extended-header flags clear, because
    // the frame walk below reads plain frames straight after the header. A size byte with its top
    // bit set is not a valid tag size. When the test fails, audioStart stays 0 and the whole file
    // is copied behind a new tag.
    const bool hasTag = in.gcount() == 10 && header[0] == 'I' && header[1] == 'D' && header[2] == '3' && header[3] == 3 &&
                        (header[5] & 0xC0) == 0 && ((header[6] | header[7] | header[8] | header[9]) & 0x80) == 0;
    std::string frames;
    std::streamoff audioStart = 0;
    if (hasTag) {
        // The tag size has seven bits per byte and leaves out the ten-byte header: 00 00 02 01 is
        // 2 * 128 + 1 = 257.
        const std::uint32_t tagSize = (std::uint32_t{header[6]} << 21) | (std::uint32_t{header[7]} << 14) |
                                      (std::uint32_t{header[8]} << 7) | std::uint32_t{header[9]};
        // A tag stating more than the file holds is cut short: refused before
        // its stated size (up to 256 MB) is taken.
        std::error_code sizeError;
        const std::uintmax_t fileSize = fs::file_size(tagged, sizeError);
        // The subtraction relies on the ten header bytes having just been read, so that fileSize
        // is at least 10.
        if (sizeError || tagSize > fileSize - 10) throw ID3TagInjector::TagError(ID3TagInjector::TagError::Kind::taggingFailed);
        std::string body(tagSize, '\0');
        in.read(body.data(), static_cast<std::streamsize>(tagSize));
        if (static_cast<std::uint32_t>(in.gcount()) != tagSize)
            throw ID3TagInjector::TagError(ID3TagInjector::TagError::Kind::taggingFailed);
        // Every frame up to the padding; the new frame must not follow padding.
        std::size_t at = 0;
        // A frame is a four-byte name, a four-byte size, two flag bytes and then its data; a zero
        // where a name should start marks padding. The bound of at + 10 keeps the size bytes
        // inside the body and the subtraction below from wrapping. Frames with 5 and 7 bytes of
        // data move the position from 0 to 15 to 32.
        while (at + 10 <= body.size() && body[at] != '\0') {
            const std::size_t size = bigEndian(reinterpret_cast<const unsigned char*>(body.data() + at + 4));
            if (size > body.size() - at - 10) throw ID3TagInjector::TagError(ID3TagInjector::TagError::Kind::taggingFailed);
            at += size + 10;
        }
        frames = body.substr(0, at);
        // Counts from the stated tag size, not from the end of the frames, so the old padding is
        // skipped and not taken for audio. A tag size of 257 puts the audio at byte 267.
        audioStart = 10 + static_cast<std::streamoff>(tagSize);
    } else {
        header = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    }
    // Added after the frames already there; an existing COMM frame is kept, not replaced.
    frames += commentFrame(comment);

    // Written through a descriptor so that a failed write keeps its cause
    // (a full disk is ENOSPC, not a bare I/O error).
    FileDescriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const auto writeFailed = [&destination](int error) {
        return fs::filesystem_error("Cannot write", destination, std::error_code(error, std::generic_category()));
    };
    if (!out.valid()) throw writeFailed(errno);
    // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from the last byte taken until all are out.
    const auto put = [&](const char* data, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            const ssize_t written = ::write(out.get(), data + done, size - done);
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) throw writeFailed(errno);
            done += static_cast<std::size_t>(written);
        }
    };
    // Keeps the name, version and revision bytes but clears the flags, then states the new size.
    // The padding is gone, so the size is exactly that of the frames.
    std::string head(reinterpret_cast<const char*>(header.data()), 6);
    head[5] = '\0';
    appendBigEndian(head, static_cast<std::uint32_t>(frames.size()), 7);
    put(head.data(), head.size());
    put(frames.data(), frames.size());
    // A file shorter than ten bytes has left the stream in a failed state, in which seekg would do
    // nothing.
    in.clear();
    in.seekg(audioStart);
    std::vector<char> buffer(std::size_t{1} << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the fail bit, which ends the loop, but its
        // bytes still have to be written; gcount says how many there are.
        put(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Only bad() signals a real read error here, since the end-of-file and fail bits are set by
    // every normal end of the copy.
    if (in.bad()) throw fs::filesystem_error("Cannot read the tagged file", tagged, std::make_error_code(std::errc::io_error));
    // A write error may surface only at close, so its result is checked before the caller commits
    // the file.
    if (const int error = out.close()) throw writeFailed(error);
}

const char* ID3TagInjector::TagError::what() const noexcept {
    switch (kind_) {
    case Kind::exportSessionUnavailable:
        return "The built-in AAC writer is not available for metadata injection.";
    case Kind::taggingFailed:
        return "Failed to inject metadata tags into audio container.";
    }
    return "Failed to inject metadata tags into audio container.";
}

ID3TagInjector::ExportError::ExportError(const fs::path& destination, const std::string& reason)
    : std::runtime_error(fmt::format("Could not write {}: {}", destination.filename().string(), reason)) {}

ID3TagInjector::ID3TagInjector(FFmpegRunner runner) : runner_(std::move(runner)) {}

// The route depends only on whether an executable is found now. If ffmpeg then fails, its
// exception goes to the caller; there is no second try with the AAC writer.
void ID3TagInjector::inject(const PodcastMetadata& metadata, const fs::path& sourcePath, const fs::path& destinationPath,
                            const std::optional<fs::path>& chaptersFile) const {
    if (runner_.isFFmpegAvailable()) {
        injectWithFFmpeg(metadata, sourcePath, destinationPath, chaptersFile);
    } else {
        injectWithAAC(metadata, sourcePath, destinationPath);
    }
}

void ID3TagInjector::injectWithFFmpeg(const PodcastMetadata& metadata, const fs::path& source,
                                      const fs::path& destination, const std::optional<fs::path>& chaptersFile) const {
    // The comment of an ID3 tag goes in a frame of our own, added after ffmpeg.
    const bool id3 = asciiLowercase(destination.extension().string()) == ".mp3";
    const bool addComment = id3 && !metadata.showNotes.empty();
    // Both files are made for the same destination. With a comment to add, ffmpeg writes to tagged
    // and copyWithCommentFrame fills output; otherwise ffmpeg writes to output directly. Only
    // output is committed. No output format is passed, so ffmpeg picks the container from the
    // extension of the path it is given.
    AtomicOutputFile output(absoluteNormal(destination));
    std::optional<AtomicOutputFile> tagged;
    if (addComment) tagged.emplace(absoluteNormal(destination));

    std::vector<std::string> arguments{"-y", "-i", absoluteNormal(source).string()};
    // ffmpeg numbers its inputs in the order of the -i options: the source is 0, a cover is 1, and
    // the chapters file is 2 with a cover or 1 without. The cover's "1:0" below holds because the
    // cover is added before the chapters.
    int nextInput = 1;
    bool hasCover = false;
    if (metadata.artworkPath) {
        const fs::path cover = absoluteNormal(*metadata.artworkPath);
        if (isRegularFile(cover)) {
            arguments.insert(arguments.end(), {"-i", cover.string()});
            hasCover = true;
            ++nextInput;
        }
    }
    int chaptersInput = 0;
    if (chaptersFile) {
        arguments.insert(arguments.end(), {"-f", "ffmetadata", "-i", absoluteNormal(*chaptersFile).string()});
        chaptersInput = nextInput;
    }
    // Explicit maps switch off ffmpeg's own stream choice, so only the source's audio is taken and
    // a picture already in it is left out. That makes the cover the first video stream of the
    // output, the one that "-disposition:v:0" addresses.
    arguments.insert(arguments.end(), {"-map", "0:a"});
    if (chaptersFile) arguments.insert(arguments.end(), {"-map_chapters", fmt::format("{}", chaptersInput)});
    if (hasCover) arguments.insert(arguments.end(), {"-map", "1:0", "-c:v", "copy", "-disposition:v:0", "attached_pic"});
    // For ID3, ffmpeg takes the picture's description and type from the title and comment of the
    // cover stream. Version 3 must stay as it is: copyWithCommentFrame recognises only a 2.3 tag
    // and would put a second tag in front of another version.
    arguments.insert(arguments.end(), {"-c:a", "copy", "-metadata:s:v", "title=Album cover", "-metadata:s:v",
                                       "comment=Cover (front)", "-id3v2_version", "3"});
    // Each pair is one element of the argument vector, so spaces and quotes in the text need no
    // escaping.
    arguments.insert(arguments.end(), {"-metadata", "title=" + metadata.title, "-metadata", "artist=" + metadata.artist,
                                       "-metadata", "album=" + metadata.podcastName});
    if (!id3) arguments.insert(arguments.end(), {"-metadata", "comment=" + metadata.showNotes});
    if (metadata.releaseYear) arguments.insert(arguments.end(), {"-metadata", fmt::format("date={}", *metadata.releaseYear)});
    if (metadata.episodeNumber) arguments.insert(arguments.end(), {"-metadata", fmt::format("track={}", *metadata.episodeNumber)});
    // ffmpeg writes beside the destination; the rename puts the finished file in place.
    arguments.push_back(tagged ? tagged->path().string() : output.path().string());

    // Throws on a non-zero exit status, which skips both the comment step and the commit.
    runner_.execute(arguments);
    if (tagged) id3::copyWithCommentFrame(tagged->path(), output.path(), metadata.showNotes);
    output.commit();
}

// Maps the metadata to iTunes items and leaves the encoding to writeTaggedM4A. An absent year or
// episode number stays unset, so that item is not written.
void ID3TagInjector::injectWithAAC(const PodcastMetadata& metadata, const fs::path& source,
                                   const fs::path& destination) const {
    detail::M4AItems items;
    items.title = metadata.title;
    items.artist = metadata.artist;
    items.album = metadata.podcastName;
    items.description = metadata.showNotes;
    items.comment = metadata.showNotes;
    if (metadata.releaseYear) items.date = fmt::format("{}", *metadata.releaseYear);
    items.track = metadata.episodeNumber;
    if (metadata.artworkPath) {
        // An unreadable cover is left out without an error.
        if (auto bytes = readArtwork(*metadata.artworkPath); bytes && !bytes->empty()) {
            const std::string extension = asciiLowercase(metadata.artworkPath->extension().string());
            // The extension alone decides the picture type: ".PNG" counts as PNG, and any other
            // name is labelled JPEG whatever the bytes are.
            items.cover = detail::M4AItems::Cover{std::move(*bytes), extension == ".png"};
        }
    }

    AtomicOutputFile output(absoluteNormal(destination));
    // The encoder writes to the temporary path; the real destination is passed along as well so
    // that error messages can name it.
    detail::writeTaggedM4A(absoluteNormal(source), output.path(), destination, items);
    output.commit();
}

} // namespace tessary
