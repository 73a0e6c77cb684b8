#pragma once
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

#include "BatchUI/Standalone/StandaloneBranding.h"
#include "Foundation/Support/UUID.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QProgressBar;
class QPushButton;

namespace tessary::ui {

class StandaloneViewModel;

// The queue in the middle of the shell's workspace: a header with the title,
// the count and the run controls, and one row per queued file with its name,
// message, progress, a "View in 3D" button for a made material, and its
// status word. Rows take several selections (the view model's selection),
// have a context menu, and Delete removes the selection. It keeps nothing of
// its own: every change of the model redraws it, every action calls the model.
class StandaloneQueueList : public QWidget {
    Q_OBJECT
public:
    StandaloneQueueList(StandaloneViewModel& model, StandaloneBranding branding, QWidget* parent = nullptr);
    ~StandaloneQueueList() override;

    // The menu a right click on the row of `item` opens (tests open it too).
    std::unique_ptr<QMenu> makeContextMenu(const UUID& item);

private:
    class Row;

    void refreshHeader();
    void scheduleRows(bool outputsChanged);
    void refreshRows(bool outputsChanged);
    void refreshSelection();
    void fitRowHeights(const std::vector<UUID>& ids);
    void fitAllRowHeights();
    void selectionEdited();
    void openContextMenu(const QPoint& position);

    StandaloneViewModel& model_;
    StandaloneBranding branding_;

    QLabel* count_;
    QProgressBar* overall_;
    QPushButton* cancel_;
    QPushButton* clearFinished_;
    QPushButton* preview_;
    QPushButton* run_;
    QListWidget* list_;
    QLabel* empty_;
    // The rows shown, in queue order.
    std::vector<UUID> shownOrder_;
    std::map<UUID, std::pair<QListWidgetItem*, Row*>> rows_;
    bool applyingSelection_ = false;
    bool relayoutPending_ = false;
    bool rowsPending_ = false;
    bool outputsPending_ = false;
};

} // namespace tessary::ui
