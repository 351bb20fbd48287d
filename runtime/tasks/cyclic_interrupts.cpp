// Cyclic interrupts on absolute deadlines, the background OB and the
// time-error OB.
#include "runtime/tasks/cyclic_interrupts.h"

#include <algorithm>

#include "runtime/image/image_holder.h"
#include "runtime/tasks/ob1_cycle.h"

namespace vanrix {
namespace {

// Start information (the first 20 local bytes).
constexpr size_t kInfoEvent = 0;
constexpr size_t kInfoByte1 = 1;
constexpr size_t kInfoPriority = 2;
constexpr size_t kInfoObNumber = 3;
constexpr size_t kInfoPeriod = 10;
constexpr size_t kInfoDateAndTime = 12;

// 16#3502's fixed fields; the stop's 16#4568 is the cycle's.
constexpr uint8_t kOb80Loaded = 0x13;
constexpr uint8_t kNoOb80 = 0xFE;
constexpr uint8_t kOverrunObByte = 0x50;
constexpr uint16_t kOverrunDatId = 0xC358;
constexpr uint16_t kOverrunInfo2 = 0x1131;

// Longest sleep slice of a deadline wait; a STOP or the end of the runtime
// is seen within it.
constexpr uint32_t kSleepSliceMs = 10;
// A pulse of the block store's event missed between the count and the wait
// costs at most this much: the count is looked at again.
constexpr int32_t kBlockWaitSliceMs = 100;
// OB90's pause between runs.
constexpr uint32_t kBackgroundPauseMs = 1;

bool InRun(const MemoryImage& image) { return image.LoadStateWord() == STATE_RUN; }

}  // namespace

InterruptLoop::InterruptLoop(CpuContext& cpu, CycleHost* host, std::atomic<uint32_t>& period, int priority)
    : cpu_(cpu), host_(host), period_(period), priority_(priority) {}

void InterruptLoop::FillStartInfo(uint8_t byte0, bool writeByte0, int obNumber) {
    uint8_t* info = cpu_.LocalStack().data();
    if (writeByte0) info[kInfoEvent] = byte0;
    info[kInfoByte1] = 0;
    info[kInfoPriority] = static_cast<uint8_t>(priority_ & 0xFF);
    info[kInfoObNumber] = static_cast<uint8_t>(obNumber);
}

void InterruptLoop::StampStartInfo() {
    const PlcTimeStamp now = cpu_.Runtime().Time().ReadTime();
    std::copy(now.dateAndTime.begin(), now.dateAndTime.end(), cpu_.LocalStack().begin() + kInfoDateAndTime);
}

// --- Cyclic interrupts and OB90 -------------------------------------------------------

void InterruptLoop::CyclicInterruptLoop(int obNumber, bool periodic) {
    CpuRuntime& runtime = cpu_.Runtime();
    TickSource& ticks = runtime.Ticks();
    const MemoryImage& image = cpu_.Image();
    BlockStore& store = cpu_.Store();
    uint8_t* info = cpu_.LocalStack().data();
    obNumber_ = obNumber;
    periodic_ = periodic && obNumber >= 30 && obNumber <= 38;

    uint32_t period = 0;
    if (periodic_)
        period = CyclicPeriod(Host().Parameters()->cyclic[static_cast<size_t>(obNumber - 30)].ZYK);
    period_.store(period, std::memory_order_release);
    FillStartInfo(0, false, obNumber);
    store_be16(info + kInfoPeriod, static_cast<uint16_t>(period));
    // Set by the end of a restart and by StopLoops.
    while (runtime.Running() && !runtime.RunEvent().IsSet()) runtime.RunEvent().Wait(kInfinite);
    StampStartInfo();

    const EntryRef entry = store.LookupBlock(BLOCK_OB, static_cast<uint32_t>(obNumber));
    Stopwatch stopwatch(ticks);
    while (runtime.Running()) {
        WaitForRun(cpu_);
        if (!runtime.Running()) break;
        // Read before the test, so an OB installed in between is not missed.
        const uint64_t changes = store.Changes();
        cpu_.TaskLock().Wait(kInfinite);
        if (!image.IsLoaded(entry)) {
            cpu_.TaskLock().Release();
            WaitForBlockChange(changes);
            continue;
        }
        cycleStart_ = ticks.NowMs();
        plannedPeriod_ = period_.load(std::memory_order_acquire);
        heldBack_ = false;
        bool locked = true;
        while (runtime.Running()) {
            cpu_.TaskLock().Release();
            locked = false;
            WaitForRun(cpu_);
            if (heldBack_) {
                // Disabled while it waited for the token: still due, it
                // runs once the disable words let it.
                heldBack_ = false;
                WaitWhileDisabled(obNumber);
            } else if (periodic) {
                if (!WaitForNextPeriod(obNumber)) break;
            } else {
                ticks.SleepMs(kBackgroundPauseMs);
            }
            WaitForRun(cpu_);
            if (!runtime.Running()) break;

            cpu_.TaskLock().Wait(kInfinite);
            locked = true;
            stopwatch.Start();
            if (!image.IsLoaded(entry)) break;
            // A long hold of the task lock or the token is no reason to replay.
            if (periodic) CatchUp(stopwatch.StartTick(), plannedPeriod_);
            planned_.store(periodic ? cycleStart_ : stopwatch.StartTick(), std::memory_order_release);
            StampStartInfo();
            cpu_.ResetRegisters();
            cpu_.ExecuteOb(entry);
            if (heldBack_) continue;
            executions_.fetch_add(1, std::memory_order_acq_rel);

            if (periodic && stopwatch.ElapsedMs() > plannedPeriod_) ReportOverrun(obNumber);
            OnlineSessions& sessions = Host().Sessions();
            if (sessions.ActiveBreakpoint()) {
                cycleStart_ = ticks.NowMs();
            } else {
                sessions.UpdateStatusCursor(cpu_);
            }
            store_be16(info + kInfoPeriod, static_cast<uint16_t>(plannedPeriod_));
            EndOfExecution();
        }
        if (locked) cpu_.TaskLock().Release();
    }
}

bool InterruptLoop::WaitForPeriod(uint32_t& period) {
    CpuRuntime& runtime = cpu_.Runtime();
    Event& event = cpu_.TaskEvent();
    bool waited = false;
    for (;;) {
        // Reset before the look: the restart stores the period, then sets it.
        event.Reset();
        period = period_.load(std::memory_order_acquire);
        if (period != 0 || !runtime.Running()) return waited;
        waited = true;
        event.Wait(kInfinite);
    }
}

bool InterruptLoop::WaitForNextPeriod(int obNumber) {
    CpuRuntime& runtime = cpu_.Runtime();
    TickSource& ticks = runtime.Ticks();
    uint32_t period = 0;
    if (WaitForPeriod(period) || period != plannedPeriod_) {
        // A new period: its first run lies one period from now.
        cycleStart_ = ticks.NowMs();
        plannedPeriod_ = period;
    }
    if (!runtime.Running()) return false;
    cycleStart_ += period;
    for (;;) {
        if (!runtime.Running()) return false;
        const uint32_t now = ticks.NowMs();
        const auto left = static_cast<int32_t>(cycleStart_ - now);
        if (left <= 0) break;
        if (!InRun(cpu_.Image())) {
            // STOP or HOLD: back in RUN the deadline is looked at again.
            WaitForRun(cpu_);
            continue;
        }
        ticks.SleepMs(std::min(static_cast<uint32_t>(left), kSleepSliceMs));
    }
    WaitWhileDisabled(obNumber);
    CatchUp(ticks.NowMs(), period);
    return runtime.Running();
}

bool InterruptLoop::Disabled(int obNumber) const {
    const MemoryImage& image = cpu_.Image();
    const uint32_t bits = CyclicDisableBit(obNumber) | kDisableAllInterrupts;
    return (image.Load(layout::kInterruptDisableMask) & bits) != 0 ||
           (image.Load(layout::kInhibitWord) & kInhibitCyclicObs) != 0;
}

void InterruptLoop::WaitWhileDisabled(int obNumber) {
    CpuRuntime& runtime = cpu_.Runtime();
    // The OB1 cycle clears the mask at its end and then pulses the event.
    while (runtime.Running() && InRun(cpu_.Image()) && Disabled(obNumber)) cpu_.CycleEndEvent().Wait(1);
}

bool InterruptLoop::Admit() {
    if (!InRun(cpu_.Image())) return false;
    if (periodic_ && Disabled(obNumber_)) {
        heldBack_ = true;
        return false;
    }
    return true;
}

void InterruptLoop::CatchUp(uint32_t now, uint32_t period) {
    if (period == 0) return;
    const auto late = static_cast<int32_t>(now - cycleStart_);
    if (late < static_cast<int32_t>(period)) return;
    dropped_.fetch_add(static_cast<uint32_t>(late) / period, std::memory_order_acq_rel);
    cycleStart_ = now;
}

void InterruptLoop::WaitForBlockChange(uint64_t seen) {
    CpuRuntime& runtime = cpu_.Runtime();
    BlockStore& store = cpu_.Store();
    while (runtime.Running() && store.Changes() == seen) store.ChangeEvent().Wait(kBlockWaitSliceMs);
}

void InterruptLoop::ReportOverrun(int obNumber) {
    const MemoryImage& image = cpu_.Image();
    BlockStore& store = cpu_.Store();
    const bool ob80 = image.IsLoaded(store.LookupBlock(BLOCK_OB, 80));
    // Priority and OB number from the task: the OB may have overwritten
    // its start information.
    const auto priorityAndOb = static_cast<uint16_t>((priority_ & 0xFF) << 8 | (obNumber & 0xFF));
    cpu_.Diag().AddEntry(kEventCyclicOverrun, ob80 ? kOb80Loaded : kNoOb80, kOverrunObByte, kOverrunDatId, 0,
                         kOverrunInfo2, priorityAndOb);
    if (ob80) {
        Host().PulseOb80();
        return;
    }
    // The OB has ended: its frame still holds where it ended.
    const BlockFrame& frame = cpu_.FrameAt(1);
    cpu_.Diag().AddEntry(kEventTimeErrorStop, 0xFF, 0x84,
                         static_cast<uint16_t>((0x80 + (frame.blockType & 0x0F)) << 8 | 0x70), priorityAndOb,
                         static_cast<uint16_t>(frame.blockNumber), static_cast<uint16_t>(frame.ip * 2));
    cpu_.SetStopRequest();
    cpu_.SetFaultFlags(kFaultTimeError);
    // The execution has returned the token: take it again for the clear.
    const ObTokenHold token(cpu_.Runtime().Token(), cpu_, priority_);
    ImageUser(image, Host().IoOptions()).OutputsOff();
}

void InterruptLoop::EndOfExecution() {
    if (cpu_.NotRun()) cpu_.SetStopRequest();
    if ((cpu_.RunFlags() & kRunStopBits) != 0) ReplaceOperatingState(cpu_.Image(), STATE_RUN, STATE_STOP);
}

// --- OB80 ------------------------------------------------------------------------------

void InterruptLoop::RequestOb80() {
    ob80Requests_.fetch_add(1, std::memory_order_acq_rel);
    cpu_.TaskEvent().Set();
}

void InterruptLoop::ExecuteOb80(int obNumber) {
    CpuRuntime& runtime = cpu_.Runtime();
    const MemoryImage& image = cpu_.Image();
    BlockStore& store = cpu_.Store();
    Event& event = cpu_.TaskEvent();
    obNumber_ = obNumber;
    periodic_ = false;
    FillStartInfo(kOb80Event, true, obNumber);
    StampStartInfo();
    const EntryRef entry = store.LookupBlock(BLOCK_OB, static_cast<uint32_t>(obNumber));
    while (runtime.Running()) {
        // Reset before the look: a request counts, then sets the event.
        event.Reset();
        int32_t pending = ob80Requests_.load(std::memory_order_acquire);
        if (pending <= 0) {
            event.Wait(kInfinite);
            continue;
        }
        if (!InRun(image)) {
            // Requests of a RUN that has ended are not served later.
            ob80Requests_.store(0, std::memory_order_release);
            continue;
        }
        while (pending > 0 && !ob80Requests_.compare_exchange_weak(pending, pending - 1, std::memory_order_acq_rel)) {
        }
        if (pending <= 0) continue;
        SemaphoreGuard task(cpu_.TaskLock());
        if (!image.IsLoaded(entry)) continue;
        StampStartInfo();
        cpu_.ResetRegisters();
        executions_.fetch_add(1, std::memory_order_acq_rel);
        cpu_.ExecuteOb(entry);
        EndOfExecution();
    }
}

}  // namespace vanrix
