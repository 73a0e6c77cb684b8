/*
 * Shows whether a folder is being watched and lets one button start or stop that. The bar keeps no
 * watcher state of its own: refresh() turns the view model's active flag and folder into a
 * FolderWatcherBarState and pushes it into the dot, the two alternative text lines and the button.
 * A click only asks the view model to toggle, and its change signals lead back to refresh(). The
 * child widgets must exist before the first refresh(), which uses them unchecked.
 */
#include "QuillonApp/Views/FolderWatcherBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "BatchUI/Platform/Widgets/ElidingLabel.h"
#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/ViewModels/FolderWatcherBarState.h"

namespace tessary::ui {

namespace {

// Multiplies the alpha rather than replacing it, so a palette colour that is already translucent
// stays so: 0.5 with a factor of 0.4 gives 0.2.
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

const QColor watchingGreen(0x28, 0xb4, 0x46);
const QColor stopRed(0xb8, 0x24, 0x1c);

} // namespace

// 8 × 8, green with a halo 1.4 times its size while the watcher runs.
class FolderWatcherBar::StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("watcherDot"));
        setFixedSize(16, 16); // room for the halo's outer edge
    }
    void setActive(bool active) {
        // The dynamic property is the dot's only record of its state; paintEvent() reads it back,
        // and an unset one counts as inactive. Setting it does not repaint this widget, so
        // update() has to follow.
        setProperty("active", active);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Taken from a QRectF because QRect::center() works in whole pixels: for 16 × 16 it gives
        // (7, 7), not the true middle (8, 8).
        const QPointF centre = QRectF(rect()).center();
        constexpr qreal radius = 4;
        const bool active = property("active").toBool();
        painter.setPen(Qt::NoPen);
        painter.setBrush(active ? watchingGreen : withAlpha(palette().color(QPalette::PlaceholderText), 0.4));
        painter.drawEllipse(centre, radius, radius);
        if (active) {
            painter.setBrush(Qt::NoBrush);
            // The stroke is centred on its circle, so the halo reaches 4 × 1.4 + 1.5 = 7.1 from
            // the middle, within the 8 the widget has.
            painter.setPen(QPen(withAlpha(watchingGreen, 0.5), 3));
            painter.drawEllipse(centre, radius * 1.4, radius * 1.4);
        }
    }
};

FolderWatcherBar::FolderWatcherBar(BatchAppViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("folderWatcherBar"));
    // As tall as the wrapped hint needs at the width it gets.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    auto* bar = new QHBoxLayout(this); // owned by this widget
    bar->setContentsMargins(14, 8, 14, 8);
    bar->setSpacing(12);

    auto* status = new QHBoxLayout; // owned by the bar
    status->setSpacing(8);
    dot_ = new StatusDot(this); // owned by this widget
    status->addWidget(dot_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout; // owned by the status group
    texts->setSpacing(2);
    auto* title = new QLabel(QString::fromUtf8(folderWatcherTitle), this); // owned by this widget
    title->setObjectName(QStringLiteral("watcherTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(text_style::sized(title->font(), 11, QFont::Bold));
    texts->addWidget(title);

    hint_ = new QLabel(this); // owned by this widget
    hint_->setObjectName(QStringLiteral("watcherHint"));
    hint_->setTextFormat(Qt::PlainText);
    hint_->setWordWrap(true);
    hint_->setFont(text_style::sized(hint_->font(), 10));
    hint_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(hint_);

    path_ = new ElidingLabel(Qt::ElideMiddle, this); // owned by this widget
    path_->setObjectName(QStringLiteral("watcherPath"));
    path_->setFont(text_style::monospaced(10));
    path_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(path_);
    status->addLayout(texts, 1);
    bar->addLayout(status, 1);

    button_ = new QPushButton(this); // owned by this widget
    button_->setObjectName(QStringLiteral("watcherButton"));
    button_->setFont(text_style::sized(button_->font(), 11, QFont::Medium));
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bar->addWidget(button_, 0, Qt::AlignVCenter);

    connect(button_, &QPushButton::clicked, this, &FolderWatcherBar::buttonClicked);
    connect(&viewModel_, &BatchAppViewModel::folderWatcherActiveChanged, this, &FolderWatcherBar::refresh);
    connect(&viewModel_, &BatchAppViewModel::watchedFolderURLChanged, this, &FolderWatcherBar::refresh);
    // The signals report only later changes, so the state at the start has to be read once here.
    refresh();
}

void FolderWatcherBar::refresh() {
    const FolderWatcherBarState state =
        folderWatcherBarState(viewModel_.isFolderWatcherActive(), viewModel_.watchedFolderURL());
    dot_->setActive(state.active);
    // Hint and path take turns: one is shown and the other hidden, with its text emptied so that
    // no old detail stays behind.
    hint_->setVisible(!state.detailIsPath);
    hint_->setText(state.detailIsPath ? QString() : state.detail);
    path_->setVisible(state.detailIsPath);
    path_->setText(state.detailIsPath ? state.detail : QString());

    button_->setText(state.buttonText);
    button_->setIcon(symbolIcon(state.buttonSymbolName));
    button_->setProperty("symbolName", state.buttonSymbolName);
    button_->setProperty("destructive", state.buttonDestructive);
    // The stop button is the prominent, destructive one: filled red. The
    // other takes the palette as it comes.
    QPalette buttonPalette;
    if (state.buttonDestructive) {
        buttonPalette.setColor(QPalette::Button, stopRed);
        buttonPalette.setColor(QPalette::ButtonText, Qt::white);
    }
    // The palette is built afresh on each refresh, so once the button is no longer destructive a
    // default one replaces the red and the inherited colours return.
    button_->setPalette(buttonPalette);
}

// Asks the view model, not the button's text, which way to go. Stopping passes no folder; starting
// first lets the user choose one, and an empty answer leaves the watcher as it is.
void FolderWatcherBar::buttonClicked() {
    if (viewModel_.isFolderWatcherActive()) {
        viewModel_.toggleFolderWatcher(std::nullopt);
        return;
    }
    if (const std::optional<std::filesystem::path> folder = chooseFolderToWatch(viewModel_.filePanels()))
        viewModel_.toggleFolderWatcher(*folder);
}

void FolderWatcherBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, withAlpha(palette().color(QPalette::Window), 0.6));
}

} // namespace tessary::ui
