/*
 * Shows starter materials as a scrolling grid of tiles and opens a clicked one in a 3D sheet. The
 * model holds the state: its changed() signal leads to refresh(), which updates the header,
 * progress and error and matches the tiles to the model's names. Pictures take a second path:
 * showing, scrolling or laying out the grid asks a process-wide cache for the colour maps of tiles
 * in view, a pool thread decodes them, and the answer makes the sheet look over its visible tiles
 * again. Widgets and the cache's tables belong to the GUI thread.
 */
#include "BatchUI/StarterMaterials/Widgets/StarterMaterialsSheet.h"

#include "BatchUI/Material3D/Widgets/Material3DSheet.h"
#include "BatchUI/Platform/FileViewer.h"
#include "BatchUI/Platform/LaunchArguments.h"
#include "BatchUI/Platform/ReplyChannel.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include "BatchUI/Preview/Widgets/PreviewImages.h"
#include "BatchUI/StarterMaterials/StarterMaterialsModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tessary::ui {

namespace {

constexpr int kSquare = 150;          // a tile's picture
constexpr int kMinimumColumn = 150;   // columns take the width between these
constexpr int kMaximumColumn = 190;
constexpr int kColumnSpacing = 14;
constexpr int kRowSpacing = 16;
constexpr int kInset = 16;            // round the grid inside the scrolled area
constexpr int kNameSpacing = 6;       // between a tile's picture and its name
constexpr int kThumbnailSide = 320;
constexpr int kDemoChecks = 60;

// Pairs with the encodeName() in Thumbnails::request(): the text serves as the cache key and is
// turned back into a path for decoding.
QString pathText(const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); }

QColor secondaryColor(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

// The grey is put in the WindowText role because that is the one QLabel draws its text with. Plain
// text format keeps angle brackets in a material or folder name from being read as markup.
QLabel* secondaryLabel(const QString& name, double points, QWidget* parent) {
    auto* label = new QLabel(parent); // owned by the parent
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(text_style::scaled(label->font(), points));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryColor(palette));
    label->setPalette(palette);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent); // owned by the parent
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Colour-map thumbnails of every sheet in the process: each file decoded once
// (on a worker), kept until the program ends. A failure is not kept, so the
// next look at the tile tries again. GUI thread only.
class Thumbnails {
public:
    using Ready = std::function<void()>;

    static Thumbnails& shared() {
        static Thumbnails thumbnails;
        return thumbnails;
    }

    // An empty result means "not cached", whether the file was never asked for, is still being
    // decoded or failed. The image is returned by value, which is cheap because QImage shares its
    // pixels.
    std::optional<QImage> find(const QString& file) const {
        const auto found = images_.constFind(file);
        if (found == images_.constEnd()) return std::nullopt;
        return *found;
    }

    // Decodes the file unless it is cached or on its way; `ready` runs on the
    // GUI thread once it is cached (not when it fails), if `receiver` still lives.
    void request(const QString& file, QObject* receiver, Ready ready) {
        // Returns without calling `ready`, so a caller has to try find() first or it would wait
        // for an answer that never comes.
        if (images_.contains(file)) return;
        auto& waiting = pending_[file];
        // Has to be read before the waiter is added: a non-empty list is the mark that a decode of
        // this file is already under way.
        const bool started = !waiting.empty();
        // One wait per receiver: a receiver that asks again on every answer
        // must not pile up calls on the files still being decoded.
        if (std::none_of(waiting.begin(), waiting.end(), [&](const Waiter& waiter) { return waiter.receiver == receiver; }))
            waiting.push_back({QPointer<QObject>(receiver), std::move(ready)});
        if (started) return;
        // The worker gets copies of the file name and the reply channel and touches neither hash.
        // The result goes back through the channel, and decoded() does the writing.
        QThreadPool::globalInstance()->start([replies = replies_, file] {
            QImage image = loadPreviewImage(std::filesystem::path(QFile::encodeName(file).toStdString()), kThumbnailSide);
            replies.post([file, image = std::move(image)] { shared().decoded(file, image); });
        });
    }

    int count() const { return static_cast<int>(images_.size()); }

private:
    struct Waiter {
        QPointer<QObject> receiver;
        Ready ready;
    };

