/*
 * Turns an output folder problem into one sentence without a line feed, worded by its kind and by
 * whether the obstacle is the folder itself or one above it.
 */
#include "TessaryCLI/Console/OutputFolderText.h"

#include <system_error>

#include <fmt/format.h>

namespace tessary {

std::string outputFolderText(const OutputFolderProblem& problem) {
    using Kind = OutputFolderProblem::Kind;
    const std::string folder = problem.folder.string();
    // The error number is read as an errno value; the unreadable and takesNoFiles texts use it.
    const std::string cause = std::generic_category().message(problem.error);
    switch (problem.kind) {
    case Kind::notSet: break;
    case Kind::fileInTheWay: {
        const char* kind = problem.regularFile ? "a file" : "not a folder";
        if (!problem.above) return fmt::format("the output folder {} is {}", folder, kind);
        // For /a/b/c with a regular file at /a/b, the text ends in "/a/b is a file".
        return fmt::format("the output folder {} cannot be made: {} is {}", folder, problem.path.string(), kind);
    }
    case Kind::nothingExists: return fmt::format("the output folder {} cannot be made: no part of it exists", folder);
    case Kind::unreadable: return fmt::format("the output folder {} cannot be looked at: {}", folder, cause);
    case Kind::takesNoFiles:
        // The folder itself, or the nearest one above it the run would make it in.
        if (!problem.above) return fmt::format("the output folder {} can't be written to: {}", folder, cause);
        return fmt::format("the output folder {} cannot be made in {}: {}", folder, problem.path.string(), cause);
    }
    // Reached by notSet, whose case only breaks.
    return "no output folder is set";
}

} // namespace tessary
