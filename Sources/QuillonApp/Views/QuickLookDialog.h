#pragma once
#include <QDialog>
#include <QImage>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "BatchUI/Platform/ReplyChannel.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace tessary::ui {

class BatchAppViewModel;
class FileViewer;

// The program's own quick preview of files: a picture at up to the screen's
// size (the dialog no larger than the screen's free room, and free to shrink;
// the picture fits it and zooms with Ctrl and the wheel, +, - and 0), a text file (plain text, subtitles, JSON, Markdown) in a read-only
// view, anything else as its facts with an "Open" button. The arrow keys page
// through the files; the space bar and Escape close it. Files are read off
// the GUI thread; a late answer for a file no longer shown is dropped.
class QuickLookDialog : public QDialog {
    Q_OBJECT
public:
    enum class Kind { loading, image, text, facts };

    QuickLookDialog(std::vector<std::filesystem::path> files, std::size_t current, FileViewer& viewer,
                    QWidget* parent = nullptr);
    ~QuickLookDialog() override;

    // Shows the view model's Quick Look request over `window` whenever its
    // file is set, and sets it back to none when the preview closes.
    static void follow(BatchAppViewModel& viewModel, FileViewer& viewer, QWidget* window);

    // Another set of files, at `current`.
    void showFiles(std::vector<std::filesystem::path> files, std::size_t current);
    std::size_t currentIndex() const { return current_; }
    const std::filesystem::path& currentFile() const { return files_[current_]; }
    Kind shownKind() const { return kind_; }
    // The picture's zoom: 1 fits it in the dialog.
    double zoom() const;

    // What the preview reads of a file; made on a worker thread.
    struct Content {
        Kind kind = Kind::facts;
        QImage image;
        QString text;
        bool textCut = false;   // only the start of a long text is shown
        QStringList facts;      // "Kind: MP3 file", …
        bool exists = false;
    };
    // At most this much of a text file is shown.
    static constexpr std::int64_t textLimit = 1 << 20;
    static Content read(const std::filesystem::path& file, QSize largestImage);

Q_SIGNALS:
    // The current file's content is on screen.
    void contentShown();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Picture;
    void fitOnScreen(QSize wanted);
    void load();
    void present(Content content);
    bool handleKey(int key);
    void page(int step);

    std::vector<std::filesystem::path> files_;
    std::size_t current_ = 0;
    FileViewer& viewer_;
    Kind kind_ = Kind::loading;
    std::uint64_t generation_ = 0;
    // Workers hand their results back through this; it closes when the dialog goes.
    ReplyChannelTo<QuickLookDialog> replies_{this};
    QStackedWidget* pages_ = nullptr;
    QLabel* loading_ = nullptr;
    Picture* picture_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLabel* cutNote_ = nullptr;
    QLabel* factsName_ = nullptr;
    QLabel* facts_ = nullptr;
    QPushButton* open_ = nullptr;
    QLabel* position_ = nullptr;
};

} // namespace tessary::ui
