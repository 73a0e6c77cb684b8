#pragma once
#include <QString>
#include <QStringList>

namespace tessary::ui {

// What an update check has to tell the user, as data: the widgets show it as
// an alert. Every text may hold the feed's own words: show it as plain text.
struct UpdateAlert {
    enum class Kind {
        updateAvailable,   // a newer build with a trusted download
        upToDate,          // nothing newer
        untrustedDownload, // a newer build whose download is not on the maker's host
        checkFailed,       // the feed could not be fetched or read
    };

    Kind kind = Kind::checkFailed;
    QString message;
    QString informativeText;
    // In order; the first is the default. For an available update the first
    // ("Download") opens `downloadURL`.
    QStringList buttons;
    QString downloadURL;

    bool operator==(const UpdateAlert&) const = default;
};

} // namespace tessary::ui
