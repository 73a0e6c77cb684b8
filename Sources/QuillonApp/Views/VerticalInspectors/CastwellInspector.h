#pragma once
#include "BatchUI/OptionForms/CastwellPaneFacts.h"
#include "QuillonApp/Views/VerticalInspectors/VerticalInspector.h"

namespace tessary::ui {

class BatchAppViewModel;

// The podcast options and the file-naming pattern, bound to the view model.
class CastwellInspector : public VerticalInspector<CastwellOptionsForm> {
    Q_OBJECT
public:
    // `facts` tells the pane what this computer can do (speech, FFmpeg, language model).
    CastwellInspector(BatchAppViewModel& viewModel, FilePanels& filePanels,
                      const CastwellPaneFacts& facts = CastwellPaneFacts::live(), QWidget* parent = nullptr);
};

} // namespace tessary::ui
