/*
 * Reads a regular file into memory under a caller's byte limit, as bytes or as text through one
 * shared template. The type and size are checked on the open descriptor, then the stated size is
 * read, then whatever follows up to the end of the file. The stated size is only a first guess:
 * the result is as long as what was actually read. A failing step throws an error that carries the
 * step, the path and the system's error code.
 */
#include "Foundation/Support/WholeFile.h"

#include "Foundation/Support/FileDescriptor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {
namespace fs = std::filesystem;

namespace {

const char* describe(WholeFileError::Step step) {
    switch (step) {
    case WholeFileError::Step::opening: return "Cannot open the file";
    case WholeFileError::Step::notAFile: return "Not a file";
    case WholeFileError::Step::tooLarge: return "The file is too large";
    case WholeFileError::Step::reading: return "Cannot read the file";
    }
    return "Cannot read the file";
}

[[noreturn]] void fail(WholeFileError::Step step, const fs::path& file, int error) {
    // errno values are POSIX codes, so the generic category lets callers compare them with
    // std::errc.
    throw WholeFileError(step, file, std::error_code(error, std::generic_category()));
}

template <typename Buffer>
Buffer readWhole(const fs::path& file, std::uintmax_t maxBytes) {
    using Step = WholeFileError::Step;
    // Non-blocking, so that a named pipe is refused instead of waited on;
    // reads of a regular file do not care.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) fail(Step::opening, file, errno);
    struct stat status {};
    // Asking the descriptor, not the path, ties the checks to the file being read even if the path
    // is replaced meanwhile.
    if (::fstat(fd.get(), &status) != 0) fail(Step::reading, file, errno);
    if (!S_ISREG(status.st_mode)) fail(Step::notAFile, file, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    // A negative size would become a huge number in the unsigned conversion, hence the clamp to 0.
    const auto stated = static_cast<std::uintmax_t>(std::max<off_t>(status.st_size, 0));
    // Tested before the buffer is made, so an oversized file costs no allocation.
    if (stated > maxBytes) fail(Step::tooLarge, file, EFBIG);

    Buffer bytes(static_cast<std::size_t>(stated), {});
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(Step::reading, file, errno);
        if (got == 0) break; // shrank while read
        done += static_cast<std::size_t>(got);
    }
    // Cuts off the zero-filled tail left when the file shrank.
    bytes.resize(done);
    // A file that grew while read (or one whose size fstat does not give,
    // such as /proc's): the rest, as long as it stays within the limit.
    if (done == stated) {
        // With a stated size of 0 the loop above reads nothing, and the whole content arrives
        // here.
        std::array<char, 64 * 1024> more;
        for (;;) {
            const ssize_t got = ::read(fd.get(), more.data(), more.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail(Step::reading, file, errno);
            if (got == 0) break;
            const auto count = static_cast<std::size_t>(got);
            // done never exceeds maxBytes, so the subtraction cannot wrap, whereas done + count
            // might. With a limit of 100 and 90 bytes read, 10 more pass and 11 fail.
            if (count > maxBytes - done) fail(Step::tooLarge, file, EFBIG);
            bytes.resize(done + count);
            // data() is taken after the resize, which may have moved the buffer.
            std::memcpy(bytes.data() + done, more.data(), count);
            done += count;
        }
    }
    return bytes;
}

} // namespace

WholeFileError::WholeFileError(Step step, const fs::path& file, std::error_code cause)
    : fs::filesystem_error(describe(step), file, cause), step_(step) {}

std::vector<std::byte> readWholeFile(const fs::path& file, std::uintmax_t maxBytes) {
    return readWhole<std::vector<std::byte>>(file, maxBytes);
}

std::string readWholeTextFile(const fs::path& file, std::uintmax_t maxBytes) {
    return readWhole<std::string>(file, maxBytes);
}

} // namespace tessary
