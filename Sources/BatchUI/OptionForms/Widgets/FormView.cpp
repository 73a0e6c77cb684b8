#include "BatchUI/OptionForms/Widgets/FormView.h"
#include "BatchUI/OptionForms/Widgets/FileNameLabel.h"
#include "BatchUI/Platform/FilePanels.h"
#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tessary::ui {

namespace {

constexpr int continuousSliderPositions = 1000;
constexpr int shortFieldWidth = 80;
constexpr int textEditorHeight = 84;
// Frame and inner margins of a line edit, and those plus the arrow of a menu.
constexpr int fieldPadding = 16;
constexpr int menuPadding = 44;

// Buttons, check boxes and group titles read '&' as a keyboard mnemonic.
QString literal(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

// Tool tips detect rich text on their own; escaped and wrapped in a paragraph
// a help text shows literally and still wraps instead of running off screen.
QString toolTipText(const QString& text) {
    return text.isEmpty() ? QString() : QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A note's look: small secondary text over as many lines as it needs.
QLabel* noteLabel(QWidget* parent, bool monospace) {
    QLabel* label = plainLabel(parent);
    label->setWordWrap(true);
    label->setFont(monospace ? text_style::monospaced(10) : text_style::sized(label->font(), 10));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

int sliderPositions(const FormRow& row) {
    const double span = row.maximum - row.minimum;
    if (row.step <= 0 || span <= 0) return continuousSliderPositions;
    return std::max(1, int(std::lround(span / row.step)));
}

int sliderPosition(const FormRow& row) {
    const double span = row.maximum - row.minimum;
    if (span <= 0 || !std::isfinite(row.value)) return 0;
    const int positions = sliderPositions(row);
    return std::clamp(int(std::lround((row.value - row.minimum) / span * positions)), 0, positions);
}

double sliderValue(const FormRow& row, int position) {
    const int positions = sliderPositions(row);
    return std::min(row.maximum, row.minimum + (row.maximum - row.minimum) * position / positions);
}

// A closed menu too narrow for its choice ends it with an ellipsis instead of
// cutting the text at the arrow.
class ElidingComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width());
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

} // namespace

// The widgets of one row. `control` is named by the row's id; `field` is what
// sits in the right column (or across both when the row has no label).
struct FormView::Row {
    FormRowKind kind;
    FormRow current;
    QPointer<FormPane> pane;
    QPointer<QLabel> label;
    QPointer<QWidget> field;
    QPointer<QWidget> control;
    // Parts of the composite rows.
    QPointer<QLabel> valueText;
    QPointer<FileNameLabel> fileName;
    QPointer<QToolButton> remove;
    QPointer<QPushButton> choose;
    // The field sits under its label, across both columns.
    bool stacked = false;

    // The width the field needs to show its text whole; 0 for rows that
    // keep to the field column whatever their width.
    int fieldNeed() const {
        if (kind == FormRowKind::textField) {
            const auto* edit = static_cast<const QLineEdit*>(control.data());
            const QString shown = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
            return edit->fontMetrics().horizontalAdvance(shown) + fieldPadding;
        }
        if (kind == FormRowKind::picker) {
            // The longest choice, so picking another does not move the row.
            const auto* menu = static_cast<const QComboBox*>(control.data());
            int widest = 0;
            for (int index = 0; index < menu->count(); ++index)
                widest = std::max(widest, menu->fontMetrics().horizontalAdvance(menu->itemText(index)));
            return widest + menuPadding;
        }
        return 0;
    }

    ~Row() {
        if (label) label->deleteLater();
        if (field) field->deleteLater();
    }
    bool hasLabelColumn() const {
        switch (kind) {
        case FormRowKind::toggle:
        case FormRowKind::note:
        case FormRowKind::caption: return false;
        default: return !current.label.isEmpty();
        }
    }
    QList<QWidget*> focusables() const {
        if (kind == FormRowKind::fileRow) return {remove.data(), choose.data()};
        if (kind == FormRowKind::note || kind == FormRowKind::caption) return {};
        return {control.data()};
    }
    void setShown(bool shown) const {
        if (label) label->setVisible(shown && hasLabelColumn());
        if (field) field->setVisible(shown);
    }
};

FormView::FormView(const QList<FormPane*>& panes, FilePanels& filePanels, QWidget* parent)
    : QWidget(parent), filePanels_(filePanels), layout_(new QVBoxLayout(this)) {
    for (FormPane* pane : panes) {
        if (!pane) continue;
        panes_ << pane;
        connect(pane, &FormPane::changed, this, &FormView::refresh);
        // A pane going away takes its rows with it, once it is gone.
        connect(pane, &QObject::destroyed, this, &FormView::refresh, Qt::QueuedConnection);
    }
    refresh();
}

FormView::~FormView() {
    // Tearing the widgets down moves focus away, and a field that loses it
    // reports editingFinished: nothing may reach this half-destroyed view.
    for (QObject* child : findChildren<QObject*>()) disconnect(child, nullptr, this, nullptr);
}

FormView::Section& FormView::sectionFor(const QString& id) {
    auto found = sections_.find(id);
    if (found != sections_.end()) return *found;
    Section section;
    section.box = new QGroupBox(this);
    section.box->setObjectName(id);
    section.grid = new QGridLayout(section.box);
    section.grid->setColumnStretch(1, 1);
    return *sections_.insert(id, section);
}

std::unique_ptr<FormView::Row> FormView::makeRow(const FormRow& model) {
    auto row = std::make_unique<Row>();
    row->kind = model.kind;
    const QString id = model.id;
    // Created in this view; the layout moves them into their section's box.
    QWidget* owner = this;

    auto labelled = [&](QWidget* control) {
        row->label = plainLabel(owner);
        row->label->setWordWrap(true); // see alignLabelColumns
        row->label->setObjectName(id + QStringLiteral(".label"));
        // No buddy: a label with one reads '&' as a shortcut. Screen readers
        // get the label as the control's name instead.
        row->control = control;
        row->field = control;
        control->setObjectName(id);
    };

    switch (model.kind) {
    case FormRowKind::textField:
    case FormRowKind::shortField: {
        auto* edit = new QLineEdit(owner);
        labelled(edit);
        if (model.kind == FormRowKind::shortField) edit->setFixedWidth(shortFieldWidth);
        connect(edit, &QLineEdit::textEdited, this, [this, edit, id](const QString& text) { send(edit, id, text); });
        // A pane may store a typed text in its own form ("2:5" as 02:05): show that once typing ends.
        connect(edit, &QLineEdit::editingFinished, this, &FormView::refresh);
        break;
    }
    case FormRowKind::textEditor: {
        auto* editor = new QPlainTextEdit(owner);
        labelled(editor);
        editor->setFixedHeight(textEditorHeight);
        editor->setFrameShape(QFrame::StyledPanel);
        editor->setTabChangesFocus(true);
        connect(editor, &QPlainTextEdit::textChanged, this, [this, editor, id] { send(editor, id, editor->toPlainText()); });
        break;
    }
    case FormRowKind::toggle: {
        auto* box = new QCheckBox(owner);
        box->setObjectName(id);
        row->control = box;
        row->field = box;
        connect(box, &QCheckBox::toggled, this, [this, box, id](bool on) { send(box, id, on); });
        break;
    }
    case FormRowKind::picker: {
        auto* menu = new ElidingComboBox(owner);
        labelled(menu);
        // Long choices are cut in the closed menu rather than widening the form.
        menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        menu->setMinimumContentsLength(8);
        Row* raw = row.get();
        connect(menu, &QComboBox::activated, this, [this, menu, raw, id](int index) {
            if (index >= 0 && index < raw->current.choices.size()) send(menu, id, raw->current.choices[index].value);
        });
        break;
    }
    case FormRowKind::slider: {
        auto* container = new QWidget(owner);
        auto* line = new QHBoxLayout(container);
        line->setContentsMargins(0, 0, 0, 0);
        auto* slider = new QSlider(Qt::Horizontal, container);
        row->valueText = plainLabel(container);
        row->valueText->setObjectName(id + QStringLiteral(".value"));
        row->valueText->setFont(text_style::monospaced(11));
        row->valueText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(slider, 1);
        line->addWidget(row->valueText);
        labelled(slider);
        row->field = container;
        Row* raw = row.get();
        connect(slider, &QSlider::valueChanged, this,
                [this, slider, raw, id](int position) { send(slider, id, sliderValue(raw->current, position)); });
        break;
    }
    case FormRowKind::stepper: {
        auto* spin = new QSpinBox(owner);
        labelled(spin);
        connect(spin, &QSpinBox::valueChanged, this, [this, spin, id](int value) { send(spin, id, double(value)); });
        break;
    }
    case FormRowKind::note:
    case FormRowKind::caption: {
        QLabel* note = noteLabel(owner, model.kind == FormRowKind::caption);
        note->setObjectName(id);
        row->control = note;
        row->field = note;
        break;
    }
    case FormRowKind::fileRow: {
        auto* container = new QWidget(owner);
        auto* line = new QHBoxLayout(container);
        line->setContentsMargins(0, 0, 0, 0);
        row->fileName = new FileNameLabel(container);
        row->fileName->setObjectName(id + QStringLiteral(".fileName"));
        row->remove = new QToolButton(container);
        row->remove->setObjectName(id + QStringLiteral(".remove"));
        row->remove->setAutoRaise(true);
        row->remove->setIcon(symbolIcon(u"xmark.circle.fill"));
        row->remove->setToolTip(tr("Remove"));
        row->remove->setAccessibleName(tr("Remove"));
        row->choose = new QPushButton(literal(tr("Choose…")), container);
        row->choose->setObjectName(id + QStringLiteral(".choose"));
        QFont small = row->choose->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        row->choose->setFont(small);
        // The spacer takes what the name leaves, so name and buttons sit at the trailing edge.
        line->addStretch(1);
        line->addWidget(row->fileName);
        line->addWidget(row->remove);
        line->addWidget(row->choose);
        labelled(container);
        connect(row->remove, &QToolButton::clicked, this, [this, container, id] { send(container, id, QVariant()); });
        connect(row->choose, &QPushButton::clicked, this, [this, id] { chooseFile(id); });
        break;
    }
    }
    return row;
}

void FormView::update(Row& row, const FormRow& model) {
    row.current = model;
    const QSignalBlocker blockControl(row.control.data());
    const bool editing = row.control == editing_;

    if (row.label) {
        row.label->setText(model.label);
        row.control->setAccessibleName(model.label);
    }
    for (QWidget* part : {static_cast<QWidget*>(row.label.data()), row.field.data()})
        if (part) {
            part->setEnabled(model.enabled);
            part->setToolTip(toolTipText(model.toolTip));
        }

    switch (model.kind) {
    case FormRowKind::textField:
    case FormRowKind::shortField: {
        auto* edit = static_cast<QLineEdit*>(row.control.data());
        // Writing the same text back would move the cursor to the end.
        if (!editing && edit->text() != model.text) {
            edit->setText(model.text);
            // Out of focus a long text shows its beginning, not its end.
            if (!edit->hasFocus()) edit->setCursorPosition(0);
        }
        edit->setPlaceholderText(model.placeholder);
        edit->setFont(model.monospace ? text_style::monospaced(11) : QFont());
        break;
    }
    case FormRowKind::textEditor: {
        auto* editor = static_cast<QPlainTextEdit*>(row.control.data());
        if (!editing && editor->toPlainText() != model.text) editor->setPlainText(model.text);
        editor->setFont(model.monospace ? text_style::monospaced(11) : QFont());
        break;
    }
    case FormRowKind::toggle: {
        auto* box = static_cast<QCheckBox*>(row.control.data());
        box->setText(literal(model.label));
        box->setChecked(model.checked);
        break;
    }
    case FormRowKind::picker: {
        auto* menu = static_cast<QComboBox*>(row.control.data());
        QStringList labels;
        for (const FormChoice& choice : model.choices) labels << choice.label;
        QStringList shown;
        for (int index = 0; index < menu->count(); ++index) shown << menu->itemText(index);
        if (shown != labels) {
            menu->clear();
            menu->addItems(labels);
        }
        menu->setCurrentIndex(model.selected >= 0 && model.selected < labels.size() ? model.selected : -1);
        break;
    }
    case FormRowKind::slider: {
        auto* slider = static_cast<QSlider*>(row.control.data());
        slider->setRange(0, sliderPositions(model));
        if (!editing) slider->setValue(sliderPosition(model));
        if (row.valueText->font().bold() != model.boldValue) {
            QFont font = row.valueText->font();
            font.setBold(model.boldValue);
            row.valueText->setFont(font);
        }
        row.valueText->setText(model.valueText);
        row.valueText->setVisible(!model.valueText.isEmpty());
        // A fixed-pitch readout one character wider than now, never narrower,
        // so the slider keeps still while the number changes.
        const int width = row.valueText->fontMetrics().horizontalAdvance(QString(model.valueText.size() + 1, QLatin1Char('0')));
        row.valueText->setMinimumWidth(std::max(row.valueText->minimumWidth(), width));
        break;
    }
    case FormRowKind::stepper: {
        auto* spin = static_cast<QSpinBox*>(row.control.data());
        spin->setRange(int(std::ceil(model.minimum)), int(std::floor(model.maximum)));
        spin->setSingleStep(std::max(1, int(std::lround(model.step))));
        if (!editing) spin->setValue(int(std::lround(model.value)));
        break;
    }
    case FormRowKind::note:
    case FormRowKind::caption: static_cast<QLabel*>(row.control.data())->setText(model.label); break;
    case FormRowKind::fileRow: {
        const bool hasFile = model.filePath.has_value();
        if (hasFile) row.fileName->setPath(*model.filePath);
        row.fileName->setVisible(hasFile);
        row.remove->setVisible(hasFile);
        row.choose->setVisible(!hasFile);
        break;
    }
    }
}

FormView::Row& FormView::rowFor(FormPane* pane, const FormRow& model) {
    auto found = rows_.find(model.id);
    if (found == rows_.end() || found->second->kind != model.kind) {
        if (found != rows_.end()) {
            // Its widgets linger until deleted later; they must not report to a row that is gone.
            for (QWidget* part : {static_cast<QWidget*>(found->second->label.data()), found->second->field.data()}) {
                if (!part) continue;
                disconnect(part, nullptr, this, nullptr);
                for (QObject* child : part->findChildren<QObject*>()) disconnect(child, nullptr, this, nullptr);
            }
            found->second->setShown(false);
            rows_.erase(found); // its widgets go at the next turn of the event loop
        }
        found = rows_.emplace(model.id, makeRow(model)).first;
        layoutStale_ = true;
    }
    found->second->pane = pane;
    return *found->second;
}

void FormView::refresh() {
    QList<Placement> order;
    for (const QPointer<FormPane>& pane : std::as_const(panes_)) {
        if (!pane) continue;
        for (const FormSection& section : pane->sections()) {
            Section& box = sectionFor(section.id);
            box.box->setTitle(literal(section.title));
            Placement placement{section.id, {}};
            for (const FormRow& model : section.rows) {
                Row& row = rowFor(pane, model);
                update(row, model);
                placement.rows.append({model.id, row.hasLabelColumn()});
            }
            order << placement;
        }
    }
    alignLabelColumns();
    if (chooseStacking() || layoutStale_ || order != shownOrder_) relayout(order);
    alignLabelColumns();
}

void FormView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    restack();
}

void FormView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    restack();
}

