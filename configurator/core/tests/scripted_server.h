#pragma once
// A maintenance service stand-in on loopback: it accepts one client and
// plays a script of receives and sends, so each test fixes exactly what
// arrives and when.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"

namespace vanrix::qox::script {

// A reply header followed by its data; `length` overrides the data length.
inline std::string Reply(uint8_t group, uint8_t command, uint8_t function, uint8_t state, uint16_t result,
                         std::string_view data = {}, int64_t length = -1) {
    std::string bytes(10, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    p[0] = group;
    p[1] = command;
    p[2] = function;
    p[3] = state;
    store_le16(p + 4, result);
    store_le32(p + 6, static_cast<uint32_t>(length < 0 ? static_cast<int64_t>(data.size()) : length));
    bytes.append(data);
    return bytes;
}

struct Step {
    // Close ends the connection in order, Reset aborts it (linger 0, as the
    // runtime closes), Accept takes the next client, Unlisten closes the
    // listening socket so that connects are refused.
    enum class Kind { Receive, Send, Close, Reset, Accept, Unlisten };
    Kind kind;
    size_t count = 0;     // Receive: bytes expected
    std::string bytes;    // Send
    size_t piece = 0;     // Send: bytes per write, 0 all at once
    std::chrono::milliseconds gap{0};  // Send: pause between pieces

    static Step Receive(size_t count) { return {Kind::Receive, count, {}, 0, {}}; }
    static Step Send(std::string bytes, size_t piece = 0, std::chrono::milliseconds gap = {}) {
        return {Kind::Send, 0, std::move(bytes), piece, gap};
    }
    static Step Close() { return {Kind::Close, 0, {}, 0, {}}; }
    static Step Reset() { return {Kind::Reset, 0, {}, 0, {}}; }
    static Step Accept() { return {Kind::Accept, 0, {}, 0, {}}; }
    static Step Unlisten() { return {Kind::Unlisten, 0, {}, 0, {}}; }
};

class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<Step> script) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Play(); });
    }

    ~ScriptedServer() {
        thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }

    uint16_t port() const { return port_; }

    // Every byte received, once the client has gone (call after the client
    // closed or the script ended).
    std::string Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Connections accepted so far.
    int Accepted() {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    // Waits (at most 2 s) until the first `steps` steps of the script are
    // played; true when they are.
    bool WaitUntilPlayed(size_t steps) {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (played_ >= steps) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    static bool Wait(int fd, int ms) {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, ms) > 0;
    }

    // Counts a step as played when it is done.
    class Played {
    public:
        explicit Played(ScriptedServer& server) : server_(server) {}
        ~Played() {
            std::lock_guard lock(server_.mutex_);
            ++server_.played_;
        }
        Played(const Played&) = delete;
        Played& operator=(const Played&) = delete;

    private:
        ScriptedServer& server_;
    };

    // The next client, or -1.
    int AcceptOne() {
        // Bounded, so a failing test never hangs the suite.
        if (listener_ < 0 || !Wait(listener_, 2000)) return -1;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            std::lock_guard lock(mutex_);
            ++accepted_;
        }
        return client;
    }

    void Play() {
        int client = AcceptOne();
        if (client < 0) return;
        bool open = true;
        for (const Step& step : script_) {
            Played played(*this);
            if (step.kind == Step::Kind::Accept) {
                if (open) ::close(client);
                client = AcceptOne();
                if (client < 0) return;
                open = true;
                continue;
            }
            if (step.kind == Step::Kind::Unlisten) {
                ::close(listener_);
                listener_ = -1;
                continue;
            }
            if (!open) continue;
            switch (step.kind) {
            case Step::Kind::Receive:
                Take(client, step.count);
                break;
            case Step::Kind::Send: {
                const size_t piece = step.piece ? step.piece : step.bytes.size();
                for (size_t sent = 0; sent < step.bytes.size(); sent += piece) {
                    if (sent > 0) std::this_thread::sleep_for(step.gap);
                    const size_t n = std::min(piece, step.bytes.size() - sent);
                    if (::send(client, step.bytes.data() + sent, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
                }
                break;
            }
            case Step::Kind::Reset: {
                const linger abort{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                ::close(client);
                open = false;
                break;
            }
            case Step::Kind::Close:
                ::close(client);
                open = false;
                break;
            default:
                break;
            }
        }
        if (!open) return;
        // Keep the connection until the client ends it.
        Take(client, SIZE_MAX);
        ::close(client);
    }

    void Take(int client, size_t count) {
        char chunk[4096];
        size_t taken = 0;
        while (taken < count && Wait(client, 2000)) {
            const ssize_t n = ::recv(client, chunk, std::min(sizeof chunk, count - taken), 0);
            if (n <= 0) return;
            std::lock_guard lock(mutex_);
            received_.append(chunk, static_cast<size_t>(n));
            taken += static_cast<size_t>(n);
        }
    }

    std::vector<Step> script_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string received_;
    int accepted_ = 0;
    size_t played_ = 0;
};

}  // namespace vanrix::qox::script
