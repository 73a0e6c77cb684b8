#pragma once
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "BatchCore/Models/SimulatedItemReport.h"
#include "BatchUI/Platform/ReplyChannel.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

class QLabel;
class QListView;
class QStackedWidget;
class QThreadPool;

namespace tessary::ui {

class OutputPreviewListModel;

// The dry run of the next batch: for every item Run Batch would take, the
// files it would write and the planner's warnings, with a warning on top
// when two items would write the same file. The view model's session plans
// it, so the rows are the names the run takes. Plans once, off the GUI
// thread, when it first comes on screen; writes nothing and changes nothing
// of the view model. Only the destination line follows the view model
// afterwards.
class OutputPreviewView : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 520;
    static constexpr int fixedHeight = 440;

    using Reports = std::vector<SimulatedItemReport>;
    // A stand-in for the view model's plan (tests and pictures), in
    // OutputPlanner::plan's shape; runs on a worker thread.
    using Planner = std::function<Reports(const BatchPreset& preset, const std::vector<BatchItem>& items,
                                          const BatchConfiguration& configuration, bool checkExistingFiles)>;

    enum class State { planning, planned, failed };

    // What each row of the list model holds beyond its display text (the
    // source's file name).
    enum Role {
        ProjectedLinesRole = Qt::UserRole + 1, // QStringList of "→ name"
        WarningsRole,                          // QStringList
    };

    // Without `planner`, the view model's session plans (runPlanner());
    // `pool` runs the plan (the global pool when null).
    explicit OutputPreviewView(BatchAppViewModel& viewModel, QWidget* parent = nullptr, Planner planner = {},
                               QThreadPool* pool = nullptr);
    ~OutputPreviewView() override;

    State state() const { return state_; }
    // The planner's answer; none until it came.
    const std::optional<Reports>& reports() const { return reports_; }

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void startPlanning();
    void finishPlanning(Reports reports);
    void failPlanning(const QString& cause);
    void updateDestination();

    BatchAppViewModel& viewModel_;
    BatchAppViewModel::RunPlanner planner_;
    QThreadPool* pool_;
    State state_ = State::planning;
    bool started_ = false;
    std::optional<Reports> reports_;
    // The planner's answer comes back through this; it closes when the view goes.
    ReplyChannelTo<OutputPreviewView> replies_{this};

    QLabel* count_ = nullptr;
    QLabel* destination_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QWidget* collision_ = nullptr;
    QStackedWidget* plannedBody_ = nullptr;
    QLabel* failure_ = nullptr;
    QListView* list_ = nullptr;
    OutputPreviewListModel* listModel_ = nullptr;
};

} // namespace tessary::ui