    void decoded(const QString& file, const QImage& image) {
        // The list is taken out before anyone is called, because a callback looks over the tiles
        // again and may call request(), which inserts into pending_ and could move its entries.
        std::vector<Waiter> waiting = std::move(pending_[file]);
        pending_.remove(file);
        // The pending entry is already gone here, so a failed file counts as never requested and
        // its waiters are dropped without a call.
        if (image.isNull()) return;
        // Stored before the callbacks run, since they fetch the picture with find().
        images_.insert(file, image);
        for (const Waiter& waiter : waiting)
            if (waiter.receiver) waiter.ready();
    }

    QHash<QString, QImage> images_;
    // The receivers waiting for each file being decoded. An entry lives from the first request
    // until its decode is answered, by success or failure.
    QHash<QString, std::vector<Waiter>> pending_;
    // Made with the first sheet, so the application is there to answer through.
    ReplyChannel replies_{QCoreApplication::instance()};
};

} // namespace

// One material: its colour map (or a spinner while there is none) in a
// rounded square, its name below. The whole tile is the button.
class StarterTile : public QAbstractButton {
public:
    StarterTile(const QString& name, QWidget* parent) : QAbstractButton(parent), name_(name) {
        setObjectName(QStringLiteral("starterTile"));
        setAccessibleName(name);
        setFocusPolicy(Qt::TabFocus);
        setFont(text_style::scaled(font(), 12));
        QFont medium = font();
        medium.setWeight(QFont::Medium);
        setFont(medium);
        // The field already says false; the call is made for its other effects, disabling the
        // button and setting the waiting tooltip.
        setMaterial(false);
    }

    const QString& name() const { return name_; }
    bool hasMaterial() const { return hasMaterial_; }
    const QImage& thumbnail() const { return thumbnail_; }
    // Depends on the picture, not the material: a finished material whose colour map is not
    // decoded yet can be clicked while its spinner still turns.
    bool spinning() const { return thumbnail_.isNull(); }

    // Switches the tile between waiting and clickable. Gaining a material does not bring a
    // picture; that arrives later through setThumbnail().
    void setMaterial(bool has) {
        hasMaterial_ = has;
        setEnabled(has);
        setToolTip(has ? StarterMaterialsSheet::tr("View %1 in 3D").arg(name_) : StarterMaterialsSheet::tr("Being made…"));
        // Without this a tile that lost its material would go on showing the old picture, and
        // requestVisibleThumbnails() would skip it once the material came back.
        if (!has) thumbnail_ = QImage();
        update();
    }
    void setThumbnail(const QImage& image) {
        thumbnail_ = image;
        update();
    }
    void setSpinnerPhase(int phase) {
        phase_ = phase;
        // The phase is stored either way, but a tile with a picture is not repainted on each timer
        // tick.
        if (spinning()) update();
    }

    static int heightFor(const QFontMetrics& metrics) { return kSquare + kNameSpacing + metrics.height(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor secondary = secondaryColor(palette());
        // The picture keeps its size whatever the column width: in a column of 190 it starts at x
        // = (190 - 150) / 2 = 20.
        const QRectF square((width() - kSquare) / 2.0, 0, kSquare, kSquare);
        QPainterPath rounded;
        rounded.addRoundedRect(square, 8, 8);

        QColor fill = secondary;
        fill.setAlphaF(0.12);
        painter.fillPath(rounded, fill);
        if (!thumbnail_.isNull()) {
            // Fills the square; a picture that is not square is cropped.
            const QSizeF scaled = QSizeF(thumbnail_.size()).scaled(square.size(), Qt::KeepAspectRatioByExpanding);
            // A 320 by 160 picture is scaled to 300 by 150 and centred, so the clip path cuts 75
            // from its left and right.
            const QRectF target(square.center().x() - scaled.width() / 2, square.center().y() - scaled.height() / 2,
                                scaled.width(), scaled.height());
            // Save and restore confine the clip and the smooth scaling to the picture; the border,
            // focus ring and name are drawn after it without them.
            painter.save();
            painter.setClipPath(rounded);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, thumbnail_);
            painter.restore();
        } else {
            paintSpinner(painter, square.center(), secondary);
        }
        QColor border = secondary;
        border.setAlphaF(0.25);
        painter.setPen(QPen(border, 1));
        painter.setBrush(Qt::NoBrush);
        // Half a pixel inwards puts the whole 1 px line inside the square instead of straddling
        // its edge, and the radius shrinks by the same half to stay parallel. The 2 px focus ring
        // moves in by 1 for the same reason.
        painter.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);

