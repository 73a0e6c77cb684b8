/*
 * Passes the view model's estavue preset and naming pattern to the VerticalInspector base, which
 * builds the pane; only the object name is added.
 */
#include "QuillonApp/Views/VerticalInspectors/EstavueInspector.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

namespace tessary::ui {

EstavueInspector::EstavueInspector(BatchAppViewModel& viewModel, FilePanels& filePanels, QWidget* parent)
    : VerticalInspector(viewModel.estavuePreset(), viewModel.namingPattern(), filePanels, parent) {
    setObjectName(QStringLiteral("estavueInspector"));
}

} // namespace tessary::ui
