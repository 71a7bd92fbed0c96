// A TCP proxy in front of the test server that lets every session log in and drops it at its
// first statement: a server that loses every new session, for the reconnect tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tovix::test {

class SessionDroppingProxy {
public:
    SessionDroppingProxy(const std::string& serverHost, unsigned serverPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the proxy cannot listen");
        port_ = ntohs(address.sin_port);
        server_.sin_family = AF_INET;
        server_.sin_port = htons(static_cast<std::uint16_t>(serverPort));
        ::inet_pton(AF_INET, serverHost.c_str(), &server_.sin_addr);
        thread_ = std::thread([this] { serve(); });
    }
    ~SessionDroppingProxy() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    SessionDroppingProxy(const SessionDroppingProxy&) = delete;
    SessionDroppingProxy& operator=(const SessionDroppingProxy&) = delete;

    unsigned port() const { return port_; }
    int sessionsDropped() const { return dropped_; }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(server, reinterpret_cast<sockaddr*>(&server_), sizeof server_) == 0)
                relay(client, server);
            ::close(server);
            ::close(client);
        }
    }

    // Passes the login through both ways; ends the session when the client sends its first
    // command packet (sequence number 0) after the login.
    void relay(int client, int server) {
        std::vector<unsigned char> pending; // client bytes not yet split into packets
        bool loggedIn = false;
        while (!stop_) {
            pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(ends, 2, 50) <= 0)
                continue;
            unsigned char buffer[16384];
            if (ends[1].revents) {
                const ssize_t got = ::read(server, buffer, sizeof buffer);
                if (got <= 0 || ::write(client, buffer, static_cast<size_t>(got)) != got)
                    return;
            }
            if (ends[0].revents) {
                const ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0)
                    return;
                pending.insert(pending.end(), buffer, buffer + got);
                while (pending.size() >= 4) {
                    const size_t size = pending[0] | pending[1] << 8 | pending[2] << 16;
                    if (pending.size() < 4 + size)
                        break;
                    const bool command = pending[3] == 0;
                    if (command && loggedIn) {
                        ++dropped_;
                        return;
                    }
                    loggedIn = true; // the login answer has passed
                    if (::write(server, pending.data(), 4 + size) != static_cast<ssize_t>(4 + size))
                        return;
                    pending.erase(pending.begin(), pending.begin() + 4 + static_cast<long>(size));
                }
            }
        }
    }

    int listener_ = -1;
    unsigned port_ = 0;
    sockaddr_in server_{};
    std::atomic<bool> stop_{false};
    std::atomic<int> dropped_{0};
    std::thread thread_;
};

} // namespace tovix::test
