/*
 * Shows the file names the next run would produce, worked out on a thread pool while a progress
 * page is up. The first showing starts the planning with copies of the run's input, and the answer
 * comes back through replies_ to finishPlanning() or failPlanning(), which fill the widgets,
 * switch the page and report the new state. Pages are chosen by index, so the order in which the
 * constructor adds them matters. The destination line is separate and follows the view model for
 * as long as the view lives. In the list, the model holds ready-made text and the delegate
 * measures and paints it with one shared layout routine.
 */
#include "QuillonApp/Views/OutputPreviewView.h"

#include <QAbstractListModel>
#include <QBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QThreadPool>

#include <algorithm>
#include <exception>

#include "BatchPresets/Planner/OutputPlanner.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/ViewModels/OutputPreviewText.h"
#include "QuillonApp/ViewModels/QueueRowText.h"
#include "QuillonApp/Views/QueueItemDelegate.h"

namespace tessary::ui {

namespace text = output_preview;
using queue_text::Tone;

namespace {

// The margin on each side of the view; updateDestination() subtracts it twice to get the width of
// a text line.
constexpr int padding = 14;
constexpr int spacing = 8;

// Changes a copy of the widget's own palette, so its other colours stay as they are.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// Plain text format keeps Qt from reading markup into the text: a folder called "<b>x</b>" appears
// exactly so.
QLabel* plainLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent); // owned by parent
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// At most two lines of `width`: the whole text when it fits, otherwise its
// middle cut out, so both the start and the end of a path stay readable.
QString twoLinesCutInTheMiddle(const QString& text, const QFontMetrics& metrics, int width) {
    // Also returns the text unchanged when there is no width to fit it to. The caller compares the
    // result with its input to see whether anything was altered.
    if (width <= 0 || metrics.horizontalAdvance(text) <= width) return text;
    QString fitted = text;
    // A little short of two full lines: a break falls between characters.
    const int room = 2 * width - 2 * metrics.maxWidth();
    // With a width of 400 and a widest character of 20, room is 760: a text of 600 stays whole and
    // one of 1000 is elided to 760. The first line then takes more than about 380, since it stops
    // only where the next character no longer fits, and the remainder has room on the second.
    if (metrics.horizontalAdvance(fitted) > room) fitted = metrics.elidedText(text, Qt::ElideMiddle, room);
    int low = 0;
    int high = static_cast<int>(fitted.size());
    // Binary search in which the first low characters are known to fit. The middle is rounded up
    // so that each step makes progress: with low 4 and high 5 it tries 5, whereas rounding down
    // would try 4 for ever.
    while (low < high) { // the longest start that fits on the first line
        const int middle = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(fitted.left(middle)) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    QString second = fitted.mid(low);
    // The two parts are measured separately, and their widths need not add up to that of the
    // whole, so the second line is checked again.
    if (metrics.horizontalAdvance(second) > width) second = metrics.elidedText(second, Qt::ElideMiddle, width);
    return fitted.left(low) + QLatin1Char('\n') + second;
}

} // namespace

// The planner's reports, one row each in its order.
class OutputPreviewListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Converts all text up front, so that painting and measuring only read finished strings. The
    // reset tells the list to drop its indexes and cached sizes for the old rows.
    void setReports(const OutputPreviewView::Reports& reports) {
        beginResetModel();
        rows_.clear();
        rows_.reserve(reports.size());
        for (const SimulatedItemReport& report : reports) {
            Row row{text::sourceName(report), {}, {}};
            for (const std::string& name : report.projectedFileNames) row.projected.push_back(text::projectedLine(name));
            for (const std::string& warning : report.warnings) row.warnings.push_back(QString::fromStdString(warning));
            rows_.push_back(std::move(row));
        }
        endResetModel();
    }

    // A flat list: a row has no children, so a valid parent gives 0.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // Turns away indexes that are invalid, out of range, of another model or below a parent,
        // so the subscript that follows stays within rows_.
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
        const Row& row = rows_[static_cast<std::size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole: return row.source;
        case OutputPreviewView::ProjectedLinesRole: return row.projected;
        case OutputPreviewView::WarningsRole: return row.warnings;
        default: return {};
        }
    }

    // Rows are enabled but not selectable, as the list is only for reading.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
    }

private:
    // One report as display text, with an entry in each list for every line the delegate draws.
    struct Row {
        QString source;
        QStringList projected;
        QStringList warnings;
    };
    std::vector<Row> rows_;
};

