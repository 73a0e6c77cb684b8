/*
 * Checks desktop notifications from the text a model supplies to the D-Bus call a notification
 * server receives. The escaping cases call escapeMarkup directly; the bus tests send whole
 * notifications and read what FakeNotificationServer recorded. Sending does not wait for the
 * server, so a test must run the event loop before it looks at the calls. A missing bus or server
 * is an ordinary situation in which the notification is simply lost.
 */
#include "BatchUI/Platform/Linux/LinuxNotifier.h"
#include "BatchUITests/Support/PrivateSessionBus.h"
#include "BatchUITests/Support/QtPrinters.h"
#include "TestSupport/CaseName.h"

#include <QDBusConnection>
#include <QObject>
#include <QTest>
#include <QVariantMap>
#include <gtest/gtest.h>

using namespace tessary::ui;
using tessary::ui::testing::PrivateSessionBus;

namespace {

// A notification server on the test's bus that records what it is sent.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId;
        QString icon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };
    QList<Call> calls;

public Q_SLOTS:
    // Qt matches an incoming call by the slot's name and argument types. Changing a type here
    // changes the D-Bus signature, and the notifier's call would no longer arrive.
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        calls.append({appName, replacesId, icon, summary, body, actions, hints, timeout});
        // The call is appended first, so ids start at 1; 0 is not a valid notification id, and as
        // replacesId it means a new notification.
        return static_cast<uint>(calls.size());
    }
};

} // namespace

// Outside text in the body is shown as written, never read as markup.
struct EscapeCase {
    const char* name;
    const char* text;
    const char* escaped;
};

class NotifierEscaping : public ::testing::TestWithParam<EscapeCase> {};

// The ampersand is the case that fixes the order of work: text is escaped exactly once, so "<"
// gives "&lt;" and not "&amp;lt;".
TEST_P(NotifierEscaping, MarkupCharactersBecomeEntities) {
    EXPECT_EQ(LinuxNotifier::escapeMarkup(QString::fromUtf8(GetParam().text)), QString::fromUtf8(GetParam().escaped));
}

// Text that already looks like an entity is escaped again, "&amp;" to "&amp;amp;", so the user
// sees the characters that were in the file name or message. Letters and symbols outside ASCII
// pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Texts, NotifierEscaping,
    ::testing::Values(EscapeCase{"Plain", "12 done. Saved in Listing Ready.", "12 done. Saved in Listing Ready."},
                      EscapeCase{"Empty", "", ""},
                      EscapeCase{"Ampersand", "Smith & Sons", "Smith &amp; Sons"},
                      EscapeCase{"Tags", "<b>bold</b> <a href=x>", "&lt;b&gt;bold&lt;/b&gt; &lt;a href=x&gt;"},
                      EscapeCase{"Quotes", "\"Card\" 'A'", "&quot;Card&quot; &#39;A&#39;"},
                      EscapeCase{"AlreadyAnEntity", "&amp; &#60;", "&amp;amp; &amp;#60;"},
                      EscapeCase{"UnicodeUntouched", "Zoë → 😀", "Zoë → 😀"}),
    tessary::testing::CaseName());

TEST(Notifier, FreedesktopHasNoPermissionToAskFor) {
    // The address leads to no socket, so the notifier holds a connection that was never
    // established.
    LinuxNotifier notifier(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "no-bus"), 100);
    notifier.requestPermission();
    // Permission reads as granted even without a bus, so callers need no special case for Linux.
    EXPECT_EQ(notifier.permission(), Notifier::Permission::granted);
    // Without a bus nothing is sent and nothing fails.
    notifier.notify({"Batch finished", "3 done.", "", -1});
    QDBusConnection::disconnectFromBus("no-bus");
}

class NotifierOnPrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips rather than fails, since a machine without dbus-daemon says nothing about the
        // notifier.
        if (!bus_.available()) GTEST_SKIP() << "dbus-daemon cannot be started";
    }
    PrivateSessionBus bus_;
};

TEST_F(NotifierOnPrivateBus, TheServerGetsTheNotificationWithTheBodyEscaped) {
    FakeNotificationServer server;
    QDBusConnection service = bus_.connect("server");
    ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));
    // The path and the service name above must be the standard ones, because the notifier is given
    // only a connection and finds the server by them.
    ASSERT_TRUE(service.registerObject("/org/freedesktop/Notifications", &server, QDBusConnection::ExportAllSlots));
    LinuxNotifier notifier(bus_.connect("client"), 5000);

    // The values are summary, body, icon and timeout in milliseconds. The body mixes all the kinds
    // of markup characters it may hold except the single quote.
    notifier.notify({"Batch finished with errors", "2 done, 1 failed in <Card & \"Co\">.", "dialog-error", 8000});
    // The server lives on this same thread, so its slot can run only while the event loop does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.calls.isEmpty(); }, 10000));
    const auto& call = server.calls.front();
    EXPECT_EQ(call.appName, "Tessary");
    EXPECT_EQ(call.replacesId, 0u);
    EXPECT_EQ(call.icon, "dialog-error");
    // Only the body is escaped by the notifier; this summary has no markup characters, so it would
    // look the same either way.
    EXPECT_EQ(call.summary, "Batch finished with errors");
    EXPECT_EQ(call.body, "2 done, 1 failed in &lt;Card &amp; &quot;Co&quot;&gt;.");
    EXPECT_TRUE(call.actions.isEmpty());
    // The caller's time limit is passed on unchanged; the other tests give -1, which leaves the
    // choice to the server.
    EXPECT_EQ(call.timeout, 8000);
}

TEST_F(NotifierOnPrivateBus, WithNoServerNothingIsShownAndNothingFails) {
    LinuxNotifier notifier(bus_.connect("client"), 300);
    notifier.notify({"Batch finished", "3 done.", "", -1});
    // Running the loop lets the error reply reach the notifier while it still exists. There is no
    // value to check: the test passes if handling that reply does no harm.
    QTest::qWait(50); // the bus's "no such service" answer arrives and is dropped
}

#include "NotifierTests.moc"
