/*
 * Lists the starter materials and installs those still to be made, keeping disk and engine work
 * off the GUI thread. load() reads the folders on a pool worker and hands the result to listed(),
 * which ends there or joins an install. Installs are shared: a registry keyed by destination holds
 * the running one, and the models following it receive its reports through apply() and its outcome
 * through finish(). Workers hold the services by shared pointer and not the model, so a model may
 * be destroyed while work goes on. The registry and listener lists have no lock and rely on the
 * GUI thread alone touching them.
 */
#include "BatchUI/StarterMaterials/StarterMaterialsModel.h"

#include "BatchPresets/Registry/EngineEntryPoints.h"
#include "BatchUI/Platform/ReplyChannel.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <map>
#include <thread>

namespace tessary::ui {

namespace fs = std::filesystem;

namespace {

// Drops the folder and the last extension, so red_brick_wall.jpg is shown as "red brick wall".
QString displayName(const fs::path& photo) {
    QString name = QString::fromStdString(photo.stem().string());
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    return name;
}

// Rethrowing is the way to reach the message behind the pointer. The pointer must not be null; the
// callers pass std::current_exception() from inside a handler, where it is set.
QString describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromStdString(error.what());
    } catch (...) {
        return QStringLiteral("an unknown error occurred");
    }
}

// Why photos were left out: each photo's file name and reason.
QString describe(const std::vector<StarterMaterials::Failure>& failures) {
    // Two failures read like "a.jpg: too small; b.jpg: unreadable". Both values go in with one
    // arg() call, so a file name that itself contains %2 is not filled in.
    QStringList parts;
    for (const StarterMaterials::Failure& failure : failures)
        parts.append(QStringLiteral("%1: %2").arg(QFile::decodeName(failure.photo.filename().c_str()),
                                                  QString::fromStdString(failure.message)));
    return parts.join(QStringLiteral("; "));
}

} // namespace

// What load()'s worker found, handed over in one piece. An empty source means the photos' folder
// was not found. Completeness is asked only when there is a source, so its default of true stands
// for nothing to install.
struct StarterMaterialsModel::Listing {
    fs::path destination;
    std::optional<fs::path> source;
    QStringList names;
    std::vector<StarterMaterials::Material> materials;
    bool complete = true;
    std::optional<QString> failure; // the engines could not be asked
};

// A snapshot rather than a change: the list holds what was installed at that moment, so a model
// joining late needs just the latest report.
struct StarterMaterialsModel::Report {
    int done = 0;
    QString current;
    std::vector<StarterMaterials::Material> materials;
};

// The one install running into a destination, and the models that follow
// it. Everything but the worker's copies is touched on the GUI thread only.
class StarterMaterialsModel::Install {
public:
    // The install's answers go to the application, which outlives every
    // model that follows it.
    explicit Install(fs::path key) : key_(std::move(key)), replies_(QCoreApplication::instance()) {}

    // Gives null when nothing runs into that folder; the caller then starts an install.
    static std::shared_ptr<Install> running(const fs::path& key) {
        const auto found = registry().find(key);
        return found == registry().end() ? nullptr : found->second;
    }

