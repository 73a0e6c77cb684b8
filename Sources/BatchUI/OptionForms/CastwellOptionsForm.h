#pragma once
#include "BatchPresets/Castwell/CastwellPreset.h"
#include "BatchUI/OptionForms/CastwellPaneFacts.h"
#include "BatchUI/OptionForms/FormModel.h"
#include "BatchUI/OptionForms/PresetBinding.h"

namespace tessary::ui {

// Every option of the podcast vertical as a form over the host's preset.
//
// Sections and their rows (ids; rows in brackets come and go):
//   show          showTitle, hostName, episodeNumber
//   loudness      loudnessStandard, [targetLUFS] (custom only), loudnessNote
//   cleanup       rumbleFilter, humRemoval, leveler, noiseGate, trimSilence,
//                 maxPauseSeconds, removeFillerWords
//   music         introPath, outroPath, musicNote
//   exports       generateMaster, generateRSSMaster, generateTranscripts,
//                 generateWhisperReference
//   chapters      chapterMode, [chapterList, chapterListNote] (manual),
//                 [chapterFilesNote] (not off)
//   showNotes     generateShowNotes, [languageModelNote], socialClips,
//                 [socialClipSeconds, socialClipsNote] (at least one clip)
//   beforeAfter   revealClip
//   audiogram     generateAudiogram, [audiogramAspect, audiogramClip,
//                 [audiogramStart] (a start time), audiogramSeconds,
//                 captionAudiogram] (audiogram on), artworkPath
//
// Picker values: loudnessStandard, humRemoval and chapterMode their stored raw
// texts; audiogramAspect its key; audiogramClip 0 (liveliest), 1 (start) or
// 2 (a start time); the number pickers the number they write. The pane keeps
// nothing but the binding and the facts, and asks the facts on every call of
// sections().
class CastwellOptionsForm final : public FormPane {
    Q_OBJECT
public:
    // The naming tokens a host lists under the pattern field.
    static inline const QString tokens = QStringLiteral("{show}, {ep:02}, {title}, {date}");

    explicit CastwellOptionsForm(ValueBinding<CastwellPreset>& preset,
                                 const CastwellPaneFacts& facts = CastwellPaneFacts::live(),
                                 QObject* parent = nullptr);

    QList<FormSection> sections() const override;
    void apply(const FormEdit& edit) override;

    // The audiogram clip picker's reading of a clip choice: 0 liveliest part,
    // 1 start of episode, 2 a start time.
    static int clipKind(const ClipChoice& clip);
    // What choosing a kind stores: a start time already set survives choosing
    // 2 again; otherwise 2 starts one minute in. Nothing for another number.
    static std::optional<ClipChoice> clipChoice(int kind, const ClipChoice& current);

private:
    ValueBinding<CastwellPreset>& preset_;
    const CastwellPaneFacts& facts_;
};

} // namespace tessary::ui
