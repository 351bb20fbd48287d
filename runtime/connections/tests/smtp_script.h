/*
 * Runs an SMTP server on a kernel-chosen loopback port. The constructor binds and listens, then a
 * thread accepts one connection at a time and runs a session until the peer closes, a reply ends
 * it, or the destructor sets stop_. A session sends the greeting and splits input into CRLF-ended
 * command lines. After DATA draws a reply starting with 354, it gathers the message up to the dot
 * line. Each line and message is stored under mutex_ before the test's reply function answers it.
 * Tests connect to Port() and afterwards read copies through Commands(), Messages(), Accepted()
 * and Has(), which lock the same mutex.
 */
#pragma once
// An SMTP server in the test process that answers each command as a test
// says and writes down every line and message it received.
#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vanrix::testing {

class ScriptedSmtpServer {
public:
    // Special replies: never answer, or hang up.
    static constexpr const char* kSilent = "<silent>";
    static constexpr const char* kHangUp = "<hang up>";
    // "354", then nothing more is read or answered.
    static constexpr const char* kAcceptThenStall = "<354, then stall>";

    // `reply` answers a command line (without CRLF); "DATA-END" stands for
    // the end of the message. The greeting comes first.
    ScriptedSmtpServer(std::string greeting, std::function<std::string(const std::string&)> reply)
        : greeting_(std::move(greeting)), reply_(std::move(reply)) {
        // sockaddr_in a{} zeroes the address, so port 0 is bound and the kernel picks a free port,
        // which getsockname reads back below.
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedSmtpServer() {
        stop_ = true;
        // The thread is joined before the close, so it never polls or accepts on a closed
        // descriptor; stop_ ends its waits within about 50 ms.
        thread_.join();
        ::close(listen_);
    }

    uint16_t Port() const { return port_; }
    std::vector<std::string> Commands() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    std::vector<std::string> Messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    int Accepted() const { return accepted_.load(); }
    // Matches at position 0 only: Has("MAIL") is true for "MAIL FROM:<x>" but not for a line that
    // merely contains MAIL.
    bool Has(const std::string& prefix) const {
        for (const std::string& c : Commands())
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    }

private:
    // Waits up to 50 ms for input; false once the test ends.
    bool Readable(int fd) {
        // Polling in 50 ms steps lets a stop be seen even when nothing arrives; a poll timeout or
        // error just loops.
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1) return true;
        }
        return false;
    }

    bool Say(int fd, const std::string& reply) {
        if (reply == kSilent) {
            // Holds the line open without reading or answering.
            while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
        }
        if (reply == kHangUp) return false;
        if (reply == kAcceptThenStall) {
            Say(fd, "354 go ahead");
            return Say(fd, kSilent);
        }
        // Only one CRLF is added, so a multi-line reply is given with inner CRLFs, e.g.
        // "250-a\r\n250 b".
        const std::string text = reply + "\r\n";
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; a short
        // send also counts as failure and ends the session.
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    // Sessions run one at a time on this thread, so a second client waits in the listen backlog
    // until the first session ends.
    void Serve() {
        while (!stop_) {
            if (!Readable(listen_)) return;
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++accepted_;
            Session(fd);
            ::close(fd);
        }
    }

    void Session(int fd) {
        if (!Say(fd, greeting_)) return;
        std::string pending;
        bool inData = false;
        for (;;) {
            size_t end;
            while ((end = pending.find(inData ? "\r\n.\r\n" : "\r\n")) == std::string::npos) {
                if (!Readable(fd)) return;
                char buf[4096];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) return;
                pending.append(buf, static_cast<size_t>(n));
                // An empty message arrives as ".\r\n" right after the DATA reply, with no CRLF
                // before the dot for the search above to find.
                if (inData && pending.rfind(".\r\n", 0) == 0) {
                    end = 0;
                    break;
                }
            }
            std::string reply;
            if (inData) {
                // Keeps the message's own last CRLF: for "body\r\n.\r\n", end is 4 and length is
                // 6, and erasing 9 bytes drops the dot line too.
                const size_t length = end == 0 && pending.rfind(".\r\n", 0) == 0 ? 0 : end + 2;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    messages_.push_back(pending.substr(0, length));
                }
                pending.erase(0, length + 3);
                inData = false;
                reply = reply_("DATA-END");
            } else {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    commands_.push_back(line);
                }
                reply = reply_(line);
                // Message mode starts only when the reply to DATA begins with 354; a 451 leaves
                // the server reading commands.
                if (line == "DATA" && reply.rfind("354", 0) == 0) inData = true;
            }
            if (!Say(fd, reply)) return;
        }
    }

    std::string greeting_;
    std::function<std::string(const std::string&)> reply_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::vector<std::string> messages_;
};

// The usual answers of a server that takes every mail.
inline std::string Accepting(const std::string& line) {
    if (line.rfind("EHLO", 0) == 0 || line.rfind("HELO", 0) == 0) return "250 sink";
    if (line == "DATA") return "354 go ahead";
    if (line == "QUIT") return "221 bye";
    return "250 ok";
}

}  // namespace vanrix::testing
