#pragma once
// The listening socket of a network service (the S7 server, the maintenance
// service). A port that cannot be bound (another program holds it, it needs
// a privilege) is tried again, first after 100 ms, then at doubling
// intervals up to once a second, until it binds or the service stops: a
// taken port usually frees within seconds, and a bind attempt a second costs
// nothing. The first failure of each cause is logged with the port, the
// cause in words and the setting that moves the port; once the port binds
// after a failure, that is logged too.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "runtime/base/log.h"

namespace vanrix {

struct ListeningPortSetup {
    const char* service = "";  // in the log lines: "S7 server"
    const char* setting = "";  // the variable that moves the port: "VANRIX_S7_PORT"
    uint16_t port = 0;         // 0: an ephemeral port
    uint32_t bindAddress = 0;  // host order; 0 is every address
    int backlog = 1;
    bool nonBlocking = false;
    LogSink log;  // empty: the process log
};

inline constexpr std::chrono::milliseconds kFirstListenRetry{100};
inline constexpr std::chrono::milliseconds kLongestListenRetry{1000};

// The pause before the next attempt after one of `previous` (0 for the
// first failure): 100, 200, 400, 800, 1000, 1000, ... ms.
std::chrono::milliseconds NextListenRetry(std::chrono::milliseconds previous);

// "S7 server: cannot listen on port 102: address already in use; set
// VANRIX_S7_PORT to use another port; retrying" (without "; retrying" for a
// service that makes one attempt only)
std::string CannotListenLine(const ListeningPortSetup& setup, int err, bool retrying = true);
// "S7 server: listening on port 102"
std::string ListeningLine(const ListeningPortSetup& setup);

// One attempt: socket, SO_REUSEADDR, bind, listen (close-on-exec). The
// socket, or -errno.
int OpenListeningSocket(const ListeningPortSetup& setup);

// Attempts until one succeeds: the listening socket. Between attempts it
// waits on `stopFd` (readable once the service stops); -1 as soon as
// `stop` is set.
int ListenUntilStopped(const ListeningPortSetup& setup, int stopFd, const std::atomic<bool>& stop);

}  // namespace vanrix
