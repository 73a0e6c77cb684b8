/*
 * Keeps a plain struct in a binding and turns it into form sections on demand, so a form view can
 * be tested without a real preset. An edit goes into apply, which logs it and writes it to the
 * binding; the binding's change signal is passed on as the pane's own, and sections() then
 * describes the new values. The binding is the single source of what the rows show, and no row is
 * kept between calls.
 */
#pragma once
#include "BatchUITests/Fakes/RecordingFilePanels.h"
// A small pane over a test struct, one row of every kind, with the show/hide
// and enable rules a real pane has. It records every edit it is given.
#include "BatchUI/OptionForms/FormModel.h"
#include "BatchUI/OptionForms/PresetBinding.h"
#include "BatchUI/Platform/FilePanels.h"
#include <QList>
#include <optional>

namespace tessary::ui::testing {

// The defaults double as the expected starting values of a form. The note and help texts are only
// displayed; no edit writes them, nor the locked flag, so a test changes those through the
// binding.
struct Sample {
    QString title = QStringLiteral("Morning Show");
    bool extras = true;          // shows the glow row and its note, and the Numbers section
    QString shape = QStringLiteral("square");
    double glow = 0.5;           // 0..1, fine steps
    double gain = -19;           // -30..-10 by 0.5
    int episode = 3;             // 1..9999
    bool locked = false;         // disables the episode stepper
    QString start = QStringLiteral("01:15");
    QString chapters = QStringLiteral("0:00 Intro");
    // Empty means no logo has been chosen.
    std::optional<QString> logo;
    QString note = QStringLiteral("Used for the {address} part of file names.");
    QString help = QStringLiteral("Blends the shots of one scene.");
};

// Sets only the three parts given here. Whatever else a row needs is filled in by the caller, and
// the rest keeps the defaults of FormRow.
inline FormRow makeRow(const QString& id, FormRowKind kind, const QString& label = {}) {
    FormRow row;
    row.id = id;
    row.kind = kind;
    row.label = label;
    return row;
}

// Holds a reference to the binding, not a copy, so the binding must outlive the pane.
class SamplePane : public FormPane {
public:
    explicit SamplePane(ValueBinding<Sample>& sample) : sample_(sample) {
        // Signal joined to signal: a change made by apply or by a test directly on the binding is
        // announced in the same way.
        connect(&sample, &BindingSignals::changed, this, &FormPane::changed);
    }

    // Kept in order of arrival, including edits that apply then ignores because of their id or
    // type.
    QList<FormEdit> edits;

