#pragma once
#include "BatchUI/OptionForms/CastwellPaneFacts.h"

namespace tessary::ui::testing {

// The podcast pane's outside facts as plain fields a test sets at any time;
// starts with everything available.
class FakeCastwellPaneFacts final : public CastwellPaneFacts {
public:
    bool transcription = true;
    bool mp3 = true;
    std::optional<QString> modelReason;

    bool transcriptionAvailable() const override { return transcription; }
    bool producesMP3() const override { return mp3; }
    std::optional<QString> languageModelUnavailableReason() const override { return modelReason; }
};

} // namespace tessary::ui::testing
