#pragma once
// The pushes of the monitor, modify and debug jobs, shared by the services
// that run a job at once and by the cycle jobs: each builds its PDU into a
// buffer of the negotiated size and says how long it is (0: nothing).
#include <cstdint>
#include <span>

#include "runtime/cpu/debug_records.h"
#include "runtime/image/memory_image.h"

namespace vanrix {

// Payload head (PDU bytes 26-33) and the fixed push parameter.
inline constexpr size_t kDebugPayloadAt = 26;
inline constexpr size_t kDebugPushHead = 8;  // 00 04, length, 01 00 00 0x
inline constexpr uint8_t kSubMonitor = 0x02;
inline constexpr uint8_t kSubModify = 0x08;
inline constexpr uint8_t kSubBlockStatus = 0x01;
inline constexpr uint8_t kSubBlockStatusExtended = 0x13;
inline constexpr uint8_t kSubBreakpoint = 0x0A;

// Header, parameter and data head of a push whose payload (from byte 26)
// is `payload` bytes long; the payload head too, its last byte `kindByte`.
void WriteDebugPush(std::span<uint8_t> out, uint8_t subfunction, uint8_t slot, uint32_t payload, uint8_t kindByte);

// The largest push of a variable-table read job: 34 + items.
uint32_t MonitorPushLength(const VariableTableRecord& job);
// Reads every item into a read push. Its length; 0 when it does not fit.
uint32_t BuildMonitorPush(const MemoryImage& image, const VariableTableRecord& job, std::span<uint8_t> out);
// Writes every value and builds the push of the results. Its length.
uint32_t RunModifyJob(const MemoryImage& image, const VariableTableRecord& job, std::span<uint8_t> out);

// The largest push of a block-status job.
uint32_t BlockStatusPushLength(const BlockStatusRecord& job);
// The captured lines, their items read now. Its length; 0 when it does
// not fit.
uint32_t BuildBlockStatusPush(const MemoryImage& image, const BlockStatusRecord& job, std::span<uint8_t> out);

// The 46-byte push of a reached breakpoint.
uint32_t BuildBreakpointPush(const BreakpointEntry& entry, std::span<uint8_t> out);

}  // namespace vanrix
