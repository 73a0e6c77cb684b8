#pragma once
#include "BatchUI/Platform/Trash.h"

#include <QStringList>

namespace tessary::ui {

// Records what it is asked to trash and deletes nothing; paths listed in
// `refuse` fail with `error`.
class TrashFake final : public Trash {
public:
    Result moveToTrash(const QString& path) override {
        requests.append(path);
        if (refuse.contains(path)) return {false, QString(), error};
        return {true, QStringLiteral("/trash/") + path.section(QLatin1Char('/'), -1), QString()};
    }

    QStringList requests;
    QStringList refuse;
    QString error = QStringLiteral("Permission denied");
};

} // namespace tessary::ui
