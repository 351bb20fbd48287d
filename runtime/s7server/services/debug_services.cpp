// Monitor, modify and debug (user data 0x41): the services that set jobs
// up, activate, arm and delete them, and the requests answered at once.
// The jobs run later on OB1's thread (cycle_jobs.cpp) or, when asked to run
// once at once, here behind the answer.
#include <algorithm>

#include "platform/byte_order.h"
#include "runtime/image/image_holder.h"
#include "runtime/s7server/services/debug_items.h"
#include "runtime/s7server/services/debug_request.h"
#include "runtime/s7server/services/debug_pushes.h"
#include "runtime/s7server/services/services.h"
#include "runtime/tasks/ob_task.h"
#include "runtime/tasks/task_table.h"

namespace vanrix {
namespace {

// Variable-table job requests: wait word, mode, trigger, count, items.
constexpr size_t kWaitAt = 32, kModeAt = 34, kTriggerAt = 48, kCountAt = 50, kItemsAt = 52;
// A modify job takes as values whatever this word declares beyond 2 + 6 bytes per item.
// ForEachPair reads it as the byte count of the pairs.
constexpr size_t kLengthAt = 28;  // 16-bit length of what follows
// Pairs start at byte 50, where a variable-table request has its count.
constexpr size_t kPairsAt = 50;

bool KnownTrigger(uint32_t trigger) { return trigger == 2 || trigger == 3 || trigger == 4 || trigger == 6; }

int VariableJob(S7ServiceCall& call, uint8_t kind) {
    const DebugRequest rq(call.Request());
    // Four bytes from kWaitAt also cover the mode word at byte 34.
    if (!rq.Has(kLengthAt, 2) || !rq.Has(kWaitAt, 4) || !rq.Has(kTriggerAt, 1) || !rq.Has(kCountAt, 2))
        return DebugRefuse(call);
    const bool wait = rq.Word(kWaitAt) != 0;
    const uint16_t mode = rq.Word(kModeAt);
    const uint32_t trigger = rq.Byte(kTriggerAt);
    const uint32_t count = rq.Word(kCountAt);
    // A job to run at once in a mode nobody serves ends the connection.
    if (!wait && mode != 1 && !(kind == kKindModify && mode == 2)) return -10;
    // Waiting jobs and mode-2 modify jobs run later on OB1's thread. They need a connection that
    // takes cycle jobs and a known trigger; jobs run at once need neither.
    const bool queued = wait || mode == 2;
    DebugJobs& debug = call.Debug();
    // Six bytes per item, read as three words, and all must lie inside the data that arrived.
    if (count > kItemsPerJob || !rq.Has(kItemsAt, 6 * size_t{count})) return DebugRefuse(call);
    if (queued && (!debug.takesCycleJobs || !KnownTrigger(trigger))) return DebugRefuse(call);

    VariableTableRecord job;
    job.itemCount = count;
    job.mode = mode;
    job.trigger = trigger;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = kItemsAt + 6 * size_t{i};
        job.items[i] = {rq.Word(at), rq.Word(at + 2), rq.Word(at + 4)};
    }
    if (kind == kKindModify) {
        const uint32_t declared = rq.Word(kLengthAt);
        // Example: two word items with a declared 26 leave 26 - 2 - 12 = 12 value bytes, exactly
        // the 2 × (4 + 2) they need. A declared 20 leaves 6 and is refused.
        if (declared < 2 + 6 * count) return DebugRefuse(call);
        const uint32_t values = declared - 2 - 6 * count;
        if (values > kItemValueBytes || !rq.Has(kItemsAt + 6 * size_t{count}, values)) return DebugRefuse(call);
        size_t need = 0;
        for (uint32_t i = 0; i < count; ++i) need += 4 + DebugItemValueBytes(job.items[i]);
        if (need > values) return DebugRefuse(call);
        for (uint32_t i = 0; i < values; ++i) job.values[i] = rq.Byte(kItemsAt + 6 * size_t{count} + i);
        job.valueLength = values;
        // The result push (34 + 2 + result bytes padded to even) must fit the negotiated PDU.
        if (kDebugPayloadAt + kDebugPushHead + 2 + ((count + 1) & ~1u) > call.NegotiatedPdu()) return DebugRefuse(call);
    } else if (MonitorPushLength(job) > call.NegotiatedPdu()) {
        return DebugRefuse(call);
    }

    uint32_t slot = 0;
    {
        // Slot and table record are taken together under the token, so a refusal for lack of
        // either changes neither.
        const RecordGuard guard(call.Token());
        slot = debug.FreeSlot();
        const auto record = std::find_if(debug.tables.begin(), debug.tables.end(),
                                         [](const VariableTableRecord& r) { return r.slot == 0; });
        if (slot == 0 || record == debug.tables.end()) return DebugAnswer(call, 0, kErrorNoResources);
        job.slot = slot;
        *record = job;
        // slots[slot] keeps the kind and the record's index in tables.
        debug.slots[slot] = {kind, static_cast<int32_t>(record - debug.tables.begin())};
    }
    // The answer goes first, with the slot as its sequence; a job run at once follows it.
    DebugAnswer(call, static_cast<uint8_t>(slot));
    if (wait) return 0;
    if (mode == 2) {
        // Mode 2 hands the job to OB1's thread through the write queue at once instead of waiting
        // for activation.
        debug.writeQueue.Push(DebugMessage(slot, kCodeModify));
        return 0;
    }