void FormView::restack() {
    // Laying out again resizes the form inside its scroll area, which comes
    // back here: the inner call is left to the outer one.
    if (restacking_) return;
    restacking_ = true;
    if (chooseStacking()) {
        relayout(shownOrder_);
        alignLabelColumns();
    }
    restacking_ = false;
}

bool FormView::chooseStacking() {
    // Before the form is laid out at its width, nothing moves.
    if (sections_.isEmpty() || !isVisible()) return false;
    // The field column's width when every row sits beside its label: the
    // form's width less the margins of the form, its boxes and their grids,
    // the label column and the gap after it.
    const Section& any = *sections_.cbegin();
    const QMargins form = layout_->contentsMargins();
    const QMargins box = any.box->contentsMargins();
    const QMargins grid = any.grid->contentsMargins();
    // (A group box keeps its frame and title in its contents margins.)
    const int room = width() - form.left() - form.right() - box.left() - box.right() - grid.left() - grid.right() -
                     any.grid->columnMinimumWidth(0) - std::max(0, any.grid->horizontalSpacing());
    bool moved = false;
    for (auto& [id, row] : rows_) {
        const int need = row->fieldNeed();
        // A row goes back beside its label only with room to spare (a scroll
        // bar's width), so a scroll bar that comes and goes with the move
        // cannot swing the row back and forth.
        const int spare = row->stacked ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8 : 0;
        const bool stacked = row->hasLabelColumn() && need > 0 && need > room - spare;
        // The row being typed in keeps its place until typing ends.
        if (stacked == row->stacked || (row->control && row->control == editing_)) continue;
        row->stacked = stacked;
        moved = true;
    }
    return moved;
}

