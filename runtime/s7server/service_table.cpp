// The services of the shipped engine, one row per table slot. Every slot
// not named here keeps DefaultS7Service: no answer, the link stays.
#include "runtime/s7server/engine.h"

namespace vanrix {

namespace {

SetupCommunication gSetupCommunication;

const S7ServiceRow kRows[] = {
    {S7Table::kJob, 0xF0, &gSetupCommunication},
};

const S7ServiceSet kShipped{kRows, nullptr};

}  // namespace

const S7ServiceSet& ShippedS7Services() { return kShipped; }

}  // namespace vanrix