    // Starts the install on a thread of its own, which nothing waits for:
    // closing the sheet or quitting never blocks on it. Its reports and its
    // outcome come back to the GUI thread in the order it made them.
    static std::shared_ptr<Install> start(const fs::path& key, std::shared_ptr<const Services> services,
                                          fs::path source, fs::path destination) {
        auto install = std::make_shared<Install>(key);
        // Replaces an entry under the same key, so callers ask running() first. The outcome is
        // posted back to this thread and therefore cannot remove the entry before this call has
        // returned.
        registry()[key] = install;
        // The thread owns all it uses. Its shared pointer keeps the install alive after the
        // registry has let go of it, and source and destination are copies, independent of the
        // model that asked.
        std::thread([install, replies = install->replies_, services = std::move(services), source = std::move(source),
                     destination = std::move(destination)] {
            // Runs on the worker's thread. The folder is listed again at each step, so finished
            // materials can be shown while others are still being made.
            const auto progress = [&](int done, int, const std::string& name) {
                Report report{done, QString::fromStdString(name), {}};
                try {
                    report.materials = services->installed(destination);
                } catch (const std::exception&) {
                    // The next report or the outcome lists them again.
                }
                replies.post([install, report = std::move(report)] { install->report(report); });
            };
            std::optional<QString> failure;
            std::vector<StarterMaterials::Material> materials;
            try {
                StarterMaterials::Installation result = services->install(source, destination, services->mapSize, progress);
                // A result can carry failures beside finished materials, and both are passed on.
                // An exception leaves no result, which is why the handler below lists the folder
                // instead.
                if (!result.failures.empty()) failure = describe(result.failures);
                materials = std::move(result.materials);
            } catch (...) {
                failure = describe(std::current_exception());
                // What was finished before the failure stays, and is shown.
                try {
                    materials = services->installed(destination);
                } catch (const std::exception&) {
                }
            }
            // Posted after the last report, so a follower has its final progress before working
            // ends.
            replies.post([install, materials = std::move(materials), failure] { install->finish(materials, failure); });
        }).detach();
        // No report can have been delivered yet, as that needs this thread's event loop; the
        // caller can still add itself in time for the first one.
        return install;
    }

    void add(StarterMaterialsModel* model) {
        listeners_.emplace_back(model);
        // Without this, a sheet opened halfway through would show no progress until the next
        // report.
        if (last_) model->apply(*last_);
    }

private:
    static std::map<fs::path, std::shared_ptr<Install>>& registry() {
        static std::map<fs::path, std::shared_ptr<Install>> installs;
        return installs;
    }

    void report(const Report& report) {
        // Kept before the models are told, for those that join later through add().
        last_ = report;
        for (const QPointer<StarterMaterialsModel>& model : listeners_)
            if (model) model->apply(report);
    }

    void finish(const std::vector<StarterMaterials::Material>& materials, const std::optional<QString>& failure) {
        // The entry goes before the models are told, so a model loading in response starts afresh
        // instead of joining a finished install. The identity check spares an entry that belongs
        // to another install. Erasing does not destroy this object, because the posted call still
        // holds it.
        if (const auto found = registry().find(key_); found != registry().end() && found->second.get() == this)
            registry().erase(found);
        for (const QPointer<StarterMaterialsModel>& model : listeners_)
            if (model) model->finish(materials, failure);
        replies_.close(); // nothing follows the outcome
    }

    fs::path key_;
    ReplyChannel replies_;
    std::vector<QPointer<StarterMaterialsModel>> listeners_;
    std::optional<Report> last_;
};

// Each function asks for the entry points when it is called, not here, so any loading of the
// engines falls to the worker that calls it. The map size keeps its default.
StarterMaterialsModel::Services StarterMaterialsModel::engineServices() {
    return {
        .sourceFolder = [] { return engineEntryPoints().starterSourceFolder(); },
        .destination = [](std::string_view appName) { return engineEntryPoints().starterDestination(appName); },
        .photos = [](const fs::path& folder) { return engineEntryPoints().starterPhotos(folder); },
        .installed = [](const fs::path& destination) { return engineEntryPoints().installedStarterMaterials(destination); },
        .isComplete = [](const fs::path& source, const fs::path& destination) {
            return engineEntryPoints().starterMaterialsComplete(source, destination);
        },
        .install = [](const fs::path& source, const fs::path& destination, int size, const StarterMaterials::Progress& progress) {
            return engineEntryPoints().installStarterMaterials(source, destination, size, progress);
        },
    };
}

StarterMaterialsModel::StarterMaterialsModel(const QString& appName, QObject* parent)
    : StarterMaterialsModel(appName, engineServices(), parent) {}

// The services become shared and constant because worker threads use them too, possibly after the
// model has gone.
StarterMaterialsModel::StarterMaterialsModel(const QString& appName, Services services, QObject* parent)
    : QObject(parent), services_(std::make_shared<const Services>(std::move(services))), appName_(appName),
      folderName_(appName + QStringLiteral(" Starter Materials")) {}

