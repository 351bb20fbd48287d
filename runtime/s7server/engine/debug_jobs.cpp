/*
 * Keeps the bookkeeping of one connection's debug jobs. A locked queue holds slot-tagged messages
 * and refuses exact duplicates. The slot functions find free and occupied slots. Cancel frees the
 * kernel status records, variable-table records or breakpoint entries that a job used, and then
 * always recounts this engine's share of the shared activity counter. The slot and record
 * functions take no lock of their own, while each queue method locks the queue's mutex.
 */
#include "runtime/s7server/engine/debug_jobs.h"

#include <algorithm>

namespace vanrix {

// Duplicates are compared on the whole message, so DebugMessage(3, 5) pushed twice gives true then
// false, while DebugMessage(3, 6) is still accepted.
bool DebugQueue::Push(uint32_t message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(messages_.begin(), messages_.end(), message) != messages_.end()) return false;
    messages_.push_back(message);
    return true;
}

std::vector<uint32_t> DebugQueue::TakeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> taken;
    // Swapping under the lock hands over the messages in push order and leaves the member empty,
    // so a concurrent Push lands either in this batch or in the next.
    taken.swap(messages_);
    return taken;
}

void DebugQueue::Remove(uint32_t slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    // FreeSlot never hands out slot 0, so 0 stands for every slot and empties the queue.
    if (slot == 0) {
        messages_.clear();
        return;
    }
    // Matches on the upper 16 bits: message 0x00050003 belongs to slot 5.
    std::erase_if(messages_, [slot](uint32_t m) { return MessageSlot(m) == slot; });
}

size_t DebugQueue::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
}

uint32_t DebugJobs::FreeSlot() const {
    // Slot 0 is skipped because returning 0 means none is free.
    for (uint32_t s = 1; s < kDebugJobSlots; ++s)
        if (slots[s].kind == 0) return s;
    return 0;
}

int32_t DebugJobs::RecordOf(uint32_t slot, uint8_t kind) const {
    if (slot == 0 || slot >= kDebugJobSlots) return -1;
    const DebugSlot& s = slots[slot];
    // A monitor job in slot 4 gives its record for kinds kKindMonitor and 0, but -1 for
    // kKindModify.
    if (s.kind == 0 || (kind != 0 && s.kind != kind)) return -1;
    return s.record;
}

void DebugJobs::Cancel(int kind, uint32_t number) {
    switch (kind) {
        case kKindBlockStatus:
        case kKindBlockStatusExtended:
        case kKindMonitor:
        case kKindModify: {
            // Both block-status kinds share the kernel's status records and one queue, so
            // cancelling either kind frees jobs of both.
            const bool status = kind == kKindBlockStatus || kind == kKindBlockStatusExtended;
            for (uint32_t s = 1; s < kDebugJobSlots; ++s) {
                if (number != 0 && s != number) continue;
                DebugSlot& slot = slots[s];
                const bool match = status ? (slot.kind == kKindBlockStatus || slot.kind == kKindBlockStatusExtended)
                                          : slot.kind == kind;
                if (!match) continue;
                if (status) {
                    BlockStatusRecord& r = kernel.status[static_cast<size_t>(slot.record)];
                    r.active.store(0, std::memory_order_release);
                    r.capturing.store(0, std::memory_order_release);
                    r.slot = 0;
                } else {
                    tables[static_cast<size_t>(slot.record)].slot = 0;
                }
                // Kind 0 and record -1 make FreeSlot offer the slot again and RecordOf reject it.
                slot = DebugSlot{};
            }
            // The queued messages are dropped even when no slot matched, so no pending message
            // names a freed slot.
            DebugQueue& q = status ? statusQueue : kind == kKindMonitor ? readQueue : writeQueue;
            q.Remove(number);
            break;
        }
        case kKindBreakpoint:
            // Breakpoint numbers index entries directly, and entry 0 is unused.
            for (uint32_t e = 1; e < kBreakpointEntries; ++e) {
                if (number != 0 && e != number) continue;
                BreakpointEntry& b = kernel.breakpoints[e];
                b.armed.store(0, std::memory_order_release);
                b.number.store(0, std::memory_order_release);
            }
            LowerHighestBreakpoint();
            break;
        default:
            break;
    }
    UpdateActivity();
}

void DebugJobs::LowerHighestBreakpoint() {
    uint32_t highest = 0;
    // If entries 2 and 5 are numbered and 5 is cancelled, the result is 2; it is 0 when none is
    // left.
    for (uint32_t e = 1; e < kBreakpointEntries; ++e)
        if (kernel.breakpoints[e].number.load(std::memory_order_relaxed) != 0) highest = e;
    highestBreakpoint = highest;
}

void DebugJobs::UpdateActivity() {
    uint32_t count = 0;
    for (const BlockStatusRecord& r : kernel.status) count += r.slot != 0 ? 1 : 0;
    for (const BreakpointEntry& b : kernel.breakpoints)
        count += b.number.load(std::memory_order_relaxed) != 0 && b.armed.load(std::memory_order_relaxed) != 0;
    // Only the difference from the last share is applied, so engines sharing one counter keep each
    // other's parts: share 3 and a new count of 1 subtracts 2.
    if (activity != nullptr && count != ownActivity) {
        if (count > ownActivity) {
            activity->fetch_add(count - ownActivity, std::memory_order_relaxed);
        } else {
            activity->fetch_sub(ownActivity - count, std::memory_order_relaxed);
        }
    }
    ownActivity = count;
}

}  // namespace vanrix
