#pragma once
#include "QuillonApp/Views/VerticalInspectors/VerticalInspector.h"

namespace tessary::ui {

class BatchAppViewModel;

// The game-texture options and the file-naming pattern, bound to the view model.
class GridforgeInspector : public VerticalInspector<GridforgeOptionsForm> {
    Q_OBJECT
public:
    GridforgeInspector(BatchAppViewModel& viewModel, FilePanels& filePanels, QWidget* parent = nullptr);
};

} // namespace tessary::ui
