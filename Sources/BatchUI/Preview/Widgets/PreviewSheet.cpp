/*
 * Shows one file before and after the preset's work in a dialog. The constructor lays out the
 * fixed pages and may start a run; the run's answer, the decoded pictures and the player's signals
 * change the sheet's state and then call refresh(), which picks the page from that state. Pages
 * that need a result are built when first shown. Pictures are decoded on previewWorkers() and come
 * back through the reply channel under a request number, so an outdated pair is ignored. finish()
 * lets go of player, run and files, both on closing and on destruction.
 */
#include "BatchUI/Preview/Widgets/PreviewSheet.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "BatchCore/Engine/FileIngest.h"
#include "BatchUI/Comparison/Widgets/ComparisonDiffView.h"
#include "BatchUI/Material3D/Widgets/Material3DView.h"
#include "BatchUI/Platform/ReplyChannel.h"
#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include "BatchUI/Preview/PreviewWorkers.h"
#include "BatchUI/Preview/Widgets/PreviewImages.h"
#include "BatchUI/Preview/Widgets/SystemAudioPlayer.h"

namespace tessary::ui {

namespace fs = std::filesystem;

namespace {

constexpr int playButtonWidth = 130;

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

// Text in the secondary colour, never read as rich text.
QLabel* secondaryLabel(const QString& content, qreal points, QWidget* parent) {
    auto* label = new QLabel(content, parent); // owned by parent
    label->setTextFormat(Qt::PlainText);
    label->setFont(text_style::sized(QFont(), points));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

// One line cut in the middle when it does not fit; the whole text is its
// accessible name.
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The accessible name is where the whole line is kept. elide() cuts from it anew each time, so
    // widening the sheet brings hidden characters back.
    void setWholeText(const QString& whole) {
        setAccessibleName(whole);
        elide();
    }
    // A minimum width of 0 lets the layout make the label narrower than its text; with QLabel's
    // own hint a long file name would keep the sheet wide.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(accessibleName(), Qt::ElideMiddle, std::max(0, width()))); }
};

// The preset's lines, small and monospaced, selectable and copyable.
QPlainTextEdit* logView(const std::vector<std::string>& lines, QWidget* parent) {
    auto* view = new QPlainTextEdit(parent); // owned by parent
    view->setObjectName(QStringLiteral("log"));
    view->setReadOnly(true);
    view->setFrameShape(QFrame::NoFrame);
    // Without wrapping, an entry with no line break in it takes one row, which is what
    // fitToLines() counts on; a long one scrolls sideways.
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(text_style::monospaced(8.25));
    QPalette palette = view->palette();
    palette.setColor(QPalette::Text, palette.color(QPalette::PlaceholderText));
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    view->setPalette(palette);
    QStringList all;
    for (const std::string& line : lines) all.append(QString::fromStdString(line));
    view->setPlainText(all.join(QLatin1Char('\n')));
    // A hidden widget takes no room in a layout, so the one-line height that fitToLines() gives an
    // empty log does not show.
    view->setVisible(!lines.empty());
    return view;
}

QProgressBar* busyIndicator(QWidget* parent) {
    auto* bar = new QProgressBar(parent); // owned by parent
    // A range from 0 to 0 makes Qt draw a moving bar without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(200);
    return bar;
}

// A page whose children sit in a column centred in all the space there is;
// add them with addCentred(), which keeps the column's stretch at both ends.
QVBoxLayout* centredColumn(QWidget* page, int spacing, int margin) {
    auto* layout = new QVBoxLayout(page); // owned by page
    layout->setSpacing(spacing);
    layout->setContentsMargins(margin, margin, margin, margin);
    // One stretch for each end: they share the spare height equally, which centres whatever
    // addCentred() puts between them.
    layout->addStretch(1);
    layout->addStretch(1);
    return layout;
}

void addCentred(QVBoxLayout* column, QWidget* widget, Qt::Alignment alignment = Qt::AlignHCenter) {
    // The last item is the lower stretch, so count() - 1 is the place just before it. The first
    // widget goes in at index 1 of 2 items, the second at index 2 of 3, and so they stay in the
    // order they were added.
    column->insertWidget(column->count() - 1, widget, 0, alignment);
}

void addCentred(QVBoxLayout* column, QLayout* layout) { column->insertLayout(column->count() - 1, layout); }

// As tall as its lines, up to a dozen; more scroll.
void fitToLines(QPlainTextEdit* log, std::size_t lineCount, std::size_t most) {
    // At least one line and at most `most`: 0 entries give 1, 4 give 4, and 20 with a limit of 12
    // give 12.
    const int lines = static_cast<int>(std::clamp<std::size_t>(lineCount, 1, most));
    // Besides the rows of text, the height has to cover the frame and the document margin at top
    // and bottom, or the last row would be cut and the view would scroll.
    log->setFixedHeight(log->fontMetrics().lineSpacing() * lines + 2 * log->frameWidth() +
                        static_cast<int>(2 * log->document()->documentMargin()) + 2);
}

} // namespace

const std::set<std::string>& PreviewSheet::imageTypes() {
    // Written in lower case and without the dot, the form in which imageOutputs() looks them up.
    static const std::set<std::string> types{"jpg", "jpeg", "png", "tif", "tiff", "heic"};
    return types;
}

QString PreviewSheet::summaryText(std::size_t outputCount) {
    // No output is a normal answer, not a failure. 0 gives this sentence, 1 gives "Made 1 file."
    // and 3 gives "Made 3 files."
    if (outputCount == 0) return QStringLiteral("This file needs no changes with the current settings.");
    return QStringLiteral("Made %1 file%2.").arg(outputCount).arg(outputCount == 1 ? QString() : QStringLiteral("s"));
}

PreviewSheet::PreviewSheet(PreviewRequest request, QWidget* parent) : PreviewSheet(std::move(request), Options{}, parent) {}

PreviewSheet::PreviewSheet(PreviewRequest request, Options options, QWidget* parent)
    : QDialog(parent),
      request_(std::move(request)),
      player_(options.player ? std::move(options.player) : makeSystemAudioPlayer()),
      replies_(std::make_shared<ReplyChannel>(this)) {
    setObjectName(QStringLiteral("previewSheet"));
    setWindowTitle(QStringLiteral("Preview"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(900, 620);
    resize(1100, 740);
    buildLayout();

    // A requested file counts as playing only once the player says so. exchange() also empties
    // requested_, so a signal that arrives after finish() has cleared it leaves playing_ empty.
    connect(player_.get(), &AudioPlayer::started, this, [this] {
        playing_ = std::exchange(requested_, std::nullopt);
        refresh();
    });
    // Clearing both files turns a "Stop" button back to its title; refresh() then shows the reason
    // on the audio page.
    connect(player_.get(), &AudioPlayer::failed, this, [this](const QString& reason) {
        requested_.reset();
        playing_.reset();
        audioProblem_ = reason;
        refresh();
    });

    if (options.startRun) {
        // The run starts working in its constructor, yet the connections below are made in time:
        // its answer is a queued call, which cannot be delivered before control returns to this
        // thread's event loop.
        run_ = std::make_unique<PreviewRun>(request_, options.runner);
        connect(run_.get(), &PreviewRun::finished, this, &PreviewSheet::showResult);
        connect(run_.get(), &PreviewRun::failed, this, &PreviewSheet::showRunFailure);
    }
    // With neither a result nor a failure so far, this first call shows the progress page.
    refresh();
}

PreviewSheet::~PreviewSheet() {
    // Closed first, so a decoding task that ends from here on finds no owner to post to. finish()
    // may have run already in done(); it is written to cope with members that are empty by then.
    replies_->close();
    finish();
}

void PreviewSheet::buildLayout() {
    auto* root = new QVBoxLayout(this); // owned by this sheet, as is every widget below
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Preview"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(text_style::sized(QFont(), 11.25, QFont::Bold));
    titles->addWidget(title);
    auto* fileLine = new MiddleElidedLabel(this);
    fileLine->setObjectName(QStringLiteral("fileLine"));
    fileLine->setTextFormat(Qt::PlainText);
    fileLine->setFont(text_style::sized(QFont(), 9));
    QPalette palette = fileLine->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    fileLine->setPalette(palette);
    // Ignored in width: the line takes what the picker and the button leave over, and its text has
    // no say in the sheet's size.
    fileLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // refresh() casts this pointer back to MiddleElidedLabel without a check, so no other kind of
    // label may be stored here.
    fileLine_ = fileLine;
    titles->addWidget(fileLine_);
    header->addLayout(titles, 1);

    picker_ = new QComboBox(this);
    picker_->setObjectName(QStringLiteral("outputPicker"));
    picker_->setMaximumWidth(220);
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Stays hidden until showResult() has at least two images to choose from.
    picker_->hide();
    // Qt sends activated() for a choice by the user and not for setCurrentIndex(), so refresh()
    // can set the index without starting another load.
    connect(picker_, &QComboBox::activated, this, &PreviewSheet::choose);
    header->addWidget(picker_);

    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    root->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    root->addWidget(divider);

    content_ = new QStackedWidget(this);
    content_->setObjectName(QStringLiteral("content"));
    root->addWidget(content_, 1);

    // The failure, progress and loading pages need no result and are made up front; the others are
    // built by their own methods once there is one.
    auto* failurePage = new QWidget(content_);
    failurePage->setObjectName(QStringLiteral("failurePage"));
    auto* failureLayout = new QVBoxLayout(failurePage);
    failureLayout->setContentsMargins(30, 30, 30, 30);
    failureText_ = secondaryLabel(QString(), 9.75, failurePage);
    failureText_->setObjectName(QStringLiteral("failureText"));
    failureText_->setAlignment(Qt::AlignCenter);
    failureText_->setWordWrap(true);
    failureText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failureLayout->addWidget(failureText_);
    content_->addWidget(failurePage);

    progressPage_ = new QWidget(content_);
    progressPage_->setObjectName(QStringLiteral("progressPage"));
    QVBoxLayout* progress = centredColumn(progressPage_, 10, 0);
    addCentred(progress, busyIndicator(progressPage_));
    addCentred(progress,
               secondaryLabel(QStringLiteral("Processing one file with your settings…"), 9.75, progressPage_));
    content_->addWidget(progressPage_);

    loadingPage_ = new QWidget(content_);
    loadingPage_->setObjectName(QStringLiteral("loadingPage"));
    addCentred(centredColumn(loadingPage_, 0, 0), busyIndicator(loadingPage_));
    content_->addWidget(loadingPage_);
}

// Takes the answer by value: the sheet gets its own copy, with its own share in the preview
// folder, and does not depend on the run that sent it.
void PreviewSheet::showResult(PreviewRunner::Result result) {
    releaseRun();
    result_ = std::move(result);
    material_ = MaterialScene::find(result_->outputs);
    // The photo vertical's twilight version is what the after side shows first.
    const auto twilight = std::find_if(result_->outputs.begin(), result_->outputs.end(), [](const fs::path& output) {
        return output.parent_path().filename() == "Twilight";
    });
    // An empty selection stands for the first image: loadImages() and refresh() both fall back to
    // the front of imageOutputs().
    selected_ = twilight != result_->outputs.end() ? std::optional(*twilight) : std::nullopt;

    const std::vector<fs::path> images = imageOutputs();
    // The entries must follow the order of imageOutputs(), since choose() uses the picker's index
    // as an index into that list. Each is named after the folder the image lies in, with
    // underscores shown as spaces: "Black_White/a.jpg" is listed as "Black White".
    picker_->clear();
    for (const fs::path& image : images)
        picker_->addItem(text(image.parent_path().filename()).replace(QLatin1Char('_'), QLatin1Char(' ')));
    picker_->setVisible(images.size() >= 2);
    loadImages();
    refresh();
}

// The run answered from inside its own event: it goes once that has returned.
void PreviewSheet::releaseRun() {
    // release() empties run_ before the deletion is scheduled, so finish() cannot delete the same
    // run a second time.
    if (run_) run_.release()->deleteLater();
}

void PreviewSheet::showRunFailure(const QString& message) {
    releaseRun();
    // refresh() tests failure_ before anything else, so this text takes the place of the progress
    // page.
    failure_ = QStringLiteral("Preview couldn't be made: ") + message;
    refresh();
}

// Keeps the preset's order and gives the same list for the same result, which lets picker indices
// be matched against a fresh call each time. Empty without a result.
std::vector<fs::path> PreviewSheet::imageOutputs() const {
    std::vector<fs::path> images;
    if (!result_) return images;
    for (const fs::path& output : result_->outputs)
        if (imageTypes().contains(FileIngest::lowercasedExtension(output))) images.push_back(output);
    return images;
}

// The first output with one of these extensions is the one offered as "Processed"; further audio
// files are passed over.
std::optional<fs::path> PreviewSheet::audioOutput() const {
    if (!result_) return std::nullopt;
    for (const fs::path& output : result_->outputs) {
        const std::string extension = FileIngest::lowercasedExtension(output);
        if (extension == "wav" || extension == "m4a" || extension == "mp3") return output;
    }
    return std::nullopt;
}

void PreviewSheet::choose(int pickerIndex) {
    const std::vector<fs::path> images = imageOutputs();
    // Covers Qt's -1 for no entry, and also a result that finish() has dropped: the list is then
    // empty and no index fits.
    if (pickerIndex < 0 || static_cast<std::size_t>(pickerIndex) >= images.size()) return;
    selected_ = images[static_cast<std::size_t>(pickerIndex)];
    // refresh() is left to imagesLoaded(), so the old pair stays on view until the new one is
    // decoded.
    loadImages();
}

void PreviewSheet::loadImages() {
    if (!result_) return;
    const std::vector<fs::path> images = imageOutputs();
    // The selection goes first, then the first image. A result with neither, such as a podcast
    // that made only audio, starts no load.
    const std::optional<fs::path> target = selected_ ? selected_ : images.empty() ? std::nullopt : std::optional(images.front());
    if (!target) return;
    // Each load takes the next number. If load 2 starts while load 1 is still decoding,
    // imagesLoaded() accepts only 2, whichever of them ends first.
    const std::uint64_t request = ++imageRequest_;
    // The worker holds the folder, so it stays until the files are read.
    previewWorkers().start(
        [replies = replies_, owner = this, request, before = result_->before, after = *target, folder = result_->folder] {
            QImage beforeImage = loadPreviewImage(before);
            QImage afterImage = loadPreviewImage(after);
            // `owner` is used only inside the queued call, which runs on the sheet's thread while
            // the sheet lives. The worker itself touches nothing but its own copies.
            replies->post([owner, request, beforeImage = std::move(beforeImage), afterImage = std::move(afterImage)] {
                owner->imagesLoaded(request, beforeImage, afterImage);
            });
        });
}

void PreviewSheet::imagesLoaded(std::uint64_t request, QImage before, QImage after) {
    if (request != imageRequest_) return; // a later choice is on its way
    before_ = std::move(before);
    after_ = std::move(after);
    if (before_.isNull() || after_.isNull()) failure_ = QStringLiteral("The result couldn't be loaded for comparison.");
    refresh();
}

// One button both starts and stops: pressing the file that is playing stops it, while pressing the
// other one stops the first and asks for the new file.
void PreviewSheet::pressPlay(const fs::path& file) {
    if (playing_ == file) {
        player_->stop();
        playing_.reset();
        requested_.reset();
        refresh();
        return;
    }
    player_->stop();
    playing_.reset();
    // Set before play(), so that a started() sent from within that call already finds the file to
    // move into playing_.
    requested_ = file;
    audioProblem_.clear();
    player_->play(file);
    refresh();
}

// Brings the widgets in line with the sheet's state. It reads that state without changing it,
// apart from pages built on the way, so it can follow any change and be repeated.
void PreviewSheet::refresh() {
    // A path that ends in a slash has no file name; it is shown whole instead of leaving the line
    // blank.
    QString line = request_.source.filename().empty() ? text(request_.source) : text(request_.source.filename());
    if (result_ && result_->note) line += QStringLiteral("  \u00B7  ") + QString::fromStdString(*result_->note);
    static_cast<MiddleElidedLabel*>(fileLine_)->setWholeText(line);

    // isVisible() is false for a child of a sheet that is not on screen yet, so the number of
    // entries is asked as well.
    if (picker_->isVisible() || picker_->count() >= 2) {
        const std::vector<fs::path> images = imageOutputs();
        // A selection that is not among the images leaves the picker as it is, and so does an
        // empty list, where begin() equals end().
        const auto shown = selected_ ? std::find(images.begin(), images.end(), *selected_) : images.begin();
        if (shown != images.end()) picker_->setCurrentIndex(static_cast<int>(shown - images.begin()));
    }

    // The first case that fits wins, so the order matters. A failure covers everything, and a
    // material comes before audio and pictures. The comparison needs both pictures; until they
    // arrive, a result with images shows the loading page. A podcast result without an audio
    // output falls through to the later cases, and the summary takes what has nothing else to
    // show.
    if (failure_) {
        failureText_->setText(*failure_);
        showContent(failureText_->parentWidget());
    } else if (!result_) {
        showContent(progressPage_);
    } else if (material_) {
        showContent(materialPage());
    } else if (result_->isAudio && audioOutput()) {
        showContent(audioPage());
    } else if (!before_.isNull() && !after_.isNull()) {
        showContent(comparisonPage());
    } else if (!imageOutputs().empty()) {
        showContent(loadingPage_);
    } else {
        showContent(summaryPage());
    }
    // The buttons and the problem line are made by audioPage(), so there is nothing to update
    // before it has run.
    if (audioPage_) {
        updatePlayButton(playOriginal_, QStringLiteral("Original"), result_ ? std::optional(result_->before) : std::nullopt);
        updatePlayButton(playProcessed_, QStringLiteral("Processed"), audioOutput());
        audioProblemText_->setText(audioProblem_);
        audioProblemText_->setVisible(!audioProblem_.isEmpty());
    }
}

void PreviewSheet::showContent(QWidget* page) {
    // Pages built on demand join the stack the first time they are shown; indexOf() gives -1 until
    // then.
    if (content_->indexOf(page) < 0) content_->addWidget(page);
    content_->setCurrentWidget(page);
}

void PreviewSheet::updatePlayButton(QPushButton* button, const QString& title, const std::optional<fs::path>& file) {
    // Testing `file` first matters: with nothing playing and no file, two empty optionals would
    // compare equal and the button would read "Stop".
    const bool stops = file && playing_ == file;
    button->setText(stops ? QStringLiteral("Stop") : title);
    button->setIcon(symbolIcon(stops ? QStringLiteral("stop.fill") : QStringLiteral("play.fill")));
    button->setEnabled(file.has_value());
}

// Built once and then reused. It reads *material_, so it may be called only when a material was
// found, as refresh() makes sure. finish() deletes the page and clears the pointer.
QWidget* PreviewSheet::materialPage() {
    if (materialPage_) return materialPage_;
    materialPage_ = new QWidget(content_); // owned by the stack
    materialPage_->setObjectName(QStringLiteral("materialPage"));
    auto* layout = new QVBoxLayout(materialPage_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new Material3DView(*material_, materialPage_), 1);
    QLabel* caption =
        secondaryLabel(QStringLiteral("Your photo as a material: drag to turn, scroll to zoom."), 9, materialPage_);
    caption->setAlignment(Qt::AlignCenter);
    caption->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(caption);
    return materialPage_;
}

QWidget* PreviewSheet::comparisonPage() {
    // The key is the request number of the pair on the page. A refresh with the same number keeps
    // the page and the state of its view; after a new choice, say from 1 to 2, the page is built
    // again with the new pictures.
    if (comparisonPage_ && comparisonPairKey_ == static_cast<qint64>(imageRequest_)) return comparisonPage_;
    if (comparisonPage_) {
        // removeWidget() only takes the page out of the stack and does not delete it, so that has
        // to be done separately.
        content_->removeWidget(comparisonPage_);
        comparisonPage_->deleteLater();
    }
    comparisonPairKey_ = static_cast<qint64>(imageRequest_);
    comparisonPage_ = new QWidget(content_); // owned by the stack
    comparisonPage_->setObjectName(QStringLiteral("comparisonPage"));
    auto* layout = new QVBoxLayout(comparisonPage_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new ComparisonDiffView(before_, after_, comparisonPage_), 1);
    if (!result_->log.empty()) {
        QPlainTextEdit* log = logView(result_->log, comparisonPage_);
        // Six lines here against twelve on the other pages, which leaves the height to the
        // pictures.
        fitToLines(log, result_->log.size(), 6);
        auto* margins = new QVBoxLayout;
        margins->setContentsMargins(8, 8, 8, 8);
        margins->addWidget(log);
        layout->addLayout(margins);
    }
    return comparisonPage_;
}

QWidget* PreviewSheet::audioPage() {
    if (audioPage_) return audioPage_;
    audioPage_ = new QWidget(content_); // owned by the stack
    audioPage_->setObjectName(QStringLiteral("audioPage"));
    QVBoxLayout* layout = centredColumn(audioPage_, 18, 24);
    auto* prompt = new QLabel(QStringLiteral("Listen to the same passage before and after."), audioPage_);
    prompt->setFont(text_style::sized(QFont(), 10.5));
    addCentred(layout, prompt);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(14);
    buttons->setAlignment(Qt::AlignCenter);
    // `file` is a function asked at each click, not a path fixed now: once finish() has dropped
    // the result, a click gets no file and does nothing.
    const auto makeButton = [&](const QString& name, auto file) {
        auto* button = new QPushButton(audioPage_);
        button->setObjectName(name);
        button->setAutoDefault(false); // Return closes the sheet
        button->setFixedWidth(playButtonWidth);
        button->setMinimumHeight(34);
        button->setIconSize({14, 14});
        connect(button, &QPushButton::clicked, this, [this, file] {
            if (const std::optional<fs::path> chosen = file()) pressPlay(*chosen);
        });
        buttons->addWidget(button);
        return button;
    };
    playOriginal_ = makeButton(QStringLiteral("playOriginal"),
                               [this]() -> std::optional<fs::path> { return result_ ? std::optional(result_->before) : std::nullopt; });
    playProcessed_ = makeButton(QStringLiteral("playProcessed"), [this] { return audioOutput(); });
    addCentred(layout, buttons);
    audioProblemText_ = secondaryLabel(QString(), 9, audioPage_);
    audioProblemText_->setObjectName(QStringLiteral("audioProblem"));
    audioProblemText_->setAlignment(Qt::AlignCenter);
    audioProblemText_->setWordWrap(true);
    audioProblemText_->hide();
    // With no alignment the line gets the column's full width and wraps there; centred, it would
    // be held to its size hint. The log below is added the same way.
    addCentred(layout, audioProblemText_, {});
    QPlainTextEdit* log = logView(result_->log, audioPage_);
    fitToLines(log, result_->log.size(), 12);
    addCentred(layout, log, {});
    return audioPage_;
}

// Built once from the outputs and log of the result, which must be there; refresh() comes here
// only after it has checked that.
QWidget* PreviewSheet::summaryPage() {
    if (summaryPage_) return summaryPage_;
    summaryPage_ = new QWidget(content_); // owned by the stack
    summaryPage_->setObjectName(QStringLiteral("summaryPage"));
    QVBoxLayout* layout = centredColumn(summaryPage_, 10, 24);
    auto* summary = new QLabel(summaryText(result_->outputs.size()), summaryPage_);
    summary->setObjectName(QStringLiteral("summaryText"));
    summary->setFont(text_style::sized(QFont(), 10.5));
    summary->setTextFormat(Qt::PlainText);
    addCentred(layout, summary);
    QPlainTextEdit* log = logView(result_->log, summaryPage_);
    fitToLines(log, result_->log.size(), 12);
    addCentred(layout, log, {});
    return summaryPage_;
}

// accept() and reject() both end here, so the Done button, Escape and closing the window all
// release the work at once, even if the dialog object lives on.
void PreviewSheet::done(int result) {
    finish();
    QDialog::done(result);
}

// Safe to repeat: pointers that are already empty are skipped or reset to no effect. The order is
// fixed at the end, where the material view must go before the result.
void PreviewSheet::finish() {
    player_->stop();
    playing_.reset();
    requested_.reset();
    run_.reset(); // a run still going stops and removes its own folder
    // Makes a pair that is still being decoded outdated, so that imagesLoaded() ignores it on a
    // closed sheet.
    ++imageRequest_;
    // The views that read the result's files go before the files do.
    if (materialPage_) {
        content_->removeWidget(materialPage_);
        // Deleted at once and not with deleteLater(), which would leave the view alive after the
        // result is let go below.
        delete materialPage_;
        materialPage_ = nullptr;
    }
    result_.reset(); // the last hold on the preview folder: it is removed off this thread
}

} // namespace tessary::ui
