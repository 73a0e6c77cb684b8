/*
 * Shows one finished item's source and output in a dialog that starts on a spinner and moves on to
 * either the comparison or a failure text. The first show queues the decoding on a thread pool,
 * and the answer returns through replies_ to finishLoading(), which picks the page and sets the
 * state. Closing runs through done(), which shuts that channel before it clears the model's pair.
 * Widgets and state_ are touched on the GUI thread; the pool task works on copies alone.
 */
#include "QuillonApp/Views/CompareSheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>

#include "BatchUI/Comparison/Widgets/ComparisonDiffView.h"
#include "BatchUI/Platform/FileViewer.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include "BatchUI/Preview/Widgets/PreviewImages.h"

namespace tessary::ui {

namespace {

// One line of plain text, cut in the middle when it does not fit, so both
// names' starts and extensions stay readable.
class MiddleElidedLabel : public QLabel {
public:
    explicit MiddleElidedLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
        setTextFormat(Qt::PlainText);
        // The width comes from the layout, not from the text. Otherwise the text set by elide()
        // would feed back into the size that elide() cuts it to, and a long name could widen the
        // sheet.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setToolTip(full_);
        setAccessibleName(full_);
        elide();
    }
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Cuts from full_ again, so a label that grows regains the characters it lost.
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, qMax(0, width()))); }
    QString full_;
};

QString lastComponent(const std::filesystem::path& path) {
    return QString::fromStdString(path.filename().string());
}

// Runs on a pool thread, hence a QImage, which unlike a QPixmap may be used outside the GUI
// thread.
QImage previewOf(const std::filesystem::path& file) { return loadPreviewImage(file, CompareSheet::previewPixels); }

} // namespace

QString CompareSheet::namesText(const BatchAppViewModel::ComparePair& pair) {
    return lastComponent(pair.original) + QStringLiteral("  \u2192  ") + lastComponent(pair.processed);
}

QString CompareSheet::failureText() {
    return QStringLiteral("These images couldn't be loaded for comparison.");
}

