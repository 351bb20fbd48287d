#pragma once
// What a host may hand fncStartup to receive every line of the runtime's
// log as well, for example to show that a service is not listening:
//   fncStartup(kStartupWithLogReceiver, &receiver)
// The runtime still writes each line to standard output, and calls the
// receiver until fncShutdown returns. Any other first argument leaves the
// pointer unused, as the hosts that pass 0 and null expect.
#include <cstdint>

extern "C" {

struct VanrixLogReceiver {
    void* context;
    // Each line, without its line feed, from any runtime thread, one call at
    // a time. It must return soon and must not call the runtime.
    void (*line)(void* context, const char* text);
};

}  // extern "C"

namespace vanrix {

inline constexpr int kStartupWithLogReceiver = 1;

}  // namespace vanrix