namespace {

// One report per row: the source's name, an arrow line per file, a
// triangle line per warning. Long lines wrap rather than hide their end.
class ReportDelegate : public QStyledItemDelegate {
public:
    ReportDelegate(const QFont& base, QListView* list)
        : QStyledItemDelegate(list),
          list_(list),
          name_(text_style::sized(base, 11, QFont::DemiBold)),
          file_(text_style::monospaced(10)),
          warning_(text_style::sized(base, 10)) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // As wide as the list shows it, so that long lines wrap.
        const int width = option.rect.width() > 0 ? option.rect.width() : list_->viewport()->width();
        int height = 0;
        // Lines are visited from top to bottom, so the last one leaves its lower edge in height.
        // QRect::bottom() is the last row inside the rectangle, hence the 1. The name line is
        // always visited, so the height is never left at zero.
        forEachLine(width, index, [&](const QRect& area, const QString&, Kind) { height = area.bottom() + 1; });
        return {width, height + rowPadding};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        const QColor secondary = queueToneColor(Tone::secondary, option.palette);
        const QColor orange = queueToneColor(Tone::orange, option.palette);
        const QColor plain = option.palette.color(QPalette::Text);
        // The symbol is rendered for the pixel density of the device painted on, so it stays sharp
        // on a dense screen.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // The same walk as in sizeHint(). Lines break where they were measured only if the width
        // is the same, so layout changes belong in forEachLine() and not here.
        forEachLine(option.rect.width(), index, [&](QRect area, const QString& line, Kind kind) {
            area.translate(option.rect.topLeft());
            switch (kind) {
            case Kind::name:
                painter->setFont(name_);
                painter->setPen(plain);
                break;
            case Kind::file:
                painter->setFont(file_);
                painter->setPen(secondary);
                break;
            case Kind::warning: {
                // Must match the indent that forEachLine() gives warnings. With a font height of
                // 14 the side is 12 and the text starts at 4 + 12 + 4 = 20; the symbol is drawn at
                // 20 - 12 - 4 = 4, in line with the other lines' text.
                const int side = QFontMetrics(warning_).height() - 2;
                const QPixmap symbol = queueTintedSymbol(u"exclamationmark.triangle", orange, side, ratio);
                painter->drawPixmap(QPoint(area.left() - side - iconGap, area.top() + 1), symbol);
                painter->setFont(warning_);
                painter->setPen(orange);
                break;
            }
            }
            painter->drawText(area, wrapFlags(kind), line);
        });
        painter->restore();
    }

private:
    enum class Kind { name, file, warning };
    static constexpr int rowPadding = 8; // above and below together
    static constexpr int lineSpacing = 2;
    static constexpr int inset = 4;
    static constexpr int iconGap = 4;

    // File names may have no spaces to break at, so they and the source's name can break anywhere,
    // while warnings are sentences and break between words. Measuring and painting both have to
    // use these flags.
    static int wrapFlags(Kind kind) {
        return Qt::AlignLeft | Qt::AlignTop | (kind == Kind::warning ? Qt::TextWordWrap : Qt::TextWrapAnywhere);
    }

    const QFont& fontOf(Kind kind) const { return kind == Kind::name ? name_ : kind == Kind::file ? file_ : warning_; }

    // Each line's area, relative to the row's top left, top to bottom.
    template <class Visit>
    void forEachLine(int width, const QModelIndex& index, Visit visit) const {
        int top = rowPadding / 2;
        const auto line = [&](const QString& text, Kind kind) {
            const QFontMetrics metrics(fontOf(kind));
            int left = inset;
            if (kind == Kind::warning) left += metrics.height() - 2 + iconGap;
            // Never below one pixel, even in a list narrower than the insets and the symbol.
            const int lineWidth = std::max(1, width - left - inset);
            // The rectangle is tall enough not to limit the text; only its width decides where
            // lines wrap.
            const QRect bounds = metrics.boundingRect(QRect(0, 0, lineWidth, 1 << 20), wrapFlags(kind), text);
            // An empty text still takes up one line of its font.
            const QRect area(left, top, lineWidth, std::max(bounds.height(), metrics.height()));
            visit(area, text, kind);
            // The next line starts two pixels below this one, however many lines this one wrapped
            // into.
            top = area.bottom() + 1 + lineSpacing;
        };
        line(index.data(Qt::DisplayRole).toString(), Kind::name);
        for (const QString& file : index.data(OutputPreviewView::ProjectedLinesRole).toStringList()) line(file, Kind::file);
        for (const QString& warning : index.data(OutputPreviewView::WarningsRole).toStringList())
            line(warning, Kind::warning);
    }

    // Gives the width to measure with when a size is asked for without a rectangle.
    QListView* list_;
    QFont name_;
    QFont file_;
    QFont warning_;
};

} // namespace