        if (hasFocus()) {
            QPen focus(palette().color(QPalette::Highlight), 2);
            painter.setPen(focus);
            painter.drawRoundedRect(square.adjusted(1, 1, -1, -1), 7, 7);
        }

        // The name is the material's own: drawn as it is, never as markup.
        painter.setPen(hasMaterial_ ? palette().color(QPalette::Active, QPalette::WindowText) : secondary);
        // The text gets the full column width, not just the picture's 150, and is shortened with
        // an ellipsis when it is wider than that.
        const QRect nameRect(0, kSquare + kNameSpacing, width(), fontMetrics().height());
        painter.drawText(nameRect, Qt::AlignHCenter | Qt::AlignTop,
                         fontMetrics().elidedText(name_, Qt::ElideRight, width()));
    }

    QSize sizeHint() const override { return {kMinimumColumn, heightFor(fontMetrics())}; }

private:
    // A small spinning indicator: twelve spokes, the brightest at `phase_`.
    void paintSpinner(QPainter& painter, QPointF centre, const QColor& colour) const {
        painter.save();
        painter.translate(centre);
        for (int i = 0; i < 12; ++i) {
            QColor spoke = colour;
            // Opacity runs from 0.25 to 1.0 round the circle. With phase_ 3, spoke 3 gets
            // remainder 0 and opacity 0.25, while spoke 2 gets (2 - 3 + 12) % 12 = 11 and opacity
            // 1.0. Adding 12 keeps the remainder from going negative.
            spoke.setAlphaF(0.25 + 0.75 * ((i - phase_ + 12) % 12) / 11.0);
            painter.setPen(QPen(spoke, 2, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -4), QPointF(0, -8));
            // Twelve turns of 30 degrees make a full circle, so each spoke can be drawn as the
            // same upright line.
            painter.rotate(30);
        }
        painter.restore();
    }

    QString name_;
    bool hasMaterial_ = false;
    QImage thumbnail_;
    int phase_ = 0;
};

// The tiles in as many columns of 150 to 190 px as the width holds, centred,
// inset on every side; as tall as its rows.
class StarterTileGrid : public QWidget {
public:
    explicit StarterTileGrid(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("starterGrid"));
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Lets the scroll area ask heightForWidth() for the grid's height, which depends on how
        // many columns fit.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // The grid keeps plain pointers and deletes nothing through them; a caller replacing tiles has
    // to pass the new list before the old tiles are destroyed. updateGeometry() makes the scroll
    // area ask for the new height.
    void setTiles(std::vector<StarterTile*> tiles) {
        tiles_ = std::move(tiles);
        placeTiles();
        updateGeometry();
    }

    int columnCount(int width) const {
        const int inner = std::max(0, width - 2 * kInset);
        // N columns need only N - 1 gaps, so one gap is added to the width before dividing. A
        // width of 740 leaves 708 inside the insets, and (708 + 14) / 164 gives 4 columns. A width
        // too small for one still gives 1, which keeps the divisions by this count valid.
        return std::max(1, (inner + kColumnSpacing) / (kMinimumColumn + kColumnSpacing));
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const int count = static_cast<int>(tiles_.size());
        // Division rounded up: 10 tiles in 4 columns give (10 + 3) / 4 = 3 rows. With no tiles
        // there are 0 rows and only the two insets remain.
        const int rows = (count + columnCount(width) - 1) / columnCount(width);
        const int tile = tileHeight();
        return 2 * kInset + rows * tile + std::max(0, rows - 1) * kRowSpacing;
    }
    QSize sizeHint() const override { return {kMinimumColumn + 2 * kInset, heightForWidth(kMinimumColumn + 2 * kInset)}; }

    std::function<void()> placed; // after the tiles moved

protected:
    void resizeEvent(QResizeEvent*) override { placeTiles(); }

private:
    // Measured from the grid's own font, so a height is available even while there are no tiles.
    int tileHeight() const { return StarterTile::heightFor(QFontMetrics(text_style::scaled(font(), 12))); }

