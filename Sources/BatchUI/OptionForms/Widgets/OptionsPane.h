#pragma once
#include "BatchUI/OptionForms/CastwellOptionsForm.h"
#include "BatchUI/OptionForms/EstavueOptionsForm.h"
#include "BatchUI/OptionForms/GridforgeOptionsForm.h"
#include "BatchUI/OptionForms/Widgets/FormView.h"
#include <QVBoxLayout>
#include <QWidget>
#include <utility>

namespace tessary::ui {

// A vertical's options pane: its form over the host's preset binding, drawn
// by a FormView, followed by the sections the host adds in the same form
// (the naming section). It keeps nothing but the form, which keeps nothing
// but the binding.
template <class Form>
class OptionsPane : public QWidget {
public:
    template <class Preset, class... FormArguments>
    OptionsPane(ValueBinding<Preset>& preset, FilePanels& filePanels, const QList<FormPane*>& after = {},
                QWidget* parent = nullptr, FormArguments&&... formArguments)
        : QWidget(parent), form_(preset, std::forward<FormArguments>(formArguments)...) {
        auto* layout = new QVBoxLayout(this); // owned by this widget, as is the view
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new FormView(QList<FormPane*>{&form_} + after, filePanels, this));
    }

    // The naming tokens its outputs offer, for the host's naming section.
    static const QString& tokens() { return Form::tokens; }

    Form& form() { return form_; }

private:
    Form form_;
};

using EstavueOptions = OptionsPane<EstavueOptionsForm>;
using GridforgeOptions = OptionsPane<GridforgeOptionsForm>;
using CastwellOptions = OptionsPane<CastwellOptionsForm>;

} // namespace tessary::ui
