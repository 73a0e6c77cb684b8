/*
 * Gives tests a real TLS peer on the local machine. One class runs the openssl tool to make an
 * authority and a server certificate; the other loads that certificate and its key, then answers
 * connections one after another on its own thread. A client has to be given caFile() to accept the
 * server. The answer callback runs on the server's thread, so whatever it shares with the test
 * needs synchronising and has to outlive the server.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace tessary::testing {

// A throwaway certificate authority and a certificate it signed for
// 127.0.0.1, made with the openssl tool in a temporary folder.
class ThrowawayCertificates {
public:
    ThrowawayCertificates() {
        if (!folder_.isValid()) throw std::runtime_error("no temporary folder");
        const QString extensions = path("server.ext");
        QFile file(extensions);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n") < 0)
            throw std::runtime_error("cannot write the certificate extensions");
        // Closing flushes the text to disk, where the last openssl run reads it from another
        // process.
        file.close();
        // -nodes leaves the keys unencrypted, so openssl doesn't stop to ask for a passphrase.
        const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        // The order matters: the authority signs itself first, then the server's key and request
        // are made, and the third run signs that request with the authority's key.
        run(QStringList{"req", "-x509"} + ec +
            QStringList{"-keyout", path("ca.key"), "-out", caFile(), "-days", "2", "-subj", "/CN=Tessary Test CA", "-addext",
                        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        run(QStringList{"req"} + ec + QStringList{"-keyout", keyFile(), "-out", path("server.csr"), "-subj", "/CN=127.0.0.1"});
        // The extension file puts the IP address into the certificate as an alternative name,
        // which a client that connects by address compares with the host it asked for.
        run({"x509", "-req", "-in", path("server.csr"), "-CA", caFile(), "-CAkey", path("ca.key"), "-CAcreateserial", "-out",
             certificateFile(), "-days", "2", "-extfile", extensions});
    }

    QString caFile() const { return path("ca.pem"); }
    QString certificateFile() const { return path("server.pem"); }
    QString keyFile() const { return path("server.key"); }

private:
    QString path(const char* name) const { return QDir(folder_.path()).filePath(QString::fromLatin1(name)); }
    static void run(const QStringList& arguments) {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), arguments);
        // waitForFinished() is false both when openssl can't be started and when it runs past 30
        // seconds. The merged channels bring openssl's own error text into the exception.
        if (!openssl.waitForFinished(30'000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
            throw std::runtime_error("openssl failed: " + openssl.readAll().toStdString());
    }

    QTemporaryDir folder_;
};

// A one-thread HTTPS server on a loopback port: completes the handshake,
// reads the request's head, hands it to `answer` and sends back the raw
// response that returns, then closes the connection. A client that gives up
// mid-way just ends that connection.
class LoopbackHTTPSServer {
public:
    LoopbackHTTPSServer(const ThrowawayCertificates& certificates, std::function<std::string(const std::string& request)> answer)
        : answer_(std::move(answer)), context_(SSL_CTX_new(TLS_server_method())) {
        // A client that hangs up must not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
        // OpenSSL reads both files here, so the server needs them only while it is being
        // constructed.
        if (!context_ ||
            SSL_CTX_use_certificate_chain_file(context_.get(), certificates.certificateFile().toStdString().c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_.get(), certificates.keyFile().toStdString().c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("cannot set up TLS");
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket_, 8) != 0)
            throw std::runtime_error("loopback server");
        // The port was left at zero in bind(), so the system picked a free one; getsockname()
        // tells which.
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because serve() uses the socket and the context straight away.
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackHTTPSServer() {
        ::shutdown(socket_, SHUT_RDWR);
        ::close(socket_);
        // The shutdown above makes a waiting accept() fail, which ends serve(). A connection
        // already being answered is finished first, so this can take as long as the callback does.
        thread_.join();
    }
    LoopbackHTTPSServer(const LoopbackHTTPSServer&) = delete;
    LoopbackHTTPSServer& operator=(const LoopbackHTTPSServer&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:<port>/downloads/"
    QString folder() const { return QStringLiteral("https://127.0.0.1:%1/downloads/").arg(port_); }

private:
    struct ContextFree {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    struct ConnectionFree {
        void operator()(SSL* connection) const { SSL_free(connection); }
    };

    void serve() {
        for (;;) {
            const int client = ::accept(socket_, nullptr, nullptr);
            if (client < 0) return;
            answerOne(client);
            ::close(client);
        }
    }

    void answerOne(int client) {
        const std::unique_ptr<SSL, ConnectionFree> connection(SSL_new(context_.get()));
        // A client that rejects the certificate ends here, before answer_ is called. The error
        // queue belongs to the thread, so it is cleared before the next connection.
        if (!connection || SSL_set_fd(connection.get(), client) != 1 || SSL_accept(connection.get()) != 1) {
            ERR_clear_error();
            return;
        }
        std::string request;
        char buffer[4096];
        // Searches the whole text after each read, so a blank line split between two reads is
        // still found. A request body is not waited for.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(connection.get(), buffer, sizeof buffer);
            if (n <= 0) {
                ERR_clear_error();
                return;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string response = answer_(request);
        SSL_write(connection.get(), response.data(), static_cast<int>(response.size()));
        // Sends the closing notice without waiting for the client's own.
        SSL_shutdown(connection.get());
        ERR_clear_error();
    }

    std::function<std::string(const std::string&)> answer_;
    std::unique_ptr<SSL_CTX, ContextFree> context_;
    int socket_ = -1;
    int port_ = 0;
    std::thread thread_;
};

} // namespace tessary::testing
