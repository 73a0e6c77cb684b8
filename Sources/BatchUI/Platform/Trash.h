#pragma once
#include <QString>

namespace tessary::ui {

// Moves files to the desktop's trash, where the user can take them back.
class Trash {
public:
    struct Result {
        bool trashed = false;
        QString pathInTrash; // where it went, when known
        QString error;       // why it did not, when it did not
    };
    virtual ~Trash() = default;
    virtual Result moveToTrash(const QString& path) = 0;
};

} // namespace tessary::ui
