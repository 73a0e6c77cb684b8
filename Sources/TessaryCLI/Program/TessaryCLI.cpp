#include "TessaryCLI/Program/TessaryCLI.h"

#include <ctime>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include "BatchCore/Engine/BatchSession.h"
#include "BatchCore/Engine/FileIngest.h"
#include "BatchCore/Engine/ItemNumbering.h"
#include "BatchCore/Engine/OutputFolderCheck.h"
#include "TessaryCLI/Console/OutputFolderText.h"
#include "BatchCore/Models/PresetStore.h"
#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/HttpClient.h"
#include "Foundation/Support/System.h"
#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "BatchPresets/Planner/OutputPlanner.h"
#include "BatchPresets/Registry/EngineEntryPoints.h"
#include "BatchPresets/Registry/Vertical.h"
#include "TessaryCLI/Console/Terminal.h"
#include "TessaryCLI/Help/HelpText.h"
#include "TessaryCLI/Plan/PlanPrinter.h"
#include "TessaryCLI/Program/Interruption.h"
#include "TessaryCLI/Program/RunTemporaryFolder.h"
#include "TessaryCLI/Runner/BatchRunner.h"
#include "TessaryCLI/Watch/RunLoop.h"
#include "TessaryCLI/Watch/WatchMode.h"

namespace tessary {
namespace fs = std::filesystem;

namespace {

constexpr int kUsageStatus = 64;
// EX_SOFTWARE: the program cannot work as installed (engines missing or broken).
constexpr int kInstallationStatus = 70;

// "<yyyy-MM-dd HHmm> <display name>", local time.
std::string datedFolderName(std::string_view displayName) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return fmt::format("{:04}-{:02}-{:02} {:02}{:02} {}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, displayName);
}

int concurrency(const CommandLineOptions& options) {
    if (!options.jobs) return activeProcessorCount();
    const int allowed = BatchConfiguration::clampConcurrency(*options.jobs);
    if (allowed < *options.jobs)
        printWarning(fmt::format("-j {} is more than twice the {} active cores; running {} files at once",
                                 *options.jobs, activeProcessorCount(), allowed));
    return allowed;
}

// An output folder that every item would fail on alike (a file in the way,
// a folder that takes no files): one usage error instead, before any file
// is read. A dry run writes nothing, so only what is in the way counts.
void refuseUnusableOutputFolder(const fs::path& folder, bool dryRun) {
    if (const auto problem = tessary::checkOutputFolder(folder, !dryRun)) throw UsageError(outputFolderText(*problem));
}

} // namespace

PresetChoice presetForRun(Vertical vertical, const CommandLineOptions& options) {
    PresetChoice choice{nullptr, vertical.defaultPreset()->defaultNamingPattern()};
    PresetSettingsCodec::Settings settings;
    if (options.presetFile) {
        const ExportablePresetBundle bundle = PresetStore::shared().importPreset(userPath(*options.presetFile));
        const auto fileVertical = Vertical::fromPresetID(bundle.presetID());
        if (!fileVertical || *fileVertical != vertical)
            throw UsageError(fmt::format("{} is a {} preset, not {}", *options.presetFile, bundle.verticalName(),
                                         vertical.displayName()));
        settings = bundle.configuration();
        const auto pattern = settings.find(std::string(PresetSettingsCodec::namingPatternKey));
        if (pattern != settings.end()) {
            if (!pattern->second.empty()) choice.namingPattern = pattern->second;
            settings.erase(pattern);
        }
    }
    const auto typed = options.settingsDictionary();
    // Checked alone and strictly first, so a typo is reported before any file is read.
    (void)PresetSettingsCodec::makePreset(vertical, typed, true);
    for (const auto& [key, value] : typed) settings[key] = value;
    choice.preset = PresetSettingsCodec::makePreset(vertical, settings, false);
    if (options.pattern) choice.namingPattern = *options.pattern;
    return choice;
}

int runCommand(const CommandLineOptions& options) {
    const std::string verticalWord = options.vertical.value_or("");
    const auto vertical = Vertical::fromName(verticalWord);
    if (!vertical)
        throw UsageError(fmt::format("unknown vertical '{}'; use estavue, texture or castwell", verticalWord));

    // An unset variable must not send the outputs into the current folder.
    if (options.outputDirectory && options.outputDirectory->empty())
        throw UsageError("the output folder given with -o is empty");

    PresetChoice choice = presetForRun(*vertical, options);

    // Where every run with these options writes: its dated folders lie in it.
    const fs::path outputBase = options.outputDirectory ? userPath(*options.outputDirectory)
                                                        : BatchConfiguration::defaultConfiguration().outputDirectory;
    fs::path outputFolder = outputBase;
    if (options.datedFolder) outputFolder /= datedFolderName(vertical->displayName());
    refuseUnusableOutputFolder(outputFolder, options.dryRun);

    const BatchConfiguration configuration(outputFolder, true, choice.namingPattern, false, concurrency(options),
                                           false, true, {});

    std::vector<fs::path> locations;
    for (const std::string& input : options.inputs) {
        const fs::path location = userPath(input);
        std::error_code error;
        if (!fs::exists(location, error))
            printWarning(fmt::format("{} doesn't exist", location.string()));
        locations.push_back(location);
    }
    const std::set<std::string> extensions = choice.preset->supportedExtensions();
    // Before anything that takes time: a file that lands in the watched
    // folder from here on has arrived while the watch started.
    const FolderListing watchedAtStart = options.watchFolder && !options.dryRun
                                             ? listWatchedFolder(userPath(*options.watchFolder), extensions, outputBase)
                                             : FolderListing{};
    std::vector<fs::path> links;
    // Earlier runs' outputs in a folder being walked are not inputs.
    const std::vector<fs::path> files = FileIngest::expand(locations, extensions, &links, outputBase);
    if (!links.empty()) {
        // Links inside folders are not followed; say which, so none is missed unknowingly.
        constexpr std::size_t kNamed = 3;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < links.size() && i < kNamed; ++i) names.push_back(links[i].string());
        printWarning(fmt::format("{} {} inside folders skipped (links are not followed): {}{}", links.size(),
                                 links.size() == 1 ? "link" : "links", fmt::join(names, ", "),
                                 links.size() > kNamed ? ", \u2026" : ""));
    }

