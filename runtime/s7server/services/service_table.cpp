// The services of the shipped engine, one row per table slot. Every slot
// not named here keeps DefaultS7Service: no answer, the link stays.
#include "runtime/s7server/engine/engine.h"
#include "runtime/s7server/services/services.h"

namespace vanrix {

namespace {

SetupCommunication gSetupCommunication;
ReadVariables gReadVariables;
WriteVariables gWriteVariables;
RequestDownload gRequestDownload;
DownloadBlockData gDownloadBlockData;
DownloadEnded gDownloadEnded;
StartUpload gStartUpload;
Upload gUpload;
EndUpload gEndUpload;
PiService gPiService;
PlcStop gPlcStop;
SubscribeCyclicRead gSubscribeCyclicRead;
UnsubscribeCyclicRead gUnsubscribeCyclicRead;
ListBlocks gListBlocks;
ListBlocksOfType gListBlocksOfType;
GetBlockInfo gGetBlockInfo;

constexpr uint16_t UserData(uint8_t group, uint8_t subfunction) {
    return static_cast<uint16_t>(UserDataIndex(static_cast<uint8_t>(0x40 | group), subfunction));
}

const S7ServiceRow kRows[] = {
    {S7Table::kJob, 0xF0, &gSetupCommunication},
    {S7Table::kJob, 0x04, &gReadVariables},
    {S7Table::kJob, 0x05, &gWriteVariables},
    {S7Table::kJob, 0x1A, &gRequestDownload},
    {S7Table::kJob, 0x1D, &gStartUpload},
    {S7Table::kJob, 0x1E, &gUpload},
    {S7Table::kJob, 0x1F, &gEndUpload},
    {S7Table::kJob, 0x28, &gPiService},
    {S7Table::kJob, 0x29, &gPlcStop},
    {S7Table::kAckData, 0x1B, &gDownloadBlockData},
    {S7Table::kAckData, 0x1C, &gDownloadEnded},
    {S7Table::kUserData, UserData(kGroupCyclicData, 0x01), &gSubscribeCyclicRead},
    {S7Table::kUserData, UserData(kGroupCyclicData, 0x04), &gUnsubscribeCyclicRead},
    {S7Table::kUserData, UserData(kGroupBlockFunctions, 0x01), &gListBlocks},
    {S7Table::kUserData, UserData(kGroupBlockFunctions, 0x02), &gListBlocksOfType},
    {S7Table::kUserData, UserData(kGroupBlockFunctions, 0x03), &gGetBlockInfo},
};

const S7ServiceSet kShipped{kRows, &CyclicTick};

}  // namespace

const S7ServiceSet& ShippedS7Services() { return kShipped; }

}  // namespace vanrix
