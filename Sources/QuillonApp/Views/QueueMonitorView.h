#pragma once
#include <QWidget>

#include <functional>
#include <memory>
#include <set>

#include "Foundation/Support/UUID.h"

class QAction;
class QBoxLayout;
class QLabel;
class QListView;
class QMenu;
class QProgressBar;
class QStackedWidget;
class QToolButton;

namespace tessary::ui {

class BatchAppViewModel;
class QueueItemDelegate;
class QueueListModel;
class QueueThumbnailSource;

// The queue: a header with the counts, the run's progress or the last run,
// and the run's buttons; below it one row per file with its status, or a
// note while the queue is empty. Every button and menu entry calls one
// operation of the view model; the view only decides what shows and when it
// is enabled.
class QueueMonitorView : public QWidget {
    Q_OBJECT
public:
    explicit QueueMonitorView(BatchAppViewModel& viewModel, QWidget* parent = nullptr);
    ~QueueMonitorView() override;

    // Where the rows get their pictures; not owned. None shows symbols alone.
    void setThumbnailSource(QueueThumbnailSource* source);

    // Makes what "Preview Names" shows in its popover, afresh for each press:
    // the output preview unless replaced.
    using PopoverContent = std::function<std::unique_ptr<QWidget>()>;
    void setNamePreviewContent(PopoverContent content);
    // The popover of "Preview Names" is open.
    bool showingNamePreview() const { return showingNamePreview_; }

    // The items a context menu at `viewportPoint` of the list is for: the
    // row there, or the whole selection when that row is part of it; none
    // off the rows.
    std::set<UUID> contextMenuItems(const QPoint& viewportPoint) const;
    // The context menu for those items; none for an empty set.
    std::unique_ptr<QMenu> makeContextMenu(const std::set<UUID>& ids);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildHeader();
    void buildBody();
    void paintProminentButtons();
    void scheduleRefresh();
    void refresh();
    void placeActions();
    void applySelectionFromViewModel();
    void takeSelectionFromList();
    std::set<UUID> selectedInList() const;
    void primaryAction(const QModelIndex& index);
    void showContextMenu(const QPoint& viewportPoint);
    void openNamePreview();

    BatchAppViewModel& viewModel_;
    QueueListModel& model_;
    bool refreshPosted_ = false;
    bool applyingSelection_ = false;

    QWidget* header_ = nullptr;
    QBoxLayout* headerRow_ = nullptr;
    QWidget* titleBlock_ = nullptr;
    QBoxLayout* titleRow_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* summary_ = nullptr;
    QWidget* progressLine_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* eta_ = nullptr;
    QLabel* lastRun_ = nullptr;
    QWidget* actions_ = nullptr;
    QBoxLayout* actionLines_ = nullptr;
    QToolButton* previewNames_ = nullptr;
    QToolButton* queueActions_ = nullptr;
    QMenu* queueActionsMenu_ = nullptr;
    QAction* clearAll_ = nullptr;
    QAction* exportCSV_ = nullptr;
    QAction* exportJSON_ = nullptr;
    QToolButton* retryFailed_ = nullptr;
    QToolButton* cancel_ = nullptr;
    QToolButton* runBatch_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QListView* list_ = nullptr;
    QueueItemDelegate* delegate_ = nullptr;
    PopoverContent namePreviewContent_;
    bool showingNamePreview_ = false;
};

} // namespace tessary::ui
