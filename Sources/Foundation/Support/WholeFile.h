#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tessary {

// A whole-file read that failed: which step, and the cause in code().
class WholeFileError : public std::filesystem::filesystem_error {
public:
    enum class Step {
        opening,  // open() failed
        notAFile, // a folder (EISDIR), device or pipe (EINVAL)
        tooLarge, // more bytes than the caller's limit (EFBIG)
        reading,  // fstat() or read() failed
    };
    WholeFileError(Step step, const std::filesystem::path& file, std::error_code cause);
    Step step() const noexcept { return step_; }

private:
    Step step_;
};

// The whole of a regular file. Bytes that come from outside are read with a
// limit: a file larger than maxBytes (found before anything is allocated, or
// while it grows under the read) is refused. Throws WholeFileError.
std::vector<std::byte> readWholeFile(const std::filesystem::path& file, std::uintmax_t maxBytes);
std::string readWholeTextFile(const std::filesystem::path& file, std::uintmax_t maxBytes);

} // namespace tessary
