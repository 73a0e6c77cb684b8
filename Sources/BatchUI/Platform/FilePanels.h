#pragma once
#include <QString>
#include <QStringList>
#include <optional>

namespace tessary::ui {

// The open and save panels. Models and views take one in their constructor,
// so tests answer the panel instead of a person.
class FilePanels {
public:
    virtual ~FilePanels() = default;
    // One existing file (never a folder) of the given kinds ("png", "jpeg",
    // "audio", "mpeg4Audio", "mp3", "wav", "aiff"), or none when cancelled.
    virtual std::optional<QString> chooseFile(const QStringList& fileTypes) = 0;
};

} // namespace tessary::ui
