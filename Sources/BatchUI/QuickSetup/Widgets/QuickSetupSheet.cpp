#include "BatchUI/QuickSetup/Widgets/QuickSetupSheet.h"
#include "BatchUI/Platform/UserDefaults.h"
#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include "BatchUI/Platform/Widgets/TintedSymbol.h"
#include "BatchUI/QuickSetup/QuickSetup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace tessary::ui {
namespace {

constexpr int margin = 24;
constexpr int spacing = 16;

QColor secondary(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

QLabel* textLabel(const QString& text, const QFont& font, QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

// Set as the role, not a palette colour: on a button the text would take
// the button's text colour instead.
void makeSecondary(QLabel* label) { label->setForegroundRole(QPalette::PlaceholderText); }

// One answer as a wide button: the symbol, the label over the detail, and a
// chevron, on a rounded card. The whole card takes the click.
class BigButton final : public QAbstractButton {
public:
    BigButton(const QString& icon, const QString& label, const QString& detail, QWidget* parent)
        : QAbstractButton(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(label);
        setAccessibleDescription(detail);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Text on the card's own colour, which its labels follow.
        setBackgroundRole(QPalette::Base);
        setForegroundRole(QPalette::Text);

        auto* row = new QHBoxLayout(this); // owned by this button
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);

        const qreal ratio = devicePixelRatioF();
        auto* symbol = new QLabel(this);
        symbol->setObjectName(QStringLiteral("icon"));
        symbol->setFixedWidth(34);
        symbol->setAlignment(Qt::AlignCenter);
        const int symbolSize = QFontMetrics(text_style::scaled(font(), 22)).height();
        symbol->setPixmap(tintedSymbol(icon, palette().color(QPalette::Highlight), symbolSize, ratio));
        row->addWidget(symbol, 0, Qt::AlignVCenter);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(textLabel(label, text_style::scaled(font(), 14, QFont::DemiBold), this, "label"));
        QLabel* detailLabel = textLabel(detail, text_style::scaled(font(), 11), this, "detail");
        makeSecondary(detailLabel);
        texts->addWidget(detailLabel);
        row->addLayout(texts, 1);

        auto* chevron = new QLabel(this);
        const int chevronSize = QFontMetrics(font()).height();
        chevron->setPixmap(tintedSymbol(u"chevron.right", secondary(palette()), chevronSize, ratio));
        row->addWidget(chevron, 0, Qt::AlignVCenter);

        // The card takes every click, the labels on it too.
        for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(card, 10, 10);
        painter.fillPath(path, palette().color(isDown() ? QPalette::Button : backgroundRole()));
        QColor outline = secondary(palette());
        outline.setAlphaF(0.25f);
        if (hasFocus()) outline = palette().color(QPalette::Highlight);
        painter.setPen(QPen(outline, 1));
        painter.drawPath(path);
    }
};

} // namespace

QuickSetupSheet::QuickSetupSheet(std::vector<Vertical> verticals, UserDefaults& defaults, FinishHandler onFinish,
                                 SkipHandler onSkip, QWidget* parent)
    : QDialog(parent),
      verticals_(std::move(verticals)),
      defaults_(defaults),
      onFinish_(std::move(onFinish)),
      onSkip_(std::move(onSkip)) {
    setObjectName(QStringLiteral("quickSetupSheet"));
    setWindowTitle(tr("Quick Setup"));
    setWindowModality(Qt::WindowModal);

    root_ = new QVBoxLayout(this); // owned by this dialog
    root_->setContentsMargins(margin, margin, margin, margin);
    root_->setSpacing(spacing);

    auto* bottom = new QHBoxLayout;
    back_ = new QPushButton(tr("Back"), this);
    back_->setObjectName(QStringLiteral("back"));
    back_->setAutoDefault(false);
    connect(back_, &QPushButton::clicked, this, [this] { showPage(std::nullopt); });
    auto* skipButton = new QPushButton(tr("Skip"), this);
    skipButton->setObjectName(QStringLiteral("skip"));
    // Return must not skip by accident: only a click or Escape does.
    skipButton->setAutoDefault(false);
    connect(skipButton, &QPushButton::clicked, this, &QuickSetupSheet::skip);
    bottom->addWidget(back_);
    bottom->addStretch();
    bottom->addWidget(skipButton);
    root_->addLayout(bottom);

    showPage(verticals_.size() == 1 ? std::optional<Vertical>(verticals_.front()) : std::nullopt);
}

void QuickSetupSheet::showPage(std::optional<Vertical> picked) {
    picked_ = picked;
    if (page_) {
        // Out of the tree at once, deleted later: the click that got here may
        // still be running on one of its buttons.
        page_->hide();
        page_->setParent(nullptr);
        page_->deleteLater();
    }
    page_ = picked_ ? makeQuestionPage(*picked_) : makeVerticalsPage();
    root_->insertWidget(0, page_);
    // A layout shows a new child of a visible window only later; the page
    // must be there as soon as the click that asked for it returns.
    page_->show();
    back_->setVisible(verticals_.size() >= 2 && picked_.has_value());
    fitHeight();
}

namespace {

// The title, the subtitle and the buttons of one page.
QWidget* makePage(QWidget* parent, const char* name, const QString& title, const QString& subtitle) {
    auto* page = new QWidget(parent);
    page->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(page); // owned by the page
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    QLabel* titleLabel = textLabel(title, text_style::scaled(page->font(), 20, QFont::Bold), page, "title");
    titleLabel->setAlignment(Qt::AlignHCenter);
    column->addWidget(titleLabel);
    QLabel* subtitleLabel = textLabel(subtitle, text_style::scaled(page->font(), 12), page, "subtitle");
    subtitleLabel->setAlignment(Qt::AlignHCenter);
    makeSecondary(subtitleLabel);
    column->addWidget(subtitleLabel);
    return page;
}

} // namespace

QWidget* QuickSetupSheet::makeVerticalsPage() {
    QWidget* page = makePage(this, "verticalsPage", tr("What do you do?"),
                             tr("Pick one and Tessary sets itself up for it."));
    for (const Vertical vertical : verticals_) {
        const SetupVerticalName name = QuickSetup::name(vertical);
        auto* button = new BigButton(name.icon, name.label, name.detail, page);
        button->setObjectName(QStringLiteral("vertical.") + QString::fromLatin1(vertical.rawValue()));
        connect(button, &QAbstractButton::clicked, this, [this, vertical] { showPage(vertical); });
        page->layout()->addWidget(button);
    }
    return page;
}

QWidget* QuickSetupSheet::makeQuestionPage(Vertical vertical) {
    SetupQuestion question = QuickSetup::question(vertical);
    QWidget* page = makePage(this, "questionPage", question.title,
                             tr("One answer sets everything up. You can change any option later."));
    for (std::size_t i = 0; i < question.choices.size(); ++i) {
        SetupChoice& choice = question.choices[i];
        auto* button = new BigButton(choice.icon, choice.label, choice.detail, page);
        button->setObjectName(QStringLiteral("choice.%1").arg(i));
        connect(button, &QAbstractButton::clicked, this,
                [this, values = std::move(choice.values)] { finish(values); });
        page->layout()->addWidget(button);
    }
    return page;
}

void QuickSetupSheet::finish(const PresetSettingsCodec::Settings& values) {
    if (!picked_) return;
    QuickSetup::markDone(defaults_);
    // Copies: the caller may close, even delete, the sheet from its handler.
    const Vertical vertical = *picked_;
    const PresetSettingsCodec::Settings answer = values;
    if (const FinishHandler handler = onFinish_) {
        const QPointer<QuickSetupSheet> alive(this);
        inHandler_ = true;
        handler(vertical, answer);
        if (alive) inHandler_ = false;
    }
}

void QuickSetupSheet::skip() {
    QuickSetup::markDone(defaults_);
    if (const SkipHandler handler = onSkip_) {
        const QPointer<QuickSetupSheet> alive(this);
        inHandler_ = true;
        handler();
        if (alive) inHandler_ = false;
    }
}

void QuickSetupSheet::reject() { skip(); }

void QuickSetupSheet::closeEvent(QCloseEvent* event) {
    // The caller closing from its handler goes through; any other close (the
    // window's close button) is the user's Skip, and the caller decides.
    if (inHandler_) {
        event->accept();
        return;
    }
    event->ignore();
    skip();
}

// A fixed width; the height follows the page.
void QuickSetupSheet::fitHeight() {
    root_->activate();
    const int height = root_->hasHeightForWidth() ? root_->totalHeightForWidth(sheetWidth)
                                                   : root_->totalSizeHint().height();
    setFixedSize(sheetWidth, height);
    if (isVisible()) centreOnParent();
}

void QuickSetupSheet::centreOnParent() {
    const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    if (!over) return;
    QRect placed(QPoint(), frameGeometry().size());
    placed.moveCenter(over->frameGeometry().center());
    if (const QScreen* screen = over->screen()) {
        const QRect room = screen->availableGeometry();
        placed.moveLeft(std::clamp(placed.left(), room.left(), std::max(room.left(), room.right() + 1 - placed.width())));
        placed.moveTop(std::clamp(placed.top(), room.top(), std::max(room.top(), room.bottom() + 1 - placed.height())));
    }
    // frameGeometry's corner: the window manager's frame is outside geometry().
    move(placed.topLeft());
}

void QuickSetupSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QWidget* over = parentWidget() ? parentWidget()->window() : nullptr) over->installEventFilter(this);
    centreOnParent();
}

bool QuickSetupSheet::eventFilter(QObject* watched, QEvent* event) {
    // A window placed by the window manager after the sheet opened (the
    // first launch of a user) takes the sheet along.
    if (isVisible() && parentWidget() && watched == parentWidget()->window() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        centreOnParent();
    return QDialog::eventFilter(watched, event);
}

} // namespace tessary::ui
