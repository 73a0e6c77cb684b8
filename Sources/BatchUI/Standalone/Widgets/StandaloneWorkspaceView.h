#pragma once
#include <QStringList>
#include <QWidget>

#include "BatchUI/Standalone/StandaloneBranding.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tessary::ui {

class ElidingLabel;
class StandaloneQueueList;
class StandaloneViewModel;

// The shell's drop zone: a dashed rounded box with the branding's headline
// and hint and a Browse button (and, for textures, the starter materials).
// It is the window's one drop target: drags of local files and folders only;
// each dropped item reaches the model in a call of its own. 150 px high
// while the queue is empty, 96 px once it holds an item; the border takes the
// accent colour while a drag hovers (the model's isDropTargeted).
class StandaloneDropZone : public QWidget {
    Q_OBJECT
public:
    static constexpr int emptyHeight = 150;
    static constexpr int filledHeight = 96;

    StandaloneDropZone(StandaloneViewModel& model, const StandaloneBranding& branding, QWidget* parent = nullptr);

    // The border's colour now.
    QColor borderColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void refresh();

    StandaloneViewModel& model_;
};

// The left column of the shell's window: the header (icon, title, subtitle,
// the log button), the drop zone, the queue, the log while it is shown, and
// the output folder with Change… and Show. Everything it shows comes from the
// model and the branding.
class StandaloneWorkspaceView : public QWidget {
    Q_OBJECT
public:
    static constexpr int logHeight = 120;

    StandaloneWorkspaceView(StandaloneViewModel& model, StandaloneBranding branding, QWidget* parent = nullptr);

private:
    void refreshLog();
    void refreshLogLines();
    void refreshOutput();

    StandaloneViewModel& model_;
    StandaloneBranding branding_;
    QPushButton* logButton_;
    QPlainTextEdit* log_;
    ElidingLabel* outputPath_;
    // The lines the log panel holds now.
    QStringList shownLines_;
    bool logShown_ = false;
};

} // namespace tessary::ui
