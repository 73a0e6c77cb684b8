#pragma once
#include "BatchUI/Platform/Linux/InstanceMessage.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace tessary::ui {

class SystemLog;



// One running program per user. The first launch listens on a socket only
// this user can reach; later launches hand their files to it and end.
// Connections from another user id and malformed messages are refused and
// written to the system log; every accepted message is announced once.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Where the socket lives: $XDG_RUNTIME_DIR/tessary-desktop.socket, or the
    // same name in a folder "tessary-desktop-<uid>" of the temp folder, made
    // with mode 0700 when missing. A folder that is not a private folder of
    // this user is never used: then `path` is empty and `problem` tells why.
    struct Location {
        std::optional<QString> path;
        QString problem;
    };
    // `socketName`: one per program, so each program has its own running instance.
    static Location locate(const QString& socketName = QStringLiteral("tessary-desktop.socket"));

    // Hands the request to the program listening at `socketPath`. True only
    // when that program answered that it took it; false when nothing listens
    // there, it refused, or it did not answer within `timeout`. Blocks.
    static bool handOver(const QString& socketPath, const InstanceRequest& request,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // A client that has not sent a whole message within `messageTimeout` is dropped.
    SingleInstance(QString socketPath, SystemLog& log, QObject* parent = nullptr,
                   std::chrono::milliseconds messageTimeout = std::chrono::seconds(5));
    // Stops listening and removes the socket, when it is still ours.
    ~SingleInstance() override;

    enum class Listening { started, anotherIsRunning, failed };
    // Starts listening. A socket left by a program that ended is replaced; one
    // that a running program answers on is left alone.
    Listening listen();

Q_SIGNALS:
    void received(const tessary::ui::InstanceRequest& request);

private:
    // One launch's connection: its socket, what it sent so far, and its deadline.
    struct Connection;
    void accept();
    void read(Connection& connection);
    void refuse(Connection& connection, const QString& reason);
    // Answers and lets the connection go (after this turn of the event loop).
    void finish(Connection& connection, char reply);
    void drop(Connection& connection);

    QString socketPath_;
    SystemLog& log_;
    std::chrono::milliseconds messageTimeout_;
    // Plain sockets watched by the event loop: Qt Network, with the
    // Kerberos and proxy libraries it brings, would load at every start.
    int listener_ = -1;
    std::unique_ptr<QSocketNotifier> listening_;
    std::vector<std::unique_ptr<Connection>> connections_;
    // The socket file this object made (device and inode), so a file put
    // there by someone else later is never removed.
    std::optional<std::pair<quint64, quint64>> socketFile_;
};

} // namespace tessary::ui
