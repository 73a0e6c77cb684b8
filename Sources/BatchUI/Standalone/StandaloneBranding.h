#pragma once
#include <QString>

namespace tessary::ui {

// The texts that make the generic single-vertical shell look like a product
// of its own. The shell has no wording of its own for these: each
// application builds one and hands it to its scenes, which pass copies to the
// window. Every text is shown verbatim, never looked up for translation; where
// one is part of a longer message it is that message's argument.
struct StandaloneBranding {
    // All eight are required and stored unchanged.
    StandaloneBranding(QString title, QString subtitle, QString icon, QString dropTitle, QString dropHint,
                       QString runLabel, QString itemNoun, QString tokens);

    QString title;     // the application's name: window, tray, header, starter-materials sheet
    QString subtitle;  // one line on what it does, under the title in the header
    QString icon;      // a symbol name (see symbolIcon), in the header and the tray
    QString dropTitle; // the drop zone's headline
    QString dropHint;  // what may be dropped, under the headline
    QString runLabel;  // the command that starts a run
    QString itemNoun;  // one queued file, in the singular: the count appends "s"
    QString tokens;    // the naming tokens the vertical understands, as one text

    friend bool operator==(const StandaloneBranding&, const StandaloneBranding&) = default;
};

} // namespace tessary::ui
