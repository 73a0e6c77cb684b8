/*
 * Builds the rows that panes assemble into sections, and converts a few values between Qt and
 * standard types. The builders start from row(), directly or through picker(), then set the fields
 * their own kind uses; the rest keep their FormRow defaults. Ranges and ids are not checked, so
 * callers pass values that are ready to show.
 */
#include "BatchUI/OptionForms/FormRows.h"
#include <QFile>
#include <utility>

namespace tessary::ui {

// The length is passed along, so the text need not end in a null byte.
QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::optional<double> numberFrom(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double: return value.toDouble();
    default: return std::nullopt;
    }
}

namespace rows {
namespace {

FormRow row(QString id, FormRowKind kind, QString label, QString toolTip = {}) {
    FormRow result;
    result.id = std::move(id);
    result.kind = kind;
    result.label = std::move(label);
    result.toolTip = std::move(toolTip);
    return result;
}

} // namespace

FormRow toggle(QString id, QString label, bool checked, QString toolTip, bool enabled) {
    FormRow result = row(std::move(id), FormRowKind::toggle, std::move(label), std::move(toolTip));
    result.checked = checked;
    result.enabled = enabled;
    return result;
}

FormRow note(QString id, QString text) { return row(std::move(id), FormRowKind::note, std::move(text)); }

FormRow caption(QString id, QString text) { return row(std::move(id), FormRowKind::caption, std::move(text)); }

FormRow textField(QString id, QString label, QString text) {
    FormRow result = row(std::move(id), FormRowKind::textField, std::move(label));
    result.text = std::move(text);
    return result;
}

FormRow picker(QString id, QString label, QList<FormChoice> choices, int selected, QString toolTip) {
    FormRow result = row(std::move(id), FormRowKind::picker, std::move(label), std::move(toolTip));
    result.choices = std::move(choices);
    result.selected = selected;
    return result;
}

FormRow pickerSelecting(QString id, QString label, QList<FormChoice> choices, const QVariant& current, QString toolTip) {
    int selected = -1;
    // Stops at the first equal choice; without one the index stays -1, the state addStoredChoice()
    // looks for.
    for (qsizetype i = 0; i < choices.size() && selected < 0; ++i)
        if (choices[i].value == current) selected = static_cast<int>(i);
    return picker(std::move(id), std::move(label), std::move(choices), selected, std::move(toolTip));
}

FormRow slider(QString id, QString label, double value, double minimum, double maximum) {
    FormRow result = row(std::move(id), FormRowKind::slider, std::move(label));
    result.value = value;
    result.minimum = minimum;
    result.maximum = maximum;
    return result;
}

FormRow stepper(QString id, QString label, double value, double minimum, double maximum, QString toolTip) {
    FormRow result = row(std::move(id), FormRowKind::stepper, std::move(label), std::move(toolTip));
    result.value = value;
    result.minimum = minimum;
    result.maximum = maximum;
    // Moves in whole units; the default of 0 would mean continuous.
    result.step = 1;
    return result;
}

FormRow file(QString id, QString label, const std::optional<std::filesystem::path>& path, QStringList types) {
    FormRow result = row(std::move(id), FormRowKind::fileRow, std::move(label));
    if (path) result.filePath = QFile::decodeName(path->c_str());
    result.fileTypes = std::move(types);
    return result;
}

void addStoredChoice(FormRow& picker, QString label, QVariant value) {
    // A picker that already has a selection is left alone, so a second call adds nothing.
    if (picker.selected >= 0) return;
    // Must precede the append: with three choices the index becomes 3, where the new one lands.
    picker.selected = static_cast<int>(picker.choices.size());
    picker.choices.append({std::move(label), std::move(value)});
}

} // namespace rows
} // namespace tessary::ui
