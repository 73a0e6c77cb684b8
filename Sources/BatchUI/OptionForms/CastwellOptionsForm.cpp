/*
 * Presents a Castwell preset as sections of form rows and turns edits of those rows back into
 * changes of the preset. sections() reads the preset and the facts about this computer and builds
 * the rows afresh on each call. Every editable row has an id, and apply() looks that id up in the
 * table of readers(), so an id must be spelled the same in both places. A reader checks the edited
 * value and returns either a change, which goes to the preset's binding, or nothing, which leaves
 * the preset as it was. When the binding reports a change, the form passes the signal on.
 */
#include "BatchUI/OptionForms/CastwellOptionsForm.h"
#include "BatchUI/OptionForms/FormRows.h"

#include "AudioVideoEngine/Speech/Chapters.h"

#include <QFile>
#include <climits>
#include <cmath>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <vector>

namespace tessary::ui {

namespace {

using Preset = CastwellPreset;
using Path = std::optional<std::filesystem::path>;

QString text(std::string_view utf8) { return fromUtf8(utf8); }

// One choice per case of an enum: the label shown and the text stored.
template <class Enum, class Label, class Stored>
QList<FormChoice> choicesOf(Label label, Stored stored) {
    // std::invoke lets callers name the label and the stored text as member functions, such as
    // &Standard::displayName and &Standard::rawValue. The stored text is what comes back in an
    // edit, so it has to be the form that the matching reader parses.
    QList<FormChoice> choices;
    for (const auto value : Enum::allCases) {
        const Enum choice(value);
        choices.append({text(std::invoke(label, choice)), text(std::invoke(stored, choice))});
    }
    return choices;
}

const QStringList musicTypes{"audio", "mpeg4Audio", "mp3", "wav", "aiff"};
const QStringList artworkTypes{"png", "jpeg"};

const QString speechModelHelp = QStringLiteral("Needs the English speech model (pocketsphinx).");

FormRow toggle(const QString& id, const QString& label, bool checked, const QString& toolTip = {},
               bool enabled = true) {
    return rows::toggle(id, label, checked, toolTip, enabled);
}

FormRow textField(const QString& id, const QString& label, const std::string& value) {
    return rows::textField(id, label, text(value));
}

// The current value is matched against the stored values of the choices, not their labels, so
// callers pass the raw text here.
FormRow picker(const QString& id, const QString& label, QList<FormChoice> choices, const QVariant& current) {
    return rows::pickerSelecting(id, label, std::move(choices), current);
}

using rows::note;

// Fixed choices first; a stored value that is none of them (exact
// comparison) follows as one more choice, selected, so it is never shown as
// an empty selection and picking it keeps it.
template <class Number>
FormRow numberPicker(const QString& id, const QString& label, Number stored,
                     const std::vector<std::pair<Number, QString>>& fixed, const std::function<QString(Number)>& name) {
    QList<FormChoice> choices;
    // Stays -1 when no fixed choice equals the stored number. A stored pause of 2.5 matches none
    // of 0, 1.5, 2 and 3, so it is handed on below with the label "Longer than 2.5 s".
    int selected = -1;
    for (const auto& [value, choiceLabel] : fixed) {
        // The second condition keeps the first match if the fixed list holds the same value twice.
        if (value == stored && selected < 0) selected = static_cast<int>(choices.size());
        choices.append({choiceLabel, QVariant::fromValue(value)});
    }
    FormRow row = rows::picker(id, label, std::move(choices), selected);
    rows::addStoredChoice(row, name(stored), QVariant::fromValue(stored));
    return row;
}

// Whole seconds with the fraction dropped (45.7 reads 45); never "-0".
QString wholeSeconds(double seconds) { return text(fmt::format("{:.0f}", std::trunc(seconds) + 0.0)); }

QString aboutSeconds(double seconds) { return "About " + wholeSeconds(seconds) + " seconds"; }
QString plainSeconds(double seconds) { return wholeSeconds(seconds) + " seconds"; }

QString loudnessNote(Preset::LoudnessStandard standard) {
    // The custom standard leaves the switch and gets the advice at the end, since it has no fixed
    // level to describe.
    switch (standard) {
    case Preset::LoudnessStandard::applePodcasts:
        return QStringLiteral("Apple's recommended level for spoken word. Peaks stay under -1 dBTP.");
    case Preset::LoudnessStandard::spotify:
    case Preset::LoudnessStandard::youtube:
        return QStringLiteral("Matches the platform's playback level, so it isn't turned down.");
    case Preset::LoudnessStandard::ebuR128:
    case Preset::LoudnessStandard::atsc:
        // The ceiling comes from the standard itself, so the two broadcast standards share one
        // sentence without sharing a number in the code.
        return text(fmt::format("True peak ceiling {:.0f} dBTP for broadcast delivery.", standard.truePeak()));
    case Preset::LoudnessStandard::acx:
        return QStringLiteral("RMS -23 to -18 dB, peaks under -3 dB, noise floor under -60 dB. A pass/fail report "
                              "is written next to the master.");
    case Preset::LoudnessStandard::custom: break;
    }
    return QStringLiteral("Try -19 LUFS for mono spoken word.");
}

// A start time the clock can show: finite and small enough for every whole
// second to be told apart. Anything else shows an empty field.
QString startTimeText(double seconds) {
    // From 2^53 on, neighbouring doubles are 2 apart, so some whole seconds can't be held. Testing
    // for finite values first also removes NaN, which would pass the >= comparison as false.
    if (!std::isfinite(seconds) || seconds >= 0x1p53) return {};
    return text(ChapterBuilder::clock(seconds, false));
}

// Edits: each id reads its value into a change of the preset, or into
// nothing when the value is of the wrong type.
using Change = std::function<void(Preset&)>;
using Reader = std::function<std::optional<Change>(const QVariant&)>;

std::optional<double> number(const QVariant& value) { return numberFrom(value); }

// The nearest int, or nothing for a value no int holds.
std::optional<int> wholeNumber(const QVariant& value) {
    const std::optional<double> n = number(value);
    if (!n) return std::nullopt;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double rounded = std::round(*n);
    // Written as a negated range so that NaN is refused too. The check must come before the cast,
    // because converting a double outside int's range is undefined behaviour.
    if (!(rounded >= INT_MIN && rounded <= INT_MAX)) return std::nullopt;
    return static_cast<int>(rounded);
}

std::optional<QString> string(const QVariant& value) {
    // Tests the type first because toString() would also turn numbers and booleans into text; the
    // number 5 is refused here, not read as "5".
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

// The field is anything std::invoke can apply to a preset to reach a writable bool: a member
// pointer such as &Preset::revealClip, or the callable from cleanupField() for a nested one.
// decimal() and whole() take their fields the same way.
template <class Field>
Reader flag(Field field) {
    return [field](const QVariant& value) -> std::optional<Change> {
        // Strict on purpose of type: a number such as 1 is not taken as true.
        if (value.typeId() != QMetaType::Bool) return std::nullopt;
        // The value is copied into the change, which therefore doesn't depend on the QVariant
        // still existing when it runs.
        return [field, on = value.toBool()](Preset& preset) { std::invoke(field, preset) = on; };
    };
}

template <class Field>
Reader decimal(Field field) {
    return [field](const QVariant& value) -> std::optional<Change> {
        const std::optional<double> n = number(value);
        if (!n) return std::nullopt;
        return [field, n = *n](Preset& preset) { std::invoke(field, preset) = n; };
    };
}

template <class Field>
Reader whole(Field field) {
    // Takes fractions by rounding them, so 7.6 is stored as 8; a value that wholeNumber() refuses
    // yields no change.
    return [field](const QVariant& value) -> std::optional<Change> {
        const std::optional<int> n = wholeNumber(value);
        if (!n) return std::nullopt;
        return [field, n = *n](Preset& preset) { std::invoke(field, preset) = n; };
    };
}

// Empty text is a valid value here and empties the field, unlike in file(), where an empty string
// is ignored.
Reader words(std::string Preset::*field) {
    return [field](const QVariant& value) -> std::optional<Change> {
        const std::optional<QString> s = string(value);
        if (!s) return std::nullopt;
        return [field, utf8 = s->toStdString()](Preset& preset) { preset.*field = utf8; };
    };
}

// A chosen file as its path; an invalid value (Remove) clears the field.
Reader file(Path Preset::*field) {
    return [field](const QVariant& value) -> std::optional<Change> {
        if (!value.isValid()) return [field](Preset& preset) { preset.*field = std::nullopt; };
        const std::optional<QString> s = string(value);
        // An empty string is not a removal: the stored path stays. Clearing takes an invalid
        // QVariant, which the line above has already dealt with.
        if (!s || s->isEmpty()) return std::nullopt;
        // encodeName() gives the bytes the file system uses for the name. The path is built while
        // the edit is read, so the change itself just assigns it.
        return [field, path = std::filesystem::path(QFile::encodeName(*s).toStdString())](Preset& preset) {
            preset.*field = path;
        };
    };
}

// A choice among a type's raw values.
template <class Choice>
Reader rawChoice(const std::function<void(Preset&, Choice)>& write,
                 const std::function<std::optional<Choice>(std::string_view)>& read) {
    // Text that names no case makes read() return nothing, so the preset keeps its present choice.
    // The write step is a function rather than a field so that a setter with further effects can
    // be used, as the loudness standard does.
    return [write, read](const QVariant& value) -> std::optional<Change> {
        const std::optional<QString> s = string(value);
        if (!s) return std::nullopt;
        const std::optional<Choice> choice = read(s->toStdString());
        if (!choice) return std::nullopt;
        return [write, choice = *choice](Preset& preset) { write(preset, choice); };
    };
}

// Reaches a field inside the nested cleanup options. The auto& return type is essential: flag()
// and decimal() assign through the result, so it must refer to the preset's own field and not to a
// copy.
template <class Value>
auto cleanupField(Value CleanupOptions::*field) {
    return [field](Preset& preset) -> auto& { return preset.cleanup.*field; };
}

// Built on the first call and then shared by all forms. That works because the readers hold no
// form and no preset; a change is given its preset when it runs. The keys are the row ids used in
// sections(), so a new editable row needs an entry here as well.
const std::map<QString, Reader>& readers() {
    static const std::map<QString, Reader> table{
        {"showTitle", words(&Preset::showTitle)},
        {"hostName", words(&Preset::hostName)},
        {"episodeNumber", whole(&Preset::episodeNumber)},
        // Through the preset's setter: a standard with a fixed level sets the target too.
        {"loudnessStandard",
         rawChoice<Preset::LoudnessStandard>([](Preset& p, Preset::LoudnessStandard s) { p.setLoudnessStandard(s); },
                                             Preset::LoudnessStandard::fromRawValue)},
        {"targetLUFS", decimal(&Preset::targetLUFS)},
        {"rumbleFilter", flag(cleanupField(&CleanupOptions::rumbleFilter))},
        {"humRemoval", rawChoice<CleanupOptions::HumMode>(
                           [](Preset& p, CleanupOptions::HumMode mode) { p.cleanup.humRemoval = mode; },
                           CleanupOptions::humMode)},
        {"leveler", flag(cleanupField(&CleanupOptions::leveler))},
        {"noiseGate", flag(cleanupField(&CleanupOptions::noiseGate))},
        {"trimSilence", flag(cleanupField(&CleanupOptions::trimSilence))},
        {"maxPauseSeconds", decimal(cleanupField(&CleanupOptions::maxPauseSeconds))},
        {"removeFillerWords", flag(&Preset::removeFillerWords)},
        {"introPath", file(&Preset::introPath)},
        {"outroPath", file(&Preset::outroPath)},
        {"generateMaster", flag(&Preset::generateMaster)},
        {"generateRSSMaster", flag(&Preset::generateRSSMaster)},
        {"generateTranscripts", flag(&Preset::generateTranscripts)},
        {"generateWhisperReference", flag(&Preset::generateWhisperReference)},
        {"chapterMode", rawChoice<Preset::ChapterMode>([](Preset& p, Preset::ChapterMode m) { p.chapterMode = m; },
                                                       Preset::ChapterMode::fromRawValue)},
        {"chapterList", words(&Preset::chapterList)},
        {"generateShowNotes", flag(&Preset::generateShowNotes)},
        {"socialClips", whole(&Preset::socialClips)},
        {"socialClipSeconds", decimal(&Preset::socialClipSeconds)},
        {"revealClip", flag(&Preset::revealClip)},
        {"generateAudiogram", flag(&Preset::generateAudiogram)},
        {"audiogramAspect", rawChoice<AudiogramGenerator::AspectRatio>(
                                [](Preset& p, AudiogramGenerator::AspectRatio a) { p.audiogramAspect = a; },
                                AudiogramGenerator::AspectRatio::fromKey)},
        {"audiogramClip",
         [](const QVariant& value) -> std::optional<Change> {
             const std::optional<int> kind = wholeNumber(value);
             // This call just tests whether the number is a known kind, so the clip passed in
             // doesn't matter. 0, 1 and 2 pass; 3 is refused.
             if (!kind || !CastwellOptionsForm::clipChoice(*kind, ClipChoice::automatic())) return std::nullopt;
             // Asks again with the clip the preset holds when the change runs, so that choosing
             // "Starting at" keeps a start time already set. The dereference relies on the kind
             // having been checked above.
             return [kind = *kind](Preset& p) { p.audiogramClip = *CastwellOptionsForm::clipChoice(kind, p.audiogramClip); };
         }},
        // Unreadable text (empty, letters, four parts) keeps the last readable start.
        {"audiogramStart",
         [](const QVariant& value) -> std::optional<Change> {
             const std::optional<QString> s = string(value);
             if (!s) return std::nullopt;
             const std::optional<double> seconds = ChapterBuilder::seconds(s->toStdString());
             if (!seconds) return std::nullopt;
             // Sets the kind along with the time, so an accepted start time makes the clip a fixed
             // start whatever it was before.
             return [at = ClipChoice::at(*seconds)](Preset& p) { p.audiogramClip = at; };
         }},
        {"audiogramSeconds", decimal(&Preset::audiogramSeconds)},
        {"captionAudiogram", flag(&Preset::captionAudiogram)},
        {"artworkPath", file(&Preset::artworkPath)},
    };
    return table;
}

} // namespace

CastwellOptionsForm::CastwellOptionsForm(ValueBinding<CastwellPreset>& preset, const CastwellPaneFacts& facts,
                                         QObject* parent)
    : FormPane(parent), preset_(preset), facts_(facts) {
    // The rows depend on the preset's values, so whoever shows the form must hear of each change
    // the binding reports, including those that did not come through apply().
    connect(&preset_, &BindingSignals::changed, this, &FormPane::changed);
}

// These numbers are the values of the "Clip" picker in sections(), and clipChoice() maps them
// back. The two functions and the picker must agree on them.
int CastwellOptionsForm::clipKind(const ClipChoice& clip) {
    switch (clip.kind()) {
    case ClipChoice::Kind::automatic: return 0;
    case ClipChoice::Kind::start: return 1;
    case ClipChoice::Kind::at: break;
    }
    return 2;
}

std::optional<ClipChoice> CastwellOptionsForm::clipChoice(int kind, const ClipChoice& current) {
    switch (kind) {
    case 0: return ClipChoice::automatic();
    case 1: return ClipChoice::start();
    // A clip that already has a start time keeps it: at 90 seconds, kind 2 returns 90. From the
    // automatic clip or the start of the episode there is no time to keep, so it begins at 60
    // seconds.
    case 2: return current.kind() == ClipChoice::Kind::at ? current : ClipChoice::at(60);
    default: return std::nullopt;
    }
}

// Builds one section per block, in the order they are shown. Rows that depend on another setting
// are left out while they don't apply, but their stored values are not touched, so they return as
// they were unless the other setting's own change alters them.
QList<FormSection> CastwellOptionsForm::sections() const {
    const Preset& p = preset_.value();
    // The facts are read once here, so that the rows of one list agree with each other.
    const bool canTranscribe = facts_.transcriptionAvailable();
    const bool mp3 = facts_.producesMP3();
    // When present, this text is placed in the middle of a sentence after "right now", so it has
    // to read as a clause without a closing full stop.
    const std::optional<QString> modelReason = facts_.languageModelUnavailableReason();

    QList<FormSection> all;

    {
        FormSection section{"show", "Show", {}};
        section.rows.append(textField("showTitle", "Show Title", p.showTitle));
        section.rows.append(textField("hostName", "Host / Artist Name", p.hostName));
        section.rows.append(rows::stepper("episodeNumber", "Starting Episode #",
                                          p.episodeNumber, 1, 9999));
        all.append(section);
    }

    {
        FormSection section{"loudness", "Loudness Target", {}};
        using Standard = Preset::LoudnessStandard;
        const QList<FormChoice> standards = choicesOf<Standard>(&Standard::displayName, &Standard::rawValue);
        // The raw value is both what the choices store and what the reader parses with
        // fromRawValue(); the display name is for the eye alone.
        section.rows.append(picker("loudnessStandard", "Deliver for", standards, text(p.loudnessStandard().rawValue())));
        if (p.loudnessStandard() == Preset::LoudnessStandard::custom) {
            // The label is empty because the value text does its work: a target of -16 shows as
            // "-16.0 LUFS". The slider runs from -30 to -10 in steps of 0.5.
            FormRow target = rows::slider("targetLUFS", {}, p.targetLUFS, -30, -10);
            target.step = 0.5;
            target.valueText = text(fmt::format("{:.1f} LUFS", p.targetLUFS));
            target.boldValue = true;
            section.rows.append(target);
        }
        section.rows.append(note("loudnessNote", loudnessNote(p.loudnessStandard())));
        all.append(section);
    }

    {
        FormSection section{"cleanup", "Clean-Up", {}};
        section.rows.append(toggle("rumbleFilter", "Rumble Filter (80 Hz)", p.cleanup.rumbleFilter,
                                   "Removes desk thumps, traffic and mic-handling rumble."));
        QList<FormChoice> hums;
        // The hum modes and their names are listed by CleanupOptions, not by the mode type, so
        // choicesOf(), which walks Enum::allCases, can't build these choices.
        for (const auto mode : CleanupOptions::allHumModes)
            hums.append({text(CleanupOptions::displayName(mode)), text(CleanupOptions::rawValue(mode))});
        section.rows.append(picker("humRemoval", "Hum Removal", hums, text(CleanupOptions::rawValue(p.cleanup.humRemoval))));
        section.rows.append(toggle("leveler", "Leveler (even out speakers)", p.cleanup.leveler,
                                   "Brings quiet guests up and loud moments down before loudness normalization."));
        section.rows.append(toggle("noiseGate", "Noise Gate Between Phrases", p.cleanup.noiseGate,
                                   "Turns background noise down by 12 dB when nobody is talking."));
        section.rows.append(toggle("trimSilence", "Trim Dead Air at Start and End", p.cleanup.trimSilence));
        // 0 is the stored form of "Off". For a value outside the list the label rounds to one
        // decimal but the choice keeps the exact number: 2.04 reads "Longer than 2.0 s" and stays
        // 2.04.
        section.rows.append(numberPicker<double>(
            "maxPauseSeconds", "Shorten Long Pauses", p.cleanup.maxPauseSeconds,
            {{0.0, "Off"}, {1.5, "Longer than 1.5 s"}, {2.0, "Longer than 2 s"}, {3.0, "Longer than 3 s"}},
            [](double s) { return text(fmt::format("Longer than {:.1f} s", s)); }));
        // Without transcription the row is disabled and its tip gives the reason, yet it still
        // shows the stored setting, which is not switched off.
        section.rows.append(toggle("removeFillerWords", "Remove Filler Words (um, uh, repeats)", p.removeFillerWords,
                                   canTranscribe ? "Finds them in the on-device transcript and cuts them from the audio."
                                                 : speechModelHelp,
                                   canTranscribe));
        all.append(section);
    }

    {
        FormSection section{"music", "Intro & Outro Music", {}};
        section.rows.append(rows::file("introPath", "Intro", p.introPath, musicTypes));
        section.rows.append(rows::file("outroPath", "Outro", p.outroPath, musicTypes));
        section.rows.append(note("musicNote", "Loudness-matched to the episode and joined with short fades."));
        all.append(section);
    }

    {
        FormSection section{"exports", "Exports", {}};
        // One switch with two labels: the ACX standard changes the wording, while the id and the
        // stored flag stay the same.
        section.rows.append(toggle("generateMaster",
                                   p.loudnessStandard() == Preset::LoudnessStandard::acx
                                       ? "24-bit WAV Master + ACX Check Report"
                                       : "24-bit WAV Loudness Master",
                                   p.generateMaster));
        // The label follows what this computer can produce. The preset stores just whether the
        // file is wanted, not its format.
        section.rows.append(toggle("generateRSSMaster",
                                   mp3 ? "192kbps MP3 RSS File (ID3 tags)" : "RSS File (AAC .m4a + tags)",
                                   p.generateRSSMaster,
                                   "MP3 export uses FFmpeg when it's installed (sudo apt install ffmpeg); otherwise an "
                                   "AAC .m4a is made."));
        section.rows.append(toggle("generateTranscripts", "Transcript (.srt, .vtt, .txt)", p.generateTranscripts,
                                   canTranscribe ? "Made on this computer; nothing is uploaded." : speechModelHelp,
                                   canTranscribe));
        section.rows.append(toggle("generateWhisperReference", "16kHz Mono Whisper Reference WAV",
                                   p.generateWhisperReference));
        all.append(section);
    }

    {
        FormSection section{"chapters", "Chapters", {}};
        using Mode = Preset::ChapterMode;
        const QList<FormChoice> modes = choicesOf<Mode>(&Mode::displayName, &Mode::rawValue);
        section.rows.append(picker("chapterMode", "Chapter Markers", modes, text(p.chapterMode.rawValue())));
        // Leaving manual mode hides the editor but keeps the typed list, because the mode's reader
        // writes nothing but the mode. Switching back shows the same text again.
        if (p.chapterMode == Preset::ChapterMode::manual) {
            FormRow list;
            list.id = "chapterList";
            list.kind = FormRowKind::textEditor;
            list.monospace = true;
            list.text = text(p.chapterList); // as typed: the pipeline reads it
            section.rows.append(list);
            section.rows.append(
                note("chapterListNote",
                     QString::fromUtf8("One per line, e.g.  0:00 Intro  \u00b7  5:30 Interview  \u00b7  42:10 Wrap-up")));
        }
        if (p.chapterMode != Preset::ChapterMode::off)
            section.rows.append(note("chapterFilesNote",
                                     "Saved as a Podcasting 2.0 chapters file (.json) for your host and a timestamp "
                                     "list (.txt) for show notes. Also embedded in the MP3 when FFmpeg is installed."));
        all.append(section);
    }

    {
        FormSection section{"showNotes", "Show Notes & Social Clips", {}};
        section.rows.append(toggle("generateShowNotes", "Show Notes (summary, titles, timestamps)", p.generateShowNotes,
                                   "Written on this computer from the transcript and saved as a Markdown file. Nothing "
                                   "is uploaded.",
                                   canTranscribe));
        // Shown whether or not the switch above is enabled.
        if (p.generateShowNotes && modelReason)
            section.rows.append(note("languageModelNote", "Written summaries use a local language model; right now " +
                                                              *modelReason +
                                                              ". Until then you get a draft made from the transcript's "
                                                              "own sentences."));
        FormRow clips = numberPicker<int>("socialClips", "Clips of the Best Moments", p.socialClips,
                                          {{0, "None"}, {3, "3 clips"}, {5, "5 clips"}, {8, "8 clips"}},
                                          [](int n) { return text(fmt::format("{} clips", n)); });
        // numberPicker() has no parameter for this, so the row is disabled after it is built.
        clips.enabled = canTranscribe;
        section.rows.append(clips);
        // Follows the stored count, not the availability of transcription.
        if (p.socialClips >= 1) {
            std::vector<std::pair<double, QString>> lengths;
            // Labelled by the same function that names a stored length outside the list, so 45
            // would appear as "About 45 seconds" beside the fixed ones.
            for (const double s : {20.0, 30.0, 40.0, 60.0, 90.0}) lengths.emplace_back(s, aboutSeconds(s));
            section.rows.append(numberPicker<double>("socialClipSeconds", "Clip Length", p.socialClipSeconds, lengths,
                                                     aboutSeconds));
            section.rows.append(note("socialClipsNote",
                                     "Vertical 9:16 videos with word-by-word captions for TikTok, Reels and Shorts, each "
                                     "starting and ending on a full sentence. A text file lists what is said in each "
                                     "one."));
        }
        all.append(section);
    }

    {
        FormSection section{"beforeAfter", "Before / After", {}};
        section.rows.append(toggle("revealClip", "Before/After Clip", p.revealClip,
                                   "A short square video that plays a passage of the raw recording, then of the "
                                   "finished episode. Made for showing clients or posting."));
        all.append(section);
    }

    {
        FormSection section{"audiogram", "Social Audiogram", {}};
        section.rows.append(toggle("generateAudiogram", "Audiogram Video (MP4)", p.generateAudiogram));
        if (p.generateAudiogram) {
            using Aspect = AudiogramGenerator::AspectRatio;
            // Aspect ratios are stored by key(), which the reader parses with fromKey(); a choice
            // built from another text would be refused as an edit.
            const QList<FormChoice> shapes = choicesOf<Aspect>(&Aspect::shortName, &Aspect::key);
            section.rows.append(picker("audiogramAspect", "Shape", shapes, text(p.audiogramAspect.key())));
            // These choices store ints rather than text. clipKind() supplies the current one, and
            // the reader takes the number back through clipChoice().
            section.rows.append(picker("audiogramClip", "Clip",
                                       {{"Liveliest part (automatic)", 0},
                                        {"Start of episode", 1},
                                        {QString::fromUtf8("Starting at\u2026"), 2}},
                                       clipKind(p.audiogramClip)));
            // The field belongs to a fixed start alone. Choosing "Starting at" turns the clip into
            // one, so the field is present the next time the sections are built.
            if (p.audiogramClip.kind() == ClipChoice::Kind::at) {
                FormRow start;
                start.id = "audiogramStart";
                start.kind = FormRowKind::shortField;
                start.label = "Start time";
                start.placeholder = "m:ss";
                start.monospace = true;
                start.text = startTimeText(p.audiogramClip.seconds());
                section.rows.append(start);
            }
            std::vector<std::pair<double, QString>> lengths;
            for (const double s : {15.0, 30.0, 45.0, 60.0, 90.0}) lengths.emplace_back(s, plainSeconds(s));
            section.rows.append(
                numberPicker<double>("audiogramSeconds", "Length", p.audiogramSeconds, lengths, plainSeconds));
            section.rows.append(toggle("captionAudiogram", "Burn In Captions", p.captionAudiogram,
                                       "Word-by-word highlighted captions from the on-device transcript.",
                                       canTranscribe));
        }
        // Outside the condition above, so the cover art can be chosen while the audiogram is
        // switched off.
        section.rows.append(rows::file("artworkPath", "Cover Art", p.artworkPath, artworkTypes));
        all.append(section);
    }

    return all;
}

void CastwellOptionsForm::apply(const FormEdit& edit) {
    const auto& table = readers();
    const auto reader = table.find(edit.rowId);
    // An id without a reader is ignored. The notes, such as "loudnessNote", have ids but no entry
    // in the table.
    if (reader == table.end()) return;
    std::optional<Change> change = reader->second(edit.value);
    // The value is judged before the binding is involved, so a refused edit neither alters the
    // preset nor calls edit().
    if (!change) return;
    preset_.edit(*change);
}

} // namespace tessary::ui
