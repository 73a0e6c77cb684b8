/*
 * Builds three columns: a sidebar with the presets and the output folder, a workspace, and an
 * inspector holding the form for the selected preset. The constructor makes the widgets first,
 * connects the view model's change signals to the show methods, then calls those methods once to
 * fill in the starting state. A choice made here is written to the view model or to the stored
 * defaults, and the widgets are then refreshed from what is held there. The three visibility flags
 * go through one setter, which saves, updates the columns and then signals. The helper classes
 * before the view fit text into narrow places and slide the side columns in and out.
 */
#include "QuillonApp/Views/MainContentView.h"
#include "BatchUI/OptionForms/CastwellPaneFacts.h"
#include "BatchUI/Platform/FilePanels.h"
#include "BatchUI/Platform/ProcessorCount.h"
#include "BatchUI/Platform/UserDefaults.h"
#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include "BatchUI/Platform/Widgets/TintedSymbol.h"
#include "QuillonApp/Support/WindowGrowth.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/Views/DropZoneView.h"
#include "QuillonApp/Views/FolderWatcherBar.h"
#include "QuillonApp/Views/LogConsoleView.h"
#include "QuillonApp/Views/PresetMenu.h"
#include "QuillonApp/Views/QueueMonitorView.h"
#include "QuillonApp/Views/VerticalInspectors/CastwellInspector.h"
#include "QuillonApp/Views/VerticalInspectors/EstavueInspector.h"
#include "QuillonApp/Views/VerticalInspectors/GridforgeInspector.h"
#include "QuillonApp/Views/WindowMinimumSize.h"
#include "QuillonApp/Views/WorkerLimitSlider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextLayout>
#include <QVariantAnimation>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tessary::ui {

namespace {

// The placeholder role gives a muted text colour that follows the palette, so no grey is fixed
// here.
QColor secondaryColor(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }
QColor accentColor(const QPalette& palette) { return palette.color(QPalette::Highlight); }
// Orange, legible on the light and the dark window.
QColor warningColor(const QPalette& palette) {
    // Lightness runs from 0 to 255, so 128 splits dark from light: a window of lightness 32 gets
    // the bright orange, a white one at 255 the dark orange.
    return palette.color(QPalette::Window).lightness() < 128 ? QColor(0xff, 0x9f, 0x0a) : QColor(0xb2, 0x50, 0x00);
}

// Sets three roles because widgets draw their text with different ones: labels use WindowText,
// buttons ButtonText, text views Text. The palette is copied and changed, so its other colours
// stay as they were.
void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget.setPalette(palette);
}

void fillBackground(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
    // A plain child widget does not paint its Window colour by itself; without this flag the
    // colour set above would not show.
    widget.setAutoFillBackground(true);
}

QLabel* label(const QString& text, const QFont& font, QWidget* parent, const char* name = nullptr) {
    auto* made = new QLabel(text, parent); // owned by the parent
    // Preset names and folder texts come in as data, so a "<" in them must appear as typed and not
    // start markup.
    made->setTextFormat(Qt::PlainText);
    made->setFont(font);
    if (name) made->setObjectName(QLatin1String(name));
    return made;
}

