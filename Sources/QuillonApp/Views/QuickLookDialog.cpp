/*
 * Loads one file at a time on a pool thread and shows it as a zoomable picture, read-only text or
 * a list of facts. Opening, paging and replacing the file list all end in load(), which switches
 * to the loading page, starts read() on a worker and gets the Content back in present() on the
 * dialog's own thread. generation_ ties an answer to the latest load, so paging quickly cannot
 * bring an earlier file back. follow() binds the dialog to the view model's request in both
 * directions, and keys meet in handleKey() whether they reach the dialog or a child widget first.
 */
#include "QuillonApp/Views/QuickLookDialog.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <stdexcept>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <set>

#include "BatchCore/Engine/FileIngest.h"
#include "BatchUI/Comparison/PictureZoom.h"
#include "BatchUI/Platform/FileViewer.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include "BatchUI/Preview/Widgets/PreviewImages.h"
#include "Foundation/Support/Text.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/ViewModels/QueueRowText.h"
#include "QuillonApp/Views/QueueItemDelegate.h"

namespace tessary::ui {

namespace {

// Entries are lower case and without the dot, because read() compares them with a lowercased
// extension. Being listed only earns a decoding attempt; a file that fails it still ends up as
// facts. The set is built on first use, which the language makes safe when several workers arrive
// together.
const std::set<std::string>& pictureExtensions() {
    static const std::set<std::string> extensions{"jpg", "jpeg", "png",  "heic", "heif", "tif", "tiff", "tga",
                                                  "bmp", "webp", "exr",  "cr2",  "cr3",  "nef", "arw",  "dng"};
    return extensions;
}

const std::set<std::string>& textExtensions() {
    static const std::set<std::string> extensions{"txt", "text", "json", "srt", "vtt", "md", "markdown"};
    return extensions;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The picture upright, no larger than `largest`; throws when the file is no
// picture it can decode.
QImage pictureOf(const std::filesystem::path& file, QSize largest) {
    // The loader takes a single length, so it gets the longer side of the room, and the result may
    // still be too large the other way. For a room of 1600x1200, a square picture loaded at
    // 1600x1600 is scaled down to 1200x1200 below.
    QImage picture = loadPreviewImage(file, std::max(largest.width(), largest.height()));
    if (picture.isNull()) throw std::runtime_error("not a picture that can be decoded");
    if (picture.width() > largest.width() || picture.height() > largest.height())
        picture = picture.scaled(largest, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture;
}

} // namespace

// The picture fitted to the room it has, never forcing the dialog to its own
// size; zoomed from there (Ctrl and the wheel about the pointer, +, -, 0) and
// dragged about while larger than the room.
class QuickLookDialog::Picture : public QLabel {
public:
    using QLabel::QLabel;

    double zoom() const { return zoom_.zoom(); }
    // Geometry is refreshed before the action, since the widget may have been resized since the
    // last paint and the zoom would otherwise work from the old size.
    void apply(PictureZoom::KeyAction action) {
        place();
        if (zoom_.apply(action)) update();
    }
    void resetZoom() {
        zoom_.fit();
        update();
    }

    // Counted in device-independent pixels: a pixmap 1000 pixels wide with a ratio of 2 asks for
    // 500.
    QSize sizeHint() const override {
        const QPixmap shown = pixmap();
        if (shown.isNull()) return QLabel::sizeHint();
        return (QSizeF(shown.size()) / shown.devicePixelRatio()).toSize();
    }
    // A fixed small minimum replaces the label's own, which would follow the pixmap and keep the
    // dialog from shrinking below it.
    QSize minimumSizeHint() const override { return {120, 90}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const QPixmap shown = pixmap();
        if (shown.isNull()) return;
        place();
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The target is in widget coordinates and the source in the pixmap's raw pixels, so the
        // source is the full rect(), not divided by the device pixel ratio.
        painter.drawPixmap(zoom_.mapRect(fitted()), shown, QRectF(shown.rect()));
    }
    void wheelEvent(QWheelEvent* event) override {
        // Without Ctrl the wheel is left to the label's default handling.
        if (!(event->modifiers() & Qt::ControlModifier)) {
            QLabel::wheelEvent(event);
            return;
        }
        place();
        // One wheel notch is 120 units, so it zooms by one stepFactor; 60 units from a finer wheel
        // give its square root, and a negative delta zooms out by the same measure.
        if (zoom_.zoomBy(std::pow(PictureZoom::stepFactor, event->angleDelta().y() / 120.0), event->position()))
            update();
        event->accept();
    }
    void mousePressEvent(QMouseEvent* event) override {
        dragFrom_ = event->position();
        QLabel::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // At the fitted size there is nothing to drag, so moves count only with the left button
        // held and the picture zoomed.
        if (!(event->buttons() & Qt::LeftButton) || !zoom_.isZoomed()) return;
        place();
        if (zoom_.panBy(event->position() - dragFrom_)) update();
        // The start point moves along with the pointer, so each event pans only by the distance
        // since the previous one; keeping the press position would add the whole distance again
        // every time.
        dragFrom_ = event->position();
    }

private:
    // The whole picture in the widget, no larger than it is, centred.
    QRectF fitted() const {
        // A picture smaller than the widget keeps its natural size. An 800x600 picture in a
        // 400x400 widget becomes 400x300 and starts at (0, 50).
        const QPixmap shown = pixmap();
        const QSizeF natural = QSizeF(shown.size()) / shown.devicePixelRatio();
        QSizeF fit = natural;
        if (natural.width() > width() || natural.height() > height()) fit = natural.scaled(size(), Qt::KeepAspectRatio);
        return {QPointF((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit};
    }
    // The zoom follows the widget's size and the picture shown.
    void place() { zoom_.setGeometry(fitted(), QSizeF(size())); }

    PictureZoom zoom_;
    QPointF dragFrom_;
};

// Runs on a worker thread, so it is static and touches no widget or dialog member. It tries
// picture, then text, then facts, and a failed attempt falls through to the next.
QuickLookDialog::Content QuickLookDialog::read(const std::filesystem::path& file, QSize largestImage) {
    Content content;
    const QFileInfo info(qs(file.string()));
    content.exists = info.isFile();
    const std::string extension = FileIngest::lowercasedExtension(file);
    if (content.exists && pictureExtensions().contains(extension)) {
        try {
            content.image = pictureOf(file, largestImage);
            content.kind = Kind::image;
            return content;
        } catch (const std::exception&) {
            // Not a picture after all: its facts instead.
        }
    }
    if (content.exists && textExtensions().contains(extension)) {
        std::ifstream stream(file, std::ios::binary);
        // The buffer is the smaller of the file's size and textLimit, so a 3 MB file costs 1 MB of
        // memory here.
        std::string bytes(static_cast<std::size_t>(std::min<std::int64_t>(info.size(), textLimit)), '\0');
        stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A file that shrank after its size was taken ends the read early with eof set, which
        // still counts as success; gcount() then trims the unused zero bytes. A file that could
        // not be opened fails without eof and goes on to the facts.
        if (stream || stream.eof()) {
            bytes.resize(static_cast<std::size_t>(stream.gcount()));
            content.text = QString::fromUtf8(bytes);
            // A file of exactly textLimit bytes is shown whole and does not count as cut.
            content.textCut = info.size() > textLimit;
            content.kind = Kind::text;
            return content;
        }
    }
    content.kind = Kind::facts;
    if (!content.exists) {
        content.facts << QStringLiteral("This file is no longer there.");
        return content;
    }
    // An extension of "mp3" gives "MP3 file"; a name without one gives just "File".
    const QString kind = extension.empty() ? QStringLiteral("File") : qs(extension).toUpper() + QStringLiteral(" file");
    content.facts << QStringLiteral("Kind: ") + kind
                  << QStringLiteral("Size: ") + qs(formattedByteCount(info.size()))
                  << QStringLiteral("Modified: ") + info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                  << QStringLiteral("Where: ") + info.absolutePath();
    return content;
}

QuickLookDialog::QuickLookDialog(std::vector<std::filesystem::path> files, std::size_t current, FileViewer& viewer,
                                 QWidget* parent)
    : QDialog(parent),
      viewer_(viewer) {
    setObjectName(QStringLiteral("quickLook"));
    auto* column = new QVBoxLayout(this); // owned by this dialog
    column->setContentsMargins(10, 10, 10, 10);
    pages_ = new QStackedWidget(this); // owned by this dialog
    column->addWidget(pages_, 1);

    loading_ = new QLabel(QStringLiteral("Loading\u2026"), pages_); // owned by the pages
    loading_->setAlignment(Qt::AlignCenter);
    pages_->addWidget(loading_);

    picture_ = new Picture(pages_); // owned by the pages
    picture_->setObjectName(QStringLiteral("quickLookPicture"));
    picture_->setAlignment(Qt::AlignCenter);
    pages_->addWidget(picture_);

    auto* textPage = new QWidget(pages_); // owned by the pages
    auto* textColumn = new QVBoxLayout(textPage); // owned by the page
    textColumn->setContentsMargins(0, 0, 0, 0);
    text_ = new QPlainTextEdit(textPage); // owned by the page
    text_->setObjectName(QStringLiteral("quickLookText"));
    text_->setReadOnly(true);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Both the text view and its viewport are filtered, so paging and closing keys work wherever
    // the event is delivered.
    text_->installEventFilter(this);
    text_->viewport()->installEventFilter(this);
    textColumn->addWidget(text_);
    cutNote_ = new QLabel(QStringLiteral("Only the first 1 MB is shown."), textPage); // owned by the page
    cutNote_->setObjectName(QStringLiteral("quickLookCutNote"));
    textColumn->addWidget(cutNote_);
    pages_->addWidget(textPage);

    auto* factsPage = new QWidget(pages_); // owned by the pages
    auto* factsColumn = new QVBoxLayout(factsPage); // owned by the page
    factsColumn->addStretch();
    factsName_ = new QLabel(factsPage); // owned by the page
    factsName_->setObjectName(QStringLiteral("quickLookName"));
    // File names are arbitrary text; with automatic format detection, one that looks like markup
    // would be rendered as rich text.
    factsName_->setTextFormat(Qt::PlainText);
    factsName_->setAlignment(Qt::AlignCenter);
    factsName_->setWordWrap(true);
    factsName_->setFont(text_style::sized(font(), 14, QFont::Bold));
    factsColumn->addWidget(factsName_);
    facts_ = new QLabel(factsPage); // owned by the page
    facts_->setObjectName(QStringLiteral("quickLookFacts"));
    facts_->setTextFormat(Qt::PlainText);
    facts_->setAlignment(Qt::AlignCenter);
    facts_->setWordWrap(true);
    factsColumn->addWidget(facts_);
    open_ = new QPushButton(QStringLiteral("Open"), factsPage); // owned by the page
    open_->setObjectName(QStringLiteral("quickLookOpen"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then open
    // the file in another program.
    open_->setAutoDefault(false);
    open_->installEventFilter(this);
    // The file is looked up at the moment of the click, so the button follows paging without being
    // reconnected.
    connect(open_, &QPushButton::clicked, this,
            [this] { viewer_.openFile(QString::fromStdString(currentFile().string())); });
    factsColumn->addWidget(open_, 0, Qt::AlignCenter);
    factsColumn->addStretch();
    pages_->addWidget(factsPage);

    position_ = new QLabel(this); // owned by this dialog
    position_->setObjectName(QStringLiteral("quickLookPosition"));
    position_->setAlignment(Qt::AlignCenter);
    QPalette quiet = position_->palette();
    quiet.setColor(QPalette::WindowText, queueToneColor(queue_text::Tone::secondary, palette()));
    position_->setPalette(quiet);
    cutNote_->setPalette(quiet);
    column->addWidget(position_);

    resize(560, 420);
    // Comes last because load() uses pages_, loading_ and position_, which must exist by then.
    showFiles(std::move(files), current);
}

QuickLookDialog::~QuickLookDialog() = default;

// The connection lives as long as `keeper`, a child of the window, so it ends with the window. The
// viewer is captured by reference and must outlive that connection. `shown` is shared with the
// handler so that successive requests find the same dialog, and its QPointer turns null once the
// dialog is deleted.
void QuickLookDialog::follow(BatchAppViewModel& viewModel, FileViewer& viewer, QWidget* window) {
    auto* keeper = new QObject(window); // owned by the window
    auto shown = std::make_shared<QPointer<QuickLookDialog>>();
    connect(&viewModel, &BatchAppViewModel::quickLookURLChanged, keeper, [&viewModel, &viewer, window, shown] {
        const std::optional<std::filesystem::path>& file = viewModel.quickLookURL();
        QuickLookDialog* dialog = *shown;
        if (!file) {
            // When the user closes the preview, the finished handler clears the request, which can
            // lead back here; the dialog is hidden by then, so it is not closed twice.
            if (dialog && dialog->isVisible()) dialog->close();
            return;
        }
        std::vector<std::filesystem::path> files = viewModel.quickLookURLs();
        auto at = std::find(files.begin(), files.end(), *file);
        // A requested file outside the list is appended so that it can still be shown: with a and
        // b listed, a request for c gives index 2.
        if (at == files.end()) at = files.insert(files.end(), *file);
        const auto current = static_cast<std::size_t>(at - files.begin());
        if (dialog) {
            dialog->showFiles(std::move(files), current);
            dialog->raise();
            dialog->activateWindow();
            return;
        }
        dialog = new QuickLookDialog(std::move(files), current, viewer, window); // deletes itself once closed
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::finished, &viewModel, [&viewModel] {
            // If the request was cleared first and that closed the dialog, it is already none and
            // is not set again.
            if (viewModel.quickLookURL()) viewModel.setQuickLookURL(std::nullopt);
        });
        *shown = dialog;
        dialog->show();
    });
}

void QuickLookDialog::showFiles(std::vector<std::filesystem::path> files, std::size_t current) {
    files_ = std::move(files);
    if (files_.empty()) {
        close();
        return;
    }
    // An index past the end selects the last file: 7 among three files becomes 2. The subtraction
    // relies on the empty list having returned above.
    current_ = std::min(current, files_.size() - 1);
    load();
}

void QuickLookDialog::page(int step) {
    // Signed arithmetic lets a step back from index 0 give -1, which is refused; paging stops at
    // both ends and does not wrap around.
    const auto next = static_cast<std::ptrdiff_t>(current_) + step;
    if (next < 0 || next >= static_cast<std::ptrdiff_t>(files_.size())) return;
    current_ = static_cast<std::size_t>(next);
    load();
}

void QuickLookDialog::load() {
    const std::filesystem::path file = currentFile();
    setWindowTitle(QString::fromStdString(file.filename().string()));
    position_->setVisible(files_.size() > 1);
    position_->setText(QStringLiteral("%1 of %2").arg(current_ + 1).arg(files_.size()));
    kind_ = Kind::loading;
    pages_->setCurrentWidget(loading_);

    QSize largest(1600, 1200);
    if (const QScreen* shownOn = screen()) {
        // In physical pixels, with a tenth left free: 1920x1040 of available room at a ratio of 2
        // allows a picture of 3456x1872.
        largest = shownOn->availableGeometry().size() * 0.9 * shownOn->devicePixelRatio();
    }
    // Raised for each load, even of the same file, so an answer still on its way from an earlier
    // load no longer matches.
    const std::uint64_t generation = ++generation_;
    // The worker gets copies of everything it needs and never the dialog itself. The generation is
    // compared inside the posted reply, where the dialog is at hand, not on the worker.
    QThreadPool::globalInstance()->start([file, largest, generation, replies = replies_] {
        Content content = read(file, largest);
        replies.post([generation, content = std::move(content)](QuickLookDialog& dialog) mutable {
            if (dialog.generation_ == generation) dialog.present(std::move(content));
        });
    });
}

void QuickLookDialog::present(Content content) {
    kind_ = content.kind;
    switch (content.kind) {
    case Kind::image: {
        QPixmap pixmap = QPixmap::fromImage(std::move(content.image));
        const qreal ratio = screen() ? screen()->devicePixelRatio() : 1.0;
        // With the screen's ratio set, one picture pixel covers one physical pixel at natural
        // size. It must be set before the pixmap is handed over, because sizeHint() and fitted()
        // divide by it.
        pixmap.setDevicePixelRatio(ratio);
        picture_->setPixmap(pixmap);
        // Each new picture starts fitted and does not inherit the zoom of the one before.
        picture_->resetZoom();
        pages_->setCurrentWidget(picture_);
        // The 20 pixels are the column's margins of 10 on either side, and the height also leaves
        // room for the position line. A 1200x800 pixmap at a ratio of 2 asks for 620 by 420 plus
        // that line. Only pictures resize the dialog; text and facts keep its current size.
        const QSize wanted = (QSizeF(pixmap.size()) / ratio).toSize() + QSize(20, 20 + position_->sizeHint().height());
        fitOnScreen(wanted.expandedTo(QSize(240, 180)));
        break;
    }
    case Kind::text:
        text_->setPlainText(content.text);
        cutNote_->setVisible(content.textCut);
        pages_->setCurrentWidget(text_->parentWidget());
        break;
    case Kind::facts:
    // read() never returns `loading`; the case is here to complete the switch.
    case Kind::loading:
        factsName_->setText(QString::fromStdString(currentFile().filename().string()));
        facts_->setText(content.facts.join(QLatin1Char('\n')));
        open_->setEnabled(content.exists);
        pages_->setCurrentWidget(open_->parentWidget());
        break;
    }
    Q_EMIT contentShown();
}

void QuickLookDialog::fitOnScreen(QSize wanted) {
    const QScreen* shownOn = screen();
    if (!shownOn) {
        resize(wanted);
        return;
    }
    const QRect room = shownOn->availableGeometry();
    // The window manager's frame comes on top; before it is known, a title bar's worth.
    QSize frame = frameGeometry().size() - size();
    // A frame without extent in either direction counts as unknown, so in a room 1000 pixels high
    // the content gets at most 960.
    if (frame.isEmpty()) frame = QSize(0, 40);
    resize(wanted.boundedTo(room.size() - frame));
    QRect placed = frameGeometry();
    // QRect::right() is the last pixel inside, hence the +1: a room from 0 to 1919 and a frame 600
    // wide allow a left edge up to 1320. The inner max keeps the upper bound from falling below
    // the lower one, which std::clamp does not allow, when the frame is wider than the room; the
    // left edge then stays at the room's.
    placed.moveLeft(std::clamp(placed.left(), room.left(), std::max(room.left(), room.right() + 1 - placed.width())));
    placed.moveTop(std::clamp(placed.top(), room.top(), std::max(room.top(), room.bottom() + 1 - placed.height())));
    if (placed.topLeft() != frameGeometry().topLeft()) move(placed.topLeft());
}

double QuickLookDialog::zoom() const { return picture_->zoom(); }

// Returns whether the key was used. Modifiers are the callers' business, so a Ctrl combination
// they accept is looked up here as the plain key. Zoom keys come first, but only for a picture;
// arrows count as used even at the ends of the list.
bool QuickLookDialog::handleKey(int key) {
    if (kind_ == Kind::image) {
        if (const auto action = PictureZoom::keyAction(key, Qt::NoModifier)) {
            picture_->apply(*action);
            return true;
        }
    }
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Up: page(-1); return true;
    case Qt::Key_Right:
    case Qt::Key_Down: page(1); return true;
    case Qt::Key_Space:
    case Qt::Key_Escape: close(); return true;
    default: return false;
    }
}

void QuickLookDialog::keyPressEvent(QKeyEvent* event) {
    // Ctrl with +, - or 0 zooms too, as in image viewers.
    if (PictureZoom::keyAction(event->key(), event->modifiers()) && handleKey(event->key())) {
        event->accept();
        return;
    }
    // The keypad modifier is let through so that keys on the numeric pad work like the others.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (handleKey(event->key())) {
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

bool QuickLookDialog::eventFilter(QObject* watched, QEvent* event) {
    // The text view and the button would take these keys for themselves.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Combinations with Ctrl or Shift are not intercepted, so copying and extending a
        // selection still work in the text view. Returning true keeps a used key from the child;
        // otherwise the space bar would press "Open" instead of closing the preview.
        if ((key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) && handleKey(key->key()))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tessary::ui
