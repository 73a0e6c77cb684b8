#pragma once
#include "ImageEngine/Texture/StarterMaterials.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tessary::ui {

// The state behind the starter-materials sheet: which materials the user's
// folder already holds, the tiles to show, and the install that makes the
// missing ones on a worker. Lives on the GUI thread; the workers reach it
// only through queued calls, so it may be destroyed while they run.
//
// At most one install writes into a destination at a time across the
// process: a model that finds one running for its folder follows it instead
// of starting another (two installs would remove each other's staging
// folders).
class StarterMaterialsModel : public QObject {
    Q_OBJECT
public:
    // What the model asks of the texture engine. Each is called on a worker
    // thread and must be safe there; any of them may throw.
    struct Services {
        std::function<std::optional<std::filesystem::path>()> sourceFolder;
        std::function<std::filesystem::path(std::string_view appName)> destination;
        std::function<std::vector<std::filesystem::path>(const std::filesystem::path& folder)> photos;
        std::function<std::vector<StarterMaterials::Material>(const std::filesystem::path& destination)> installed;
        std::function<bool(const std::filesystem::path& source, const std::filesystem::path& destination)> isComplete;
        std::function<StarterMaterials::Installation(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination, int size,
                                                     const StarterMaterials::Progress& progress)>
            install;
        int mapSize = StarterMaterials::size; // pixels per map edge
    };
    // The engines' starter materials, reached through the engine table.
    static Services engineServices();

    // The folder is "<appName> Starter Materials" in the user's Documents.
    // Touches no file and asks the engines nothing until load().
    explicit StarterMaterialsModel(const QString& appName, QObject* parent = nullptr);
    StarterMaterialsModel(const QString& appName, Services services, QObject* parent = nullptr);
    ~StarterMaterialsModel() override;

    // The complete materials in the destination, by name.
    const std::vector<StarterMaterials::Material>& materials() const { return materials_; }
    // The tiles in display order: one per starter photo while the photos are
    // there, otherwise one per installed material.
    const QStringList& names() const { return names_; }
    // An install runs (this model's or the one it follows).
    bool working() const { return working_; }
    // The index of the photo the install reported last; the photo count
    // after its last report.
    int done() const { return done_; }
    // The name of that photo; empty before the first report and after the last.
    const QString& current() const { return current_; }
    // A message for the user; once set it stays.
    const std::optional<QString>& error() const { return error_; }
    // The user's folder of starter materials: known once load() has listed
    // it (finding it may load the engines, which a worker does); empty before.
    const std::filesystem::path& destination() const { return destination_; }
    // That folder's name, known from the start.
    const QString& folderName() const { return folderName_; }

    // Lists the folders on a worker and, when the set is incomplete, starts
    // (or follows) the install. Only the first call does anything.
    void load();

    // The first finished material with exactly this name.
    std::optional<StarterMaterials::Material> material(const QString& name) const;

    static QString missingPhotosMessage();

Q_SIGNALS:
    // Any field changed.
    void changed();

private:
    struct Listing;
    struct Report;
    class Install;
    friend class Install;

    void listed(const Listing& listing);
    void follow(const std::shared_ptr<Install>& install);
    void apply(const Report& report);
    void finish(std::vector<StarterMaterials::Material> materials, const std::optional<QString>& failure);

    std::shared_ptr<const Services> services_;
    std::vector<StarterMaterials::Material> materials_;
    QStringList names_;
    bool working_ = false;
    int done_ = 0;
    QString current_;
    std::optional<QString> error_;
    QString appName_;
    QString folderName_;
    std::filesystem::path destination_;
    bool started_ = false;
};

} // namespace tessary::ui
