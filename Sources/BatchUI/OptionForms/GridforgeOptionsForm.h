#pragma once
#include "BatchPresets/Gridforge/GridforgePreset.h"
#include "BatchUI/OptionForms/FormModel.h"
#include "BatchUI/OptionForms/PresetBinding.h"

namespace tessary::ui {

// The texture vertical's options: the operation picker, then the sections of
// the current operational mode. Every edit goes straight into the bound
// preset; switching the mode or hiding a row changes no field.
//
// Sections: "operation", then by mode "engineChannelLayout",
// "recognisedMapNames", "normalMapConvention", "normalFromHeight",
// "spriteSheetPacking", "seamlessTilingCheck", "makeSeamless",
// "photoToMaterial", and "gpuSizing" (full, or the Max Size picker alone).
//
// Rows are named after the field they write; a second control of a field
// has its own id:
//   operationalMode; engineProfile ("Target"), materialEngineProfile
//   ("Pack for"); enforcePOT, forceSquare, generateMipmaps; maxTextureSize
//   ("Max Size"), materialSize ("Size"); normalTarget ("Convention"),
//   convertNormalTarget ("Convert to"); normalStrength;
//   generateMissingNormal; spriteFormat, spriteTrim, spriteRotate,
//   spritePadding, spriteExtrude, spriteHalfScale; fixSeams;
//   evenLighting (make seamless), tilingEvenLighting (tiling check),
//   materialEvenLighting; revealClip ("Before/After Clip"),
//   materialRevealClip ("3D Turntable Clip").
// Read-only rows: layoutDescription and recognisedMapNames (captions);
// layoutNote, convertNote, heightNote, spriteNote, tilingNote, seamlessNote,
// materialNote.
class GridforgeOptionsForm : public FormPane {
    Q_OBJECT
public:
    explicit GridforgeOptionsForm(ValueBinding<GridforgePreset>& preset, QObject* parent = nullptr);

    // The naming tokens of texture outputs, for the host's naming section.
    static const QString tokens;

    QList<FormSection> sections() const override;
    // Only a row shown and enabled now takes an edit, and only a value it
    // offers: a picker's choice, a toggle's bool, a number within the
    // slider's or stepper's range (whole for a stepper).
    void apply(const FormEdit& edit) override;

private:
    // The full "GPU Sizing" section.
    FormSection sizeSection(const GridforgePreset& preset) const;
    FormRow maxSizePicker(const GridforgePreset& preset) const;
    // The "Convention" picker and the "Strength" slider.
    QList<FormRow> normalControls(const GridforgePreset& preset) const;
    FormRow conventionPicker(const GridforgePreset& preset, const QString& id, const QString& title) const;

    ValueBinding<GridforgePreset>& preset_;
};

} // namespace tessary::ui