// Does not stop or wait for an install; the install's guarded pointer to this model turns null and
// is skipped from then on.
StarterMaterialsModel::~StarterMaterialsModel() = default;

QString StarterMaterialsModel::missingPhotosMessage() {
    return tr("The starter materials are missing from this copy of the app. Downloading it again puts them back.");
}

void StarterMaterialsModel::load() {
    // One listing per model: a further call does nothing, even when the first one failed.
    if (started_) return;
    started_ = true;
    // Listing folders reads the disk (and may load the engines): a worker
    // does it and hands the result back.
    QThreadPool::globalInstance()->start([replies = ReplyChannelTo<StarterMaterialsModel>(this), services = services_,
                                          appName = appName_.toStdString()] {
        Listing listing;
        try {
            // Stored in the listing at once, so a failure in a later step still reports the
            // folder.
            const fs::path destination = listing.destination = services->destination(appName);
            listing.source = services->sourceFolder();
            if (listing.source) {
                // With the photos at hand, the names cover materials not made yet; without them,
                // the names can come only from what is already installed.
                for (const fs::path& photo : services->photos(*listing.source)) listing.names.append(displayName(photo));
                listing.materials = services->installed(destination);
                listing.complete = services->isComplete(*listing.source, destination);
            } else {
                listing.materials = services->installed(destination);
                for (const StarterMaterials::Material& material : listing.materials)
                    listing.names.append(QString::fromStdString(material.name));
            }
        } catch (...) {
            // Catches everything, since no exception may leave a pool thread. What was read before
            // the failure is kept: if the completeness check throws, names and materials still
            // arrive.
            listing.failure = describe(std::current_exception());
        }
        replies.post([listing = std::move(listing)](StarterMaterialsModel& model) { model.listed(listing); });
    });
}

// Ends in one of four ways: a failure becomes the error text; without photos there is an error
// only if nothing is installed; a complete folder needs no more; an incomplete one leads to an
// install.
void StarterMaterialsModel::listed(const Listing& listing) {
    destination_ = listing.destination;
    names_ = listing.names;
    materials_ = listing.materials;
    if (listing.failure) {
        error_ = tr("Some materials could not be made: ") + *listing.failure;
    } else if (!listing.source) {
        if (materials_.empty()) error_ = missingPhotosMessage();
    } else if (!listing.complete) {
        // Two installs into one folder would remove each other's staging
        // folders: follow the one already running there, if any.
        const fs::path key = fs::absolute(destination_).lexically_normal();
        // The key is absolute and normalised, so /data/x/../m and /data/m find the same install.
        std::shared_ptr<Install> install = Install::running(key);
        if (!install) install = Install::start(key, services_, *listing.source, destination_);
        // Set and announced before joining, because add() may apply a report at once, and that
        // should reach observers already in the working state. The return avoids a further signal.
        working_ = true;
        Q_EMIT changed();
        install->add(this);
        return;
    }
    Q_EMIT changed();
}

// Replaces the previous progress as a whole; nothing is added up across reports.
void StarterMaterialsModel::apply(const Report& report) {
    done_ = report.done;
    current_ = report.current;
    materials_ = report.materials;
    Q_EMIT changed();
}

// The error, the final list and the end of work are all set before the one signal, so observers do
// not see a half-changed state. A partial failure brings both an error and materials.
void StarterMaterialsModel::finish(std::vector<StarterMaterials::Material> materials, const std::optional<QString>& failure) {
    if (failure) error_ = tr("Some materials could not be made: ") + *failure;
    materials_ = std::move(materials);
    working_ = false;
    Q_EMIT changed();
}

// The name must match exactly. One that is listed but not yet made gives an empty result. The
// material is returned as a copy, so it stays valid when the next report replaces the list.
std::optional<StarterMaterials::Material> StarterMaterialsModel::material(const QString& name) const {
    const std::string wanted = name.toStdString();
    const auto found = std::find_if(materials_.begin(), materials_.end(),
                                    [&](const StarterMaterials::Material& material) { return material.name == wanted; });
    if (found == materials_.end()) return std::nullopt;
    return *found;
}

} // namespace tessary::ui
