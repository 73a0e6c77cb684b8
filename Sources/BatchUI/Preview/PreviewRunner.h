#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "BatchUI/Preview/PreviewFolder.h"
#include "BatchUI/Preview/PreviewRequest.h"

namespace tessary::ui {

// Where and how widely a preview runs.
struct PreviewRunOptions {
    // Where the preview folder is made; none: the system's temporary folder.
    std::optional<std::filesystem::path> temporaryDirectory{};
    // How many tasks the preset may run at once; none: the active processors.
    std::optional<int> processorCount{};
};

// Runs a request's preset on its one file outside the queue, into a preview
// folder of its own, and hands back what a before/after view needs.
class PreviewRunner {
public:
    static constexpr double excerptSeconds = 45;

    struct Result {
        // What was processed: the source, the lead of its exposure bracket
        // (photos) or the excerpt (podcasts).
        std::filesystem::path before{};
        // What the preset returned, in its order; may be empty.
        std::vector<std::filesystem::path> outputs{};
        bool isAudio = false; // the preset is a podcast preset
        // The preset's log lines, in order of arrival, unchanged.
        std::vector<std::string> log{};
        // "Merged from 5 exposures.", "First 45 seconds, without intro music.".
        std::optional<std::string> note{};
        // Holds the files above but the source; removed when the last copy of
        // the result goes. None for a result made up by hand.
        std::shared_ptr<const PreviewFolder> folder{};
    };

    using Options = PreviewRunOptions;

    // A run told to stop before it was done.
    class Cancelled : public std::runtime_error {
    public:
        Cancelled() : std::runtime_error("The preview was cancelled.") {}
    };

    // The whole preview, on the calling thread (never the GUI's): folder,
    // preparation by vertical, the preset's processing. Throws what failed,
    // unchanged (a preset's BatchSkip included). `stop` is checked between
    // the steps (presets offer no way in while they work): once requested,
    // the run throws Cancelled and its folder goes.
    static Result run(const PreviewRequest& request, const Options& options = {}, std::stop_token stop = {});
};

} // namespace tessary::ui