void FormView::relayout(const QList<Placement>& order) {
    shownOrder_ = order;
    layoutStale_ = false;
    QSet<QString> shownRows;
    QSet<QString> shownSections;

    QWidget* previousFocusable = nullptr;
    while (QLayoutItem* item = layout_->takeAt(0)) std::unique_ptr<QLayoutItem>{item};
    for (const Placement& placement : order) {
        Section& section = sections_[placement.sectionId];
        while (QLayoutItem* item = section.grid->takeAt(0)) std::unique_ptr<QLayoutItem>{item};
        int line = 0;
        for (const auto& [id, labelColumn] : placement.rows) {
            const Row& row = *rows_.at(id);
            if (labelColumn && row.stacked) {
                section.grid->addWidget(row.label, line, 0, 1, 2);
                ++line;
                section.grid->addWidget(row.field, line, 0, 1, 2);
            } else if (labelColumn) {
                section.grid->addWidget(row.label, line, 0);
                // Short fields and steppers keep their own width at the trailing edge.
                const bool compact = row.kind == FormRowKind::shortField || row.kind == FormRowKind::stepper;
                section.grid->addWidget(row.field, line, 1, compact ? Qt::AlignRight : Qt::Alignment());
            } else {
                section.grid->addWidget(row.field, line, 0, 1, 2);
            }
            row.setShown(true);
            // Tab follows the rows as laid out, also for rows made after others.
            for (QWidget* focusable : row.focusables()) {
                if (previousFocusable) setTabOrder(previousFocusable, focusable);
                previousFocusable = focusable;
            }
            shownRows.insert(id);
            ++line;
        }
        layout_->addWidget(section.box);
        section.box->setVisible(true);
        shownSections.insert(placement.sectionId);
    }
    layout_->addStretch(1);

    for (const auto& [id, row] : rows_)
        if (!shownRows.contains(id)) row->setShown(false);
    for (auto section = sections_.cbegin(); section != sections_.cend(); ++section)
        if (!shownSections.contains(section.key())) section->box->setVisible(false);
}

