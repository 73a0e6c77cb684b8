#pragma once
#include <QWidget>

namespace tessary::ui {

class BatchAppViewModel;

// Saved presets: apply, save, import, export and delete.
class PresetMenu : public QWidget {
    Q_OBJECT
public:
    explicit PresetMenu(BatchAppViewModel& viewModel, QWidget* parent = nullptr);
};

} // namespace tessary::ui