// A one-pixel line between columns or parts of a column.
QWidget* divider(Qt::Orientation orientation, QWidget* parent, const char* name = nullptr) {
    auto* line = new QWidget(parent); // owned by the parent
    if (orientation == Qt::Vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    // The colour is taken from the parent's palette once, when the line is made.
    fillBackground(*line, parent->palette().color(QPalette::Mid));
    if (name) line->setObjectName(QLatin1String(name));
    return line;
}

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// Qt reads a tool tip that looks like markup as rich text; a path is shown as written.
QString plainToolTip(const QString& text) {
    // The text is wrapped in markup on purpose, so that Qt does not have to guess, and escaped so
    // that its own "<" and "&" stay literal. The pre style keeps runs of spaces and stops the path
    // from wrapping.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// The folder's own name: "Exports" for "/home/ana/Exports/" too.
QString lastComponent(const std::filesystem::path& path) {
    // A trailing slash leaves the file name empty, so the parent path is asked next. For "/" both
    // are empty, and the whole path is returned, so the label is blank only for an empty path.
    std::filesystem::path name = path.filename();
    if (name.empty()) name = path.parent_path().filename();
    return name.empty() ? pathText(path) : pathText(name);
}

// One line, shortened in the middle when it does not fit; never wider than
// its column asks.
class MiddleElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;

    // Text must be set through here and not through setText: the label's own text is only the
    // fitted cut, and the next resize replaces it from fullText_.
    void setFullText(const QString& text) {
        fullText_ = text;
        showFitted();
    }
    const QString& fullText() const { return fullText_; }

    QSize sizeHint() const override {
        // Measured on the full text, not on the cut one. Otherwise a label that had once been
        // shortened would ask for the short width and have no reason to grow back.
        return {fontMetrics().horizontalAdvance(fullText_), QLabel::sizeHint().height()};
    }
    // The least width leaves room for one wide letter on each side of the ellipsis, so the layout
    // may shrink the label far below its text.
    QSize minimumSizeHint() const override { return {fontMetrics().horizontalAdvance(QStringLiteral("M…M")), QLabel::sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // The cut depends on the width, so it is made again from the full text at each new size; a
        // wider label regains its letters.
        showFitted();
    }

private:
    void showFitted() { setText(fontMetrics().elidedText(fullText_, Qt::ElideMiddle, width())); }
    QString fullText_;
};

// Wrapped text over at most `maxLines` lines, the last one ending in an
// ellipsis when more would follow; as tall as the lines it shows.
class LineLimitedLabel final : public QLabel {
public:
    // Word wrap of the label itself stays off, since the lines are broken in lines() and joined
    // with line feeds. maxLines should be at least 1, or the test for the last line never matches.
    LineLimitedLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(maxLines) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

    void setFullText(const QString& text) {
        fullText_ = text;
        showFitted();
        // New text may take another number of lines, so the layout has to ask for the height
        // again.
        updateGeometry();
    }
    const QString& fullText() const { return fullText_; }

    // Answered without looking at the size policy, so layouts keep asking heightForWidth although
    // the label's own word wrap is off.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Counts the lines the text would take at that width. With a line spacing of 14, two lines
        // give 28; an empty text still gives 14, so the row does not collapse.
        return std::max<int>(1, int(lines(width).size())) * fontMetrics().lineSpacing();
    }
    QSize sizeHint() const override {
        // Caps the wish at 600 px: a text 900 px long asks for 600 and, with a limit of two lines,
        // for the height of two.
        const int width = std::min(fontMetrics().horizontalAdvance(fullText_), 600);
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {40, fontMetrics().lineSpacing()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        showFitted();
    }

private:
    // Breaks the text as it would wrap at the given width, without touching the label, so
    // heightForWidth can try widths that are not in use and showFitted can share the result.
    QStringList lines(int width) const {
        QStringList shown;
        // No width or no text gives no lines; heightForWidth turns that into the height of one.
        if (width <= 0 || fullText_.isEmpty()) return shown;
        QTextLayout layout(fullText_, font());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Has to come before the line's start and length are read, since setting the width is
            // what decides where the line breaks.
            line.setLineWidth(width);
            // True on the last allowed line when text is left after it. With maxLines_ 2, one line
            // is already stored; if the second covers characters 40 to 79 of 120, then 80 < 120,
            // and everything from 40 on is elided into the width. A text ending at 80 is stored
            // whole.
            if (int(shown.size()) == maxLines_ - 1 && line.textStart() + line.textLength() < fullText_.size()) {
                shown << fontMetrics().elidedText(fullText_.mid(line.textStart()), Qt::ElideRight, width);
                break;
            }
            // A wrapped line keeps the space at which it broke, so it is trimmed before it is
            // shown.
            shown << fullText_.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        return shown;
    }
    void showFitted() { setText(lines(width()).join(QLatin1Char('\n'))); }

    int maxLines_;
    QString fullText_;
};

// A row of the sidebar's list: the vertical's symbol, its name over its kind.
class PresetRow final : public QWidget {
public:
    // The row is built in its unselected look; the list's owner calls setSelected whenever the
    // selection moves.
    PresetRow(const BatchPreset& preset, QWidget* parent) : QWidget(parent) {
        symbol_ = QString::fromStdString(preset.systemIconName());
        auto* layout = new QHBoxLayout(this); // owned by this row, as are its labels
        layout->setContentsMargins(6, 4, 6, 4);
        layout->setSpacing(10);
        icon_ = new QLabel(this);
        icon_->setObjectName(QStringLiteral("presetIcon"));
        icon_->setFixedWidth(22);
        icon_->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon_);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        title_ = label(QString::fromStdString(preset.displayName()), text_style::sized(font(), 9.75, QFont::DemiBold),
                       this, "presetName");
        subtitle_ =
            label(QString::fromStdString(preset.verticalName()), text_style::sized(font(), 7.5), this, "presetKind");
        texts->addWidget(title_);
        texts->addWidget(subtitle_);
        layout->addLayout(texts, 1);
        // Draws the first icon and sets the text colours, so it has to come after the symbol and
        // the three labels exist.
        setSelected(false);
    }

    bool isSelected() const { return selected_; }
    QColor iconColor() const { return iconColor_; }

    // The list's own selection colouring does not reach the labels inside an item widget, so the
    // row recolours its icon and texts itself.
    void setSelected(bool selected) {
        selected_ = selected;
        // Colours come from the parent, so the row matches the list it stands in; its own palette
        // serves only when it has no parent.
        const QPalette& palette = parentWidget() ? parentWidget()->palette() : this->palette();
        const QColor white(Qt::white);
        QColor faded = white;
        faded.setAlphaF(0.8);
        iconColor_ = selected ? white : accentColor(palette);
        // The tint is baked into the pixmap, so a new one is made on each change, at the screen's
        // pixel ratio to stay sharp.
        icon_->setPixmap(tintedSymbol(symbol_, iconColor_, 16, devicePixelRatioF()));
        setTextColor(*title_, selected ? white : palette.color(QPalette::WindowText));
        setTextColor(*subtitle_, selected ? faded : secondaryColor(palette));
    }

private:
    QString symbol_;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QColor iconColor_;
    bool selected_ = false;
};

} // namespace

