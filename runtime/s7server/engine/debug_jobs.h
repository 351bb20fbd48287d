#pragma once
// The monitor, modify and debug jobs of one connection: the records the
// kernel fills (program status, breakpoints), the variable tables, the
// 22-entry slot table, the three job queues and the counters. The engine
// owns it; the debug services give it its meaning.
//
// Guard: the execution token. Set-up, activation, arming, deletion and the
// reads for a push happen holding it, as the kernel touches the records
// only while it executes. The queues have a lock of their own, since
// jobs are queued on the receive thread and taken on OB1's.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sync.h"
#include "runtime/cpu/debug_records.h"
#include "runtime/cpu/execution_token.h"

namespace vanrix {

// A queued job: slot << 16 | message code.
constexpr uint32_t DebugMessage(uint32_t slot, uint16_t code) { return slot << 16 | code; }
constexpr uint32_t MessageSlot(uint32_t message) { return message >> 16; }
constexpr uint16_t MessageCode(uint32_t message) { return static_cast<uint16_t>(message & 0xFFFF); }

// At most one message per job: bounded by the slots.
class DebugQueue {
public:
    // False when the job's message is queued already.
    bool Push(uint32_t message);
    // Everything queued now, in order; the queue is empty after.
    std::vector<uint32_t> TakeAll();
    // Removes the messages of `slot` (0: all).
    void Remove(uint32_t slot);
    size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::vector<uint32_t> messages_;
};

// Kinds of job (the subfunction that made it).
inline constexpr uint8_t kKindBlockStatus = 1;
inline constexpr uint8_t kKindMonitor = 2;
inline constexpr uint8_t kKindModify = 8;
inline constexpr uint8_t kKindBreakpoint = 10;
inline constexpr uint8_t kKindBlockStatusExtended = 19;

struct DebugSlot {
    uint8_t kind = 0;  // 0: free
    int32_t record = -1;
};

struct DebugJobs {
    DebugRecords kernel;  // program status and breakpoints
    std::array<VariableTableRecord, kVariableTableRecords> tables{};
    std::array<DebugSlot, kDebugJobSlots> slots{};
    uint32_t highestBreakpoint = 0;
    uint8_t rememberedSequence = 0;  // ReadDiagData's answer, for the answers after it
    uint8_t eraseCounter = 0;
    DebugQueue statusQueue, readQueue, writeQueue;
    // Set when OB1 enters STOP (trigger 4): the erase waits for it.
    Event stopReached{true, false};

    // True when the owner runs cycle jobs (the five server sessions).
    bool takesCycleJobs = false;
    // The runtime's debug-activity counter and this engine's share of it:
    // block-status jobs plus armed breakpoints. Null: none.
    std::atomic<uint32_t>* activity = nullptr;
    uint32_t ownActivity = 0;

    // The lowest free slot 1 to 21, or 0.
    uint32_t FreeSlot() const;
    // The record of `slot` when it holds a job of `kind` (0: any), else -1.
    int32_t RecordOf(uint32_t slot, uint8_t kind) const;
    // Frees what CancelJobs (kind, number) names; 0 = all of the kind.
    void Cancel(int kind, uint32_t number);
    // The highest breakpoint entry still in use.
    void LowerHighestBreakpoint();
    // Recounts this engine's share of the debug activity.
    void UpdateActivity();
};

// Holds the execution token for the records' sake; a null token (tests
// without one) or a closed one (shut-down) holds nothing.
class RecordGuard {
public:
    explicit RecordGuard(ExecutionToken* token) : token_(token != nullptr && token->Acquire() ? token : nullptr) {}
    ~RecordGuard() {
        if (token_ != nullptr) token_->Release();
    }
    RecordGuard(const RecordGuard&) = delete;
    RecordGuard& operator=(const RecordGuard&) = delete;

private:
    ExecutionToken* token_;
};

}  // namespace vanrix
