// The quick-setup sheet sits centred on the window it belongs to, also when
// that window is placed after the sheet opened or the sheet's page changes.
#include "BatchUI/QuickSetup/Widgets/QuickSetupSheet.h"
#include "BatchUITests/Fakes/UserDefaultsFake.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

using namespace tessary;
using namespace tessary::ui;

namespace {

class QuickSetupCentring : public ::testing::Test {
protected:
    void SetUp() override {
        window.setGeometry(20, 20, 600, 420);
        window.show();
        open();
    }
    void open() {
        sheet.reset();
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

std::vector<QAbstractButton*> verticalButtons(const QuickSetupSheet& sheet) {
    std::vector<QAbstractButton*> buttons;
    for (QAbstractButton* button : sheet.findChildren<QAbstractButton*>())
        if (!qobject_cast<QPushButton*>(button) && button->isVisible()) buttons.push_back(button);
    return buttons;
}

TEST_F(QuickSetupCentring, StaysCentredWhenItsPageChangesHeight) {
    // Which vertical's questions make a page of another height depends on
    // the machine's fonts: try each until one does.
    const std::size_t verticals = verticalButtons(*sheet).size();
    ASSERT_GT(verticals, 0U);
    bool changed = false;
    for (std::size_t index = 0; index < verticals && !changed; ++index) {
        open();
        const int before = sheet->height();
        QTest::mouseClick(verticalButtons(*sheet).at(index), Qt::LeftButton);
        QApplication::processEvents();
        changed = sheet->height() != before;
    }
    ASSERT_TRUE(changed) << "no question page is another height";
    expectCentred();
}

} // namespace