// A side column that slides in from its edge of the window and out to it:
// the column keeps its width while the slot that shows it widens or narrows
// over 0.2 s (ease in and out). Hidden outright while its window is not on
// screen.
class SlidingColumn final : public QWidget {
public:
    // The widths of the parts should add up to `width`, as callers do by adding the divider to the
    // column. The inner widget keeps that width throughout, so its contents are clipped by the
    // slot and not squeezed while it moves.
    SlidingColumn(const QList<QWidget*>& parts, int width, Qt::Edge edge, QWidget* parent)
        : QWidget(parent), full_(width), edge_(edge) {
        inner_ = new QWidget(this); // owned by this slot, as are the parts
        auto* row = new QHBoxLayout(inner_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        for (QWidget* part : parts) row->addWidget(part);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        // Starts fully open, in step with shown_ being true. inner_ must exist by now, because
        // setting the width also places it.
        setSlotWidth(full_);
        animation_.setDuration(200);
        animation_.setEasingCurve(QEasingCurve::InOutQuad);
        connect(&animation_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { setSlotWidth(value.toInt()); });
        connect(&animation_, &QVariantAnimation::finished, this, [this] {
            // Hides only after a slide out. The flag is read when the slide ends, so a column
            // called back in the meantime stays visible.
            if (!shown_) hide();
        });
    }

    void setShown(bool shown) {
        // Settled means that nothing moves and the column already stands in the wanted end state.
        // Asking for the same state again is then ignored; asked during a slide, it starts a fresh
        // one from the current width.
        const bool settled = animation_.state() == QAbstractAnimation::Stopped &&
                             (shown ? !isHidden() && width() == full_ : isHidden());
        if (shown == shown_ && settled) return;
        shown_ = shown;
        animation_.stop();
        // With no window on screen a slide would go unseen, so the end state is set at once. A
        // view built before its window is shown thus opens with its stored columns in place.
        if (!window()->isVisible()) {
            setSlotWidth(shown ? full_ : 0);
            setVisible(shown);
            return;
        }
        // A column coming back is set to zero width before show(), so it does not flash at an
        // older width.
        if (shown && isHidden()) {
            setSlotWidth(0);
            show();
        }
        // Starts from the present width and not from an end, so a reversal does not jump: stopped
        // at 100 px on its way out, a column grows again from 100.
        animation_.setStartValue(width());
        animation_.setEndValue(shown ? full_ : 0);
        animation_.start();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The layout changes the slot's height too, and the inner widget is in no layout of the
        // slot, so it has to be given the new height here.
        place();
    }

private:
    void setSlotWidth(int width) {
        // A fixed width makes the surrounding row hand the freed space to the workspace at each
        // step of the slide.
        setFixedWidth(width);
        // With a full width of 240 and a slot of 100, a left column is placed at 100 - 240 = -140
        // and shows its last 100 px; a right one stays at 0 and shows its first 100.
        place();
    }
    // The sidebar's trailing part shows first, the inspector's leading part.
    void place() { inner_->setGeometry(edge_ == Qt::LeftEdge ? width() - full_ : 0, 0, full_, height()); }

    QWidget* inner_ = nullptr;
    int full_;
    Qt::Edge edge_;
    bool shown_ = true;
    QVariantAnimation animation_;
};

MainContentView::MainContentView(BatchAppViewModel& viewModel, UserDefaults& defaults, FilePanels& filePanels,
                                 ProcessorCount& processors, SystemLog& systemLog,
                                 const CastwellPaneFacts& castwellFacts, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      defaults_(defaults),
      filePanels_(filePanels),
      processors_(processors),
      castwellFacts_(castwellFacts) {
    setObjectName(QStringLiteral("mainContent"));
    // Has to exist before showColumns() runs at the end of this constructor, which hands it the
    // first minimum size.
    minimumSize_ = new WindowMinimumSize(*this, systemLog); // a child of this view

    auto* row = new QHBoxLayout(this); // owned by this view, as are the columns
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The divider is part of the sliding slot, so it leaves the window together with its column;
    // the slot's width counts both.
    sidebarSlot_ = new SlidingColumn({makeSidebar(), divider(Qt::Vertical, this, "sidebarDivider")},
                                     MainColumns::sidebarWidth + MainColumns::dividerWidth, Qt::LeftEdge, this);
    QWidget* workspace = makeWorkspace();
    inspectorSlot_ = new SlidingColumn({divider(Qt::Vertical, this, "inspectorDivider"), makeInspectorPanel()},
                                       MainColumns::inspectorWidth + MainColumns::dividerWidth, Qt::RightEdge, this);
    row->addWidget(sidebarSlot_);
    row->addWidget(workspace, 1);
    row->addWidget(inspectorSlot_);

    // One change of index touches three places: the marked row, the title with its description,
    // and the form in the inspector.
    connect(&viewModel_, &BatchAppViewModel::selectedPresetIndexChanged, this, [this] {
        showSelectedVertical();
        showCurrentPreset();
        showInspectorOfVertical();
    });
    connect(&viewModel_, &BatchAppViewModel::configurationChanged, this, &MainContentView::showConfiguration);
    connect(&viewModel_, &BatchAppViewModel::outputFolderProblemChanged, this,
            &MainContentView::showOutputFolderProblem);
    // The signals report only later changes, so the present state is shown once by hand. All
    // widgets must have been made by now.
    showSelectedVertical();
    showCurrentPreset();
    showInspectorOfVertical();
    showConfiguration();
    showOutputFolderProblem();
    showColumns();
}

MainContentView::~MainContentView() = default;

QWidget* MainContentView::makeSidebar() {
    auto* sidebar = new QWidget(this); // owned by this view, as is all it holds
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(MainColumns::sidebarWidth);
    // The sidebar stands a shade apart from the window, as a side pane does.
    fillBackground(*sidebar, palette().color(QPalette::Window).darker(104));
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QLabel* heading =
        label(tr("Vertical Presets"), text_style::sized(font(), 8.25, QFont::Bold), sidebar, "sidebarHeading");
    setTextColor(*heading, secondaryColor(palette()));
    heading->setContentsMargins(16, 14, 16, 8);
    column->addWidget(heading);

    presetList_ = new QListWidget(sidebar);
    presetList_->setObjectName(QStringLiteral("presetList"));
    presetList_->setFrameShape(QFrame::NoFrame);
    presetList_->setSelectionMode(QAbstractItemView::SingleSelection);
    presetList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the list nor its viewport paints a background, so the sidebar's darker shade shows
    // through behind the rows.
    presetList_->viewport()->setAutoFillBackground(false);
    presetList_->setAutoFillBackground(false);
    presetList_->setSpacing(0);
    // Rows are added in the order of the available presets, so a row's number is its preset's
    // index. The selection code relies on this in both directions; sorting or extra rows would
    // break it.
    for (const auto& preset : viewModel_.availablePresets()) {
        auto* item = new QListWidgetItem(presetList_); // owned by the list
        auto* presetRow = new PresetRow(*preset, presetList_);
        // The list sizes a row by its item, not by the widget placed on it, so the widget's height
        // has to be copied over.
        item->setSizeHint(presetRow->sizeHint());
        presetList_->setItemWidget(item, presetRow);
    }
    connect(presetList_, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> picked = presetList_->selectedItems();
        if (picked.isEmpty()) {
            // A click that only deselects leaves the vertical as it is.
            showSelectedVertical();
            return;
        }
        // Only the view model is told here; the rest of the view follows from
        // selectedPresetIndexChanged.
        viewModel_.setSelectedPresetIndex(presetList_->row(picked.first()));
    });
    column->addWidget(presetList_, 1);
    column->addWidget(divider(Qt::Horizontal, sidebar));

    auto* folderBox = new QWidget(sidebar);
    folderBox->setObjectName(QStringLiteral("outputFolderBox"));
    QColor boxColor = palette().color(QPalette::Window);
    boxColor.setAlphaF(0.5);
    fillBackground(*folderBox, boxColor);
    auto* folder = new QVBoxLayout(folderBox);
    folder->setContentsMargins(14, 14, 14, 14);
    folder->setSpacing(6);
    QLabel* destination =
        label(tr("Destination Folder"), text_style::sized(font(), 7.5, QFont::Bold), folderBox, "destinationLabel");
    setTextColor(*destination, secondaryColor(palette()));
    folder->addWidget(destination);
    auto* nameRow = new QHBoxLayout;
    auto* name = new MiddleElidedLabel(folderBox);
    name->setObjectName(QStringLiteral("outputFolderName"));
    name->setTextFormat(Qt::PlainText);
    name->setFont(text_style::monospaced(8.25));
    // The name's wished width is ignored: it takes what the button leaves and is elided to fit, so
    // a long folder name cannot push the button out of the fixed sidebar.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // showConfiguration() casts this pointer back to MiddleElidedLabel without a check, so the
    // label made here has to stay of that type.
    outputFolderName_ = name;
    nameRow->addWidget(name, 1);
    auto* change = new QPushButton(tr("Change..."), folderBox);
    change->setObjectName(QStringLiteral("changeOutputFolder"));
    change->setFont(text_style::sized(font(), 7.5));
    change->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(change, &QPushButton::clicked, this, &MainContentView::chooseOutputDirectory);
    nameRow->addWidget(change);
    folder->addLayout(nameRow);
    // Said before a run is refused for it: the folder cannot take files.
    QLabel* problem = label(QString(), text_style::sized(font(), 7.5), folderBox, "outputFolderProblem");
    problem->setTextFormat(Qt::PlainText);
    problem->setWordWrap(true);
    // A long message wraps within the sidebar's width instead of asking for more.
    problem->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextColor(*problem, warningColor(palette()));
    problem->hide();
    outputFolderProblem_ = problem;
    folder->addWidget(problem);
    auto* reveal = new QToolButton(folderBox);
    reveal->setObjectName(QStringLiteral("revealOutputFolder"));
    reveal->setText(tr("Show in File Manager"));
    reveal->setIcon(symbolIcon(u"folder"));
    reveal->setIconSize(QSize(12, 12));
    reveal->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    reveal->setAutoRaise(true);
    reveal->setCursor(Qt::PointingHandCursor);
    reveal->setFont(text_style::sized(font(), 7.5));
    setTextColor(*reveal, palette().color(QPalette::Link));
    connect(reveal, &QToolButton::clicked, this, [this] { viewModel_.revealOutputFolder(); });
    folder->addWidget(reveal, 0, Qt::AlignLeft);
    column->addWidget(folderBox);

    auto* cores = new QWidget(sidebar);
    cores->setObjectName(QStringLiteral("coresLine"));
    auto* coresRow = new QHBoxLayout(cores);
    coresRow->setContentsMargins(14, 8, 14, 8);
    coresRow->setSpacing(6);
    auto* cpu = new QLabel(cores);
    cpu->setPixmap(tintedSymbol(u"cpu", accentColor(palette()), 12, devicePixelRatioF()));
    coresRow->addWidget(cpu);
    // The count is read once, when the sidebar is built, and the text is not refreshed afterwards.
    QLabel* coresText = label(tr("%1 Cores Active").arg(processors_.activeProcessorCount()),
                              text_style::monospaced(7.5), cores, "coresActive");
    setTextColor(*coresText, secondaryColor(palette()));
    coresRow->addWidget(coresText);
    coresRow->addStretch(1);
    column->addWidget(cores);
    return sidebar;
}

QWidget* MainContentView::makeWorkspace() {
    auto* workspace = new QWidget(this); // owned by this view, as is all it holds
    workspace->setObjectName(QStringLiteral("workspace"));
    workspace->setMinimumWidth(MainColumns::workspaceMinimumWidth);
    auto* column = new QVBoxLayout(workspace);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 4, 0, 0);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    presetTitle_ = label(QString(), text_style::sized(font(), 13.5, QFont::Bold), workspace, "presetTitle");
    auto* description = new LineLimitedLabel(2, workspace);
    description->setObjectName(QStringLiteral("presetDescription"));
    description->setTextFormat(Qt::PlainText);
    description->setFont(text_style::sized(font(), 8.25));
    setTextColor(*description, secondaryColor(palette()));
    // showCurrentPreset() casts this back to LineLimitedLabel without a check, so both places have
    // to change together.
    presetDescription_ = description;
    titles->addWidget(presetTitle_);
    titles->addWidget(presetDescription_);
    header->addLayout(titles, 1);
    logButton_ = new QPushButton(symbolIcon(u"terminal"), QString(), workspace);
    logButton_->setObjectName(QStringLiteral("logButton"));
    logButton_->setFont(text_style::sized(font(), 8.25));
    logButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The button flips the stored flag; its caption and the drawer follow in showColumns().
    connect(logButton_, &QPushButton::clicked, this, [this] { setShowLogsDrawer(!showLogsDrawer()); });
    header->addWidget(logButton_, 0, Qt::AlignTop);
    column->addLayout(header);

