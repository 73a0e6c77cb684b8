#include "BatchUI/Platform/Linux/SingleInstance.h"

#include "BatchUI/Platform/LaunchArguments.h"
#include "BatchUI/Platform/SystemLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessary::ui {
namespace {

constexpr std::array<std::pair<InstanceRequest::Kind, const char*>, 3> kindNames{{
    {InstanceRequest::Kind::open, "open"},
    {InstanceRequest::Kind::service, "service"},
    {InstanceRequest::Kind::quickAction, "quickAction"},
}};

constexpr int lengthBytes = 4;
const char* const socketName = "tessary-desktop.socket";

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
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Empty when `folder` is a folder of this user that nobody else can enter.
QString privateFolderProblem(const QByteArray& folder) {
    struct stat status {};
    if (::lstat(folder.constData(), &status) != 0)
        return QStringLiteral("%1: %2").arg(QFile::decodeName(folder), QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(status.st_mode)) return QStringLiteral("%1 is not a folder").arg(QFile::decodeName(folder));
    if (status.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to user id %2").arg(QFile::decodeName(folder)).arg(status.st_uid);
    if ((status.st_mode & 077) != 0)
        return QStringLiteral("%1 can be entered by other users").arg(QFile::decodeName(folder));
    return {};
}

bool fillAddress(const QByteArray& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    return true;
}

// Whether a program answers on the socket at `path`.
bool somebodyListens(const sockaddr_un& address) {
    const OwnedDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.get() < 0) return false;
    return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

} // namespace

// --- The request ------------------------------------------------------------

InstanceRequest InstanceRequest::fromLaunch(const LaunchArguments& arguments, const QString& workingFolder) {
    InstanceRequest request;
    request.kind = arguments.options().contains(QStringLiteral("--service")) ? Kind::service : Kind::open;
    const QDir folder(workingFolder);
    for (const QString& file : arguments.files())
        if (!file.isEmpty()) request.paths.append(folder.absoluteFilePath(file));
    return request;
}

// --- The message ----------------------------------------------------------

QByteArray InstanceMessage::encode(const InstanceRequest& request) {
    QString kind;
    for (const auto& [value, name] : kindNames)
        if (value == request.kind) kind = QLatin1String(name);
    const QJsonObject object{
        {QStringLiteral("v"), version},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("variant"), request.variant},
        {QStringLiteral("paths"), QJsonArray::fromStringList(request.paths)},
    };
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray framed(lengthBytes, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), framed.data());
    return framed + body;
}

InstanceMessage::Decoded InstanceMessage::decode(const QByteArray& body) {
    const auto refused = [](QString why) { return Decoded{std::nullopt, std::move(why), 0}; };
    if (static_cast<quint64>(body.size()) > maxBodyBytes)
        return refused(QStringLiteral("longer than %1 bytes").arg(maxBodyBytes));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return refused(QStringLiteral("not JSON (%1)").arg(error.errorString()));
    if (!document.isObject()) return refused(QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();
    for (const QString& key : object.keys())
        if (key != QStringLiteral("v") && key != QStringLiteral("kind") && key != QStringLiteral("variant") &&
            key != QStringLiteral("paths"))
            return refused(QStringLiteral("unknown field \"%1\"").arg(key));

    const QJsonValue v = object.value(QStringLiteral("v"));
    if (!v.isDouble() || v.toDouble() != version) return refused(QStringLiteral("not version %1").arg(version));

    InstanceRequest request;
    const QJsonValue kind = object.value(QStringLiteral("kind"));
    bool known = false;
    for (const auto& [value, name] : kindNames)
        if (kind.isString() && kind.toString() == QLatin1String(name)) {
            request.kind = value;
            known = true;
        }
    if (!known) return refused(QStringLiteral("no known kind"));

    const QJsonValue variant = object.value(QStringLiteral("variant"));
    if (!variant.isUndefined() && !variant.isString()) return refused(QStringLiteral("a variant that is not text"));
    request.variant = variant.toString();
    if (request.kind == InstanceRequest::Kind::quickAction) {
        if (!isVariantName(request.variant)) return refused(QStringLiteral("a quick action without a valid variant"));
    } else if (!request.variant.isEmpty()) {
        return refused(QStringLiteral("a variant on a message that takes none"));
    }

    const QJsonValue paths = object.value(QStringLiteral("paths"));
    if (!paths.isArray()) return refused(QStringLiteral("no list of paths"));
    int dropped = 0;
    for (const QJsonValue path : paths.toArray()) {
        if (!path.isString()) return refused(QStringLiteral("a path that is not text"));
        if (isHandOverPath(path.toString()))
            request.paths.append(path.toString());
        else
            ++dropped;
    }
    return Decoded{std::move(request), QString(), dropped};
}

bool InstanceMessage::isHandOverPath(const QString& path) {
    // One leading slash: "//host/…" is how other systems write network
    // places, and no file manager hands over a local file that way.
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QStringLiteral("//"))) return false;
    if (path.contains(QChar(u'\0'))) return false;
    return QFile::encodeName(path).size() < PATH_MAX;
}

