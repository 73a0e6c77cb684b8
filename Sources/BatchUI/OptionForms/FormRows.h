#pragma once
#include "BatchUI/OptionForms/FormModel.h"
#include <filesystem>
#include <optional>
#include <string_view>

// Builders for the rows every pane describes, so each pane states only its
// ids, texts and values.
namespace tessary::ui {

QString fromUtf8(std::string_view text);

// A QVariant holding any number type, as a double; nothing for other types.
std::optional<double> numberFrom(const QVariant& value);

namespace rows {

FormRow toggle(QString id, QString label, bool checked, QString toolTip = {}, bool enabled = true);
FormRow note(QString id, QString text);
FormRow caption(QString id, QString text);
FormRow textField(QString id, QString label, QString text);
FormRow picker(QString id, QString label, QList<FormChoice> choices, int selected, QString toolTip = {});
// The picker with the first choice whose value equals `current` selected.
FormRow pickerSelecting(QString id, QString label, QList<FormChoice> choices, const QVariant& current,
                        QString toolTip = {});
FormRow slider(QString id, QString label, double value, double minimum, double maximum);
FormRow stepper(QString id, QString label, double value, double minimum, double maximum, QString toolTip = {});
// A file name path is shown in the file system's own encoding.
FormRow file(QString id, QString label, const std::optional<std::filesystem::path>& path, QStringList types);

// A stored value that none of a picker's choices holds follows them as one
// more choice, selected, so it is never shown as an empty selection.
void addStoredChoice(FormRow& picker, QString label, QVariant value);

} // namespace rows
} // namespace tessary::ui
