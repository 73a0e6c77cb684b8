/*
 * Turns an EstavuePreset into sections of controls and writes the user's edits back into it.
 * sections() passes the bound preset to one builder per section, and the preset's own switches
 * decide which rows a builder adds. apply() builds those sections again, looks the edited row up
 * in them and goes by that row's kind, so what is on show is also what can be edited. Row ids join
 * the two halves: a new toggle needs its id in toggleField() and a new picker its own branch in
 * apply(), or its edits are dropped.
 */
#include "BatchUI/OptionForms/EstavueOptionsForm.h"
#include "BatchUI/OptionForms/FormRows.h"

#include <QFile>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::ui {

namespace {

using Portal = EstavuePreset::Portal;
using WebAspect = EstavuePreset::WebAspect;
using SkyFix = EstavuePreset::SkyFix;

// Both lists must stay in ascending order, because withValue() places an extra number with a
// binary search.
constexpr std::array<double, 6> kStandardDimensions{1024, 1536, 2048, 2560, 3000, 4096};
constexpr std::array<std::int64_t, 6> kStandardSizesKB{500, 1000, 2000, 3000, 5000, 10000};

// These ranges bind both ways: a stored value is drawn inside them, and apply() clamps to the same
// limits through the row. An opacity stored as 0 is drawn at 0.1, and the slider cannot write less
// than that.
constexpr double kGlowMinimum = 0, kGlowMaximum = 1;
constexpr double kOpacityMinimum = 0.1, kOpacityMaximum = 1.0;

QString text(std::string_view utf8) { return fromUtf8(utf8); }

// The standard list with `value` in its sorted place unless it is already
// there. upper_bound leaves a NaN at the end instead of breaking a sort.
template <class Number, std::size_t count>
std::vector<Number> withValue(const std::array<Number, count>& standard, Number value) {
    // With 1800 among the dimensions, find misses, upper_bound stops at 2048 and 1800 goes in
    // before it, which makes seven choices. With 2048 the six stay as they are. A NaN equals
    // nothing, not even itself, so it is added as well.
    std::vector<Number> choices(standard.begin(), standard.end());
    if (std::find(choices.begin(), choices.end(), value) == choices.end())
        choices.insert(std::upper_bound(choices.begin(), choices.end(), value), value);
    return choices;
}

// The value with its fraction cut off, when it has a whole number that fits.
std::optional<std::int64_t> wholeNumber(double value) {
    // NaN and infinity have no whole part, and converting them to an integer would be undefined.
    if (!std::isfinite(value)) return std::nullopt;
    const double whole = std::trunc(value);
    // The upper test excludes 2^63 because the largest int64 is one less, while -2^63 itself fits.
    // Both limits are exact as doubles, so no rounding blurs the comparison.
    if (whole < -0x1p63 || whole >= 0x1p63) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

std::string wholeNumberText(double value) {
    const auto whole = wholeNumber(value);
    return whole ? fmt::format("{}", *whole) : std::string("?");
}

QString dimensionLabel(double pixels) { return text(fmt::format("{} px", wholeNumberText(pixels))); }

// Counts 1000 KB to the MB. The g format drops trailing zeros, so 500 reads "500 KB", 1500 reads
// "1.5 MB" and 2000 reads "2 MB".
QString sizeLabel(std::int64_t kilobytes) {
    if (kilobytes < 1000) return text(fmt::format("{} KB", kilobytes));
    return text(fmt::format("{:g} MB", static_cast<double>(kilobytes) / 1000.0));
}

// The percentage is cut, not rounded: 0.456 becomes 45.6 and reads "Opacity 45%". It comes from
// the stored number rather than the slider position, so a stored 1.5 reads 150% while the slider
// stands at its end.
QString opacityLabel(double opacity) { return text(fmt::format("Opacity {}%", wholeNumberText(opacity * 100))); }

// A slider position the view can always draw: NaN at the minimum, anything
// else held to the range.
double sliderPosition(double value, double minimum, double maximum) {
    // NaN is tested first because the comparisons inside std::clamp are all false for it and could
    // not bring it into the range. Infinity needs no such care and lands on the maximum.
    return std::isnan(value) ? minimum : std::clamp(value, minimum, maximum);
}

// Only the drawn position is clamped here; the preset keeps its stored number until the user moves
// the slider.
FormRow sliderRow(const QString& id, const QString& label, double value, double minimum, double maximum) {
    return rows::slider(id, label, sliderPosition(value, minimum, maximum), minimum, maximum);
}

// A picker over an enumeration's cases, each offered by its raw value.
template <class Enum, class Label>
FormRow enumPickerRow(const QString& id, const QString& label, Enum current, Label displayName,
                      const QString& toolTip = {}) {
    // The list's size before the append is the index of the choice about to be added, so the test
    // for the current value has to come first. apply() later turns the offered raw text back into
    // a case with fromRawValue().
    QList<FormChoice> choices;
    int selected = -1;
    for (const auto value : Enum::allCases) {
        if (value == current) selected = static_cast<int>(choices.size());
        choices.append({text(displayName(Enum(value))), text(Enum(value).rawValue())});
    }
    return rows::picker(id, label, std::move(choices), selected, toolTip);
}

// These two overloads fix the type each number picker offers, double or qint64. apply() refuses an
// edit whose type differs from the choice's, so a change here changes what views must send back.
QVariant choiceValue(double pixels) { return QVariant(pixels); }
QVariant choiceValue(std::int64_t kilobytes) { return QVariant(static_cast<qint64>(kilobytes)); }

// Expects values to contain current already, as the lists from withValue() do. A NaN is listed too
// but equals nothing, so that picker shows no selection.
template <class Number, class Label>
FormRow numberPickerRow(const QString& id, const QString& label, const std::vector<Number>& values, Number current,
                        Label labelOf) {
    QList<FormChoice> choices;
    int selected = -1;
    for (const Number value : values) {
        if (value == current && selected < 0) selected = static_cast<int>(choices.size());
        choices.append({labelOf(value), choiceValue(value)});
    }
    return rows::picker(id, label, std::move(choices), selected);
}

// The braces in the note are shown as typed; nothing is substituted here. The address is read as
// UTF-8, and apply() writes it back as UTF-8.
FormSection listingSection(const EstavuePreset& preset) {
    const FormRow address = rows::textField(QStringLiteral("propertyAddress"), QStringLiteral("Property Address"),
                                            QString::fromStdString(preset.propertyAddress));
    return {QStringLiteral("listing"),
            QStringLiteral("Listing"),
            {address, rows::note(QStringLiteral("propertyAddressNote"),
                              QStringLiteral("Used for the {address} part of file names."))}};
}

// Rows appear in the order they are appended. Each note hangs on its own toggle alone, so the
// window note stays even when bracket merging is already on.
FormSection photoFixesSection(const EstavuePreset& preset) {
    FormSection section{QStringLiteral("photoFixes"), QStringLiteral("Photo Fixes"), {}};
    section.rows.append(rows::toggle(
        QStringLiteral("mergeBrackets"), QStringLiteral("Merge Exposure Brackets"), preset.mergeBrackets,
        QStringLiteral("Blends the 3-7 shots of one scene taken at different exposures into one evenly lit photo.")));
    if (preset.mergeBrackets)
        section.rows.append(rows::note(QStringLiteral("mergeBracketsNote"),
                                    QStringLiteral("Shots taken seconds apart at different exposures become one "
                                                   "natural-looking photo (windows and interiors both visible). Use "
                                                   "a tripod or hold steady.")));
    section.rows.append(rows::toggle(QStringLiteral("recoverWindows"), QStringLiteral("Recover Blown-Out Windows"),
                                  preset.recoverWindows,
                                  QStringLiteral("Blends the view outside back into burnt-out windows, from the "
                                                 "darkest shot of a bracket or the reserve in a RAW file.")));
    if (preset.recoverWindows)
        section.rows.append(rows::note(QStringLiteral("recoverWindowsNote"),
                                    QStringLiteral("Needs an exposure bracket (turn on Merge Exposure Brackets) or "
                                                   "RAW files. A single JPEG has nothing left to recover.")));
    section.rows.append(rows::toggle(QStringLiteral("autoStraightenVerticals"),
                                  QStringLiteral("Auto-Straighten Vertical Lines"), preset.autoStraightenVerticals,
                                  QStringLiteral("Corrects leaning walls and tilted horizons.")));
    section.rows.append(rows::toggle(QStringLiteral("stripGPSMetadata"), QStringLiteral("Remove GPS & Private Metadata"),
                                  preset.stripGPSMetadata,
                                  QStringLiteral("Removes location data for seller privacy.")));
    return section;
}

FormSection skyTwilightSection(const EstavuePreset& preset) {
    FormSection section{QStringLiteral("skyTwilight"), QStringLiteral("Sky & Twilight"), {}};
    section.rows.append(enumPickerRow(
        QStringLiteral("skyFix"), QStringLiteral("Grey Sky"), preset.skyFix,
        [](SkyFix sky) { return sky.displayName(); },
        QStringLiteral("Outdoor photos with a grey or white sky get a blue one. Indoor photos and skies that are "
                       "already blue are left alone.")));
    section.rows.append(rows::toggle(QStringLiteral("twilight"), QStringLiteral("Also Make a Twilight Version"),
                                  preset.twilight,
                                  QStringLiteral("Saves a day-to-dusk copy of each outdoor photo in a Twilight "
                                                 "folder: sunset sky, evening light, windows lit.")));
    // With twilight off there is no glow row, so apply() finds nothing to edit and the stored glow
    // waits unchanged until twilight is turned on again.
    if (preset.twilight) {
        section.rows.append(sliderRow(QStringLiteral("windowGlow"), QStringLiteral("Window Glow"), preset.windowGlow,
                                      kGlowMinimum, kGlowMaximum));
        section.rows.append(rows::note(QStringLiteral("twilightNote"),
                                    QStringLiteral("Works best on a clear front view of the building. Use Preview "
                                                   "to check a photo before running the batch.")));
    }
    section.rows.append(rows::toggle(
        QStringLiteral("revealClip"), QStringLiteral("Before/After Clip for Changed Photos"), preset.revealClip,
        QStringLiteral("Saves a five-second video of each photo that looks different (new sky, twilight, recovered "
                       "windows, merged brackets): the original wiping to the result. Made for posting.")));
    return section;
}

FormSection webSetSection(const EstavuePreset& preset) {
    FormSection section{QStringLiteral("webSet"), QStringLiteral("Web Set"), {}};
    section.rows.append(
        rows::toggle(QStringLiteral("exportWebPackage"), QStringLiteral("Export Web Set"), preset.exportWebPackage));
    // The two early returns set how far the section unfolds: one row with the web set off, three
    // with a listed portal, six with the custom one.
    if (!preset.exportWebPackage) return section;

    section.rows.append(enumPickerRow(QStringLiteral("portal"), QStringLiteral("Made for"), preset.portal(),
                                      [](Portal portal) { return portal.displayName(); }));
    section.rows.append(rows::note(QStringLiteral("portalNote"), text(preset.portal().note())));
    if (preset.portal() != Portal::custom) return section;

    // The stored number is always among the choices, so a preset holding 1800 px shows that size
    // instead of an empty picker.
    section.rows.append(numberPickerRow(QStringLiteral("maxWebDimension"), QStringLiteral("Longest Side"),
                                        EstavueOptionsForm::dimensionChoices(preset.maxWebDimension),
                                        preset.maxWebDimension, dimensionLabel));
    section.rows.append(numberPickerRow(QStringLiteral("maxWebFileSizeKB"), QStringLiteral("File Size Limit"),
                                        EstavueOptionsForm::sizeChoices(preset.maxWebFileSizeKB),
                                        preset.maxWebFileSizeKB, sizeLabel));
    section.rows.append(enumPickerRow(QStringLiteral("webAspect"), QStringLiteral("Shape"), preset.webAspect,
                                      [](WebAspect aspect) { return aspect.displayName(); }));
    return section;
}

FormSection printSetSection(const EstavuePreset& preset) {
    return {QStringLiteral("printSet"),
            QStringLiteral("Print Set"),
            {rows::toggle(QStringLiteral("exportPrintPackage"), QStringLiteral("Export Full-Resolution Print Set"),
                       preset.exportPrintPackage)}};
}

FormSection watermarkSection(const EstavuePreset& preset) {
    const FormRow logo = rows::file(QStringLiteral("watermarkPath"), QStringLiteral("Logo"), preset.watermarkPath,
                                    {QStringLiteral("png"), QStringLiteral("jpeg")});

    FormSection section{QStringLiteral("watermark"), QStringLiteral("Watermark"), {logo}};
    // The opacity row depends on a logo path being set, not on the file existing. Its label
    // carries the percentage, since the row's separate readout is left empty.
    if (preset.watermarkPath)
        section.rows.append(sliderRow(QStringLiteral("watermarkOpacity"), opacityLabel(preset.watermarkOpacity),
                                      preset.watermarkOpacity, kOpacityMinimum, kOpacityMaximum));
    return section;
}

// Compares the exact type and converts nothing: an Int 1 passes neither as a Bool nor as a Double,
// although QVariant could turn it into both.
bool holds(const QVariant& value, QMetaType::Type type) { return value.typeId() == type; }

// The member a toggle writes.
bool EstavuePreset::*toggleField(const QString& id) {
    // Pairs each toggle id built above with its member, so one branch in apply() serves all eight.
    // An id without an entry yields a null member pointer, which apply() must test before using
    // it.
    static const std::array<std::pair<const char*, bool EstavuePreset::*>, 8> fields{{
        {"mergeBrackets", &EstavuePreset::mergeBrackets},
        {"recoverWindows", &EstavuePreset::recoverWindows},
        {"autoStraightenVerticals", &EstavuePreset::autoStraightenVerticals},
        {"stripGPSMetadata", &EstavuePreset::stripGPSMetadata},
        {"twilight", &EstavuePreset::twilight},
        {"revealClip", &EstavuePreset::revealClip},
        {"exportWebPackage", &EstavuePreset::exportWebPackage},
        {"exportPrintPackage", &EstavuePreset::exportPrintPackage},
    }};
    for (const auto& [name, field] : fields)
        if (id == QLatin1String(name)) return field;
    return nullptr;
}

} // namespace

const QString EstavueOptionsForm::tokens = QStringLiteral("{address}, {index:02}, {size}, {name}, {date}");

// The pane holds a reference, so the binding has to outlive it. Joining signal to signal passes on
// every change of the binding, including those this pane did not make.
EstavueOptionsForm::EstavueOptionsForm(ValueBinding<EstavuePreset>& preset, QObject* parent)
    : FormPane(parent), preset_(preset) {
    connect(&preset_, &BindingSignals::changed, this, &FormPane::changed);
}

std::vector<double> EstavueOptionsForm::dimensionChoices(double including) {
    return withValue(kStandardDimensions, including);
}

// A cap of 1500 goes between 1000 and 2000; a cap already listed adds nothing.
std::vector<std::int64_t> EstavueOptionsForm::sizeChoices(std::int64_t including) {
    return withValue(kStandardSizesKB, including);
}

// The list order is the order on screen. Rows hold copies of the preset's values, so a returned
// list stays valid, though out of date, after a later edit.
QList<FormSection> EstavueOptionsForm::sections() const {
    const EstavuePreset& preset = preset_.value();
    return {listingSection(preset),  photoFixesSection(preset), skyTwilightSection(preset),
            webSetSection(preset),   printSetSection(preset),   watermarkSection(preset)};
}

void EstavueOptionsForm::apply(const FormEdit& edit) {
    // Keep this list in a local: row, id and the picker's choice all point into it, and they must
    // stay valid while the preset is being edited.
    const QList<FormSection> shown = sections();
    const FormRow* row = findRow(shown, edit.rowId);
    if (!row) return;
    const QString& id = row->id;
    const QVariant& value = edit.value;

    switch (row->kind) {
    case FormRowKind::toggle: {
        const auto field = toggleField(id);
        // Both tests come before edit(), so a refused value never reaches the binding.
        if (!field || !holds(value, QMetaType::Bool)) return;
        preset_.edit([&](EstavuePreset& preset) { preset.*field = value.toBool(); });
        return;
    }
    case FormRowKind::textField:
        // The id is not looked at because the address is this form's only text field; a second one
        // would need a test here. Empty text is accepted and clears the address.
        if (!holds(value, QMetaType::QString)) return;
        preset_.edit([&](EstavuePreset& preset) { preset.propertyAddress = value.toString().toStdString(); });
        return;
    case FormRowKind::slider: {
        // A NaN would pass through the clamp and infinity would turn into an end of the range, so
        // both are refused first.
        if (!holds(value, QMetaType::Double) || !std::isfinite(value.toDouble())) return;
        // The limits come from the row on show: 0.05 sent to the opacity slider is stored as 0.1.
        const double position = std::clamp(value.toDouble(), row->minimum, row->maximum);
        // Any slider other than the glow writes the opacity, so a third slider needs a case of its
        // own.
        double EstavuePreset::*field = id == QLatin1String("windowGlow") ? &EstavuePreset::windowGlow
                                                                          : &EstavuePreset::watermarkOpacity;
        preset_.edit([&](EstavuePreset& preset) { preset.*field = position; });
        return;
    }
    case FormRowKind::picker: {
        // The choice itself is written, so the field gets the value in its own type.
        const auto choice = std::find_if(row->choices.begin(), row->choices.end(),
                                         [&](const FormChoice& offered) { return offered.value == value; });
        // QVariant equality compares numbers across types, so an Int 2048 would match the double
        // choice 2048. The type test turns that edit away.
        if (choice == row->choices.end() || choice->value.typeId() != value.typeId()) return;
        const QVariant& chosen = choice->value;
        // Only the three enumeration pickers use this text; the two number pickers read the chosen
        // value directly.
        const std::string raw = chosen.toString().toStdString();
        if (id == QLatin1String("skyFix")) {
            if (const auto sky = SkyFix::fromRawValue(raw)) preset_.edit([&](EstavuePreset& p) { p.skyFix = *sky; });
        } else if (id == QLatin1String("portal")) {
            if (const auto portal = Portal::fromRawValue(raw))
                preset_.edit([&](EstavuePreset& p) { p.setPortal(*portal); });
        } else if (id == QLatin1String("webAspect")) {
            if (const auto aspect = WebAspect::fromRawValue(raw))
                preset_.edit([&](EstavuePreset& p) { p.webAspect = *aspect; });
        } else if (id == QLatin1String("maxWebDimension")) {
            preset_.edit([&](EstavuePreset& p) { p.maxWebDimension = chosen.toDouble(); });
        } else if (id == QLatin1String("maxWebFileSizeKB")) {
            preset_.edit([&](EstavuePreset& p) { p.maxWebFileSizeKB = chosen.toLongLong(); });
        }
        return;
    }
    case FormRowKind::fileRow:
        // An invalid value is the Remove button's edit and clears the logo. An empty string is not
        // the same thing: it falls through both tests and leaves the logo in place.
        if (!value.isValid()) {
            preset_.edit([](EstavuePreset& preset) { preset.watermarkPath.reset(); });
        } else if (holds(value, QMetaType::QString) && !value.toString().isEmpty()) {
            // Stores the name in the file system's own byte encoding. rows::file() decodes it with
            // the matching decodeName(), so a name with accents comes back as it was chosen.
            const QByteArray bytes = QFile::encodeName(value.toString());
            preset_.edit(
                [&](EstavuePreset& preset) { preset.watermarkPath = std::filesystem::path(bytes.toStdString()); });
        }
        return;
    // Notes land here, as they take no input, and so would the kinds this form does not build.
    default:
        return;
    }
}

} // namespace tessary::ui