    // A long file shows that it moves on where someone watches.
    const Console console{options.quiet || options.json, options.verbose, ::isatty(STDERR_FILENO) == 1};

    if (options.dryRun) {
        std::vector<BatchItem> items;
        items.reserve(files.size());
        for (const fs::path& file : files) items.emplace_back(file);
        // Nothing to plan needs no engines.
        // A watch numbers on from the watches before it into the same folder.
        RunSeries series;
        if (options.watchFolder)
            if (const auto earlier = ItemNumbering::read(configuration.outputDirectory,
                                                         BatchSession::seriesKey(*choice.preset, configuration))) {
                series.itemsBefore = earlier->highest();
                series.numbering = std::make_shared<const ItemNumbering>(*earlier);
            }
        const auto plan = items.empty() ? std::vector<SimulatedItemReport>{}
                                        : engineEntryPoints().plan(*choice.preset, items, configuration, true, series);
        printPlan(plan, configuration.outputDirectory, options.json);
        return OutputPlanner::hasCollisions(plan) ? 1 : 0;
    }

    if (files.empty() && !options.watchFolder)
        throw UsageError(fmt::format("no {} files found (types: {})", vertical->displayName(),
                                     fmt::join(extensions, ", ")));
    // Without its engines every file would fail alike: said once, before any
    // file starts, as the installation's fault rather than the files'.
    (void)engineEntryPoints();

    // What a killed run left half-written is of no use to anyone.
    (void)removeLeftoverTemporaryFiles(configuration.outputDirectory, false);
    const RunTemporaryFolder temporary;
    BatchRunner runner(std::move(choice.preset), configuration, console, options.json, options.watchFolder.has_value());
    RunLoop loop;
    const Interruption interruption(
        [&](int) {
            if (!console.quiet)
                errorLine("tessary: stopping after the files in progress (press Ctrl-C again to stop at once)");
            runner.cancel();
            // A request to a language model would otherwise hold its episode
            // until its time-out.
            http::stopEveryTransfer();
            loop.stop();
        },
        [&] {
            // Files being written get a moment to land whole or go.
            stopTemporaryFiles(configuration.outputDirectory, std::chrono::seconds(2));
            temporary.remove();
        });

    const int failed = files.empty() ? 0 : runner.run(files);
    if (interruption.signal() != 0) return interruption.exitStatus();
    if (!options.watchFolder) return failed > 0 ? 1 : 0;

    const fs::path watched = userPath(*options.watchFolder);
    std::error_code error;
    if (!fs::is_directory(fs::status(watched, error)))
        throw UsageError(fmt::format("watch folder {} doesn't exist", watched.string()));
    const bool folderGone =
        watchFolder(watched, std::string(vertical->displayName()), runner, loop, watchedAtStart, outputBase);
    if (interruption.signal() != 0) return interruption.exitStatus();
    return folderGone ? 1 : interruption.exitStatus();
}

int tessaryMain(std::span<const std::string> arguments) {
    CommandLineOptions options;
    try {
        options = CommandLineOptions::parse(arguments);
    } catch (const CommandLineOptions::ParseError& error) {
        printError(error.what());
        errorLine("Run 'tessary help' for usage.");
        return kUsageStatus;
    }
    switch (options.command.kind()) {
    case CommandLineOptions::Command::Kind::version:
        writeLine(STDOUT_FILENO, fmt::format("tessary {}", tessaryVersion()));
        return 0;
    case CommandLineOptions::Command::Kind::help:
        printHelp(options.command.topic());
        return 0;
    case CommandLineOptions::Command::Kind::run:
        break;
    }
    try {
        return runCommand(options);
    } catch (const OutputFolderRefused& refusal) {
        // The folder went bad between the first look and the run.
        printError(outputFolderText(refusal.problem()));
        return kUsageStatus;
    } catch (const EngineLoadError& error) {
        printError(error.what());
        return kInstallationStatus;
    } catch (const std::exception& error) {
        printError(error.what());
        return kUsageStatus;
    }
}

} // namespace tessary