    column->addWidget(new FolderWatcherBar(viewModel_, workspace));
    column->addWidget(new DropZoneView(viewModel_, workspace));
    // The queue alone has a stretch factor, so it takes the spare height and gives it up when the
    // log drawer opens.
    column->addWidget(new QueueMonitorView(viewModel_, workspace), 1);
    logConsole_ = new LogConsoleView(viewModel_, workspace);
    column->addWidget(logConsole_);
    return workspace;
}

QWidget* MainContentView::makeInspectorPanel() {
    auto* panel = new QWidget(this); // owned by this view, as is all it holds
    panel->setObjectName(QStringLiteral("inspectorPanel"));
    panel->setFixedWidth(MainColumns::inspectorWidth);
    fillBackground(*panel, palette().color(QPalette::Window));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 8);
    header->addWidget(
        label(tr("Preset Inspector"), text_style::sized(font(), 9.75, QFont::Bold), panel, "inspectorTitle"));
    header->addStretch(1);
    header->addWidget(new PresetMenu(viewModel_, panel));
    column->addLayout(header);
    column->addWidget(divider(Qt::Horizontal, panel));

    auto* scroll = new QScrollArea(panel);
    scroll->setObjectName(QStringLiteral("inspectorScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the width of the scroll area; with the horizontal bar off, anything
    // wider would be cut.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("inspectorContent"));
    // Kept as a member because the form is put in at the top later, by showInspectorOfVertical(),
    // which also finds the content widget through this layout.
    inspectorStack_ = new QVBoxLayout(content);
    inspectorStack_->setContentsMargins(0, 0, 0, 0);
    inspectorStack_->setSpacing(14);

    auto* workers = new QWidget(content);
    workers->setObjectName(QStringLiteral("workerBox"));
    auto* box = new QVBoxLayout(workers);
    box->setContentsMargins(16, 0, 16, 12);
    box->setSpacing(6);
    box->addWidget(
        label(tr("Hardware Concurrency Limit"), text_style::sized(font(), 8.25, QFont::Bold), workers, "workerTitle"));
    auto* sliderRow = new QHBoxLayout;
    workerSlider_ = new WorkerLimitSlider(viewModel_, processors_.activeProcessorCount(), workers);
    sliderRow->addWidget(workerSlider_, 1);
    workerCount_ = label(QString(), text_style::monospaced(7.5), workers, "workerCount");
    // A fixed width keeps the slider from shifting when the count goes from 9 to 10.
    workerCount_->setFixedWidth(70);
    sliderRow->addWidget(workerCount_);
    box->addLayout(sliderRow);
    inspectorStack_->addWidget(workers);
    // Takes the height left over, so the form and the worker box stay together at the top.
    inspectorStack_->addStretch(1);

    // Set only once the content has its layout, as QScrollArea asks; the scroll area then owns the
    // content.
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    return panel;
}

// A flag that was never stored counts as true, so all three parts are visible on a first start.
// The stored value is the only copy; the view keeps none of its own.
bool MainContentView::showSidebar() const { return defaults_.boolValue(QLatin1String(showSidebarKey)).value_or(true); }
bool MainContentView::showInspector() const {
    return defaults_.boolValue(QLatin1String(showInspectorKey)).value_or(true);
}
bool MainContentView::showLogsDrawer() const {
    return defaults_.boolValue(QLatin1String(showLogsDrawerKey)).value_or(true);
}

void MainContentView::setShowSidebar(bool show) { setFlag(showSidebarKey, show); }
void MainContentView::setShowInspector(bool show) { setFlag(showInspectorKey, show); }
void MainContentView::setShowLogsDrawer(bool show) { setFlag(showLogsDrawerKey, show); }

void MainContentView::setFlag(const char* key, bool show) {
    // A failed save still holds in memory: the columns follow the choice.
    defaults_.setValue(QLatin1String(key), show);
    showColumns();
    // Sent last, so a listener that asks for the flags or the minimum size already gets the new
    // state. It is sent even when the flag was set to the value it had.
    Q_EMIT columnsChanged();
}

// Depends on the two side columns only; opening the log drawer does not change it.
QSize MainContentView::minimumContentSize() const {
    return {MainColumns::minimumWidth(showSidebar(), showInspector()), MainColumns::minimumHeight};
}

// Reads all three flags afresh, whichever one changed. That costs little, since a column already
// settled in its state ignores the call.
void MainContentView::showColumns() {
    const bool sidebar = showSidebar();
    const bool inspector = showInspector();
    const bool logs = showLogsDrawer();
    sidebarSlot_->setShown(sidebar);
    inspectorSlot_->setShown(inspector);
    logConsole_->setVisible(logs);
    logButton_->setText(logs ? tr("Hide Logs") : tr("Show Logs"));
    // The size comes from the flags and not from the moving slots, so the minimum for the final
    // layout applies as soon as a slide begins.
    minimumSize_->setMinimumSize(minimumContentSize());
}

// Brings the list in line with the view model; also used to restore the mark after a click that
// only deselected.
void MainContentView::showSelectedVertical() {
    const std::int64_t index = viewModel_.selectedPresetIndex();
    // Without the block, changing the selection here would run the list's own handler, which
    // writes the index back to the view model or calls this method again.
    const QSignalBlocker blocker(presetList_);
    // An index below 0 or past the last row marks nothing, and the loop below then draws every row
    // as unselected.
    if (index >= 0 && index < presetList_->count())
        presetList_->setCurrentRow(int(index), QItemSelectionModel::ClearAndSelect);
    else
        presetList_->clearSelection();
    for (int row = 0; row < presetList_->count(); ++row)
        if (auto* presetRow = dynamic_cast<PresetRow*>(presetList_->itemWidget(presetList_->item(row))))
            presetRow->setSelected(row == index);
}

void MainContentView::showCurrentPreset() {
    // The preset is handed over as an owned object and lives until the end of this method, so its
    // texts are copied into the labels here.
    const std::unique_ptr<BatchPreset> preset = viewModel_.currentPreset();
    presetTitle_->setText(QString::fromStdString(preset->displayName()));
    static_cast<LineLimitedLabel*>(presetDescription_)->setFullText(QString::fromStdString(preset->description()));
}

void MainContentView::showConfiguration() {
    const BatchConfiguration& configuration = viewModel_.configuration();
    auto* name = static_cast<MiddleElidedLabel*>(outputFolderName_);
    // The label shows only the folder's own name; the tool tip below carries the full path, so two
    // folders named alike can be told apart.
    name->setFullText(lastComponent(configuration.outputDirectory));
    name->setToolTip(plainToolTip(pathText(configuration.outputDirectory)));
    workerCount_->setText(tr("%1 Workers").arg(configuration.maxConcurrentTasks));
}

void MainContentView::showOutputFolderProblem() {
    const std::optional<QString>& problem = viewModel_.outputFolderProblem();
    outputFolderProblem_->setText(problem.value_or(QString()));
    // The label is hidden both when there is no problem and when its text is empty, so no blank
    // line is left above the reveal button.
    outputFolderProblem_->setVisible(problem && !problem->isEmpty());
}

void MainContentView::showInspectorOfVertical() {
    // 0 Estavue, 1 Gridforge, 2 Castwell; any other index shows Estavue.
    const std::int64_t index = viewModel_.selectedPresetIndex();
    // Maps any index to one of three kinds: 2 stays 2, while 7 and -1 both become 0.
    const int kind = index == 1 || index == 2 ? int(index) : 0;
    // A form of the same kind is kept and not rebuilt. The stored kind counts only once a form
    // exists, so the first call always builds one.
    if (verticalInspector_ && kind == inspectorKind_) return;
    if (verticalInspector_) {
        // Not deleted at once: the switch may come from a signal of the old form.
        verticalInspector_->hide();
        // Leaving its parent takes the old form out of the content and its layout at once, while
        // the object itself lives until control is back in the event loop.
        verticalInspector_->setParent(nullptr);
        verticalInspector_->deleteLater();
    }
    QWidget* content = inspectorStack_->parentWidget();
    QWidget* inspector = nullptr; // owned by `content` once in its layout
    switch (kind) {
    case 1: inspector = new GridforgeInspector(viewModel_, filePanels_, content); break;
    case 2: inspector = new CastwellInspector(viewModel_, filePanels_, castwellFacts_, content); break;
    default: inspector = new EstavueInspector(viewModel_, filePanels_, content); break;
    }
    // The form's boxes keep clear of the column's edges and its scroll bar.
    inspector->setContentsMargins(8, 8, 8, 0);
    // Position 0 puts the form above the worker box and the stretch, which stay in the layout
    // through each switch.
    inspectorStack_->insertWidget(0, inspector);
    verticalInspector_ = inspector;
    inspectorKind_ = kind;
}

void MainContentView::chooseOutputDirectory() {
    const std::optional<QString> chosen = filePanels_.chooseFolder(
        tr("Select Output Folder"), pathText(viewModel_.configuration().outputDirectory));
    // A cancelled dialog or an empty path leaves the configuration as it is.
    if (!chosen || chosen->isEmpty()) return;
    // Works on a copy with one field changed, so the other settings are kept and the view model
    // gets the new configuration in one piece. The folder label is refreshed by
    // configurationChanged, not here.
    BatchConfiguration configuration = viewModel_.configuration();
    configuration.outputDirectory = std::filesystem::path(chosen->toStdString());
    viewModel_.setConfiguration(std::move(configuration));
}

} // namespace tessary::ui
