// Adding files to the queue: drops, the panels, files from other programs
// and the new files the folder watcher (FolderWatcherModel) sees.
#include "QuillonApp/ViewModels/IntakeModel.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <unordered_set>
#include <utility>

#include "BatchCore/Engine/FileIngest.h"
#include "BatchCore/Models/BatchItem.h"
#include "BatchUI/Platform/FilePanels.h"
#include "QuillonApp/ViewModels/ConsoleModel.h"
#include "QuillonApp/ViewModels/QueueModel.h"
#include "QuillonApp/ViewModels/QueueRowText.h"

namespace tessary::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::filesystem::path standardized(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

const char* brand(Vertical vertical) {
    switch (vertical) {
    case Vertical::estavue: return "Estavue Pro";
    case Vertical::gridforge: return "Gridforge Express";
    case Vertical::castwell: break;
    }
    return "Castwell";
}

// True when `path` lies inside `folder` (or is it), comparing resolved paths
// so links and ".." cannot hide it.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::path file = std::filesystem::weakly_canonical(path, error);
    if (error) return false;
    std::filesystem::path root = std::filesystem::weakly_canonical(folder, error);
    if (error || root.empty()) return false;
    if (!root.has_filename()) root = root.parent_path();
    auto fileIt = file.begin();
    for (auto rootIt = root.begin(); rootIt != root.end(); ++rootIt, ++fileIt)
        if (fileIt == file.end() || *fileIt != *rootIt) return false;
    return true;
}

} // namespace

namespace {

bool opens(const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::directory_iterator it(folder, error);
    return !error;
}

// The folders among and below `locations` that cannot be listed (no
// permission, gone while walked): the walk passes over them without a word,
// so the user is told here. Hidden folders and links to folders are not
// entered by the walk and are not looked at.
std::vector<std::filesystem::path> unreadableFolders(const std::vector<std::filesystem::path>& locations) {
    std::vector<std::filesystem::path> found;
    for (const std::filesystem::path& location : locations) {
        std::error_code error;
        if (!std::filesystem::is_directory(location, error)) continue;
        if (!opens(location)) {
            found.push_back(standardized(location));
            continue;
        }
        FileIngest::walkVisible(standardized(location), [&found](const std::filesystem::path& child,
                                                                 std::filesystem::file_type type) {
            if (type == std::filesystem::file_type::directory && !opens(child)) found.push_back(child);
        });
    }
    return found;
}

// A path as the queue keeps it; standardizing touches nothing on the disk
// for a path that is absolute already, which queued paths are.
std::string queueKey(const std::filesystem::path& path) {
    const std::string& text = path.native();
    const bool plain = path.is_absolute() && text.find("/.") == std::string::npos &&
                       text.find("//") == std::string::npos;
    return plain ? text : standardized(path).native();
}

// How long, and over how many files, one slice of an arrival may hold this
// thread: the queue's list and its view take each slice's rows at once.
constexpr auto intakeSlice = std::chrono::milliseconds(8);
constexpr std::size_t intakeSliceFiles = 1000;

} // namespace

// What the worker hands back: the files found that some vertical (or the
// current preset) takes, made into queue items there (their sizes are read
// from the disk), and the folders it could not look into; then how far this
// thread has come in taking them.
struct IntakeModel::Arrival {
    IntakeModel::Origin origin = IntakeModel::Origin::added;
    std::vector<BatchItem> items;
    std::vector<std::filesystem::path> unreadableFolders;
    // Extensions among the items, for choosing the vertical.
    std::set<std::string> extensions;

    bool started = false;
    std::size_t next = 0;
    std::set<std::string> accepted;
    std::set<std::string> any;
    std::unordered_set<std::string> queued;
    std::int64_t added = 0;
    std::size_t acceptedCount = 0;
    std::size_t anyCount = 0;
};

IntakeModel::IntakeModel(QueueModel& queue, ConsoleModel& console, FilePanels& panels, Context context,
                         QObject* parent)
    : QObject(parent), queue_(queue), console_(console), panels_(panels), context_(std::move(context)) {}

