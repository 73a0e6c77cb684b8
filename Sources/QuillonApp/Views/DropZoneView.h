#pragma once
#include <QWidget>

namespace tessary::ui {

class BatchAppViewModel;

// Where files are dropped or chosen for the queue: a large zone that
// explains itself while the queue is empty, a compact strip once it holds
// an item. Both take drags of local files and folders and have a button
// for a file dialog; whatever they collect goes to the view model's
// handleDroppedURLs. The hover highlight is the view model's isDropTargeted,
// so other views can follow a drag too.
class DropZoneView : public QWidget {
    Q_OBJECT
public:
    explicit DropZoneView(BatchAppViewModel& viewModel, QWidget* parent = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class FullZone;
    class CompactStrip;

    void refresh();
    void setTargeted(bool targeted);
    void openFileDialog();

    BatchAppViewModel& viewModel_;
    FullZone* full_;
    CompactStrip* compact_;
};

} // namespace tessary::ui
