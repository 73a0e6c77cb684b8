#pragma once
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

class LaunchArguments;
class SystemLog;

// What one launch hands to the program that is already running: files, and
// how they came (opened with the program, the file manager's action, or a
// quick action of one variant).
struct InstanceRequest {
    enum class Kind { open, service, quickAction };
    Kind kind = Kind::open;
    // Names the quick action; empty for the other kinds.
    QString variant;
    QStringList paths;
    bool operator==(const InstanceRequest&) const = default;

    // What a launch asks for: the files after "--", made absolute against
    // `workingFolder` (the running program cannot know this launch's), from
    // the file manager's action when "--service" comes before the "--", else
    // opened with the program.
    static InstanceRequest fromLaunch(const LaunchArguments& arguments, const QString& workingFolder);
};

// The message on the socket: a 4-byte big-endian length, then that many
// bytes of one JSON object
//   {"v":1,"kind":"open"|"service"|"quickAction","variant":"…","paths":[…]}
// and nothing else. The answer is one byte: acceptedReply or refusedReply.
namespace InstanceMessage {
inline constexpr int version = 1;
inline constexpr quint32 maxBodyBytes = 4 * 1024 * 1024;
inline constexpr char acceptedReply = 'A';
inline constexpr char refusedReply = 'R';

// The framed message, length first.
QByteArray encode(const InstanceRequest& request);

struct Decoded {
    // Set when the message is well formed; holds only the paths that pass
    // isHandOverPath, in the order sent.
    std::optional<InstanceRequest> request;
    // Why the message was refused (when there is no request).
    QString refusal;
    // Paths left out of an accepted request.
    int droppedPaths = 0;
};
// Reads a body (the bytes after the length).
Decoded decode(const QByteArray& body);

// An absolute path of a local file: begins with one "/", holds no NUL and
// fits PATH_MAX. Relative paths, URLs and option-like strings fail.
bool isHandOverPath(const QString& path);
// A quick action's variant: 1 to 64 ASCII letters, digits, '-' or '.'.
bool isVariantName(const QString& name);
} // namespace InstanceMessage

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
