#include "BatchUI/OptionForms/CastwellPaneFacts.h"

#include "BatchPresets/Registry/EngineEntryPoints.h"

namespace tessary::ui {

// Asked through the engines' table: a program that loads the engines on
// first use starts without their libraries.

CastwellPaneFacts::~CastwellPaneFacts() = default;

const CastwellPaneFacts& CastwellPaneFacts::live() {
    static const LiveCastwellPaneFacts facts;
    return facts;
}

bool LiveCastwellPaneFacts::transcriptionAvailable() const { return engineEntryPoints().transcriptionAvailable(); }

bool LiveCastwellPaneFacts::producesMP3() const { return engineEntryPoints().producesMP3(); }

std::optional<QString> LiveCastwellPaneFacts::languageModelUnavailableReason() const {
    if (auto reason = engineEntryPoints().languageModelUnavailableReason()) return QString::fromStdString(*reason);
    return std::nullopt;
}

} // namespace tessary::ui
