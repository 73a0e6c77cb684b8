/*
 * Sends desktop notifications over the bus without tracking what becomes of them. notify() returns
 * quietly when there is no connection, and otherwise escapes the body and queues the call.
 */
#include "BatchUI/Platform/Linux/LinuxNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

namespace tessary::ui {

LinuxNotifier::LinuxNotifier() : timeoutMs_(kDefaultTimeoutMs) {}

LinuxNotifier::LinuxNotifier(QDBusConnection bus, int timeoutMs) : bus_(std::move(bus)), timeoutMs_(timeoutMs) {}

QString LinuxNotifier::escapeMarkup(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    // One pass over the source, so the "&" of an entity just written is not escaped again.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': escaped += QLatin1String("&amp;"); break;
        case '<': escaped += QLatin1String("&lt;"); break;
        case '>': escaped += QLatin1String("&gt;"); break;
        case '"': escaped += QLatin1String("&quot;"); break;
        case '\'': escaped += QLatin1String("&#39;"); break;
        default: escaped += c;
        }
    }
    return escaped;
}

void LinuxNotifier::notify(const Notification& notification) {
    if (!bus().isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The order and types must match the signature of Notify: the unsigned 0 means that no earlier
    // notification is replaced, and the time is a 32-bit integer. That time is how long to show
    // the notification; timeoutMs_ below limits the wait for the reply.
    call << QStringLiteral("Tessary") << 0u << notification.icon << notification.summary
         << escapeMarkup(notification.body) << QStringList() << QVariantMap() << qint32(notification.timeoutMs);
    // Sent at once; the answer (the notification's id) is not needed, so
    // nobody waits for it, and Qt drops it, or the time-out, when it comes.
    bus().asyncCall(call, timeoutMs_);
}

QDBusConnection& LinuxNotifier::bus() {
    if (!bus_) bus_ = QDBusConnection::sessionBus();
    return *bus_;
}

} // namespace tessary::ui
