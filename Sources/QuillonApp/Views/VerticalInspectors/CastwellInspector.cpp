/*
 * Hands the view model's castwell preset and naming pattern to the VerticalInspector base, which
 * forwards the facts, given after the parent, to its pane.
 */
#include "QuillonApp/Views/VerticalInspectors/CastwellInspector.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

namespace tessary::ui {

CastwellInspector::CastwellInspector(BatchAppViewModel& viewModel, FilePanels& filePanels, const CastwellPaneFacts& facts,
                                     QWidget* parent)
    : VerticalInspector(viewModel.castwellPreset(), viewModel.namingPattern(), filePanels, parent, facts) {
    setObjectName(QStringLiteral("castwellInspector"));
}

} // namespace tessary::ui
