/*
 * Describes the camera card settings as form rows and carries out edits to them. sections() builds
 * the rows afresh from the current state on each call, and apply() matches an edit to its row by
 * id, stores it and emits changed(). The card switch is read from the defaults each time, while
 * the login state is a cached copy refreshed only after an edit to its row.
 */
#include "BatchUI/AppServices/Widgets/CameraCardSection.h"

#include "BatchUI/AppServices/CameraCardWatcher.h"
#include "BatchUI/AppServices/LoginItem.h"
#include "BatchUI/Platform/UserDefaults.h"

namespace tessary::ui {

CameraCardSection::CameraCardSection(UserDefaults& defaults, LoginItem& loginItem, QObject* parent)
    : FormPane(parent), defaults_(defaults), loginItem_(loginItem), atLogin_(loginItem.isEnabled()) {}

bool CameraCardSection::enabled() const {
    // A setting that was never stored counts as off.
    return defaults_.boolValue(QLatin1String(CameraCardWatcher::enabledKey)).value_or(false);
}

QList<FormSection> CameraCardSection::sections() const {
    FormRow card;
    card.id = QLatin1String(enabledRowId);
    card.kind = FormRowKind::toggle;
    card.label = tr("Process Photos When a Card Goes In");
    card.toolTip = tr("When a camera card is inserted, its new photos are processed with these settings into a "
                      "dated folder inside your output folder.");
    card.checked = enabled();

    FormSection section{QLatin1String(sectionId), tr("Camera Card"), {card}};
    // While the switch is off the login row is only left out; the login item itself stays as it
    // was.
    if (!card.checked) return {section};

    FormRow login;
    login.id = QLatin1String(loginRowId);
    login.kind = FormRowKind::toggle;
    login.label = tr("Open %1 at Login").arg(loginItem_.displayName());
    login.checked = atLogin_;

    FormRow note;
    note.id = QLatin1String(noteRowId);
    note.kind = FormRowKind::note;
    note.label = tr("The app has to be running to notice a card; it can stay in the menu bar with its window "
                    "closed. Photos already processed from a card are skipped next time. Nothing on the card is "
                    "changed.");
    section.rows << login << note;
    return {section};
}

void CameraCardSection::apply(const FormEdit& edit) {
    // Without this check, a value of another type would be converted by toBool() and stored as a
    // real choice.
    if (edit.value.typeId() != QMetaType::Bool) return;
    const bool on = edit.value.toBool();
    if (edit.rowId == QLatin1String(enabledRowId)) {
        defaults_.setValue(QLatin1String(CameraCardWatcher::enabledKey), on);
    } else if (edit.rowId == QLatin1String(loginRowId)) {
        loginItem_.set(on);
        atLogin_ = loginItem_.isEnabled(); // a refused change springs back
    } else {
        return;
    }
    // Emitted even when the login change was refused, because the toggle then has to return to
    // atLogin_. Edits to unknown rows return before this.
    Q_EMIT changed();
}

} // namespace tessary::ui