std::set<std::string> IntakeModel::allSupportedExtensions() {
    std::set<std::string> all;
    for (const Vertical::Value vertical : Vertical::allCases) all.merge(Vertical(vertical).defaultPreset()->supportedExtensions());
    return all;
}

void IntakeModel::add(const std::vector<std::filesystem::path>& urls) { begin(urls, {}, Origin::added); }

void IntakeModel::begin(std::vector<std::filesystem::path> urls,
                        std::function<bool(const std::filesystem::path&)> exclude, Origin origin) {
    // One walk takes every extension that may matter when the answer comes
    // back; the vertical is chosen then, on what is queued then.
    std::set<std::string> extensions = allSupportedExtensions();
    extensions.merge(context_.preset()->supportedExtensions());
    // A folder dropped that holds the output folder (dated run folders go
    // inside it) must not bring back earlier runs' outputs as inputs.
    BackgroundIntake::Expansion expansion = expansion_;
    if (!expansion) {
        const std::vector<std::filesystem::path> outputFolders = context_.outputFolders();
        expansion = [leaveOut = outputFolders.empty() ? std::filesystem::path() : outputFolders.front()](
                        const std::vector<std::filesystem::path>& locations, const std::set<std::string>& allowed) {
            return FileIngest::expand(locations, allowed, nullptr, leaveOut);
        };
    }
    worker_.runInSlices([this, urls = std::move(urls), exclude = std::move(exclude), extensions = std::move(extensions),
                         expansion = std::move(expansion),
                         origin](const BackgroundIntake::Expansion&) mutable -> BackgroundIntake::Slice {
        // The watcher's files all being outputs adds nothing and says nothing.
        if (exclude) {
            std::erase_if(urls, exclude);
            if (urls.empty()) return {};
        }
        // Making ten thousand items reads ten thousand sizes: done here, not
        // on the window's thread.
        auto arrival = std::make_shared<Arrival>();
        arrival->origin = origin;
        for (const std::filesystem::path& file : expansion(urls, extensions)) {
            BatchItem& made = arrival->items.emplace_back(standardized(file));
            arrival->extensions.insert(made.fileExtension);
        }
        arrival->unreadableFolders = unreadableFolders(urls);
        // Runs on this object's thread, only while it is alive.
        return [this, arrival] { return take(*arrival); };
    });
}

