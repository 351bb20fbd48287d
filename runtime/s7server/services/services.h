#pragma once
// The services of the variable, cyclic-read, block-transfer, program
// invocation and block-function parts, as functions that the shipped table
// (service_table.cpp) enters into an engine.
#include <cstdint>

#include "runtime/s7server/engine/service_call.h"

namespace vanrix {

// Jobs 0x04 and 0x05 (read_write.cpp).
int ReadVariables(S7ServiceCall& call);
int WriteVariables(S7ServiceCall& call);
// User data 0x42/0x01 and 0x42/0x04 (cyclic_read.cpp).
int SubscribeCyclicRead(S7ServiceCall& call);
int UnsubscribeCyclicRead(S7ServiceCall& call);
// Jobs 0x1A, 0x1D, 0x1E, 0x1F and ack data 0x1B, 0x1C (block_transfer.cpp).
int RequestDownload(S7ServiceCall& call);
int DownloadBlockData(S7ServiceCall& call);
int DownloadEnded(S7ServiceCall& call);
int StartUpload(S7ServiceCall& call);
int Upload(S7ServiceCall& call);
int EndUpload(S7ServiceCall& call);
// Jobs 0x28 and 0x29 (program_invocation.cpp).
int PiService(S7ServiceCall& call);
int PlcStop(S7ServiceCall& call);
// User data 0x43/0x01, 0x02, 0x03 (block_functions.cpp).
int ListBlocks(S7ServiceCall& call);
int ListBlocksOfType(S7ServiceCall& call);
int GetBlockInfo(S7ServiceCall& call);

// The job thread's pass over the cyclic reads, once per second: a control
// value found in the job mailbox (returned at once), or 0.
int32_t CyclicTick(S7TickCall& pass);

}  // namespace vanrix