// Builds the widgets but reads no image; that waits for the first show. pair_ is a copy, so the
// header, the decoding and the file manager button agree even if the model moves on to another
// pair. The pool is not owned and must outlive the sheet's use of it.
CompareSheet::CompareSheet(BatchAppViewModel& model, FileViewer& fileViewer, QWidget* parent, QThreadPool* pool)
    : QDialog(parent), model_(model), fileViewer_(fileViewer), pool_(pool ? pool : QThreadPool::globalInstance()),
      pair_(model.comparePair()) {
    setObjectName(QStringLiteral("compareSheet"));
    setWindowTitle(QStringLiteral("Before / After"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(900, 640);
    resize(1100, 760);

    auto* layout = new QVBoxLayout(this); // Qt parent owns every widget below
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Before / After"), this);
    title->setObjectName(QStringLiteral("compareTitle"));
    QFont headline = title->font();
    headline.setBold(true);
    // A 10 point font becomes 11.5 points.
    headline.setPointSizeF(headline.pointSizeF() * 1.15);
    title->setFont(headline);
    titles->addWidget(title);
    auto* names = new MiddleElidedLabel(pair_ ? namesText(*pair_) : QString(), this);
    names->setObjectName(QStringLiteral("compareNames"));
    names->setFont(text_style::monospaced(11));
    QPalette secondary = names->palette();
    // A label draws its text in the WindowText role, so the placeholder colour is put there. The
    // failure text reuses this palette.
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    names->setPalette(secondary);
    titles->addWidget(names);
    header->addLayout(titles, 1);
    auto* reveal = new QPushButton(QStringLiteral("Show in File Manager"), this);
    reveal->setObjectName(QStringLiteral("showInFileManager"));
    // Push buttons in a dialog are auto-default, so with the focus here Return would press this
    // one instead of Done.
    reveal->setAutoDefault(false);
    connect(reveal, &QPushButton::clicked, this, &CompareSheet::showInFileManager);
    header->addWidget(reveal);
    auto* doneButton = new QPushButton(QStringLiteral("Done"), this);
    doneButton->setObjectName(QStringLiteral("done"));
    doneButton->setDefault(true);
    connect(doneButton, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(doneButton);
    layout->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    // Page order matters: the spinner is added first and so shows at the start, and the failure
    // text is index 1, which finishLoading() selects by number. The comparison is added last, once
    // there are images.
    content_ = new QStackedWidget(this);
    content_->setObjectName(QStringLiteral("compareContent"));
    auto* spinnerPage = new QWidget(content_);
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    auto* spinner = new QProgressBar(spinnerPage);
    spinner->setObjectName(QStringLiteral("compareSpinner"));
    // An empty range makes the bar a busy indicator, as decoding reports no progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    content_->addWidget(spinnerPage);
    auto* failure = new QLabel(failureText(), content_);
    failure->setObjectName(QStringLiteral("compareFailure"));
    failure->setAlignment(Qt::AlignCenter);
    failure->setPalette(secondary);
    content_->addWidget(failure);
    layout->addWidget(content_, 1);
}

CompareSheet::~CompareSheet() = default;

void CompareSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once, for example after being hidden; started_ keeps the
    // decoding to a single run.
    if (!started_) startLoading();
}

void CompareSheet::startLoading() {
    started_ = true;
    if (!pair_) {
        // Without a pair there is nothing to decode, so null images take the failure path at once,
        // and stateChanged() is emitted while the sheet is still being shown.
        finishLoading({}, {});
        return;
    }
    // A sheet closed or gone meanwhile drops the answer (done() closes the channel).
    pool_->start([original = pair_->original, processed = pair_->processed, replies = replies_] {
        // Both files are decoded before anything is posted, so the sheet gets one answer and never
        // half a pair. The task captures the paths and the channel by value and not the sheet,
        // which may be gone by now.
        QImage before = previewOf(original);
        QImage after = previewOf(processed);
        replies.post([before = std::move(before), after = std::move(after)](CompareSheet& sheet) mutable {
            sheet.finishLoading(std::move(before), std::move(after));
        });
    });
}

void CompareSheet::finishLoading(QImage before, QImage after) {
    // One unreadable file is enough to fail: a single image leaves nothing to compare, and before_
    // and after_ then both stay null.
    if (!before.isNull() && !after.isNull()) {
        before_ = std::move(before);
        after_ = std::move(after);
        view_ = new ComparisonDiffView(before_, after_, content_);
        view_->setObjectName(QStringLiteral("comparisonView"));
        content_->addWidget(view_);
        content_->setCurrentWidget(view_);
        view_->setFocus();
        state_ = State::compared;
    } else {
        content_->setCurrentIndex(1);
        state_ = State::failed;
    }
    // Comes last, so a listener already sees the new page and state().
    Q_EMIT stateChanged();
}

void CompareSheet::showInFileManager() {
    if (!pair_) return;
    // Selects the output, not the source.
    fileViewer_.showItems({QString::fromStdString(pair_->processed.string())});
}

void CompareSheet::keyPressEvent(QKeyEvent* event) {
    // The buttons leave these keys to the sheet; the pair is what they zoom.
    if (view_ && view_->handleZoomKey(event->key(), event->modifiers())) {
        // Accepting stops the event here. Before the images are in, view_ is null and the keys go
        // on to QDialog, which also handles Escape and Return.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CompareSheet::done(int result) {
    // Comes first, so an answer still under way can't reach a sheet that is finishing. accept()
    // and reject() both lead here, which covers Done, Escape and the window's close button.
    replies_.close();
    // Only our own pair: one set for another item meanwhile stays.
    if (pair_ && model_.comparePair() && model_.comparePair()->id == pair_->id) model_.setComparePair(std::nullopt);
    QDialog::done(result);
}

} // namespace tessary::ui
