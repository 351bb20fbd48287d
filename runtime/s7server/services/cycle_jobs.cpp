// The queued monitor, modify and block-status jobs, run on OB1's thread at
// the cycle's trigger points (2 after the input refresh, 3 and 6 at the
// cycle's end, 4 entering STOP), and the breakpoint push. OB1's task lock
// is held; the jobs take the execution token and never wait on DataLock.
#include <algorithm>

#include "runtime/s7server/services/debug_pushes.h"
#include "runtime/s7server/services/services.h"

namespace vanrix {
namespace {

constexpr int kTriggerEnteringStop = 4;

std::span<uint8_t> PushSpace(const S7CycleCall& pass, PduBuffer& buffer) {
    return buffer.Pdu().first(std::min<size_t>(buffer.Capacity(), pass.NegotiatedPdu()));
}

// A pass of a block-status job is whole once the kernel cleared its
// active byte: one push, then the job records the next pass.
void RunBlockStatus(const S7CycleCall& pass, DebugQueue& queue, uint32_t message) {
    DebugJobs& debug = pass.Debug();
    const uint32_t slot = MessageSlot(message);
    const int32_t record = debug.RecordOf(slot, 0);
    if (record < 0 || (debug.slots[slot].kind != kKindBlockStatus && debug.slots[slot].kind != kKindBlockStatusExtended))
        return;  // freed meanwhile
    BlockStatusRecord& job = debug.kernel.status[static_cast<size_t>(record)];
    if (job.active.load(std::memory_order_acquire) != 0) {
        queue.Push(message);
        return;
    }
    std::unique_ptr<PduBuffer> buffer = pass.TakeBuffer();
    if (!buffer) {
        queue.Push(message);
        return;
    }
    const uint32_t length = BuildBlockStatusPush(pass.Image(), job, PushSpace(pass, *buffer));
    buffer->SetLength(length);
    if (length > 0) {
        pass.Push(std::move(buffer));
    } else {
        PduBuffer::ReturnHome(std::move(buffer));
    }
    const uint32_t lines = std::min<uint32_t>(job.lineCount, kStatusLines);
    for (uint32_t i = 1; i < lines; ++i) job.lines[i].captured.store(0, std::memory_order_relaxed);
    job.filledLines = 0;
    job.capturing.store(0, std::memory_order_relaxed);
    job.active.store(1, std::memory_order_release);
}

// A variable-table job at `trigger`: runs when its trigger byte matches.
void RunVariableTable(const S7CycleCall& pass, DebugQueue& queue, uint32_t message, uint8_t kind, int trigger) {
    DebugJobs& debug = pass.Debug();
    const uint32_t slot = MessageSlot(message);
    const int32_t record = debug.RecordOf(slot, kind);
    if (record < 0) return;  // freed meanwhile
    const VariableTableRecord& job = debug.tables[static_cast<size_t>(record)];
    if (job.trigger != static_cast<uint32_t>(trigger)) {
        queue.Push(message);
        return;
    }
    std::unique_ptr<PduBuffer> buffer = pass.TakeBuffer();
    const bool once = job.mode != 2;
    if (kind == kKindModify && !once) {
        // Written at every matching trigger, never pushed.
        RunModifyJob(pass.Image(), job, {});
        if (buffer) PduBuffer::ReturnHome(std::move(buffer));
        queue.Push(message);
        return;
    }
    if (!buffer) {
        // No buffer for the push: the job waits for the next trigger.
        queue.Push(message);
        return;
    }
    const std::span<uint8_t> out = PushSpace(pass, *buffer);
    const uint32_t length =
        kind == kKindModify ? RunModifyJob(pass.Image(), job, out) : BuildMonitorPush(pass.Image(), job, out);
    buffer->SetLength(length);
    if (length > 0) {
        pass.Push(std::move(buffer));
    } else {
        PduBuffer::ReturnHome(std::move(buffer));
    }
    if (once) {
        debug.Cancel(kind, slot);
    } else {
        queue.Push(message);
    }
}

}  // namespace

void RunDebugCycleJobs(S7CycleCall& pass, int trigger) {
    DebugJobs& debug = pass.Debug();
    if (trigger == kTriggerEnteringStop) debug.stopReached.Set();
    if (debug.statusQueue.Size() + debug.writeQueue.Size() + debug.readQueue.Size() == 0) return;
    const RecordGuard guard(pass.Token());
    for (uint32_t m : debug.statusQueue.TakeAll()) RunBlockStatus(pass, debug.statusQueue, m);
    for (uint32_t m : debug.writeQueue.TakeAll()) RunVariableTable(pass, debug.writeQueue, m, kKindModify, trigger);
    for (uint32_t m : debug.readQueue.TakeAll()) RunVariableTable(pass, debug.readQueue, m, kKindMonitor, trigger);
}

// On the thread of the OB that holds at the breakpoint, with the token.
void PushBreakpoint(S7CycleCall& pass, int entry) {
    if (entry < 1 || entry >= kBreakpointEntries) return;
    const BreakpointEntry& b = pass.Debug().kernel.breakpoints[static_cast<size_t>(entry)];
    if (b.number.load(std::memory_order_acquire) == 0) return;
    std::unique_ptr<PduBuffer> buffer = pass.TakeBuffer();
    if (!buffer) return;
    buffer->SetLength(BuildBreakpointPush(b, PushSpace(pass, *buffer)));
    pass.Push(std::move(buffer));
}

}  // namespace vanrix
