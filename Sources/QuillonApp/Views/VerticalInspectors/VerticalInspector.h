#pragma once
#include "BatchUI/OptionForms/NamingPatternSection.h"
#include "BatchUI/OptionForms/Widgets/OptionsPane.h"
#include <QVBoxLayout>
#include <QWidget>
#include <string>
#include <utility>

namespace tessary::ui {

class FilePanels;

// One vertical's inspector: its options pane over the view model's live
// preset of that vertical, followed in the same form by the "File Naming"
// section over the view model's naming pattern with the pane's tokens. It
// keeps nothing: every edit goes straight into the view model's bindings.
template <class Form>
class VerticalInspector : public QWidget {
public:
    template <class Preset, class... FormArguments>
    VerticalInspector(ValueBinding<Preset>& preset, ValueBinding<std::string>& namingPattern, FilePanels& filePanels,
                      QWidget* parent, FormArguments&&... formArguments)
        : QWidget(parent), naming_(namingPattern, OptionsPane<Form>::tokens()) {
        auto* layout = new QVBoxLayout(this); // owned by this widget, as is the pane
        layout->setContentsMargins(0, 0, 0, 0);
        pane_ = new OptionsPane<Form>(preset, filePanels, {&naming_}, this,
                                      std::forward<FormArguments>(formArguments)...);
        layout->addWidget(pane_);
    }

    OptionsPane<Form>& pane() { return *pane_; }

private:
    NamingPatternSection naming_;
    OptionsPane<Form>* pane_ = nullptr;
};

} // namespace tessary::ui
