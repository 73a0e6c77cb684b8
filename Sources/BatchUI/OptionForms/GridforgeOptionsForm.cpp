/*
 * Describes the texture options as sections of rows worked out from the bound preset, and turns
 * edits of those rows back into field writes. sections() begins with the operation picker and
 * switches on the operational mode, with helpers supplying the rows that several modes share.
 * apply() finds a writer by row id, builds the sections again to see the row as it stands now,
 * checks the value against it and only then writes through the binding. The binding's changed
 * signal is passed on as the pane's own, so a view knows to read sections() again. The preset is
 * the only state: a row's id ties together its description, its check and its writer.
 */
#include "BatchUI/OptionForms/GridforgeOptionsForm.h"
#include "BatchUI/OptionForms/FormRows.h"

#include <fmt/format.h>

#include <QHash>
#include <QMetaType>
#include <cmath>
#include <functional>
#include <string_view>
#include <utility>

namespace tessary::ui {
namespace {

using Mode = GridforgePreset::OperationalMode;
using EngineProfile = ChannelPacker::EngineProfile;
using NormalConvention = ChannelPacker::NormalConvention;
using DataFormat = SpriteSheetCompiler::DataFormat;

// Numbers are formatted without the user's locale: a full stop always.
QString number(long long value) { return QString::fromStdString(fmt::format("{}", value)); }

using rows::note;
using rows::toggle;

// One choice per enumeration case, identified by the case's integer value.
template <class Enum, class Cases>
FormRow enumPicker(QString id, QString label, Enum current, const Cases& cases) {
    // The choice value is a plain int because accepted() compares types as well as values, and the
    // writers cast the same integer back to the enumeration.
    QList<FormChoice> choices;
    for (const Enum value : cases) choices.append({fromUtf8(value.displayName()), QVariant(static_cast<int>(value))});
    return rows::pickerSelecting(std::move(id), std::move(label), std::move(choices), QVariant(static_cast<int>(current)));
}

// A size picker over its fixed list; a size set elsewhere that the list
// lacks follows as one more choice, so the selection always shows it.
FormRow sizePicker(QString id, QString label, int current, std::initializer_list<std::pair<int, QString>> fixed) {
    QList<FormChoice> choices;
    for (const auto& [value, choiceLabel] : fixed) choices.append({choiceLabel, QVariant(value)});
    FormRow result = rows::pickerSelecting(std::move(id), std::move(label), std::move(choices), QVariant(current));
    // For example, 2048 picked under Max Size is missing from the material Size list (0, 512,
    // 1024, 4096), so that picker gains a fifth choice "2048", selected. Being a choice of the
    // row, it also passes accepted().
    rows::addStoredChoice(result, number(current), QVariant(current));
    return result;
}

// The lower bound is fixed at 0, so a caller gives the upper bound alone. The int value widens to
// the double that rows::stepper takes.
FormRow stepper(QString id, QString label, int value, int maximum, QString toolTip = {}) {
    return rows::stepper(std::move(id), std::move(label), value, 0, maximum, std::move(toolTip));
}

// The value the row takes from an edit, or nothing when the row offers no
// such value.
std::optional<QVariant> accepted(const FormRow& row, const QVariant& value) {
    // The row passed in must be freshly built, since its choices and range are the whole check;
    // the writers do none of their own.
    switch (row.kind) {
    case FormRowKind::toggle:
        // Only a real bool passes. A number or a text is refused here, although toBool() in the
        // writer would convert it.
        if (value.metaType().id() == QMetaType::Bool) return value;
        return std::nullopt;
    case FormRowKind::picker:
        // The types are compared first because QVariant's own comparison converts between number
        // types: without that test a double 1.0 would match the int choice 1.
        for (const FormChoice& choice : row.choices)
            if (choice.value.metaType() == value.metaType() && choice.value == value) return choice.value;
        return std::nullopt;
    case FormRowKind::slider:
    case FormRowKind::stepper: {
        const std::optional<double> number = numberFrom(value);
        // NaN compares false with both bounds, so the range tests alone would let it through;
        // isfinite stops it. Both ends of the range are allowed.
        if (!number || !std::isfinite(*number) || *number < row.minimum || *number > row.maximum) return std::nullopt;
        // A stepper refuses fractions instead of rounding them: 2.5 is dropped, 2.0 goes on. A
        // slider takes both.
        if (row.kind == FormRowKind::stepper && std::trunc(*number) != *number) return std::nullopt;
        // Whatever number type came in, a double goes out, which is what the strength and
        // whole-number writers read.
        return QVariant(*number);
    }
    // Notes, captions and the other kinds take no edit in this form.
    default: return std::nullopt;
    }
}

using Writer = std::function<void(GridforgePreset&, const QVariant&)>;

// How each control writes its field; a value reaches a writer only after
// its row accepted it, so enumeration values are known cases.
const QHash<QString, Writer>& writers() {
    // Built once, on the first call, and constant from then on, so apply() can keep an iterator
    // into it. An editable row needs an entry under exactly the id that sections() gives it;
    // without one, apply() ignores its edits.
    static const QHash<QString, Writer> table = [] {
        // Takes a pointer to the member, so one lambda serves every bool field and the table names
        // the field beside the row id.
        const auto flag = [](bool GridforgePreset::* field) {
            return Writer([field](GridforgePreset& preset, const QVariant& value) { preset.*field = value.toBool(); });
        };
        // The value arrives as a double that accepted() found whole and in range, so the cast
        // loses nothing: 3.0 becomes 3.
        const auto whole = [](int GridforgePreset::* field) {
            return Writer([field](GridforgePreset& preset, const QVariant& value) {
                preset.*field = static_cast<int>(value.toDouble());
            });
        };
        // This writer and the other enumeration writers cast without a check. That holds only
        // because accepted() returned one of the picker's own choices, each made from a listed
        // case.
        const Writer mode = [](GridforgePreset& preset, const QVariant& value) {
            preset.operationalMode = static_cast<Mode::Value>(value.toInt());
        };
        const Writer profile = [](GridforgePreset& preset, const QVariant& value) {
            preset.engineProfile = static_cast<EngineProfile::Value>(value.toInt());
        };
        const Writer size = [](GridforgePreset& preset, const QVariant& value) {
            preset.maxTextureSize = value.toInt();
        };
        const Writer convention = [](GridforgePreset& preset, const QVariant& value) {
            preset.normalTarget = static_cast<NormalConvention::Value>(value.toInt());
        };
        const Writer format = [](GridforgePreset& preset, const QVariant& value) {
            preset.spriteFormat = static_cast<DataFormat::Value>(value.toInt());
        };
        // The strength is stored as it came, while the readout beside the slider rounds it: 3.14
        // is kept as 3.14 and shown as 3.1.
        const Writer strength = [](GridforgePreset& preset, const QVariant& value) {
            preset.normalStrength = value.toDouble();
        };
        // Several ids may share one field. Three rows write evenLighting, so ticking it in the
        // tiling check also shows it ticked in the make seamless and photo modes.
        return QHash<QString, Writer>{
            {"operationalMode", mode},
            {"engineProfile", profile},
            {"materialEngineProfile", profile},
            {"enforcePOT", flag(&GridforgePreset::enforcePOT)},
            {"forceSquare", flag(&GridforgePreset::forceSquare)},
            {"maxTextureSize", size},
            {"materialSize", size},
            {"generateMipmaps", flag(&GridforgePreset::generateMipmaps)},
            {"normalTarget", convention},
            {"convertNormalTarget", convention},
            {"normalStrength", strength},
            {"generateMissingNormal", flag(&GridforgePreset::generateMissingNormal)},
            {"spriteFormat", format},
            {"spriteTrim", flag(&GridforgePreset::spriteTrim)},
            {"spriteRotate", flag(&GridforgePreset::spriteRotate)},
            {"spritePadding", whole(&GridforgePreset::spritePadding)},
            {"spriteExtrude", whole(&GridforgePreset::spriteExtrude)},
            {"spriteHalfScale", flag(&GridforgePreset::spriteHalfScale)},
            {"fixSeams", flag(&GridforgePreset::fixSeams)},
            {"evenLighting", flag(&GridforgePreset::evenLighting)},
            {"tilingEvenLighting", flag(&GridforgePreset::evenLighting)},
            {"materialEvenLighting", flag(&GridforgePreset::evenLighting)},
            {"revealClip", flag(&GridforgePreset::revealClip)},
            {"materialRevealClip", flag(&GridforgePreset::revealClip)},
        };
    }();
    return table;
}

} // namespace

// Kept out of translation, unlike the labels around it, since these are literal tokens to type
// into a pattern.
const QString GridforgeOptionsForm::tokens = QStringLiteral("{name}, {profile}, {pot}, {index:02}, {ext}");

// The preset is held by reference, not copied, so the binding must outlive every later call to
// sections() or apply().
GridforgeOptionsForm::GridforgeOptionsForm(ValueBinding<GridforgePreset>& preset, QObject* parent)
    : FormPane(parent), preset_(preset) {
    // Signal to signal: a change made by another view of the same preset reaches this pane's
    // listeners too, not just the edits made here.
    connect(&preset_, &BindingSignals::changed, this, &FormPane::changed);
}

// Reads the preset and changes nothing, so apply() can call it as a check. Rows that depend on
// another field appear or vanish on the next call after that field changes.
QList<FormSection> GridforgeOptionsForm::sections() const {
    const GridforgePreset& preset = preset_.value();
    QList<FormSection> result;

    QList<FormChoice> modes;
    // Modes are labelled by rawValue(), where enumPicker would use displayName(), so this list is
    // built by hand. The int values still match what the mode writer casts back.
    for (const Mode::Value mode : Mode::allCases) modes.append({fromUtf8(Mode(mode).rawValue()), QVariant(static_cast<int>(mode))});
    const FormRow operation = rows::pickerSelecting("operationalMode", tr("Operation"), std::move(modes),
                                                    QVariant(static_cast<int>(preset.operationalMode)));
    result.append({"operation", tr("Operation"), {operation}});

    // Has the same section id as the full sizing section. Each mode must add at most one of the
    // two, as views look sections up by id.
    const FormSection maxSizeOnly{"gpuSizing", tr("GPU Sizing"), {maxSizePicker(preset)}};

    // There is no default case: a mode added to the enumeration needs a case here, or its form is
    // the operation picker alone.
    switch (preset.operationalMode) {
    case Mode::channelPackingORM: {
        FormSection layout{"engineChannelLayout", tr("Engine Channel Layout"), {}};
        layout.rows.append(enumPicker("engineProfile", tr("Target"), preset.engineProfile, EngineProfile::allCases()));
        // This text follows the profile picked in the row above: the edit signals a change, and
        // the next build reads the new profile's description.
        layout.rows.append(rows::caption("layoutDescription", QString::fromStdString(preset.engineProfile.layoutDescription())));
        layout.rows.append(
            note("layoutNote", "Roughness and smoothness are converted automatically, so either kind of map works."));
        layout.rows.append(toggle(
            "generateMissingNormal", tr("Make Normal Map When Missing"), preset.generateMissingNormal,
            tr("If a material has a height map but no normal map, one is generated from the height map.")));
        // Turning the toggle off hides the convention and strength rows but leaves their fields as
        // they were, so turning it on again brings back the same values. While hidden, the rows
        // take no edits.
        if (preset.generateMissingNormal) layout.rows.append(normalControls(preset));
        result.append(layout);
        result.append({"recognisedMapNames",
                       tr("Recognised Map Names"),
                       {rows::caption("recognisedMapNames",
                            tr("_AO \u00B7 _Roughness \u00B7 _Smoothness \u00B7 _Gloss\n"
                               "_Metallic \u00B7 _Height \u00B7 _DetailMask\n\n"
                               "Drop a whole material folder: one packed texture per material."))}});
        result.append(sizeSection(preset));
        break;
    }
    case Mode::normalMapConvert:
        // This picker writes normalTarget, the same field as the "Convention" picker of other
        // modes, so a target chosen here carries over to them.
        result.append({"normalMapConvention",
                       tr("Normal Map Convention"),
                       {conventionPicker(preset, "convertNormalTarget", "Convert to"),
                        note("convertNote", "Flips the green channel. Files already named for the target "
                                            "(e.g. _NormalGL) are skipped.")}});
        result.append(maxSizeOnly);
        break;
    case Mode::normalFromHeight: {
        // The shared convention and strength rows open the section, and the note is appended after
        // them.
        FormSection height{"normalFromHeight", tr("Normal Map from Height"), normalControls(preset)};
        height.rows.append(note("heightNote", "Drop height, displacement or bump maps (_Height, _Disp, _Bump). "
                                              "Edges wrap, so tiling height maps give tiling normal maps."));
        result.append(height);
        result.append(maxSizeOnly);
        break;
    }
    case Mode::powerOfTwoEnforce: result.append(sizeSection(preset)); break;
    case Mode::spriteSheetAtlas: {
        FormRow rotate = toggle("spriteRotate", tr("Rotate Frames to Pack Tighter"), preset.spriteRotate,
                                tr("Supported by the JSON and Cocos formats."));
        // A format without rotation greys the toggle out and apply() then refuses its edits. The
        // stored flag stays, so going back to a format that rotates restores the earlier choice.
        rotate.enabled = preset.spriteFormat.supportsRotation();
        // The padding and extrude labels contain their own values, so they change with each step:
        // a padding of 4 reads "Padding: 4 px". The ranges are 0 to 16 and 0 to 8, ends included.
        result.append(
            {"spriteSheetPacking",
             tr("Sprite Sheet Packing"),
             {enumPicker("spriteFormat", tr("Data Format"), preset.spriteFormat, DataFormat::allCases()),
              toggle("spriteTrim", tr("Trim Transparent Edges"), preset.spriteTrim,
                     tr("Crops empty space around each frame; the data file keeps the offset so sprites stay in "
                        "place.")),
              rotate,
              stepper("spritePadding", tr("Padding: %1 px").arg(number(preset.spritePadding)), preset.spritePadding,
                      16),
              stepper("spriteExtrude", tr("Extrude: %1 px").arg(number(preset.spriteExtrude)), preset.spriteExtrude,
                      8, tr("Repeats edge pixels outward so filtering never bleeds in neighbouring frames.")),
              toggle("spriteHalfScale", tr("Also Export @1x Half-Size Sheet"), preset.spriteHalfScale),
              maxSizePicker(preset),
              note("spriteNote", "Identical frames are stored once. Sets too big for one sheet continue on extra "
                                 "sheets (_Atlas-0, _Atlas-1\u2026).")}});
        break;
    }
    case Mode::tilingCheck: {
        FormSection tiling{"seamlessTilingCheck", tr("Seamless Tiling Check"), {}};
        tiling.rows.append(
            toggle("fixSeams", tr("Make It Tile (fix seams, save a seamless copy)"), preset.fixSeams));
        // Evening out the lighting is offered only when a fixed copy is to be made; a plain check
        // leaves the row out.
        if (preset.fixSeams)
            tiling.rows.append(toggle("tilingEvenLighting", tr("Even Out Lighting First"), preset.evenLighting));
        // Both texts share one id, so a view updates the existing note in place when fixSeams is
        // switched.
        tiling.rows.append(note(
            "tilingNote",
            preset.fixSeams
                ? "Textures that already tile pass untouched. Ones with a seam get a fixed copy named "
                  "_Seamless.png; maps of the same material are joined along the same line."
                : "Compares each texture's opposite edges. Textures that tile cleanly pass; ones with a visible "
                  "seam are marked failed, with a 2x2 tiled preview saved so you can see it."));
        result.append(tiling);
        break;
    }
    case Mode::makeSeamless:
        // Both toggles here also exist under other ids in the photo mode, writing the same two
        // fields.
        result.append(
            {"makeSeamless",
             tr("Make Seamless"),
             {toggle("evenLighting", tr("Even Out Lighting First"), preset.evenLighting,
                     tr("Removes the slow brightness change across a photo. Without it, one side being brighter "
                        "than the other shows up as a line when the texture repeats.")),
              toggle("revealClip", tr("Before/After Clip"), preset.revealClip,
                     tr("Also saves a short video of the texture tiled with its seam, wiping to the seamless one.")),
              note("seamlessNote",
                   "Every texture gets a seamless copy (_Seamless.png) at its original size. Drop a whole material "
                   "folder: colour, normal and roughness maps are joined along the same line so they stay aligned. "
                   "Works best on irregular surfaces (stone, gravel, grass, bark, plaster); regular patterns like "
                   "brick need a photo cropped to whole bricks.")}});
        result.append(sizeSection(preset));
        break;
    case Mode::photoToMaterial: {
        FormSection material{"photoToMaterial", tr("Didov uz Izoveder"), {}};
        material.rows.append(
            enumPicker("materialEngineProfile", tr("Pack for"), preset.engineProfile, EngineProfile::allCases()));
        // Writes the same field as Max Size but labels it differently: a stored 0 reads "2048
        // (default)" here and "No limit" there. Switching modes leaves the number alone.
        material.rows.append(sizePicker("materialSize", tr("Size"), preset.maxTextureSize,
                                        {{0, tr("2048 (default)")},
                                         {512, tr("512")},
                                         {1024, tr("1024")},
                                         {4096, tr("4096")}}));
        // Appends the whole list, so the convention picker and the strength slider land between
        // the size and the lighting toggle.
        material.rows.append(normalControls(preset));
        material.rows.append(toggle(
            "materialEvenLighting", tr("Even Out Lighting"), preset.evenLighting,
            tr("Removes the slow brightness change across the photo, which would otherwise repeat visibly when "
               "tiled.")));
        material.rows.append(toggle(
            "materialRevealClip", tr("3D Turntable Clip"), preset.revealClip,
            tr("Also saves a five-second video of the material on a turning ball, lit, to post or to check at a "
               "glance.")));
        material.rows.append(note(
            "materialNote",
            "Drop a straight-on photo of a surface (brick, gravel, bark, concrete). You get a folder with seamless "
            "colour, height, normal, roughness and AO maps plus the packed texture for your engine. Shoot in flat "
            "light, square to the surface, filling the frame."));
        result.append(material);
        break;
    }
    }
    return result;
}

// An edit that fails any step is dropped silently: the preset is untouched and no change is
// signalled. The writer lookup comes first because it is cheap and spares building the sections
// for read-only rows.
void GridforgeOptionsForm::apply(const FormEdit& edit) {
    const auto writer = writers().find(edit.rowId);
    if (writer == writers().end()) return;
    // Must stay a named local: findRow returns a pointer to a row inside this list, and it is used
    // until the value has been checked.
    const QList<FormSection> shown = sections();
    const FormRow* row = findRow(shown, edit.rowId);
    // The row may have gone since the view last drew it. A spritePadding edit that arrives once
    // the mode is the tiling check finds no row and is ignored.
    if (!row || !row->enabled) return;
    const std::optional<QVariant> value = accepted(*row, edit.value);
    if (!value) return;
    // Writing through edit() signals the change once, after the field is set, so listeners that
    // call sections() see the new value. It signals even when the value is the same as before.
    preset_.edit([&](GridforgePreset& preset) { (*writer)(preset, *value); });
}

// Used by the channel packing, power-of-two and make seamless modes; the ids stay the same in
// each, so one writer entry per row is enough.
FormSection GridforgeOptionsForm::sizeSection(const GridforgePreset& preset) const {
    return {"gpuSizing",
            tr("GPU Sizing"),
            {toggle("enforcePOT", tr("Enforce Power-of-Two Dimensions"), preset.enforcePOT,
                    tr("Aligns dimensions to 512, 1024, 2048 or 4096 for ASTC/BC GPU compression.")),
             toggle("forceSquare", tr("Force Square Texture"), preset.forceSquare,
                    tr("Stretch to a square texture (e.g. 2048x1024 becomes 2048x2048).")),
             maxSizePicker(preset),
             toggle("generateMipmaps", tr("Generate Mipmap Chain (_mip0.._mipN)"), preset.generateMipmaps)}};
}

FormRow GridforgeOptionsForm::maxSizePicker(const GridforgePreset& preset) const {
    FormRow picker = sizePicker("maxTextureSize", tr("Max Size"), preset.maxTextureSize,
                                {{0, tr("No limit")},
                                 {1024, tr("1024 (mobile)")},
                                 {2048, tr("2048")},
                                 {4096, tr("4096")},
                                 {8192, tr("8192")}});
    // Set afterwards because sizePicker takes no tool tip.
    picker.toolTip = tr("Downscales anything larger, keeping the aspect ratio. For sprite sheets it's the largest "
                        "sheet.");
    return picker;
}

QList<FormRow> GridforgeOptionsForm::normalControls(const GridforgePreset& preset) const {
    // The slider's range is also the limit apply() enforces: 0.5 and 10.0 are accepted, 0.4 is
    // refused.
    FormRow strength = rows::slider("normalStrength", tr("Strength"), preset.normalStrength, 0.5, 10.0);
    strength.valueText = QString::fromStdString(fmt::format("{:.1f}", preset.normalStrength));
    return {conventionPicker(preset, "normalTarget", "Convention"), strength};
}

// The caller picks the id because two rows write this one field; each id passed here needs its own
// entry in writers().
FormRow GridforgeOptionsForm::conventionPicker(const GridforgePreset& preset, const QString& id,
                                               const QString& title) const {
    return enumPicker(id, title, preset.normalTarget, NormalConvention::allCases());
}

} // namespace tessary::ui
