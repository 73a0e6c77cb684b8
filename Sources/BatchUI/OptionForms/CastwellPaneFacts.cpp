#include "BatchUI/OptionForms/CastwellPaneFacts.h"

#include "AudioVideoEngine/Podcast/AudioVideoPipeline.h"
#include "AudioVideoEngine/Speech/ShowNotes.h"
#include "AudioVideoEngine/Speech/Transcriber.h"

namespace tessary::ui {

CastwellPaneFacts::~CastwellPaneFacts() = default;

const CastwellPaneFacts& CastwellPaneFacts::live() {
    static const LiveCastwellPaneFacts facts;
    return facts;
}

bool LiveCastwellPaneFacts::transcriptionAvailable() const { return Transcriber::isSupported(); }

bool LiveCastwellPaneFacts::producesMP3() const { return AudioVideoPipeline::shared().producesMP3(); }

std::optional<QString> LiveCastwellPaneFacts::languageModelUnavailableReason() const {
    if (auto reason = ShowNotesWriter::modelUnavailableReason()) return QString::fromStdString(*reason);
    return std::nullopt;
}

} // namespace tessary::ui