    // Once, at once: behind the answer, then the slot is free again.
    PduBuffer* push = call.FollowUp();
    S7MemoryAccess access(call.Memory());
    // Without memory access the job is dropped unrun and its slot freed.
    if (!access.Granted()) {
        debug.Cancel(kind, slot);
        return 0;
    }
    const VariableTableRecord& stored = debug.tables[static_cast<size_t>(debug.slots[slot].record)];
    if (push != nullptr) {
        // The push is cut to the negotiated size even when the buffer is larger.
        const std::span<uint8_t> out = push->Pdu().first(std::min<size_t>(push->Capacity(), call.NegotiatedPdu()));
        push->SetLength(kind == kKindModify ? RunModifyJob(access.Image(), stored, out)
                                            : BuildMonitorPush(access.Image(), stored, out));
    } else if (kind == kKindModify) {
        RunModifyJob(access.Image(), stored, {});
    }
    debug.Cancel(kind, slot);
    return 0;
}

// Pairs of (kind, number) from byte 50; `count` of them, inside the data.
template <typename Each>
void ForEachPair(const DebugRequest& rq, Each each) {
    if (!rq.Has(kLengthAt, 2)) return;
    // The word counts bytes, two per pair: 6 gives pairs at 50, 52 and 54. The loop stops at the
    // first pair outside the data.
    const uint32_t pairs = rq.Word(kLengthAt) / 2;
    for (uint32_t i = 0; i < pairs; ++i) {
        const size_t at = kPairsAt + 2 * size_t{i};
        if (!rq.Has(at, 2)) return;
        each(rq.Byte(at), rq.Byte(at + 1));
    }
}

// A pair names a job or a breakpoint this connection has.
bool InUse(const DebugJobs& debug, uint8_t kind, uint8_t number) {
    // Breakpoints are checked by entry number; every other kind goes through the connection's slot
    // records.
    if (kind == kKindBreakpoint)
        return number >= 1 && number < kBreakpointEntries &&
               debug.kernel.breakpoints[number].number.load(std::memory_order_relaxed) != 0;
    return debug.RecordOf(number, kind) >= 0;
}

int Delete(S7ServiceCall& call, uint8_t kind, uint8_t number) {
    DebugJobs& debug = call.Debug();
    // A pair naming nothing in use is ignored, so deleting twice does nothing the second time.
    if (InUse(debug, kind, number)) debug.Cancel(kind, number);
    return 0;
}

}  // namespace

int MonitorVariables(S7ServiceCall& call) { return VariableJob(call, kKindMonitor); }
int ModifyVariables(S7ServiceCall& call) { return VariableJob(call, kKindModify); }

int ReadDiagData(S7ServiceCall& call) {
    const DebugRequest rq(call.Request());
    DebugJobs& debug = call.Debug();
    const RecordGuard guard(call.Token());
    const uint32_t free = debug.FreeSlot();
    // The free slot number is kept and becomes the sequence of later delete, remove and force
    // answers. With no free slot, the answer reports no resources, yet the pairs are still
    // activated.
    debug.rememberedSequence = static_cast<uint8_t>(free);
    DebugAnswer(call, static_cast<uint8_t>(free), free == 0 ? kErrorNoResources : 0);
    // Each named job is activated by a message on its kind's queue. A breakpoint is armed instead,
    // with release ordering.
    ForEachPair(rq, [&debug](uint8_t kind, uint8_t number) {
        if (!InUse(debug, kind, number)) return;
        switch (kind) {
            case kKindBlockStatus: debug.statusQueue.Push(DebugMessage(number, kCodeBlockStatus)); break;
            case kKindBlockStatusExtended:
                debug.statusQueue.Push(DebugMessage(number, kCodeBlockStatusExtended));
                break;
            case kKindMonitor: debug.readQueue.Push(DebugMessage(number, kCodeMonitor)); break;
            case kKindModify: debug.writeQueue.Push(DebugMessage(number, kCodeModify)); break;
            case kKindBreakpoint: debug.kernel.breakpoints[number].armed.store(1, std::memory_order_release); break;
            default: break;
        }
    });
    debug.UpdateActivity();
    return 0;
}

int DeleteJobs(S7ServiceCall& call) {
    const DebugRequest rq(call.Request());
    DebugJobs& debug = call.Debug();
    const RecordGuard guard(call.Token());
    ForEachPair(rq, [&call](uint8_t kind, uint8_t number) { Delete(call, kind, number); });
    // Runs once, after all pairs have been cancelled, still inside the token.
    debug.LowerHighestBreakpoint();
    return DebugAnswer(call, debug.rememberedSequence);
}

