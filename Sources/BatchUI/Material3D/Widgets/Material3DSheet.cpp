#include "BatchUI/Material3D/Widgets/Material3DSheet.h"

#include "BatchUI/Material3D/Widgets/Material3DView.h"
#include "BatchUI/Platform/FileViewer.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"

#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessary::ui {

namespace {

QLabel* plainLabel(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent); // owned by the parent
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

} // namespace

Material3DSheet::Material3DSheet(Material3DRequest request, FileViewer& fileViewer, QWidget* parent)
    : Material3DSheet(std::move(request), fileViewer, nullptr, parent) {}

Material3DSheet::Material3DSheet(Material3DRequest request, FileViewer& fileViewer, const Clock& clock, QWidget* parent)
    : Material3DSheet(std::move(request), fileViewer, &clock, parent) {}

Material3DSheet::Material3DSheet(Material3DRequest request, FileViewer& fileViewer, const Clock* clock, QWidget* parent)
    : QDialog(parent), request_(std::move(request)), fileViewer_(fileViewer),
      view_(clock ? new Material3DView(request_.maps, *clock, this) : new Material3DView(request_.maps, this)) { // owned by the sheet
    setObjectName(QStringLiteral("material3DSheet"));
    setWindowTitle(tr("3D Preview"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(820, 620);

    auto* header = new QWidget(this); // owned by the sheet
    header->setObjectName(QStringLiteral("material3DHeader"));
    auto* headerRow = new QHBoxLayout(header); // owned by the header
    headerRow->setContentsMargins(12, 12, 12, 12);

    auto* titles = new QVBoxLayout; // owned by the header row
    titles->setSpacing(2);
    auto* title = plainLabel(tr("3D Preview"), QStringLiteral("material3DTitle"), header);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    // The name is outside text, shown as it is; an empty one leaves the
    // subtitle starting with its separator.
    auto* subtitle = plainLabel(request_.name + tr("  \u00b7  drag to turn, scroll to zoom"),
                                QStringLiteral("material3DSubtitle"), header);
    subtitle->setFont(text_style::scaled(subtitle->font(), 11));
    QPalette secondary = subtitle->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    subtitle->setPalette(secondary);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    headerRow->addLayout(titles);
    headerRow->addStretch(1);

    auto* showMaps = new QPushButton(tr("Show Maps in File Manager"), header); // owned by the header
    showMaps->setObjectName(QStringLiteral("showMapsButton"));
    showMaps->setAutoDefault(false);
    connect(showMaps, &QPushButton::clicked, this, &Material3DSheet::showMaps);
    headerRow->addWidget(showMaps);

    auto* done = new QPushButton(tr("Done"), header); // owned by the header
    done->setObjectName(QStringLiteral("doneButton"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    headerRow->addWidget(done);

    auto* divider = new QFrame(this); // owned by the sheet
    divider->setObjectName(QStringLiteral("material3DDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    auto* column = new QVBoxLayout(this); // owned by the sheet
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(divider);
    column->addWidget(view_, 1);
    done->setFocus();
}

Material3DSheet::~Material3DSheet() = default;

QSize Material3DSheet::sizeHint() const { return {980, 720}; }

// Only the base colour is selected, even when the other maps lie beside it:
// the file manager opens its folder, where the rest are.
void Material3DSheet::showMaps() {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(request_.maps.baseColor, error);
    fileViewer_.showItems({QFile::decodeName((error ? request_.maps.baseColor : absolute).c_str())});
}

} // namespace tessary::ui
