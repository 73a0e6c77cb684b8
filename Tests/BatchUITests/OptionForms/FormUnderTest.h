#pragma once

#include "BatchUI/OptionForms/FormModel.h"
#include "BatchUI/OptionForms/PresetBinding.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include <clocale>
#include <locale>
#include <optional>
#include <string>
#include <utility>

namespace tessary::ui::testing {

// The row as the form shows it now; nothing when it is hidden.
inline std::optional<FormRow> shownRow(const FormPane& form, const QString& id) {
    const QList<FormSection> sections = form.sections();
    if (const FormRow* found = findRow(sections, id)) return *found;
    return std::nullopt;
}

inline QStringList choiceLabels(const FormRow& row) {
    QStringList labels;
    for (const FormChoice& choice : row.choices) labels.append(choice.label);
    return labels;
}

// A form over a preset binding of its own, counting the changes it announces.
template <class Form, class Preset>
struct FormUnderTest {
    explicit FormUnderTest(Preset initial = {}) : binding(std::move(initial)) {
        QObject::connect(&form, &FormPane::changed, [this] { ++changes; });
    }
    FormUnderTest(const FormUnderTest&) = delete;
    FormUnderTest& operator=(const FormUnderTest&) = delete;

    ValueBinding<Preset> binding;
    Form form{binding};
    int changes = 0;

    const Preset& preset() const { return binding.value(); }
    bool shows(const QString& id) const { return shownRow(form, id).has_value(); }
};

// Switches the C and C++ libraries and Qt to a locale that writes decimal
// commas while it lives; switches nothing when that locale is not installed.
class CommaLocale {
public:
    CommaLocale() : previousC_(std::setlocale(LC_ALL, nullptr)) {
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        if (!active_) return;
        std::locale::global(std::locale("de_DE.UTF-8"));
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~CommaLocale() {
        // The C++ global locale sets the C one too when it has a name: restore it first.
        std::locale::global(previousGlobal_);
        std::setlocale(LC_ALL, previousC_.c_str());
        QLocale::setDefault(previousQt_);
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return active_; }

private:
    std::string previousC_;
    std::locale previousGlobal_;
    QLocale previousQt_;
    bool active_ = false;
};

} // namespace tessary::ui::testing