// A planner passed in takes the place of the view model's own, and a null pool means the global
// one. Nothing is planned here: the work starts at the first showing, so making the view stays
// cheap.
OutputPreviewView::OutputPreviewView(BatchAppViewModel& viewModel, QWidget* parent, Planner planner, QThreadPool* pool)
    : QWidget(parent),
      viewModel_(viewModel),
      pool_(pool ? pool : QThreadPool::globalInstance()) {
    setObjectName(QStringLiteral("outputPreview"));
    setFixedSize(fixedWidth, fixedHeight);
    // The given planner takes four separate arguments, so it is wrapped to accept a NextRun as the
    // view model's does, and startPlanning() can call either in the same way. The wrapper
    // dereferences the preset, which must not be null.
    if (planner)
        planner_ = [planner = std::move(planner)](const BatchAppViewModel::NextRun& run) {
            return planner(*run.preset, run.items, run.configuration, run.checkExistingFiles);
        };
    else
        planner_ = viewModel_.runPlanner();
    const QColor secondary = queueToneColor(Tone::secondary, palette());
    const QColor orange = queueToneColor(Tone::orange, palette());

    auto* stack = new QVBoxLayout(this); // owned by this widget
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(spacing);

    auto* header = new QHBoxLayout; // owned by the stack
    QLabel* title = plainLabel(text::title(), "outputPreviewTitle", this);
    title->setFont(text_style::sized(font(), 13, QFont::DemiBold));
    header->addWidget(title);
    header->addStretch();
    count_ = plainLabel(QString(), "outputPreviewCount", this);
    count_->setFont(text_style::sized(font(), 11));
    setTextColor(count_, secondary);
    // Stays hidden until finishPlanning() has a number to show.
    count_->hide();
    header->addWidget(count_);
    stack->addLayout(header);

    destination_ = plainLabel(QString(), "outputPreviewDestination", this);
    destination_->setFont(text_style::monospaced(10));
    setTextColor(destination_, secondary);
    // The label's text has no say in the layout's width; updateDestination() fits the text to the
    // view instead.
    destination_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stack->addWidget(destination_);

    // Its pages, in the order added: 0 for planning, 1 for the planned files, 2 for the failure
    // text. finishPlanning() and failPlanning() use these numbers.
    body_ = new QStackedWidget(this); // owned by this widget
    body_->setObjectName(QStringLiteral("outputPreviewBody"));

    auto* planning = new QWidget(body_); // owned by the stack
    planning->setObjectName(QStringLiteral("outputPreviewPlanning"));
    planning->setMinimumHeight(120);
    auto* planningColumn = new QVBoxLayout(planning); // owned by the page
    planningColumn->addStretch();
    auto* spinner = new QProgressBar(planning); // owned by the page
    spinner->setObjectName(QStringLiteral("outputPreviewProgress"));
    spinner->setRange(0, 0); // indeterminate
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    spinner->setMaximumHeight(8);
    planningColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    QLabel* planningText = plainLabel(text::planningText(), "outputPreviewPlanningText", planning);
    planningText->setAlignment(Qt::AlignCenter);
    planningColumn->addWidget(planningText);
    planningColumn->addStretch();
    body_->addWidget(planning);

    auto* planned = new QWidget(body_); // owned by the stack
    planned->setObjectName(QStringLiteral("outputPreviewPlanned"));
    auto* plannedColumn = new QVBoxLayout(planned); // owned by the page
    plannedColumn->setContentsMargins(0, 0, 0, 0);
    plannedColumn->setSpacing(spacing);
    collision_ = new QWidget(planned); // owned by the page
    collision_->setObjectName(QStringLiteral("outputPreviewCollision"));
    auto* collisionRow = new QHBoxLayout(collision_); // owned by the label
    collisionRow->setContentsMargins(0, 0, 0, 0);
    collisionRow->setSpacing(5);
    QLabel* collisionText = plainLabel(text::collisionText(), "outputPreviewCollisionText", collision_);
    collisionText->setFont(text_style::sized(font(), 11));
    collisionText->setWordWrap(true);
    setTextColor(collisionText, orange);
    auto* collisionSymbol = new QLabel(collision_); // owned by the label
    const int symbolSide = QFontMetrics(collisionText->font()).height() - 2;
    collisionSymbol->setPixmap(
        queueTintedSymbol(u"exclamationmark.triangle.fill", orange, symbolSide, devicePixelRatioF()));
    collisionRow->addWidget(collisionSymbol, 0, Qt::AlignTop);
    collisionRow->addWidget(collisionText, 1);
    // Shown later only if the finished reports contain collisions.
    collision_->hide();
    plannedColumn->addWidget(collision_);

    // Page 0 is the text for an empty plan, page 1 the list; finishPlanning() chooses between
    // them.
    plannedBody_ = new QStackedWidget(planned); // owned by the page
    QLabel* empty = plainLabel(text::emptyText(), "outputPreviewEmpty", plannedBody_);
    empty->setAlignment(Qt::AlignCenter);
    empty->setMinimumHeight(80);
    setTextColor(empty, secondary);
    plannedBody_->addWidget(empty);
    list_ = new QListView(plannedBody_); // owned by the stack
    list_->setObjectName(QStringLiteral("outputPreviewList"));
    listModel_ = new OutputPreviewListModel(list_); // owned by the list
    list_->setModel(listModel_);
    list_->setItemDelegate(new ReportDelegate(font(), list_)); // owned by the list
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lays the rows out again when the viewport's width changes, for instance as the vertical
    // scroll bar appears, because wrapped rows then need another height.
    list_->setResizeMode(QListView::Adjust);
    list_->setFrameShape(QFrame::NoFrame);
    plannedBody_->addWidget(list_);
    plannedColumn->addWidget(plannedBody_, 1);
    body_->addWidget(planned);

    failure_ = plainLabel(QString(), "outputPreviewFailure", body_);
    failure_->setAlignment(Qt::AlignCenter);
    failure_->setWordWrap(true);
    setTextColor(failure_, orange);
    body_->addWidget(failure_);

    stack->addWidget(body_, 1);

    // One signal for each input of the destination text: the output folder, the dated folder
    // setting and the preset's name. They redo only that line; the reports stay as they were
    // planned.
    const auto follow = [this] { updateDestination(); };
    connect(&viewModel_, &BatchAppViewModel::configurationChanged, this, follow);
    connect(&viewModel_, &BatchAppViewModel::preferencesChanged, this, follow);
    connect(&viewModel_, &BatchAppViewModel::selectedPresetIndexChanged, this, follow);
    updateDestination();
}

