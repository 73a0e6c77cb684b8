#pragma once
#include <QWidget>

namespace tessary::ui {

class BatchAppViewModel;

// The console's lines, coloured by what they tell.
class LogConsoleView : public QWidget {
    Q_OBJECT
public:
    explicit LogConsoleView(BatchAppViewModel& viewModel, QWidget* parent = nullptr);
};

} // namespace tessary::ui
