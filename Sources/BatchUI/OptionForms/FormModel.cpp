/*
 * Searches sections front to back for a row; the pointer found lasts only while that list stays
 * unchanged.
 */
#include "BatchUI/OptionForms/FormModel.h"

namespace tessary::ui {

FormPane::~FormPane() = default;

const FormRow* findRow(const QList<FormSection>& sections, const QString& id) {
    for (const FormSection& section : sections)
        for (const FormRow& row : section.rows)
            if (row.id == id) return &row;
    return nullptr;
}

} // namespace tessary::ui
