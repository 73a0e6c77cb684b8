#pragma once
#include <QDialog>
#include <QImage>

#include <optional>

#include "BatchUI/Platform/ReplyChannel.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

class QLabel;
class QStackedWidget;
class QThreadPool;

namespace tessary::ui {

class ComparisonDiffView;
class FileViewer;

// The before/after sheet for one finished item: the source and the output,
// each decoded to a preview off the GUI thread and laid over each other in
// the comparison view. Shows the view model's comparePair as it was when
// made, and clears it when it closes. Window-modal over its parent. The zoom
// keys (+, =, -, 0, with or without Ctrl) reach the pair wherever the focus is.
class CompareSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int previewPixels = 2400;
    enum class State { loading, compared, failed };

    // `pool` runs the decoding (the global pool when null).
    CompareSheet(BatchAppViewModel& model, FileViewer& fileViewer, QWidget* parent = nullptr, QThreadPool* pool = nullptr);
    ~CompareSheet() override;

    State state() const { return state_; }
    const std::optional<BatchAppViewModel::ComparePair>& pair() const { return pair_; }
    // The previews once both loaded.
    const QImage& before() const { return before_; }
    const QImage& after() const { return after_; }

    // "a.jpg  →  b.png": the two file names of the header.
    static QString namesText(const BatchAppViewModel::ComparePair& pair);
    static QString failureText();

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void startLoading();
    void finishLoading(QImage before, QImage after);
    void showInFileManager();

    BatchAppViewModel& model_;
    FileViewer& fileViewer_;
    QThreadPool* pool_;
    std::optional<BatchAppViewModel::ComparePair> pair_;
    State state_ = State::loading;
    bool started_ = false;
    // Loading answers come back through this until the sheet is done or gone.
    ReplyChannelTo<CompareSheet> replies_{this};
    QImage before_;
    QImage after_;
    QStackedWidget* content_ = nullptr;
    ComparisonDiffView* view_ = nullptr;
};

} // namespace tessary::ui
