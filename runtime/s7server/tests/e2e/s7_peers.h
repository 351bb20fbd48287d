#pragma once
// Where the S7 end-to-end tests run and how they reach the public client
// libraries: port 102 in a network namespace of the test's own (root), else a
// free high port; the peers installed by scripts/test.sh.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "testing/free_port.h"
#include "testing/run_command.h"

namespace vanrix::testing {

// The port of this process's tests: 102 inside a fresh network namespace
// (root only), else a free high port.
inline uint16_t TestPort() {
    static const uint16_t port = [] {
        if (::geteuid() == 0 && std::getenv("VANRIX_S7_E2E_NO_NETNS") == nullptr && ::unshare(CLONE_NEWNET) == 0) {
            // The namespace's loopback starts down.
            const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq r{};
            std::snprintf(r.ifr_name, IFNAMSIZ, "lo");
            if (s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &r) == 0) {
                r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
                ::ioctl(s, SIOCSIFFLAGS, &r);
            }
            if (s >= 0) ::close(s);
            return uint16_t{102};
        }
        return static_cast<uint16_t>(FreePort());
    }();
    return port;
}

inline std::filesystem::path PeersDirectory() {
    const char* env = std::getenv("VANRIX_S7_PEERS");
    return env ? std::filesystem::path(env) : std::filesystem::path(VANRIX_S7_PEERS_DIR);
}
// Empty when the peers can be used, else why not.
inline std::string PeersMissing() {
    const std::filesystem::path modules = PeersDirectory() / "node_modules";
    if (!std::filesystem::exists(modules / "node-snap7/build/Release/node_snap7.node"))
        return "node-snap7 is not built in " + modules.string() +
               " (scripts/test.sh installs the test peers; npm or the native build failed or did not run)";
    for (const char* p : {"nodes7", "@st-one-io/nodes7"})
        if (!std::filesystem::exists(modules / p)) return std::string(p) + " is not installed in " + modules.string();
    if (std::system("node --version > /dev/null 2>&1") != 0) return "node is not installed";
    return {};
}

}  // namespace vanrix::testing