    void placeTiles() {
        const int columns = columnCount(width());
        const int inner = std::max(0, width() - 2 * kInset);
        // Shares the leftover width among the columns: for 708 inside and 4 columns, (708 - 42) /
        // 4 = 166. The lower bound of 1 covers a grid narrower than its insets.
        const int column = std::clamp((inner - (columns - 1) * kColumnSpacing) / columns, 1, kMaximumColumn);
        const int used = columns * column + (columns - 1) * kColumnSpacing;
        // Centres what the columns leave over. With 300 inside there is one column, capped at 190,
        // so it starts at 16 + (300 - 190) / 2 = 71.
        const int left = kInset + std::max(0, (inner - used) / 2);
        const int tile = tileHeight();
        for (std::size_t i = 0; i < tiles_.size(); ++i) {
            const int row = static_cast<int>(i) / columns;
            const int col = static_cast<int>(i) % columns;
            tiles_[i]->setGeometry(left + col * (column + kColumnSpacing), kInset + row * (tile + kRowSpacing), column, tile);
        }
        // Comes last because the callback judges by the tiles' new positions which of them are in
        // view.
        if (placed) placed();
    }

    std::vector<StarterTile*> tiles_;
};

StarterMaterialsSheet::StarterMaterialsSheet(const QString& appName, FileViewer& fileViewer,
                                             const LaunchArguments& launchArguments, QWidget* parent)
    : StarterMaterialsSheet(std::make_unique<StarterMaterialsModel>(appName), fileViewer, launchArguments, parent) {}

