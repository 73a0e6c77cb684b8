#pragma once
#include "BatchUI/Updates/UpdateAlert.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

namespace tessary::ui {

class UpdateChecker;

// The alert for one answer of an update check, every text plain (the feed's
// words are never read as markup). Its buttons are named "<word>Button"
// ("downloadButton", "laterButton", "okButton"); the first is the default,
// the last answers Escape.
std::unique_ptr<QMessageBox> makeUpdateAlertBox(const UpdateAlert& alert, QWidget* parent = nullptr);

// Shows each alert a checker asks for, application-modal and without
// waiting for it; "Download" opens the record's address in the browser.
class UpdateAlertPresenter final : public QObject {
    Q_OBJECT
public:
    using URLOpener = std::function<void(const QUrl&)>;

    // `window` (may be null) is the alerts' parent. The opener defaults to
    // the desktop's (QDesktopServices); tests pass their own.
    UpdateAlertPresenter(UpdateChecker& checker, QWidget* window, URLOpener openURL = {}, QObject* parent = nullptr);

    void present(const UpdateAlert& alert);

private:
    QPointer<QWidget> window_;
    URLOpener openURL_;
};

} // namespace tessary::ui