OutputPreviewView::~OutputPreviewView() = default;

// Planning runs once for each view: showing it again after hiding keeps the result, or the wait,
// that is already there.
void OutputPreviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!started_) startPlanning();
}

// The cut depends on the width, so the line is fitted again from the full text.
void OutputPreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateDestination();
}

void OutputPreviewView::updateDestination() {
    const QString whole = text::destinationText(viewModel_.configuration().outputDirectory,
                                                viewModel_.preferences().datedRunFolders,
                                                viewModel_.currentPreset()->displayName());
    // A view 500 wide, for example, leaves 500 - 2 * 14 = 472 for each line.
    const QString shown = twoLinesCutInTheMiddle(whole, destination_->fontMetrics(), width() - 2 * padding);
    destination_->setText(shown);
    // The full path is offered as a tool tip only when the label shows it cut or broken in two; an
    // empty string removes an earlier tip.
    destination_->setToolTip(shown == whole ? QString() : whole);
}

// Sends the planning to the pool and returns at once. The task holds its own copies of the planner
// and the reply channel and does not capture the view, which may be closed before the task ends.
void OutputPreviewView::startPlanning() {
    started_ = true;
    // Copies taken here, on the GUI thread; the worker sees nothing else.
    auto input = std::make_shared<const BatchAppViewModel::NextRun>(viewModel_.nextRun());
    pool_->start([input, planner = planner_, replies = replies_] {
        // Left empty, this means failure. An empty list of reports is still a success and leads to
        // the page for an empty plan.
        std::optional<Reports> reports;
        QString failure;
        try {
            reports = planner(*input);
        } catch (const std::exception& error) {
            // The message travels back as text, since the exception has to be dealt with on the
            // worker thread.
            failure = QString::fromUtf8(error.what());
        }
        // A view closed meanwhile is gone with its answer.
        replies.post([reports = std::move(reports), failure](OutputPreviewView& view) mutable {
            if (reports)
                view.finishPlanning(std::move(*reports));
            else
                view.failPlanning(failure);
        });
    });
}

// Stores the reports first, as everything after that reads them from reports_. The page is
// switched once its contents are filled in, and state_ is set before the signal so that a listener
// sees the finished view.
void OutputPreviewView::finishPlanning(Reports reports) {
    reports_ = std::move(reports);
    count_->setText(text::fileCountText(*reports_));
    count_->show();
    collision_->setVisible(OutputPlanner::hasCollisions(*reports_));
    listModel_->setReports(*reports_);
    // Either page sits inside the planned page, which the next line brings to the front.
    plannedBody_->setCurrentIndex(reports_->empty() ? 0 : 1);
    body_->setCurrentIndex(1);
    state_ = State::planned;
    Q_EMIT stateChanged();
}

// Leaves reports_ and the file count untouched, so the count stays hidden beside the failure text.
void OutputPreviewView::failPlanning(const QString& cause) {
    failure_->setText(QStringLiteral("Could not work out the file names: ") + cause);
    body_->setCurrentIndex(2);
    state_ = State::failed;
    Q_EMIT stateChanged();
}

} // namespace tessary::ui