// The model must not be null, as it is used at once. The order in the body matters: every widget
// that refresh() writes to has to exist before the call at the end.
StarterMaterialsSheet::StarterMaterialsSheet(std::unique_ptr<StarterMaterialsModel> model, FileViewer& fileViewer,
                                             const LaunchArguments& launchArguments, QWidget* parent)
    : QDialog(parent), model_(model.release()), fileViewer_(fileViewer), launchArguments_(launchArguments) {
    model_->setParent(this); // owned by the sheet from here on
    setObjectName(QStringLiteral("starterMaterialsSheet"));
    setWindowTitle(tr("Starter Materials"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(760, 700);

    // Header: title and count, then the two buttons.
    auto* header = new QWidget(this); // owned by the sheet
    header->setObjectName(QStringLiteral("starterHeader"));
    auto* headerRow = new QHBoxLayout(header); // owned by the header
    headerRow->setContentsMargins(12, 12, 12, 12);
    headerRow->setAlignment(Qt::AlignTop);
    auto* titles = new QVBoxLayout; // owned by the header row
    titles->setSpacing(3);
    auto* title = new QLabel(tr("Starter Materials"), header); // owned by the header
    title->setObjectName(QStringLiteral("starterTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    subtitle_ = secondaryLabel(QStringLiteral("starterSubtitle"), 11, header);
    subtitle_->setWordWrap(true);
    titles->addWidget(title);
    titles->addWidget(subtitle_);
    headerRow->addLayout(titles, 1);

    showInFileManager_ = new QPushButton(tr("Show in File Manager"), header); // owned by the header
    showInFileManager_->setObjectName(QStringLiteral("showInFileManagerButton"));
    // Push buttons in a dialog are auto-default, so with focus this one would take over the Enter
    // key; turned off, Enter stays with "Done".
    showInFileManager_->setAutoDefault(false);
    connect(showInFileManager_, &QPushButton::clicked, this, &StarterMaterialsSheet::showInFileManager);
    headerRow->addWidget(showInFileManager_, 0, Qt::AlignTop);
    auto* done = new QPushButton(tr("Done"), header); // owned by the header
    done->setObjectName(QStringLiteral("doneButton"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    headerRow->addWidget(done, 0, Qt::AlignTop);

    // Progress row, shown while the set is being made.
    progressRow_ = new QWidget(this); // owned by the sheet
    progressRow_->setObjectName(QStringLiteral("starterProgressRow"));
    auto* progressLayout = new QHBoxLayout(progressRow_); // owned by the row
    progressLayout->setContentsMargins(16, 8, 16, 8);
    progressLayout->setSpacing(10);
    progressBar_ = new QProgressBar(progressRow_); // owned by the row
    progressBar_->setObjectName(QStringLiteral("starterProgressBar"));
    progressBar_->setMaximumWidth(220);
    progressBar_->setTextVisible(false);
    status_ = secondaryLabel(QStringLiteral("starterStatus"), 11, progressRow_);
    auto* firstTime = secondaryLabel(QStringLiteral("starterFirstTime"), 11, progressRow_);
    firstTime->setText(tr("First time only"));
    progressLayout->addWidget(progressBar_, 1, Qt::AlignVCenter);
    progressLayout->addWidget(status_, 0, Qt::AlignVCenter);
    progressLayout->addStretch(1);
    progressLayout->addWidget(firstTime, 0, Qt::AlignVCenter);

    // The model's message, verbatim.
    error_ = new QLabel(this); // owned by the sheet
    error_->setObjectName(QStringLiteral("starterError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setFont(text_style::scaled(error_->font(), 11));
    error_->setContentsMargins(16, 8, 16, 0);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    error_->setPalette(red);

    scroll_ = new QScrollArea(this); // owned by the sheet
    scroll_->setObjectName(QStringLiteral("starterScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The grid follows the viewport's width and so chooses its columns anew on every resize.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A permanent bar keeps the viewport's width, and with it the column count, from changing when
    // the rows start or stop overflowing.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid_ = new StarterTileGrid(scroll_); // owned by the scroll area
    // Laying out the grid can bring tiles into view without any scrolling, so it needs its own
    // trigger beside the scroll bar's. Calls during construction end at the visibility check.
    grid_->placed = [this] { requestVisibleThumbnails(); };
    scroll_->setWidget(grid_);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { requestVisibleThumbnails(); });

    footer_ = secondaryLabel(QStringLiteral("starterFooter"), 10, this);
    footer_->setWordWrap(true);
    footer_->setContentsMargins(16, 8, 16, 8);
    footer_->setText(tr("Made on this computer with Didov uz Izoveder from CC0 photos made for Tessary from "
                        "procedural noise. Saved in Documents › %1.")
                         .arg(model_->folderName()));

    auto* column = new QVBoxLayout(this); // owned by the sheet
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(divider(this));
    column->addWidget(progressRow_);
    column->addWidget(error_);
    column->addWidget(scroll_, 1);
    column->addWidget(divider(this));
    column->addWidget(footer_);

    // Spinners turn while any tile waits for its picture.
    auto* spinner = new QTimer(this); // owned by the sheet
    spinner->setInterval(80);
    connect(spinner, &QTimer::timeout, this, [this] {
        static int phase = 0;
        phase = (phase + 1) % 12;
        for (StarterTile* tile : tiles_) tile->setSpinnerPhase(phase);
    });
    spinner->start();

    connect(model_, &StarterMaterialsModel::changed, this, &StarterMaterialsSheet::refresh);
    // Uses finished rather than accepted, since finished is also emitted when the dialog is
    // rejected, as with Escape.
    connect(this, &QDialog::finished, this, &StarterMaterialsSheet::closed);
    done->setFocus();
    // Fills the widgets from the model's present state, which for a model handed in may already
    // hold tiles, without waiting for a first changed().
    refresh();
}

StarterMaterialsSheet::~StarterMaterialsSheet() = default;

QSize StarterMaterialsSheet::sizeHint() const { return {820, 720}; }

int StarterMaterialsSheet::cachedThumbnailCount() { return Thumbnails::shared().count(); }

void StarterMaterialsSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    model_->load();
    // The timer's existence doubles as the mark that the demo has been started, so showing the
    // sheet again does not start a second one.
    if (launchArguments_.arguments().contains(QStringLiteral("--demo-starter-3d")) && !demoTimer_) {
        demoTimer_ = new QTimer(this); // owned by the sheet
        demoTimer_->setObjectName(QStringLiteral("starterDemoTimer"));
        demoTimer_->setInterval(500);
        connect(demoTimer_, &QTimer::timeout, this, &StarterMaterialsSheet::checkDemo);
        demoTimer_->start();
    }
    // Requests made before the sheet was visible were ignored, so they are made up for here.
    requestVisibleThumbnails();
}

// Opens the first material in 3D once the set is made, checking twice a
// second for at most 30 seconds.
void StarterMaterialsSheet::checkDemo() {
    ++demoChecks_;
    // Both conditions are needed: working() is also false before load() has found anything, and
    // then the empty list keeps the timer going.
    if (!model_->working() && !model_->materials().empty()) {
        demoTimer_->stop();
        showMaterial(QString::fromStdString(model_->materials().front().name));
        return;
    }
    if (demoChecks_ >= kDemoChecks) demoTimer_->stop();
}

void StarterMaterialsSheet::refresh() {
    const StarterMaterialsModel& model = *model_;
    const auto count = model.names().size();
    subtitle_->setText(tr("%1 tileable PBR materials, free to use in your own projects. Click one to see it in 3D.").arg(count));
    showInFileManager_->setEnabled(!model.materials().empty());

    progressRow_->setVisible(model.working());
    // The maximum is at least 1 because a range of 0 to 0 would turn the bar into a busy
    // indicator. The range is set before the value, since QProgressBar ignores values outside it.
    progressBar_->setRange(0, std::max<int>(1, static_cast<int>(count)));
    progressBar_->setValue(std::clamp(model.done(), 0, progressBar_->maximum()));
    // done() is a zero-based index, so with 2 of 12 photos behind it the text says "3 of 12" while
    // the bar stands at 2.
    status_->setText(model.current().isEmpty()
                         ? tr("Getting ready…")
                         : tr("Making %1…  %2 of %3").arg(model.current()).arg(model.done() + 1).arg(count));

    error_->setVisible(model.error().has_value());
    error_->setText(model.error().value_or(QString()));

    // Compares lengths as well as names in order. Tiles are kept across progress reports, and with
    // them their pictures and keyboard focus.
    const bool sameTiles = std::equal(tiles_.begin(), tiles_.end(), model.names().begin(), model.names().end(),
                                      [](const StarterTile* tile, const QString& name) { return tile->name() == name; });
    if (!sameTiles) rebuildTiles();
    // Has to follow the rebuild, because new tiles start without a material; only tiles whose
    // state differs are touched.
    for (StarterTile* tile : tiles_) {
        const bool has = model.material(tile->name()).has_value();
        if (has != tile->hasMaterial()) tile->setMaterial(has);
    }
    requestVisibleThumbnails();
}

void StarterMaterialsSheet::rebuildTiles() {
    for (StarterTile* tile : tiles_) {
        tile->hide();
        tile->setParent(nullptr);
        // Deletion waits for the event loop, as this may run while a tile's own event is being
        // handled. It also leaves the pointers the grid still holds valid until setTiles()
        // replaces them below.
        tile->deleteLater(); // owned by the event loop from here
    }
    tiles_.clear();
    for (const QString& name : model_->names()) {
        auto* tile = new StarterTile(name, grid_); // owned by the grid
        // The name is captured by value, so the handler does not depend on the tile or the model's
        // list.
        connect(tile, &QAbstractButton::clicked, this, [this, name] { showMaterial(name); });
        tile->show();
        tiles_.push_back(tile);
    }
    grid_->setTiles(tiles_);
}

// Only tiles in view decode their pictures, each file once per process.
void StarterMaterialsSheet::requestVisibleThumbnails() {
    if (!isVisible()) return;
    const QRect view = scroll_->viewport()->rect();
    for (StarterTile* tile : tiles_) {
        if (!tile->hasMaterial() || !tile->thumbnail().isNull()) continue;
        // Positions are taken relative to the viewport, so a tile scrolled off the top has a
        // negative y and fails the intersection test.
        const QRect area(tile->mapTo(scroll_->viewport(), QPoint(0, 0)), tile->size());
        if (!area.intersects(view)) continue;
        const auto material = model_->material(tile->name());
        if (!material) continue;
        const QString file = pathText(material->maps.baseColor);
        // The cache is asked first, so a picture decoded for another sheet appears at once.
        if (const auto image = Thumbnails::shared().find(file)) {
            tile->setThumbnail(*image);
            continue;
        }
        Thumbnails::shared().request(file, this, [this, file] { thumbnailReady(file); });
    }
}

// The file is not needed: one pass picks up every cached picture in view. A tile scrolled away
// meanwhile gets its picture from the cache when it returns.
void StarterMaterialsSheet::thumbnailReady(const QString&) { requestVisibleThumbnails(); }

void StarterMaterialsSheet::showMaterial(const QString& name) {
    // Allows one 3D sheet at a time; further calls are ignored until it finishes.
    if (viewing_) return;
    const auto material = model_->material(name);
    if (!material) return;
    auto* sheet = new Material3DSheet(Material3DRequest(name, material->maps), fileViewer_, this); // owned by this sheet
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (viewing_ == sheet) viewing_ = nullptr;
        // The sheet is still emitting its signal here, so it must not be deleted directly.
        sheet->deleteLater();
    });
    viewing_ = sheet;
    sheet->open();
}

void StarterMaterialsSheet::showInFileManager() {
    if (model_->materials().empty()) return;
    std::error_code error;
    // The overload with an error code does not throw for a path it cannot resolve; the path is
    // then handed over as the model gave it.
    const std::filesystem::path absolute = std::filesystem::absolute(model_->destination(), error);
    fileViewer_.showItems({pathText(error ? model_->destination() : absolute)});
}

} // namespace tessary::ui
