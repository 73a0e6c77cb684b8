#pragma once
#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <functional>

namespace tessary::ui::testing {

// Runs `answer` on the file dialog once it is up (a person's part), and
// closes it regardless so a failed answer never leaves the test waiting.
inline void whenDialogShows(std::function<void(QFileDialog&)> answer) {
    QTimer::singleShot(0, [answer = std::move(answer)] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            whenDialogShows(answer);
            return;
        }
        answer(*dialog);
        if (dialog->isVisible()) dialog->reject();
    });
}

} // namespace tessary::ui::testing
