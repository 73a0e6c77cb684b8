/*
 * Decides whether a run could write into an output folder by climbing from it to the nearest
 * existing folder and, if asked, creating a temporary file there. An empty result means no problem
 * was found. Otherwise the problem records its kind, the path at fault and any errno, from which
 * message() builds the sentence that OutputFolderRefused carries as its exception text.
 */
#include "BatchCore/Engine/OutputFolderCheck.h"

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

namespace tessary {
namespace fs = std::filesystem;

std::optional<OutputFolderProblem> checkOutputFolder(const fs::path& folder, bool probeWrite) {
    OutputFolderProblem problem;
    problem.folder = folder;
    if (folder.empty()) return problem;
    std::error_code error;
    fs::path normalised = fs::absolute(folder, error).lexically_normal();
    // "out/" normalises to a trailing separator: the folder is "out".
    if (!normalised.has_filename() && normalised.has_relative_path()) normalised = normalised.parent_path();
    // Compares against `normalised`, so that path must have its final form before the first call.
    const auto fail = [&problem, &normalised](OutputFolderProblem::Kind kind, fs::path path, int cause) {
        problem.kind = kind;
        problem.path = std::move(path);
        problem.error = cause;
        problem.above = problem.path != normalised;
        return problem;
    };
    if (error) return fail(OutputFolderProblem::Kind::unreadable, folder, error.value());
    // For /data/out/run1 where only /data exists, the loop passes run1 and out and stops at /data.
    fs::path existing = normalised;
    // The run makes the folders that are missing: the nearest one that
    // exists must take new entries.
    for (;;) {
        const fs::file_status status = fs::status(existing, error);
        if (!error && fs::is_directory(status)) break;
        if (!error && fs::exists(status)) {
            problem.regularFile = fs::is_regular_file(status);
            return fail(OutputFolderProblem::Kind::fileInTheWay, existing, 0);
        }
        // These two errors mean only that this level is missing. For /a/file.txt/out, looking at
        // "out" gives not_a_directory; the next step up finds file.txt and reports it as in the
        // way.
        if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
            return fail(OutputFolderProblem::Kind::unreadable, existing, error.value());
        // The root's parent is the root itself, so without this the climb would not end.
        if (existing == existing.root_path() || !existing.has_relative_path())
            return fail(OutputFolderProblem::Kind::nothingExists, existing, 0);
        existing = existing.parent_path();
    }
    if (!probeWrite) return std::nullopt;
    // mkstemp replaces the X's in this string with the name it chose, which unlink then uses. It
    // creates only a new file, so no existing one is touched.
    std::string probe = (existing / ".tessary-write-check-XXXXXX").string();
    const int descriptor = ::mkstemp(probe.data());
    if (descriptor < 0) {
        // Saved at once, because the path copying on the way into `fail` may change errno.
        const int cause = errno;
        return fail(OutputFolderProblem::Kind::takesNoFiles, existing, cause);
    }
    ::close(descriptor);
    ::unlink(probe.c_str());
    return std::nullopt;
}

std::string OutputFolderProblem::message() const {
    using Kind = OutputFolderProblem::Kind;
    // Answered first because the closing sentence names the folder, which is empty here.
    if (kind == Kind::notSet) return "No output folder is set. Choose an output folder.";
    std::string why;
    switch (kind) {
    case Kind::notSet: break;
    case Kind::fileInTheWay: why = fmt::format("{} is a file, not a folder.", path.string()); break;
    case Kind::nothingExists: why = "no part of it exists."; break;
    case Kind::unreadable: why = std::generic_category().message(error) + "."; break;
    // Each reason ends with its own full stop, as the closing sentence goes straight on. EROFS
    // gives "... can't be written to: it is on a read-only disk. Choose another output folder."
    case Kind::takesNoFiles:
        switch (error) {
        case EACCES:
        case EPERM: why = "you don't have permission to write there."; break;
        case EROFS: why = "it is on a read-only disk."; break;
        case ENOSPC:
        case EDQUOT: why = "the disk is full."; break;
        default: why = fmt::format("it takes no new files ({}).", std::generic_category().message(error)); break;
        }
        break;
    }
    return fmt::format("The output folder {} can't be written to: {} Choose another output folder.", folder.string(),
                       why);
}

// The base class is initialised before problem_, so message() reads the problem before it is moved
// from.
OutputFolderRefused::OutputFolderRefused(OutputFolderProblem problem)
    : std::runtime_error(problem.message()),
      problem_(std::move(problem)) {}

} // namespace tessary