// One label column for the whole form, so controls line up from box to box.
void FormView::alignLabelColumns() {
    // A long label wraps rather than squeezing every control of the form: at
    // the inspector's width the controls need the room for their choices.
    const int longest = fontMetrics().averageCharWidth() * 19;
    int widest = 0;
    for (const auto& [id, row] : rows_) {
        if (!row->label) continue;
        row->label->setMaximumWidth(row->stacked ? QWIDGETSIZE_MAX : longest);
        // The text's own width: a wrapping label's size hint may already be
        // a narrower, wrapped shape. Stacked rows count too, so the column,
        // and with it the room that decides stacking, does not move when a
        // row moves.
        if (!row->label->isHidden())
            widest = std::max(widest, std::min(longest, row->label->fontMetrics().horizontalAdvance(row->label->text()) + 1));
    }
    for (const Section& section : std::as_const(sections_)) {
        section.grid->setColumnMinimumWidth(0, widest);
        section.grid->setColumnStretch(1, 1);
    }
}

void FormView::send(QWidget* origin, const QString& rowId, QVariant value) {
    auto found = rows_.find(rowId);
    if (found == rows_.end() || !found->second->pane) return;
    QWidget* const outer = editing_;
    editing_ = origin;
    found->second->pane->apply(FormEdit{rowId, std::move(value)});
    editing_ = outer;
}

void FormView::chooseFile(const QString& rowId) {
    auto found = rows_.find(rowId);
    if (found == rows_.end()) return;
    const QStringList types = found->second->current.fileTypes;
    const QPointer<FormView> self(this);
    const std::optional<QString> path = filePanels_.chooseFile(types);
    // The panel runs its own event loop: the form may be gone by now.
    if (self && path) send(nullptr, rowId, *path);
}

} // namespace tessary::ui
