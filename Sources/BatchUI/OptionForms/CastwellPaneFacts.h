#pragma once
#include <QString>
#include <optional>

namespace tessary::ui {

// What the podcast pane shows about this computer rather than the preset:
// whether speech can be transcribed, whether the RSS file will be an MP3 and
// why the language model cannot write notes. Panes ask on every evaluation
// and never keep an answer, so installing FFmpeg or a model while the
// program runs shows at the next redraw.
class CastwellPaneFacts {
public:
    virtual ~CastwellPaneFacts();

    // The English speech model (pocketsphinx) is installed.
    virtual bool transcriptionAvailable() const = 0;
    // An FFmpeg executable can be found, so the RSS file is an MP3.
    virtual bool producesMP3() const = 0;
    // Why written show notes cannot be made, as a lower-case sentence
    // fragment; nothing when the local language model can be used.
    virtual std::optional<QString> languageModelUnavailableReason() const = 0;

    // The live answers, shared by every pane.
    static const CastwellPaneFacts& live();
};

// Asks the engines afresh on each call. Costs per call:
// transcriptionAvailable up to eight stat() calls on the speech model's files
// (it stops at the first one missing); producesMP3 up to three stat() calls
// along the FFmpeg search list (the first call of the process also builds the
// shared pipeline, one readlink of /proc/self/exe); the model's reason one
// environment read and a URL parse, no file access.
class LiveCastwellPaneFacts final : public CastwellPaneFacts {
public:
    bool transcriptionAvailable() const override;
    bool producesMP3() const override;
    std::optional<QString> languageModelUnavailableReason() const override;
};

} // namespace tessary::ui
