#pragma once
#include "BatchPresets/Estavue/EstavuePreset.h"
#include "BatchUI/OptionForms/FormModel.h"
#include "BatchUI/OptionForms/PresetBinding.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace tessary::ui {

// The listing-photo options as a form over a binding to the preset. It keeps
// nothing but the binding: every call to sections() reads the preset afresh,
// and hiding a row never changes its field.
//
// Sections and their rows (ids), in order:
//   listing      propertyAddress, propertyAddressNote
//   photoFixes   mergeBrackets, mergeBracketsNote (when on), recoverWindows,
//                recoverWindowsNote (when on), autoStraightenVerticals, stripGPSMetadata
//   skyTwilight  skyFix, twilight, windowGlow and twilightNote (both when twilight
//                is on), revealClip
//   webSet       exportWebPackage; when it is on: portal, portalNote, and with the
//                custom portal maxWebDimension, maxWebFileSizeKB, webAspect
//   printSet     exportPrintPackage
//   watermark    watermarkPath; watermarkOpacity when a logo is set
//
// Choice values: the raw value (QString) for sky, portal and shape; double
// pixels for the longest side; qint64 kilobytes for the file-size cap.
//
// apply() takes an edit only for a row shown now, with a value of the row's
// type: for a picker one of its choices, for a slider a finite number (held
// to the slider's range), for the logo a non-empty path or nothing. Anything
// else changes nothing. The portal goes through the preset's setter, so a
// listed portal also sets the web size, cap and shape.
//
// The national listing portal in the MLS label and note is the preset's
// Portal::nationalPortalName. A longest side or opacity that is not finite,
// or too large for a whole number, reads "?" in its label ("? px",
// "Opacity ?%"), and a slider shows such a value at the nearer end of its range.
class EstavueOptionsForm : public FormPane {
    Q_OBJECT
public:
    explicit EstavueOptionsForm(ValueBinding<EstavuePreset>& preset, QObject* parent = nullptr);

    QList<FormSection> sections() const override;
    void apply(const FormEdit& edit) override;

    // The naming tokens the photo vertical offers, for the host's naming section.
    static const QString tokens;

    // The standard longest sides (px) and file-size caps (KB), with
    // `including` in its sorted place when it is not one of them.
    static std::vector<double> dimensionChoices(double including);
    static std::vector<std::int64_t> sizeChoices(std::int64_t including);

private:
    ValueBinding<EstavuePreset>& preset_;
};

} // namespace tessary::ui
