/*
 * Listens on the loopback address and serves connections one after another on a background thread,
 * one request per connection. The constructor binds, listens and learns the port before the thread
 * starts, so a client can connect as soon as the object exists. The answer callback runs on that
 * thread: state it shares with the test needs synchronising, and an exception that leaves it ends
 * the program.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace tessary::testing {

// A one-thread HTTP server on a loopback port: reads each request whole
// (headers and a Content-Length body), hands it to `answer` and sends back
// the raw response that returns, then closes the connection.
class LoopbackHTTPServer {
public:
    explicit LoopbackHTTPServer(std::function<std::string(const std::string& request)> answer) : answer_(std::move(answer)) {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket_, 8) != 0)
            throw std::runtime_error("loopback server");
        // The address was bound with port 0, so the kernel chose a free port, which is read back
        // here for port().
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting down the listening socket makes a blocked accept fail, which ends serve and lets
    // join return.
    ~LoopbackHTTPServer() {
        ::shutdown(socket_, SHUT_RDWR);
        ::close(socket_);
        thread_.join();
    }
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    int port() const { return port_; }

private:
    void serve() {
        for (;;) {
            const int client = ::accept(socket_, nullptr, nullptr);
            if (client < 0) return;
            std::string data;
            char buffer[4096];
            std::size_t headerEnd = std::string::npos;
            std::size_t contentLength = 0;
            for (;;) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                data.append(buffer, static_cast<std::size_t>(n));
                // The search covers all data so far, so a blank line split between two reads is
                // still found.
                if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
                    const auto at = data.find("Content-Length: ");
                    if (at != std::string::npos && at < headerEnd) contentLength = std::stoul(data.substr(at + 16));
                }
                // With headerEnd 50 and a Content-Length of 10, the request is whole at 64 bytes;
                // with no such header, at 54.
                if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
            }
            const std::string response = answer_(data);
            ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    std::function<std::string(const std::string&)> answer_;
    int socket_ = -1;
    int port_ = 0;
    std::thread thread_;
};

} // namespace tessary::testing
