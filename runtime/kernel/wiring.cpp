// The one list of the factories of the shipped runtime. A service plugs in
// by filling its slot here; a slot left empty is absent: start-up skips it
// and reports "warning".
#include "runtime/kernel/seams.h"

namespace vanrix {

ServiceFactories DefaultServiceFactories() {
    ServiceFactories f;
    // f.registry, f.sysParam: empty, the built-in objects.
    // f.blockStore        = ... block store and working-area initialisation
    // f.profileFile       = ... stored station file
    // f.onboardSystem     = ... onboard I/O
    // f.cifBoard          = ... fieldbus boards
    // f.connectionControl = ... configured connections
    // f.queryAdapter      = ... station network identity
    // f.obTask            = ... OB tasks
    // f.systemTimer       = ... system timer
    // f.clock             = ... PLC clock
    // f.s7Listener        = ... S7 server listener
    // f.s7Session         = ... S7 server sessions
    // f.coupling          = ... partner-CPU coupling connections
    // f.maintenance       = ... maintenance service
    // f.gateway           = ... fieldbus gateway
    return f;
}

}  // namespace vanrix
