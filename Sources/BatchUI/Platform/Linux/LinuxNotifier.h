#pragma once
#include "BatchUI/Platform/Notifier.h"

#include <QDBusConnection>
#include <optional>

namespace tessary::ui {

// org.freedesktop.Notifications.Notify, sent without waiting for the answer
// (an asynchronous call that gives up after `timeoutMs`); a missing service
// is silent. The body is escaped, since many servers read it as markup.
// freedesktop has no permission to ask for: permission() reports granted, and
// requestPermission() does nothing.
class LinuxNotifier final : public Notifier {
public:
    static constexpr int kDefaultTimeoutMs = 3000;

    LinuxNotifier();
    LinuxNotifier(QDBusConnection bus, int timeoutMs);

    void requestPermission() override {}
    Permission permission() const override { return Permission::granted; }
    void notify(const Notification& notification) override;

    // The text with &, <, >, " and ' written as entities.
    static QString escapeMarkup(const QString& text);

private:
    // The session bus, reached on first use: connecting with no bus running
    // starts one (dbus-launch), which start-up should not wait for.
    QDBusConnection& bus();
    std::optional<QDBusConnection> bus_;
    int timeoutMs_;
};

} // namespace tessary::ui
