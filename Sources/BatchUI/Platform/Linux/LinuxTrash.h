#pragma once
#include "BatchUI/Platform/Trash.h"

namespace tessary::ui {

// The freedesktop trash (Qt's): the home trash under $XDG_DATA_HOME/Trash,
// or the trash folder at the top of another mount.
class LinuxTrash final : public Trash {
public:
    Result moveToTrash(const QString& path) override;
};

} // namespace tessary::ui
