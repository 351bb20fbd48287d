/*
 * Opens a service's listening TCP socket and keeps retrying failed binds with growing pauses.
 * ListenUntilStopped calls OpenListeningSocket, logs CannotListenLine only when the errno differs
 * from the last one logged, sleeps NextListenRetry's pause by polling stopFd, and logs
 * ListeningLine when a bind finally succeeds after a failure.
 */
#include "runtime/endpoints/listening_port.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vanrix {
namespace {

// Uses the setup's sink when one is set, otherwise the process log.
void Log(const ListeningPortSetup& setup, const std::string& line) { setup.log ? setup.log(line) : LogLine(line); }

// The system's text, begun in lower case to sit inside the line.
std::string Cause(int err) {
    std::string text = std::strerror(err);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

std::chrono::milliseconds NextListenRetry(std::chrono::milliseconds previous) {
    // 0 becomes 100 ms; after that the pause doubles and is capped, so 800 becomes min(1600, 1000)
    // = 1000.
    if (previous < kFirstListenRetry) return kFirstListenRetry;
    return std::min(previous * 2, kLongestListenRetry);
}

std::string CannotListenLine(const ListeningPortSetup& setup, int err, bool retrying) {
    return std::string(setup.service) + ": cannot listen on port " + std::to_string(setup.port) + ": " + Cause(err) +
           "; set " + setup.setting + " to use another port" + (retrying ? "; retrying" : "");
}

std::string ListeningLine(const ListeningPortSetup& setup) {
    return std::string(setup.service) + ": listening on port " + std::to_string(setup.port);
}

int OpenListeningSocket(const ListeningPortSetup& setup) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (setup.nonBlocking ? SOCK_NONBLOCK : 0), 0);
    // Errors come back as negative errno so one int carries either the descriptor or the cause.
    if (fd < 0) return -errno;
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(setup.port);
    address.sin_addr.s_addr = htonl(setup.bindAddress);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, setup.backlog) != 0) {
        // errno is saved before close, which may overwrite it, and the failed socket is closed so
        // that no attempt keeps a descriptor.
        const int err = errno;
        ::close(fd);
        return -err;
    }
    return fd;
}

int ListenUntilStopped(const ListeningPortSetup& setup, int stopFd, const std::atomic<bool>& stop) {
    std::chrono::milliseconds pause{0};
    int logged = 0;  // the cause of the last line, 0 before any
    while (!stop.load(std::memory_order_acquire)) {
        const int fd = OpenListeningSocket(setup);
        if (fd >= 0) {
            if (logged != 0) Log(setup, ListeningLine(setup));
            return fd;
        }
        // One line per cause, not one per attempt.
        if (-fd != logged) {
            logged = -fd;
            Log(setup, CannotListenLine(setup, logged));
        }
        pause = NextListenRetry(pause);
        pollfd p{stopFd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(pause.count()));
    }
    // Reached only once stop is set.
    return -1;
}

}  // namespace vanrix
