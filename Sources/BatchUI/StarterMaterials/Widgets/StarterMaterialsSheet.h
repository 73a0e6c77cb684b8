#pragma once
#include "BatchUI/Material3D/Widgets/Material3DSheet.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class QWidget;

namespace tessary::ui {

class FileViewer;
class LaunchArguments;
class StarterMaterialsModel;
class StarterTile;
class StarterTileGrid;

// The starter materials as a grid of tiles (a thumbnail of each colour map
// and its name), with a progress row while the set is made for the first
// time; clicking a finished material opens it in the 3D sheet. Shows its
// own model, which it starts each time it is shown (only the first time
// does anything). Present it with open(); "Done" accepts it.
class StarterMaterialsSheet : public QDialog {
    Q_OBJECT
public:
    // `appName` chooses the folder: "<appName> Starter Materials" in
    // Documents. `fileViewer` and `launchArguments` must outlive the sheet.
    StarterMaterialsSheet(const QString& appName, FileViewer& fileViewer, const LaunchArguments& launchArguments,
                          QWidget* parent = nullptr);
    // The same over a model made elsewhere (tests and pictures); the sheet owns it.
    StarterMaterialsSheet(std::unique_ptr<StarterMaterialsModel> model, FileViewer& fileViewer,
                          const LaunchArguments& launchArguments, QWidget* parent = nullptr);
    ~StarterMaterialsSheet() override;

    StarterMaterialsModel& model() const { return *model_; }
    // The 3D sheet open over this one, if any.
    Material3DSheet* materialSheet() const { return viewing_; }

    QSize sizeHint() const override;

    // Thumbnails decoded so far, shared by every sheet of the process.
    static int cachedThumbnailCount();

Q_SIGNALS:
    // The sheet was dismissed ("Done", Escape or the presenter's close).
    void closed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildTiles();
    void requestVisibleThumbnails();
    void thumbnailReady(const QString& file);
    void showMaterial(const QString& name);
    void showInFileManager();
    void checkDemo();

    StarterMaterialsModel* model_; // child
    FileViewer& fileViewer_;
    const LaunchArguments& launchArguments_;

    QLabel* subtitle_;
    QPushButton* showInFileManager_;
    QWidget* progressRow_;
    QProgressBar* progressBar_;
    QLabel* status_;
    QLabel* error_;
    QScrollArea* scroll_;
    StarterTileGrid* grid_;
    std::vector<StarterTile*> tiles_; // children of the grid
    QLabel* footer_;

    QPointer<Material3DSheet> viewing_;
    QTimer* demoTimer_ = nullptr;
    int demoChecks_ = 0;
};

} // namespace tessary::ui
