#pragma once
#include <QString>
#include <QStringList>

namespace tessary::ui {

// The command line the program was started with, as given: captured before
// QApplication takes out the options it knows. Files follow "--", so a file
// named like an option is never read as one.
class LaunchArguments {
public:
    virtual ~LaunchArguments() = default;
    // Everything, the program itself first.
    virtual QStringList arguments() const = 0;

    // The arguments between the program and the first "--".
    QStringList options() const {
        const QStringList all = arguments();
        QStringList result;
        for (qsizetype i = 1; i < all.size() && all[i] != QStringLiteral("--"); ++i) result.append(all[i]);
        return result;
    }
    // The arguments after the first "--".
    QStringList files() const {
        const QStringList all = arguments();
        const qsizetype separator = all.indexOf(QStringLiteral("--"), 1);
        return separator < 0 ? QStringList() : all.mid(separator + 1);
    }
};

} // namespace tessary::ui
