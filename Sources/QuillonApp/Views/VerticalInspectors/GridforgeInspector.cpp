/*
 * Passes the view model's gridforge preset and naming pattern to the VerticalInspector base, which
 * builds the pane; only the object name is added.
 */
#include "QuillonApp/Views/VerticalInspectors/GridforgeInspector.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

namespace tessary::ui {

GridforgeInspector::GridforgeInspector(BatchAppViewModel& viewModel, FilePanels& filePanels, QWidget* parent)
    : VerticalInspector(viewModel.gridforgePreset(), viewModel.namingPattern(), filePanels, parent) {
    setObjectName(QStringLiteral("gridforgeInspector"));
}

} // namespace tessary::ui
