#pragma once
#include "BatchUITests/Fakes/FakeCastwellPaneFacts.h"
#include "QuillonAppTests/ViewModels/ViewModelHarness.h"
#include "QuillonApp/Views/MainContentView.h"
#include "QuillonApp/Views/MainWindow.h"

#include <QApplication>
#include <QWidget>
#include <memory>

namespace tessary::ui::testing {

// A view model over fakes and main windows over it; a window made again
// after the last one went finds the same stored flags (a relaunch).
class MainWindowHarness : public ViewModelHarness {
public:
    MainWindowHarness() : viewModel(launch()) {}

    std::unique_ptr<MainWindow> makeWindow() {
        return std::make_unique<MainWindow>(*viewModel, defaults, panels, processors, systemLog, facts);
    }

    // Shows the window and lets its layouts and queued growth settle.
    static void settle(QWidget& window) {
        window.show();
        spin(std::chrono::milliseconds(30));
    }

    template <class Widget = QWidget>
    static Widget* find(QWidget& root, const char* name) {
        return root.findChild<Widget*>(QLatin1String(name));
    }

    FakeCastwellPaneFacts facts;
    std::unique_ptr<BatchAppViewModel> viewModel;
};

} // namespace tessary::ui::testing
