#pragma once
#include "BatchUI/Platform/FilePanels.h"
#include <QList>

namespace tessary::ui::testing {

// Answers the open panel with a set path, or cancels; remembers the kinds asked for.
class RecordingFilePanels : public FilePanels {
public:
    std::optional<QString> answer;
    QList<QStringList> asked;
    std::optional<QString> chooseFile(const QStringList& fileTypes) override {
        asked << fileTypes;
        return answer;
    }
};

} // namespace tessary::ui::testing
