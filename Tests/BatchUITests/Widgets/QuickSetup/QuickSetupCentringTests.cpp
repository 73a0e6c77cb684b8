// The quick-setup sheet sits centred on the window it belongs to, also when
// that window is placed after the sheet opened or the sheet's page changes.
#include "BatchUI/QuickSetup/Widgets/QuickSetupSheet.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::ui;

namespace {

class QuickSetupCentring : public ::testing::Test {
protected:
    void SetUp() override {
        window.setGeometry(20, 20, 600, 420);
        window.show();
        sheet = std::make_unique<QuickSetupSheet>(
            std::vector<Vertical>(Vertical::allCases.begin(), Vertical::allCases.end()), defaults,
            [](Vertical, const PresetSettingsCodec::Settings&) {}, [] {}, &window);
        sheet->show();
        QApplication::processEvents();
    }
    void expectCentred() const {
        const QPoint offset = sheet->frameGeometry().center() - window.frameGeometry().center();
        EXPECT_LE(offset.manhattanLength(), 2) << "sheet at " << sheet->frameGeometry().x() << ","
                                               << sheet->frameGeometry().y();
    }

    QWidget window;
    UserDefaultsFake defaults;
    std::unique_ptr<QuickSetupSheet> sheet;
};

TEST_F(QuickSetupCentring, OpensCentredOnItsWindow) { expectCentred(); }

TEST_F(QuickSetupCentring, FollowsItsWindowWhenTheWindowIsPlacedLater) {
    // Still on the (offscreen) screen, where the sheet is kept.
    window.move(120, 100);
    QApplication::processEvents();
    expectCentred();
}

TEST_F(QuickSetupCentring, StaysCentredWhenItsPageChangesHeight) {
    const int before = sheet->height();
    QAbstractButton* vertical = nullptr;
    for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>())
        if (!qobject_cast<QPushButton*>(button) && button->isVisible()) vertical = button;
    ASSERT_NE(vertical, nullptr);
    QTest::mouseClick(vertical, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_NE(sheet->height(), before) << "the question page is another height";
    expectCentred();
}

} // namespace
