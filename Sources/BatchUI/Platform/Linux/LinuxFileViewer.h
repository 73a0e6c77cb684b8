#pragma once
#include "BatchUI/Platform/FileViewer.h"

#include <QDBusConnection>
#include <optional>
#include <QObject>

namespace tessary::ui {

// Asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems)
// with an asynchronous call that gives up after `timeoutMs`. When nothing
// answers (no session bus, no such service, an error, the time-out), the
// folders holding the items are opened with the opener command (program and
// leading arguments; each folder is passed as one more argument), started
// detached, never through a shell.
class LinuxFileViewer final : public FileViewer {
public:
    static constexpr int kDefaultTimeoutMs = 3000;

    LinuxFileViewer();
    LinuxFileViewer(QDBusConnection bus, QStringList opener, int timeoutMs);
    ~LinuxFileViewer() override;

    using FileViewer::showItems;
    void showItems(const QStringList& paths, Done done) override;
    // With the opener command, started detached, never through a shell.
    void openFile(const QString& path) override;

private:
    void openFolders(const QStringList& paths, const Done& done) const;

    // The session bus, reached on first use: connecting with no bus running
    // starts one (dbus-launch), which start-up should not wait for.
    QDBusConnection& bus();
    std::optional<QDBusConnection> bus_;
    QStringList opener_;
    int timeoutMs_;
    QObject context_; // calls still waiting end with the viewer
};

} // namespace tessary::ui
