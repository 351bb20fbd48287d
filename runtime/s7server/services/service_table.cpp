// The services of the shipped engine, one row per table slot. A job or
// user-data slot not named here answers "function not offered".
#include "runtime/s7server/engine/service_call.h"
#include "runtime/s7server/services/cpu_services.h"
#include "runtime/s7server/services/services.h"

namespace vanrix {

namespace {

// Sets bit 0x40 in the group byte before UserDataIndex turns the pair into a slot key, so that the
// rows below can name a group constant. The saved-stack services are known as 0x41/0x03 to 0x05,
// and they are keyed by kGroupProgrammer with those subfunctions. The 16-bit cast narrows the
// index to the width of the row's key field.
constexpr uint16_t UserData(uint8_t group, uint8_t subfunction) {
    return static_cast<uint16_t>(UserDataIndex(static_cast<uint8_t>(0x40 | group), subfunction));
}

// One row per slot: the table, its key and the handler. Job and ack-data rows are keyed by the
// function byte. The 0x1B and 0x1C ack-data rows take the tool's answers to the engine's own
// download jobs. SZL rows are keyed by an SZL id byte. Every listed SZL id except 0x71 goes to
// BuildSzlList, which builds the list from the connection's SZL id and index. 0x71 goes to
// RefuseReservedSzl, which only sets error 0xD401.
constexpr S7ServiceRow kRows[] = {
    {S7Table::kJob, 0xF0, &SetupCommunication},
    {S7Table::kJob, 0x04, &ReadVariables},
    {S7Table::kJob, 0x05, &WriteVariables},
    {S7Table::kJob, 0x1A, &RequestDownload},
    {S7Table::kJob, 0x1D, &StartUpload},
    {S7Table::kJob, 0x1E, &Upload},
    {S7Table::kJob, 0x1F, &EndUpload},
    {S7Table::kJob, 0x28, &PiService},
    {S7Table::kJob, 0x29, &PlcStop},
    {S7Table::kAckData, 0x1B, &DownloadBlockData},
    {S7Table::kAckData, 0x1C, &DownloadEnded},
    {S7Table::kUserData, UserData(kGroupCyclicData, 0x01), &SubscribeCyclicRead},
    {S7Table::kUserData, UserData(kGroupCyclicData, 0x04), &UnsubscribeCyclicRead},
    {S7Table::kUserData, UserData(kGroupBlockFunctions, 0x01), &ListBlocks},
    {S7Table::kUserData, UserData(kGroupBlockFunctions, 0x02), &ListBlocksOfType},
    {S7Table::kUserData, UserData(kGroupBlockFunctions, 0x03), &GetBlockInfo},
    // CPU functions, clock and the SZL lists (cpu_services.h).
    {S7Table::kUserData, UserData(kGroupCpuFunctions, 0x01), &ReadSzlService},
    {S7Table::kUserData, UserData(kGroupCpuFunctions, 0x02), &MessageService},
    {S7Table::kUserData, UserData(kGroupCpuFunctions, 0x0B), &AcknowledgeAlarm},
    {S7Table::kUserData, UserData(kGroupCpuFunctions, 0x13), &QueryAlarms},
    {S7Table::kUserData, UserData(kGroupTimeFunctions, 0x01), &ReadClock},
    {S7Table::kUserData, UserData(kGroupTimeFunctions, 0x02), &SetClock},
    {S7Table::kUserData, UserData(kGroupTimeFunctions, 0x03), &ReadClockExtended},
    {S7Table::kUserData, UserData(kGroupTimeFunctions, 0x04), &SetClockExtended},
    {S7Table::kSzl, 0x00, &BuildSzlList}, {S7Table::kSzl, 0x11, &BuildSzlList}, {S7Table::kSzl, 0x12, &BuildSzlList},
    {S7Table::kSzl, 0x13, &BuildSzlList}, {S7Table::kSzl, 0x14, &BuildSzlList}, {S7Table::kSzl, 0x15, &BuildSzlList},
    {S7Table::kSzl, 0x1A, &BuildSzlList}, {S7Table::kSzl, 0x1B, &BuildSzlList}, {S7Table::kSzl, 0x1C, &BuildSzlList},
    {S7Table::kSzl, 0x21, &BuildSzlList}, {S7Table::kSzl, 0x22, &BuildSzlList}, {S7Table::kSzl, 0x23, &BuildSzlList},
    {S7Table::kSzl, 0x24, &BuildSzlList}, {S7Table::kSzl, 0x31, &BuildSzlList}, {S7Table::kSzl, 0x32, &BuildSzlList},
    {S7Table::kSzl, 0x71, &RefuseReservedSzl}, {S7Table::kSzl, 0x74, &BuildSzlList},
    {S7Table::kSzl, 0x91, &BuildSzlList}, {S7Table::kSzl, 0xA0, &BuildSzlList},
    // Monitor, modify and debug.
    {S7Table::kUserData, UserData(kGroupProgrammer, 0x01), &RequestBlockStatus},
    {S7Table::kUserData, UserData(kGroupProgrammer, 0x02), &MonitorVariables},
    {S7Table::kUserData, UserData(kGroupProgrammer, 0x03), &ReadStackTop},
    {S7Table::kUserData, UserData(kGroupProgrammer, 0x04), &ReadBlockStack},
    {S7Table::kUserData, UserData(kGroupProgrammer, 0x05), &ReadLocalStack},
    {S7Table::kUserData, UserData(kGroupProgrammer, 0x08), &ModifyVariables},
    {S7Table::kUserData, UserData(kGroupProgrammer, 0x0A), &SetBreakpoint},
    {S7Table::kUserData, UserData(kGroupProgrammer, 0x0B), &ContinueFromHold},
    {S7Table::kUserData, UserData(kGroupProgrammer, 0x0C), &EraseMemory},
    {S7Table::kUserData, UserData(kGroupProgrammer, 0x0D), &DeleteJobs},
    {S7Table::kUserData, UserData(kGroupProgrammer, 0x0E), &ReadDiagData},
    {S7Table::kUserData, UserData(kGroupProgrammer, 0x0F), &RemoveDiagData},
    {S7Table::kUserData, UserData(kGroupProgrammer, 0x10), &ReadForces},
    {S7Table::kUserData, UserData(kGroupProgrammer, 0x13), &RequestBlockStatusExtended},
};

// Pairs the row table with the three hooks that run outside any request. These are the job
// thread's once-a-second cyclic pass, OB1's trigger-point jobs and the breakpoint push.
const S7ServiceSet kShipped{kRows, &CyclicTick, &RunDebugCycleJobs, &PushBreakpoint};

}  // namespace

// kShipped has static storage duration, so the returned reference stays valid for the whole
// program and every caller sees the same set.
const S7ServiceSet& ShippedS7Services() { return kShipped; }

}  // namespace vanrix