bool IntakeModel::take(Arrival& arrival) {
    if (!arrival.started) {
        arrival.started = true;
        for (const std::filesystem::path& folder : arrival.unreadableFolders)
            console_.log(QStringLiteral("Error: could not read the folder %1; the files in it were not added.")
                             .arg(QString::fromStdString(folder.string())),
                         ConsoleModel::LogKind::failure);
        const std::set<std::string> all = allSupportedExtensions();
        std::set<std::string> anyExtensions;
        for (const std::string& extension : arrival.extensions)
            if (all.contains(extension)) anyExtensions.insert(extension);
        std::set<std::string> accepted = context_.preset()->supportedExtensions();
        const bool acceptsSome = std::any_of(arrival.extensions.begin(), arrival.extensions.end(),
                                             [&](const std::string& extension) { return accepted.contains(extension); });
        const std::vector<BatchItem>& queued = queue_.items();
        const bool somethingWaits = std::any_of(queued.begin(), queued.end(), [](const BatchItem& item) {
            return item.status == ProcessingStatus::pending || item.status == ProcessingStatus::processing;
        });
        if (!acceptsSome && !anyExtensions.empty() && !context_.isProcessing() && !somethingWaits) {
            for (const Vertical::Value value : Vertical::allCases) {
                const Vertical vertical(value);
                const std::set<std::string> supported = vertical.defaultPreset()->supportedExtensions();
                if (!std::includes(supported.begin(), supported.end(), anyExtensions.begin(), anyExtensions.end()))
                    continue;
                if (vertical != context_.vertical()) {
                    context_.switchVertical(vertical);
                    console_.log(
                        QStringLiteral("Switched to %1 for these files.").arg(QString::fromUtf8(brand(vertical))));
                    accepted = context_.preset()->supportedExtensions();
                }
                break;
            }
        }
        arrival.accepted = std::move(accepted);
        arrival.any = all;
        arrival.queued.reserve(queue_.items().size() + arrival.items.size());
        for (const BatchItem& item : queue_.items()) arrival.queued.insert(queueKey(item.sourcePath));
    }

    // A slice at a time: the queue's list and its view take each slice's
    // items in a turn of the event loop of their own.
    const auto deadline = std::chrono::steady_clock::now() + intakeSlice;
    const std::size_t sliceEnd = std::min(arrival.items.size(), arrival.next + intakeSliceFiles);
    std::vector<BatchItem> slice;
    while (arrival.next < sliceEnd) {
        BatchItem& item = arrival.items[arrival.next++];
        if (arrival.any.contains(item.fileExtension)) ++arrival.anyCount;
        if (arrival.accepted.contains(item.fileExtension)) {
            ++arrival.acceptedCount;
            if (arrival.queued.insert(item.sourcePath.native()).second) slice.push_back(std::move(item));
        }
        if (arrival.next % 128 == 0 && std::chrono::steady_clock::now() >= deadline) break;
    }
    arrival.added += static_cast<std::int64_t>(slice.size());
    queue_.append(std::move(slice));
    if (arrival.next < arrival.items.size()) return false;

    const std::int64_t added = arrival.added;
    const std::size_t ignored = arrival.anyCount > arrival.acceptedCount ? arrival.anyCount - arrival.acceptedCount : 0;
    QString line = QStringLiteral("Ingested %1 for preset [%2].")
                       .arg(queue_text::counted(added, u"file"), qs(context_.preset()->displayName()));
    if (ignored > 0) line += QStringLiteral(" Ignored %1 it can't process.").arg(queue_text::counted(static_cast<std::int64_t>(ignored), u"file"));
    console_.log(line);
    Q_EMIT arrived(added, arrival.origin);
    return true;
}

void IntakeModel::addExternal(const std::vector<std::filesystem::path>& urls, const QString& source) {
    if (urls.empty()) return;
    console_.log(QStringLiteral("Received %1 item%2 from %3.")
                     .arg(urls.size())
                     .arg(urls.size() == 1 ? QString() : QStringLiteral("s"))
                     .arg(source));
    begin(urls, {}, Origin::external);
}

namespace {

std::vector<std::filesystem::path> pathsOf(const QStringList& chosen) {
    std::vector<std::filesystem::path> paths;
    for (const QString& path : chosen) paths.emplace_back(path.toStdString());
    return paths;
}

} // namespace

void IntakeModel::presentOpenPanel() {
    const std::unique_ptr<BatchPreset> preset = context_.preset();
    FilePanels::FileTypeFilter filter{qs(preset->displayName()) + QStringLiteral(" files"), {}};
    for (const std::string& extension : preset->supportedExtensions())
        if (!extension.empty()) filter.extensions << qs(extension);
    const std::optional<QStringList> chosen =
        panels_.chooseFilesToAdd(QStringLiteral("Choose files for ") + qs(preset->displayName()), filter);
    if (chosen) add(pathsOf(*chosen));
}

void IntakeModel::presentFolderPanel() {
    const std::optional<QStringList> chosen = panels_.chooseFoldersToAdd(
        QStringLiteral("Choose a folder for ") + qs(context_.preset()->displayName()));
    if (chosen) add(pathsOf(*chosen));
}

void IntakeModel::addWatched(const std::vector<std::filesystem::path>& files) {
    // A run writing into the watched folder must not feed its own outputs
    // back into the queue. Resolving the paths touches the disk, so it is
    // done on the worker, against the folders as they are now.
    begin(
        files,
        [outputFolders = context_.outputFolders()](const std::filesystem::path& file) {
            return std::any_of(outputFolders.begin(), outputFolders.end(),
                               [&file](const std::filesystem::path& folder) { return isInside(file, folder); });
        },
        Origin::watched);
}

} // namespace tessary::ui
