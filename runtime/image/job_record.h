#pragma once
// The kernel's view of a communication job: what ImageUser::TransferJobData
// and ImageUser::WriteJobStatus read and write. The connections' job
// messages carry one.
#include <cstdint>

namespace vanrix {

// Directions of TransferJobData.
inline constexpr int32_t JOB_DIR_READ = 4;   // PLC area to the job's data (FETCH)
inline constexpr int32_t JOB_DIR_WRITE = 8;  // job's data to the PLC area (WRITE)

// Flags of TransferJobData: wait for the consistency events first.
inline constexpr uint32_t kJobWaitBlockEvent = 0x20;  // BlockReadEvent / BlockWriteEvent
inline constexpr uint32_t kJobWaitPointEvent = 0x10;  // ReadPointEvent / WritePointEvent

// S5 area codes of a job's address block.
inline constexpr uint8_t kS5AreaDb = 1;
inline constexpr uint8_t kS5AreaBitMemory = 2;
inline constexpr uint8_t kS5AreaInputs = 3;
inline constexpr uint8_t kS5AreaOutputs = 4;
inline constexpr uint8_t kS5AreaPeripheral = 5;
inline constexpr uint8_t kS5AreaCounters = 6;
inline constexpr uint8_t kS5AreaTimers = 7;
inline constexpr uint8_t kS5AreaDx = 10;

// Where the job's status word lies.
inline constexpr uint8_t kStatusWordBitMemory = 1;
inline constexpr uint8_t kStatusWordDb = 2;
inline constexpr uint8_t kStatusWordNone = 0xFF;  // any value but 1 and 2 is none

// What TransferJobData writes.
inline constexpr uint8_t kJobKindRead = 0x94;
inline constexpr uint8_t kJobKindWrite = 0x95;
inline constexpr uint8_t kJobSubCode = 0x22;
inline constexpr uint8_t kJobResultDone = 0;
inline constexpr uint8_t kJobResultAreaError = 6;
// The transfer's waits ended on its owner's stop: nothing moved.
inline constexpr uint8_t kJobResultCutShort = 0xFF;

// Marks of the status word (its byte 1, upper nibble) and of the id's job flags.
inline constexpr uint8_t kJobMarkRead = 0x20;
inline constexpr uint8_t kJobMarkWritten = 0x40;

struct JobRecord {
    // Written by TransferJobData.
    uint8_t kind = 0;     // kJobKindRead or kJobKindWrite; unchanged for another direction
    uint8_t subCode = 0;  // kJobSubCode
    uint8_t result = 0;   // kJobResultDone, kJobResultAreaError or kJobResultCutShort

    // The registry id the job belongs to; its transferred length and job
    // flags byte are written with the status. Outside the table: none.
    int32_t id = -1;

    // The job's data area: `capacity` bytes at `data`. The transfer uses
    // [offset, offset + length) of it.
    uint8_t* data = nullptr;
    uint64_t capacity = 0;
    int32_t offset = 0;
    int32_t length = 0;

    // The PLC area: S5 area code, DB number (areas 1 and 10) and start (a
    // byte address, or the first counter or timer).
    uint8_t area = 0;
    uint16_t dbNumber = 0;
    uint16_t start = 0;

    // The status word: kStatusWordBitMemory at byte `statusAddress` of bit
    // memory, kStatusWordDb at byte `statusAddress` of DB `statusDb`'s data.
    uint8_t statusKind = kStatusWordNone;
    uint16_t statusDb = 0;
    uint16_t statusAddress = 0;
};

}  // namespace vanrix
