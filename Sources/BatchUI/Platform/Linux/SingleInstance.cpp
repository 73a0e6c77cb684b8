/*
 * Carries a request from a later launch to the program already running, over a Unix stream socket:
 * one length-prefixed message goes in, one reply byte comes back. The sending side, handOver(), is
 * a blocking call that uses poll() and needs no event loop. The listening side is driven by the Qt
 * event loop: listen() binds the socket, accept() makes one Connection per launch, and read()
 * collects its bytes until the message is whole. From there a connection ends in drop(), either
 * through finish() with a reply or directly when the launch went away too early. The answered flag
 * keeps a connection from being handled twice.
 */
#include "BatchUI/Platform/Linux/SingleInstance.h"

#include "BatchUI/Platform/SystemLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessary::ui {
namespace {

using InstanceMessage::lengthBytes;

// A file descriptor closed when it goes out of scope, unless released.
class OwnedDescriptor {
public:
    explicit OwnedDescriptor(int fd) : fd_(fd) {}
    ~OwnedDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    int get() const { return fd_; }
    // Leaves -1 behind, so the destructor closes nothing and the caller becomes responsible for
    // closing the descriptor.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Empty when `folder` is a folder of this user that nobody else can enter.
QString privateFolderProblem(const QByteArray& folder) {
    struct stat status {};
    // lstat() does not follow a symbolic link, so a link that leads to a folder fails the folder
    // test below instead of being judged by its target.
    if (::lstat(folder.constData(), &status) != 0)
        return QStringLiteral("%1: %2").arg(QFile::decodeName(folder), QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(status.st_mode)) return QStringLiteral("%1 is not a folder").arg(QFile::decodeName(folder));
    if (status.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to user id %2").arg(QFile::decodeName(folder)).arg(status.st_uid);
    // Any permission bit for group or others counts: mode 0750 leaves 050 and is turned down, mode
    // 0700 leaves 0 and passes.
    if ((status.st_mode & 077) != 0)
        return QStringLiteral("%1 can be entered by other users").arg(QFile::decodeName(folder));
    return {};
}

// Returns false for an empty path or one that leaves no room for the terminating zero. The address
// is zeroed first and the copy is always shorter than sun_path, so the path stays terminated
// without writing the zero separately.
bool fillAddress(const QByteArray& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    return true;
}

// Whether a program answers on the socket at `path`.
bool somebodyListens(const sockaddr_un& address) {
    // connect() succeeds as soon as the kernel queues the connection, before the other program
    // accepts it. The probe then closes without sending, which the running program's read() sees
    // as an end with no bytes and drops without a log entry.
    const OwnedDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.get() < 0) return false;
    return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

} // namespace

// --- Where the socket lives -----------------------------------------------------

SingleInstance::Location SingleInstance::locate(const QString& socketName) {
    const QByteArray name = QFile::encodeName(socketName);
    // Counts the folder, one slash and the name, with "less than" keeping a byte for the
    // terminating zero. For "/run/user/1000" and "tessary-desktop.socket" that is 14 + 1 + 22 = 37
    // bytes. Sizes are taken from the encoded bytes, since a character may need several.
    const auto fits = [&name](const QByteArray& folder) {
        return static_cast<std::size_t>(folder.size() + 1 + name.size()) < sizeof(sockaddr_un::sun_path);
    };
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // A runtime folder that is relative, not private or too deep for a
    // socket's address is not used; the temp folder's own then serves.
    if (runtime.startsWith('/') && fits(runtime) && privateFolderProblem(runtime).isEmpty())
        return {QFile::decodeName(runtime) + QLatin1Char('/') + socketName, QString()};

    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) return {std::nullopt, QStringLiteral("no temp folder: %1").arg(QString::fromStdString(error.message()))};
    const QByteArray folder =
        QByteArray::fromStdString((temporary / ("tessary-desktop-" + std::to_string(::geteuid()))).string());
    // EEXIST is no failure here, because the folder is normally there from an earlier launch.
    // Whatever has that name, a file or another user's folder included, is judged by the check
    // that follows.
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return {std::nullopt,
                QStringLiteral("%1: %2").arg(QFile::decodeName(folder), QString::fromLocal8Bit(std::strerror(errno)))};
    if (const QString problem = privateFolderProblem(folder); !problem.isEmpty()) return {std::nullopt, problem};
    if (!fits(folder))
        return {std::nullopt, QStringLiteral("%1: too long a path for a socket").arg(QFile::decodeName(folder))};
    return {QFile::decodeName(folder) + QLatin1Char('/') + socketName, QString()};
}

// --- The launch that hands over -------------------------------------------------

namespace {

// Waits until `fd` is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline) {
    for (;;) {
        pollfd watched{fd, events, 0};
        // The remaining time is worked out anew on every round, so signals that interrupt poll()
        // cannot stretch the wait beyond the deadline. An error or hang-up on the socket also
        // makes poll() return a positive count; the caller's next send() or recv() then reports
        // it.
        const int ready = ::poll(&watched, 1, static_cast<int>(deadline.remainingTime()));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

} // namespace

bool SingleInstance::handOver(const QString& socketPath, const InstanceRequest& request,
                              std::chrono::milliseconds timeout) {
    const QByteArray message = InstanceMessage::encode(request);
    if (static_cast<quint64>(message.size() - lengthBytes) > InstanceMessage::maxBodyBytes) return false;
    // One deadline covers both sending and waiting for the reply, so a slow send leaves less time
    // for the answer.
    const QDeadlineTimer deadline(timeout);
    sockaddr_un address{};
    if (!fillAddress(QFile::encodeName(socketPath), address)) return false;
    const OwnedDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) return false;
    // A full backlog answers EAGAIN at once: nobody is taking launches in time.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return false;
    qsizetype sent = 0;
    while (sent < message.size()) {
        if (!waitFor(socket.get(), POLLOUT, deadline)) return false;
        // send() may take only part of the message, so `sent` marks where the next round goes on.
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE would by
        // default end this process.
        const ssize_t written = ::send(socket.get(), message.constData() + sent,
                                       static_cast<std::size_t>(message.size() - sent), MSG_NOSIGNAL);
        if (written < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (written > 0) sent += written;
    }
    for (;;) {
        if (!waitFor(socket.get(), POLLIN, deadline)) return false;
        char reply = 0;
        const ssize_t got = ::recv(socket.get(), &reply, 1, 0);
        if (got == 1) return reply == InstanceMessage::acceptedReply;
        // Zero bytes means the other side closed without answering, which counts as not taken. It
        // is tested first because errno says nothing after a successful recv().
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) return false;
    }
}

// --- The running program ----------------------------------------------------------

struct SingleInstance::Connection {
    explicit Connection(int descriptor) : fd(descriptor) {}
    ~Connection() {
        readable.reset(); // no longer watched before it is closed
        ::close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Owned by the connection from construction on, and closed in its destructor.
    int fd;
    QByteArray received;
    bool ended = false;    // the launch closed its end
    bool answered = false; // a reply went out; nothing more is read
    std::unique_ptr<QSocketNotifier> readable;
    QTimer deadline;
};

SingleInstance::SingleInstance(QString socketPath, SystemLog& log, QObject* parent,
                               std::chrono::milliseconds messageTimeout)
    : QObject(parent), socketPath_(std::move(socketPath)), log_(log), messageTimeout_(messageTimeout) {}

SingleInstance::~SingleInstance() {
    // The connections and the notifier go before the listening descriptor is closed, so no
    // notifier is left watching a closed descriptor, whose number the system may hand out again.
    connections_.clear();
    listening_.reset();
    if (listener_ >= 0) ::close(listener_);
    if (!socketFile_) return;
    const QByteArray path = QFile::encodeName(socketPath_);
    struct stat status {};
    // Path, type, device and inode must all match what listen() recorded. If another program has
    // since replaced the socket file, the inode or device differs and its file stays.
    if (::lstat(path.constData(), &status) == 0 && S_ISSOCK(status.st_mode) &&
        std::pair<quint64, quint64>(status.st_dev, status.st_ino) == *socketFile_)
        ::unlink(path.constData());
}

SingleInstance::Listening SingleInstance::listen() {
    const auto failed = [this](const QString& why) {
        log_.write(SystemLog::Level::error,
                   QStringLiteral("Cannot listen for other launches on %1: %2").arg(socketPath_, why));
        return Listening::failed;
    };
    const QByteArray path = QFile::encodeName(socketPath_);
    sockaddr_un address{};
    if (!fillAddress(path, address)) return failed(QStringLiteral("the path is too long for a socket"));

    OwnedDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) return failed(QString::fromLocal8Bit(std::strerror(errno)));
    // The socket file takes the socket's mode at bind: this user only.
    ::fchmod(listener.get(), 0600);
    const auto bindTo = [&] {
        return ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    };
    // The first bind() fails with EADDRINUSE whenever the path exists, whether or not a program
    // still listens there. The probe tells the two apart: an answer leaves the file alone, while
    // silence leads to the ownership check, the removal and a single second try.
    if (!bindTo()) {
        if (errno != EADDRINUSE) return failed(QString::fromLocal8Bit(std::strerror(errno)));
        if (somebodyListens(address)) return Listening::anotherIsRunning;
        // Left by a program that ended without removing it. Only a socket of
        // this user is removed.
        struct stat status {};
        if (::lstat(path.constData(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid())
            return failed(QStringLiteral("something else has that name"));
        ::unlink(path.constData());
        if (!bindTo()) return failed(QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat made {};
    // Recorded before listen() is called, so the destructor also removes the file when that call
    // fails.
    if (::lstat(path.constData(), &made) == 0) socketFile_ = std::pair<quint64, quint64>(made.st_dev, made.st_ino);
    if (::listen(listener.get(), 16) != 0) return failed(QString::fromLocal8Bit(std::strerror(errno)));

    listener_ = listener.release();
    listening_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
    connect(listening_.get(), &QSocketNotifier::activated, this, &SingleInstance::accept);
    return Listening::started;
}

void SingleInstance::accept() {
    for (;;) {
        // One wake-up can stand for several waiting launches, so the loop takes them until none is
        // left; the non-blocking listener then gives EAGAIN instead of stalling the event loop.
        // The flags are given again because on Linux an accepted socket does not inherit them from
        // the listener.
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return; // EAGAIN: none left; anything else is tried again at the next wake-up
        }
        auto connection = std::make_unique<Connection>(fd);
        ucred peer{};
        socklen_t size = sizeof(peer);
        // The kernel supplies the peer's user id, so it does not depend on anything the launch
        // sends. The check comes before any byte is read.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            log_.write(SystemLog::Level::error,
                       QStringLiteral("Refused a connection from user id %1 on %2.").arg(peer.uid).arg(socketPath_));
            continue; // closed as it goes
        }
        // The lambdas keep this reference. It stays valid when the vector grows, because only the
        // unique_ptr moves and not the Connection it points to.
        Connection& added = *connection;
        added.readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(added.readable.get(), &QSocketNotifier::activated, this, [this, &added] { read(added); });
        added.deadline.setSingleShot(true);
        connect(&added.deadline, &QTimer::timeout, this,
                [this, &added] { refuse(added, QStringLiteral("not sent whole in time")); });
        // Started once and not restarted when bytes arrive, so the limit applies to the whole
        // message and sending it in small pieces does not extend it.
        added.deadline.start(messageTimeout_);
        connections_.push_back(std::move(connection));
    }
}

void SingleInstance::read(Connection& connection) {
    if (connection.answered) return;
    // Never more than one whole message and a byte: the byte tells "more followed".
    constexpr qsizetype most = lengthBytes + static_cast<qsizetype>(InstanceMessage::maxBodyBytes) + 1;
    std::array<char, 64 * 1024> chunk{};
    // Reads until the socket has nothing more for now, the launch has closed its end, or the size
    // limit is reached. An incomplete message stays in `received`, and the next activation goes on
    // from there.
    while (!connection.ended && connection.received.size() < most) {
        const auto room = static_cast<std::size_t>(std::min<qsizetype>(chunk.size(), most - connection.received.size()));
        const ssize_t got = ::recv(connection.fd, chunk.data(), room, 0);
        if (got > 0) {
            connection.received.append(chunk.data(), got);
        } else if (got == 0) {
            connection.ended = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            break;
        } else {
            connection.ended = true;
        }
    }
    const QByteArray& bytes = connection.received;
    if (bytes.size() < lengthBytes) {
        if (connection.ended) drop(connection); // went away half-way: nobody to answer
        return;
    }
    // The prefix is a big-endian count of the body alone. With a length of 10, the message is
    // whole at lengthBytes + 10 bytes; one byte fewer keeps waiting, one more is refused.
    const quint32 length = qFromBigEndian<quint32>(bytes.constData());
    if (length == 0) return refuse(connection, QStringLiteral("empty"));
    if (length > InstanceMessage::maxBodyBytes)
        return refuse(connection, QStringLiteral("longer than %1 bytes").arg(InstanceMessage::maxBodyBytes));
    const qsizetype whole = lengthBytes + static_cast<qsizetype>(length);
    if (bytes.size() < whole) {
        // The end of the stream matters only while the message is incomplete. A launch that sent
        // everything and then closed its end is still decoded below.
        if (connection.ended) drop(connection);
        return;
    }
    if (bytes.size() > whole) return refuse(connection, QStringLiteral("followed by more bytes"));
    const InstanceMessage::Decoded decoded = InstanceMessage::decode(bytes.mid(lengthBytes));
    if (!decoded.request) return refuse(connection, decoded.refusal);

    // The reply goes out before the signal is emitted, so slow receivers do not use up the time
    // the other launch waits for it. The connection object itself survives until a later turn of
    // the event loop.
    finish(connection, InstanceMessage::acceptedReply);
    if (decoded.droppedPaths > 0)
        log_.write(SystemLog::Level::notice,
                   QStringLiteral("Left out %1 of the paths another launch handed over: not absolute local paths.")
                       .arg(decoded.droppedPaths));
    Q_EMIT received(*decoded.request);
}

void SingleInstance::refuse(Connection& connection, const QString& reason) {
    // Keeps a timeout from sending a second reply on a connection that was already answered or
    // dropped.
    if (connection.answered) return;
    log_.write(SystemLog::Level::error, QStringLiteral("Refused a message from another launch: %1.").arg(reason));
    finish(connection, InstanceMessage::refusedReply);
}

void SingleInstance::finish(Connection& connection, char reply) {
    connection.answered = true;
    // One byte into an empty send buffer of a fresh socket never waits.
    (void)::send(connection.fd, &reply, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    drop(connection);
}

void SingleInstance::drop(Connection& connection) {
    // Also set when no reply was sent, so a late activation or timeout finds nothing to do. The
    // notifier is switched off because a socket whose peer has closed stays readable and would
    // keep waking the event loop.
    connection.answered = true;
    connection.deadline.stop();
    connection.readable->setEnabled(false);
    // Let go after this turn: the call may have come from its own notifier.
    QTimer::singleShot(0, this, [this, gone = &connection] {
        // Erasing the entry destroys the Connection, which closes its socket. The pointer serves
        // only to find the entry and is not dereferenced.
        std::erase_if(connections_, [gone](const std::unique_ptr<Connection>& each) { return each.get() == gone; });
    });
}

} // namespace tessary::ui
