#pragma once
#include "BatchUI/OptionForms/FormModel.h"
#include "BatchUI/OptionForms/PresetBinding.h"
#include <QPointer>
#include <string>

namespace tessary::ui {

// The "File Naming" section a host places after an options pane: one field
// over the batch's naming pattern and a note listing the tokens the current
// vertical offers. It keeps nothing; every edit goes straight into the
// binding, unchecked (any text, an empty one too: names are resolved later).
// The pattern is UTF-8, as the naming code reads it.
class NamingPatternSection : public FormPane {
    Q_OBJECT
public:
    static constexpr const char* sectionId = "fileNaming";
    static constexpr const char* patternRowId = "namingPattern";
    static constexpr const char* tokensRowId = "namingTokens";

    NamingPatternSection(ValueBinding<std::string>& pattern, QString tokens, QObject* parent = nullptr);

    QList<FormSection> sections() const override;
    void apply(const FormEdit& edit) override;

private:
    QPointer<ValueBinding<std::string>> pattern_;
    QString tokens_;
};

} // namespace tessary::ui
