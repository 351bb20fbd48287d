// The services of the shipped engine, one row per table slot. Every slot
// not named here stays empty: no answer, the link stays.
#include "runtime/s7server/engine/service_call.h"
#include "runtime/s7server/services/services.h"

namespace vanrix {

namespace {

constexpr uint16_t UserData(uint8_t group, uint8_t subfunction) {
    return static_cast<uint16_t>(UserDataIndex(static_cast<uint8_t>(0x40 | group), subfunction));
}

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

const S7ServiceSet kShipped{kRows, &CyclicTick, &RunDebugCycleJobs, &PushBreakpoint};

}  // namespace

const S7ServiceSet& ShippedS7Services() { return kShipped; }

}  // namespace vanrix