int RemoveDiagData(S7ServiceCall& call) {
    const DebugRequest rq(call.Request());
    DebugJobs& debug = call.Debug();
    const RecordGuard guard(call.Token());
    // Only one pair is taken here, from bytes 52-53.
    if (rq.Has(kItemsAt, 2)) Delete(call, rq.Byte(kItemsAt), rq.Byte(kItemsAt + 1));
    debug.LowerHighestBreakpoint();
    return DebugAnswer(call, debug.rememberedSequence);
}

int ReadForces(S7ServiceCall& call) {
    UserDataAnswer a;
    a.reference = call.Request().Reference();
    a.typeAndGroup = kAnswerProgrammer;
    a.subfunction = UserDataSubfunction(call.Request());
    a.sequence = call.Debug().rememberedSequence;
    a.returnCode = kDataFollow;
    a.transportSize = kTransportOctets;
    a.payloadLength = 8;
    std::span<uint8_t> out = call.Answer();
    const size_t n = WriteUserDataAnswer(out, a);
    // The payload is fixed, whatever the request asks.
    static constexpr uint8_t kNoForces[] = {0x00, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01};
    std::copy(std::begin(kNoForces), std::end(kNoForces), out.begin() + static_cast<long>(n));
    call.SetAnswerLength(n + sizeof kNoForces);
    return 0;
}

int SetBreakpoint(S7ServiceCall& call) {
    const DebugRequest rq(call.Request());
    DebugJobs& debug = call.Debug();
    if (!debug.takesCycleJobs || !rq.Has(kPairsAt, 6)) return DebugRefuse(call);
    // HeaderTypeCode takes the type word in either form. An unknown type is refused before any
    // entry is taken.
    const uint16_t type = HeaderTypeCode(rq.Word(kPairsAt));
    if (type == 0) return DebugRefuse(call);
    const RecordGuard guard(call.Token());
    uint32_t entry = 1;
    while (entry < kBreakpointEntries && debug.kernel.breakpoints[entry].number.load(std::memory_order_relaxed) != 0)
        ++entry;
    if (entry == kBreakpointEntries) return DebugAnswer(call, 0, kErrorNoResources);
    BreakpointEntry& b = debug.kernel.breakpoints[entry];
    b.place = {type, rq.Word(kPairsAt + 2), rq.Word(kPairsAt + 4)};
    b.position = {};
    b.registers = {};
    b.code = kCodeBreakpoint;
    b.armed.store(0, std::memory_order_relaxed);
    // The number is stored last, with release ordering, after place, registers, code and the
    // disarmed state, because a nonzero number marks the entry as in use.
    b.number.store(entry, std::memory_order_release);
    debug.highestBreakpoint = std::max(debug.highestBreakpoint, entry);
    return DebugAnswer(call, static_cast<uint8_t>(entry));
}

int ContinueFromHold(S7ServiceCall& call) {
    // Only HOLD becomes RUN: a STOP stored meanwhile stays.
    ReplaceOperatingState(call.Holder().Image(), STATE_HOLD, STATE_RUN);
    return DebugAnswer(call, 0x09);
}

}  // namespace vanrix

namespace vanrix {

// At the safe point: OB1 in STOP first, then the memory reset without the
// image file, so no OB runs while the area is reset and the CPU stays in
// STOP with the built-ins. A failure changes no block.
int EraseMemory(S7ServiceCall& call) {
    constexpr int32_t kStopWaitMs = 10000;
    DebugJobs& debug = call.Debug();
    // The signal is reset before the state changes, so one left from an earlier stop cannot end
    // the wait.
    debug.stopReached.Reset();
    const bool stopped = call.StateAtRequest() == STATE_STOP;
    call.SetOperatingState(STATE_STOP);
    if (!stopped) {
        static const std::atomic<bool> kNever{false};
        // Without a stopping flag, a never-set one stands in, so the wait ends only on STOP or
        // after 10 s.
        const std::atomic<bool>& stopping = call.Stopping() != nullptr ? *call.Stopping() : kNever;
        if (!debug.stopReached.Wait(kStopWaitMs, stopping)) {
            // A server that is stopping gets no answer; a plain timeout is refused.
            if (stopping.load()) return -1;
            return DebugAnswer(call, 0, kErrorRefused);
        }
    }
    // OB1's task performs the erase. A missing task table or OB1 is refused like a failed erase,
    // and the CPU stays in STOP.
    ObTask* ob1 = call.Tasks() != nullptr ? call.Tasks()->Get(1) : nullptr;
    if (ob1 == nullptr || ob1->EraseMemory() != 0) {
        call.LogChange("memory erase", "refused");
        return DebugAnswer(call, 0, kErrorRefused);
    }
    call.Diagnostics().AddEventById(0x4307);
    call.Diagnostics().AddEventById(0x430E);
    call.LogChange("memory erase", "done");
    // The erase counter supplies the answer's sequence.
    return DebugAnswer(call, NextSequence(call.Counters().erase));
}

}  // namespace vanrix
