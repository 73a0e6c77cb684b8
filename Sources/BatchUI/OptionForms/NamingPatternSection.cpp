/*
 * Shows the shared naming pattern as an editable text row above a note of the available tokens,
 * and writes typed text straight back to the binding, whose change signal it forwards so that
 * views read the rows again.
 */
#include "BatchUI/OptionForms/NamingPatternSection.h"

namespace tessary::ui {

NamingPatternSection::NamingPatternSection(ValueBinding<std::string>& pattern, QString tokens, QObject* parent)
    : FormPane(parent), pattern_(&pattern), tokens_(std::move(tokens)) {
    connect(&pattern, &BindingSignals::changed, this, &FormPane::changed);
}

QList<FormSection> NamingPatternSection::sections() const {
    FormRow field;
    field.id = QLatin1String(patternRowId);
    field.kind = FormRowKind::textField;
    field.label = tr("Pattern");
    field.monospace = true;
    // The pointer turns null when the binding is destroyed; the field is then shown without text.
    if (pattern_) field.text = QString::fromStdString(pattern_->value());

    FormRow note;
    note.id = QLatin1String(tokensRowId);
    note.kind = FormRowKind::note;
    note.label = tr("Available: ") + tokens_;

    return {FormSection{QLatin1String(sectionId), tr("File Naming"), {field, note}}};
}

void NamingPatternSection::apply(const FormEdit& edit) {
    if (!pattern_ || edit.rowId != QLatin1String(patternRowId)) return;
    // Other types are refused, since toString() would turn a number into text.
    if (edit.value.typeId() != QMetaType::QString) return;
    pattern_->set(edit.value.toString().toStdString());
}

} // namespace tessary::ui
