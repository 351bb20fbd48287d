#pragma once
// The services of the variable, cyclic-read, block-transfer, program
// invocation and block-function parts, as S7ServiceHandler objects that the
// shipped table (service_table.cpp) enters into an engine.
#include <cstdint>

#include "runtime/s7server/engine/engine.h"

namespace vanrix {

#define VANRIX_S7_SERVICE(Name)                      \
    class Name final : public S7ServiceHandler {     \
    public:                                          \
        int Execute(S7ServerEngine& engine) override; \
    }

// Jobs 0x04 and 0x05 (read_write.cpp).
VANRIX_S7_SERVICE(ReadVariables);
VANRIX_S7_SERVICE(WriteVariables);
// User data 0x42/0x01 and 0x42/0x04 (cyclic_read.cpp).
VANRIX_S7_SERVICE(SubscribeCyclicRead);
VANRIX_S7_SERVICE(UnsubscribeCyclicRead);
// Jobs 0x1A, 0x1D, 0x1E, 0x1F and ack data 0x1B, 0x1C (block_transfer.cpp).
VANRIX_S7_SERVICE(RequestDownload);
VANRIX_S7_SERVICE(DownloadBlockData);
VANRIX_S7_SERVICE(DownloadEnded);
VANRIX_S7_SERVICE(StartUpload);
VANRIX_S7_SERVICE(Upload);
VANRIX_S7_SERVICE(EndUpload);
// Jobs 0x28 and 0x29 (program_invocation.cpp).
VANRIX_S7_SERVICE(PiService);
VANRIX_S7_SERVICE(PlcStop);
// User data 0x43/0x01, 0x02, 0x03 (block_functions.cpp).
VANRIX_S7_SERVICE(ListBlocks);
VANRIX_S7_SERVICE(ListBlocksOfType);
VANRIX_S7_SERVICE(GetBlockInfo);

#undef VANRIX_S7_SERVICE

// The job thread's pass over the cyclic reads, once per second: a control
// value found in the job mailbox (returned at once), or 0.
int32_t CyclicTick(S7ServerEngine& engine);
// One push of cyclic-read entry `entry` (1 to 32), with the cyclic lock
// held by the caller.
void PushCyclicData(S7ServerEngine& engine, uint32_t entry);

}  // namespace vanrix
