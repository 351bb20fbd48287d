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

// User data 0x41 (debug_services.cpp): monitor, modify and debug.
int MonitorVariables(S7ServiceCall& call);
// User data 0x41/0x01 and 0x13 (block_status.cpp).
int RequestBlockStatus(S7ServiceCall& call);
int RequestBlockStatusExtended(S7ServiceCall& call);
int ModifyVariables(S7ServiceCall& call);
int SetBreakpoint(S7ServiceCall& call);
// User data 0x41/0x03, 0x04, 0x05 (saved_stack.cpp).
int ReadStackTop(S7ServiceCall& call);
int ReadBlockStack(S7ServiceCall& call);
int ReadLocalStack(S7ServiceCall& call);
int ContinueFromHold(S7ServiceCall& call);
int EraseMemory(S7ServiceCall& call);
int DeleteJobs(S7ServiceCall& call);
int ReadDiagData(S7ServiceCall& call);
int RemoveDiagData(S7ServiceCall& call);
int ReadForces(S7ServiceCall& call);
// OB1's trigger points and the breakpoint push (cycle_jobs.cpp).
void RunDebugCycleJobs(S7CycleCall& pass, int trigger);
void PushBreakpoint(S7CycleCall& pass, int entry);

// The job thread's pass over the cyclic reads, once per second: a control
// value found in the job mailbox (returned at once), or 0.
int32_t CyclicTick(S7TickCall& pass);

}  // namespace vanrix
