// libVanrix.so is vanrix_core linked whole; the version script keeps the five
// exports and hides everything else.
#include "platform/time_source.h"
#include "runtime/system/runtime_system.h"

namespace {

// Loading the library prints the version and the local time, nothing else.
__attribute__((constructor)) void OnLibraryLoad() { vanrix::LogLoadLines({}, vanrix::RealWall()); }

}  // namespace