bool InstanceMessage::isVariantName(const QString& name) {
    if (name.isEmpty() || name.size() > 64) return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool allowed =
            (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'.';
        if (!allowed) return false;
    }
    return true;
}

// --- Where the socket lives -----------------------------------------------------

SingleInstance::Location SingleInstance::locate() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // A runtime folder that is relative or not private is not used; the temp
    // folder's own then serves.
    if (runtime.startsWith('/') && privateFolderProblem(runtime).isEmpty())
        return {QFile::decodeName(runtime) + QLatin1Char('/') + QLatin1String(socketName), QString()};

    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) return {std::nullopt, QStringLiteral("no temp folder: %1").arg(QString::fromStdString(error.message()))};
    const QByteArray folder =
        QByteArray::fromStdString((temporary / ("tessary-desktop-" + std::to_string(::geteuid()))).string());
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return {std::nullopt,
                QStringLiteral("%1: %2").arg(QFile::decodeName(folder), QString::fromLocal8Bit(std::strerror(errno)))};
    if (const QString problem = privateFolderProblem(folder); !problem.isEmpty()) return {std::nullopt, problem};
    return {QFile::decodeName(folder) + QLatin1Char('/') + QLatin1String(socketName), QString()};
}

// --- The launch that hands over -------------------------------------------------

bool SingleInstance::handOver(const QString& socketPath, const InstanceRequest& request,
                              std::chrono::milliseconds timeout) {
    const QByteArray message = InstanceMessage::encode(request);
    if (static_cast<quint64>(message.size() - lengthBytes) > InstanceMessage::maxBodyBytes) return false;
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return false;
    socket.write(message);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) return false;
    char reply = 0;
    return socket.getChar(&reply) && reply == InstanceMessage::acceptedReply;
}

// --- The running program ----------------------------------------------------------

SingleInstance::SingleInstance(QString socketPath, SystemLog& log, QObject* parent,
                               std::chrono::milliseconds messageTimeout)
    : QObject(parent), socketPath_(std::move(socketPath)), log_(log), messageTimeout_(messageTimeout) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (!socketFile_) return;
    const QByteArray path = QFile::encodeName(socketPath_);
    struct stat status {};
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
    if (::lstat(path.constData(), &made) == 0) socketFile_ = std::pair<quint64, quint64>(made.st_dev, made.st_ino);
    if (::listen(listener.get(), 16) != 0) return failed(QString::fromLocal8Bit(std::strerror(errno)));

    server_ = std::make_unique<QLocalServer>();
    if (!server_->listen(static_cast<qintptr>(listener.get()))) {
        server_.reset();
        return failed(QStringLiteral("the socket could not be watched"));
    }
    listener.release(); // the server owns it now
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    return Listening::started;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        ucred peer{};
        socklen_t size = sizeof(peer);
        if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            peer.uid != ::geteuid()) {
            log_.write(SystemLog::Level::error,
                       QStringLiteral("Refused a connection from user id %1 on %2.").arg(peer.uid).arg(socketPath_));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* timer = new QTimer(socket); // goes with the socket
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket,
                [this, socket] { refuse(*socket, QStringLiteral("not sent whole in time")); });
        timer->start(messageTimeout_);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { read(*socket); });
        if (socket->bytesAvailable() > 0) read(*socket);
    }
}

void SingleInstance::read(QLocalSocket& socket) {
    if (socket.property("tessary.answered").toBool()) return;
    if (socket.bytesAvailable() < lengthBytes) return;
    std::array<char, lengthBytes> header{};
    socket.peek(header.data(), lengthBytes);
    const quint32 length = qFromBigEndian<quint32>(header.data());
    if (length == 0) return refuse(socket, QStringLiteral("empty"));
    if (length > InstanceMessage::maxBodyBytes)
        return refuse(socket, QStringLiteral("longer than %1 bytes").arg(InstanceMessage::maxBodyBytes));
    const qint64 whole = lengthBytes + static_cast<qint64>(length);
    if (socket.bytesAvailable() < whole) return;
    if (socket.bytesAvailable() > whole) return refuse(socket, QStringLiteral("followed by more bytes"));
    socket.skip(lengthBytes);
    const InstanceMessage::Decoded decoded = InstanceMessage::decode(socket.read(length));
    if (!decoded.request) return refuse(socket, decoded.refusal);

    socket.setProperty("tessary.answered", true);
    socket.write(&InstanceMessage::acceptedReply, 1);
    socket.disconnectFromServer();
    if (decoded.droppedPaths > 0)
        log_.write(SystemLog::Level::notice,
                   QStringLiteral("Left out %1 of the paths another launch handed over: not absolute local paths.")
                       .arg(decoded.droppedPaths));
    Q_EMIT received(*decoded.request);
}

void SingleInstance::refuse(QLocalSocket& socket, const QString& reason) {
    if (socket.property("tessary.answered").toBool()) return;
    socket.setProperty("tessary.answered", true);
    log_.write(SystemLog::Level::error, QStringLiteral("Refused a message from another launch: %1.").arg(reason));
    socket.write(&InstanceMessage::refusedReply, 1);
    socket.disconnectFromServer();
}

} // namespace tessary::ui
