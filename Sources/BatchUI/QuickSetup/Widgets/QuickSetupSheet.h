#pragma once
#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "BatchPresets/Registry/Vertical.h"

#include <QDialog>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tessary::ui {

class UserDefaults;

// The first-run question sheet. Offered several verticals it first asks which
// kind of work the user does, then that vertical's question; offered one, it
// opens on that vertical's question. It applies nothing: taking a choice or
// skipping stores "quickSetup.done" and then hands over to the caller.
//
// The sheet never closes itself: the caller closes it from its handlers (with
// close(), done() or accept(); done() and hide() also work elsewhere).
// Escape and the window's close button mean Skip, so reject() is Skip too and
// leaves the sheet open. It stays centred on its parent's window while open,
// also when that window is moved or its page changes height.
class QuickSetupSheet : public QDialog {
    Q_OBJECT
public:
    using FinishHandler = std::function<void(Vertical vertical, const PresetSettingsCodec::Settings& values)>;
    using SkipHandler = std::function<void()>;

    static constexpr int sheetWidth = 440;

    QuickSetupSheet(std::vector<Vertical> verticals, UserDefaults& defaults, FinishHandler onFinish,
                    SkipHandler onSkip, QWidget* parent = nullptr);

    // The vertical whose question shows; none on the first page.
    std::optional<Vertical> picked() const { return picked_; }

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPage(std::optional<Vertical> picked);
    QWidget* makeVerticalsPage();
    QWidget* makeQuestionPage(Vertical vertical);
    void finish(const PresetSettingsCodec::Settings& values);
    void skip();
    void fitHeight();
    // Centred on its parent's window, kept on that window's screen.
    void centreOnParent();

    std::vector<Vertical> verticals_;
    UserDefaults& defaults_;
    FinishHandler onFinish_;
    SkipHandler onSkip_;
    std::optional<Vertical> picked_;
    bool inHandler_ = false;

    QVBoxLayout* root_ = nullptr;
    QWidget* page_ = nullptr;
    QPushButton* back_ = nullptr;
};

} // namespace tessary::ui
