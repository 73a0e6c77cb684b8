#pragma once
#include "QuillonApp/Views/VerticalInspectors/VerticalInspector.h"

namespace tessary::ui {

class BatchAppViewModel;

// The listing-photo options and the file-naming pattern, bound to the view model.
class EstavueInspector : public VerticalInspector<EstavueOptionsForm> {
    Q_OBJECT
public:
    EstavueInspector(BatchAppViewModel& viewModel, FilePanels& filePanels, QWidget* parent = nullptr);
};

} // namespace tessary::ui