    // Builds the list afresh from the current sample. With extras on there are three sections;
    // with it off, the glow row, its note and the whole numbers section are left out, not merely
    // disabled.
    QList<FormSection> sections() const override {
        const Sample& now = sample_.value();
        QList<FormSection> result;

        FormSection basics{QStringLiteral("basics"), QStringLiteral("Sky & Twilight"), {}};
        basics.rows << textField();
        FormRow extras = makeRow(QStringLiteral("extras"), FormRowKind::toggle, QStringLiteral("Merge & Recover"));
        extras.toolTip = now.help;
        extras.checked = now.extras;
        basics.rows << extras;
        FormRow shape = makeRow(QStringLiteral("shape"), FormRowKind::picker, QStringLiteral("Shape & Size"));
        shape.choices = {{QStringLiteral("Square 1:1 (Instagram, X)"), QStringLiteral("square")},
                         {QStringLiteral("Vertical 9:16 (Reels, TikTok, Shorts)"), QStringLiteral("tall")},
                         {QStringLiteral("Wide 16:9 (YouTube)"), QStringLiteral("wide")}};
        // Turns the stored value into a position in the choices: "wide" selects 2. A value that
        // matches no choice leaves the row's default selection.
        for (int index = 0; index < shape.choices.size(); ++index)
            if (shape.choices[index].value == now.shape) shape.selected = index;
        basics.rows << shape;
        if (now.extras) {
            FormRow glow = makeRow(QStringLiteral("glow"), FormRowKind::slider, QStringLiteral("Window Glow"));
            glow.value = now.glow;
            // int() cuts the fraction off instead of rounding: 0.5 shows as 50%, and 0.567 as 56%.
            glow.valueText = QString::number(int(now.glow * 100)) + QLatin1Char('%');
            basics.rows << glow;
            basics.rows << makeRow(QStringLiteral("glowNote"), FormRowKind::note, now.note);
        }
        result << basics;

        if (now.extras) {
            FormSection numbers{QStringLiteral("numbers"), QStringLiteral("Loudness Target"), {}};
            FormRow gain = makeRow(QStringLiteral("gain"), FormRowKind::slider);
            gain.value = now.gain;
            gain.minimum = -30;
            gain.maximum = -10;
            gain.step = 0.5;
            // One fixed decimal matches the half steps, so -19 reads "-19.0 LUFS".
            gain.valueText = QString::number(now.gain, 'f', 1) + QStringLiteral(" LUFS");
            numbers.rows << gain;
            // The number is part of the label, so the label text changes with every step while the
            // row id stays the same.
            FormRow episode = makeRow(QStringLiteral("episode"), FormRowKind::stepper,
                                      QStringLiteral("Starting Episode #: ") + QString::number(now.episode));
            episode.value = now.episode;
            episode.minimum = 1;
            episode.maximum = 9999;
            episode.step = 1;
            // Locking keeps the row in place and only disables it, unlike extras, which takes rows
            // away.
            episode.enabled = !now.locked;
            numbers.rows << episode;
            FormRow start = makeRow(QStringLiteral("start"), FormRowKind::shortField, QStringLiteral("Start time"));
            start.text = now.start;
            start.placeholder = QStringLiteral("m:ss");
            start.monospace = true;
            numbers.rows << start;
            result << numbers;
        }

        FormSection files{QStringLiteral("files"), QStringLiteral("Watermark"), {}};
        FormRow logo = makeRow(QStringLiteral("logo"), FormRowKind::fileRow, QStringLiteral("Logo"));
        logo.filePath = now.logo;
        logo.fileTypes = {QStringLiteral("png"), QStringLiteral("jpeg")};
        files.rows << logo;
        FormRow chapters = makeRow(QStringLiteral("chapters"), FormRowKind::textEditor);
        chapters.text = now.chapters;
        chapters.monospace = true;
        files.rows << chapters;
        files.rows << makeRow(QStringLiteral("layout"), FormRowKind::caption, QStringLiteral("R: AO · G: Roughness · B: Metallic"));
        result << files;
        return result;
    }

    // Logs the edit before anything else, then writes it if both the id and the value's type fit.
    // An edit that fits no line leaves the sample as it was.
    void apply(const FormEdit& edit) override {
        edits << edit;
        const QString& id = edit.rowId;
        const QVariant& value = edit.value;
        sample_.edit([&](Sample& sample) {
            if (id == u"title" && value.typeId() == QMetaType::QString) sample.title = value.toString();
            if (id == u"extras" && value.typeId() == QMetaType::Bool) sample.extras = value.toBool();
            if (id == u"shape" && value.typeId() == QMetaType::QString) sample.shape = value.toString();
            if (id == u"glow" && value.typeId() == QMetaType::Double) sample.glow = value.toDouble();
            if (id == u"gain" && value.typeId() == QMetaType::Double) sample.gain = value.toDouble();
            // The stepper's number is expected as a double, like the sliders': 4.0 is stored as
            // episode 4, while a variant holding an int would be ignored.
            if (id == u"episode" && value.typeId() == QMetaType::Double) sample.episode = int(value.toDouble());
            if (id == u"start" && value.typeId() == QMetaType::QString) sample.start = value.toString();
            if (id == u"chapters" && value.typeId() == QMetaType::QString) sample.chapters = value.toString();
            // An invalid variant is the sign for removal and empties the logo. Any valid value is
            // stored as its string form, without the type check the other rows have.
            if (id == u"logo") sample.logo = value.isValid() ? std::optional(value.toString()) : std::nullopt;
        });
    }

private:
    FormRow textField() const {
        FormRow title = makeRow(QStringLiteral("title"), FormRowKind::textField, QStringLiteral("Show Title"));
        title.text = sample_.value().title;
        return title;
    }

    ValueBinding<Sample>& sample_;
};

} // namespace tessary::ui::testing
