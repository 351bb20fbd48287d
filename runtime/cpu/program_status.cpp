// Program status and breakpoints: how the dispatch loop's status and
// breakpoint modes fill the records of the online S7 server sessions.
// The kernel touches the records only while it executes, so it holds the
// execution token, which guards them.
#include <algorithm>

#include "runtime/cpu/cpu_context.h"
#include "runtime/image/image_holder.h"

namespace vanrix {

namespace {

constexpr uint8_t kConditionSet = 0x0A;
constexpr uint32_t kMaxLines = 255;

}  // namespace

void CpuOwner::HoldAtBreakpoint(CpuContext& cpu) {
    CpuRuntime& runtime = cpu.Runtime();
    while (cpu.Image().LoadStateWord() == STATE_HOLD && runtime.Running() &&
           (cpu.RunFlags() & (RUN_STOP_REQUEST | kRunShutDown)) == 0)
        runtime.Ticks().SleepMs(10);
}

CpuContext::LoopMode CpuContext::ChooseDebugMode() {
    if (FindActiveBreakpoint()) return LoopMode::kBreakpoint;
    if (FindActiveMonitorJob()) return LoopMode::kStatus;
    return LoopMode::kPlain;
}

CapturedRegisters CpuContext::Capture() {
    CapturedRegisters r;
    r.accu1 = accu1;
    r.accu2 = accu2;
    r.ar1 = ar1;
    r.ar2 = ar2;
    std::copy(status.begin(), status.end(), r.status.begin());
    r.dbNumber = RegisterNumber(dbRegister_);
    r.diNumber = RegisterNumber(diRegister_);
    return r;
}

// --- Program status ---------------------------------------------------------------

bool CpuContext::FindActiveMonitorJob() {
    DebugSessions* sessions = owner_.Debugging();
    if (sessions == nullptr) return false;
    for (int s = 0; s < kDebugSessionSlots; ++s) {
        DebugRecords* records = sessions->OnlineRecords(s);
        if (records == nullptr) continue;
        for (const BlockStatusRecord& job : records->status)
            if (job.slot != 0 && job.active.load(std::memory_order_acquire) != 0) return true;
    }
    return false;
}

int CpuContext::RecordStatusAll(uint16_t type, uint16_t number, uint32_t word) {
    DebugSessions* sessions = owner_.Debugging();
    if (sessions == nullptr) return 0;
    int taken = 0;
    for (int s = 0; s < kDebugSessionSlots; ++s) {
        DebugRecords* records = sessions->OnlineRecords(s);
        if (records == nullptr) continue;
        for (BlockStatusRecord& job : records->status)
            if (job.slot != 0 && job.active.load(std::memory_order_acquire) != 0)
                taken += RecordBlockStatus(job, type, number, word);
    }
    return taken;
}

// A pass ends: the lines it did not reach lose their flags, then the
// capture byte and the active byte clear, in that order, so the session
// that sees the active byte at 0 reads a whole pass. The number of lines
// stays: a short pass does not shrink the job.
void CpuContext::Complete(BlockStatusRecord& job, uint32_t filled) {
    const uint32_t end = std::min<uint32_t>(job.lineCount, kStatusLines);
    for (uint32_t i = filled; i < end; ++i) job.lines[i].captured.store(0, std::memory_order_relaxed);
    job.capturing.store(0, std::memory_order_release);
    job.active.store(0, std::memory_order_release);
}

int CpuContext::RecordBlockStatus(BlockStatusRecord& job, uint16_t type, uint16_t number, uint32_t word) {
    const uint32_t a = 2 * word;
    if (job.blockId[0] != type || job.blockId[1] != number) return 0;
    const uint32_t start = job.blockId[2];
    bool armed = job.capturing.load(std::memory_order_relaxed) != 0;
    if (a <= start) {
        if (armed) {
            Complete(job, job.filledLines);
            return 0;
        }
        if (a == start) {
            job.capturing.store(1, std::memory_order_relaxed);
            job.filledLines = 0;
            armed = true;
        }
    }
    if (!armed) return 1;

    // The call path, innermost caller first.
    const uint32_t pathLength = std::min<uint32_t>(job.callingBlockCount, kCallPathEntries);
    if (pathLength > 0) {
        bool match = depth_ >= 1 && depth_ - 1 >= pathLength;
        for (uint32_t k = 0; match && k < pathLength; ++k) {
            const BlockFrame& caller = frames_[depth_ - 1 - k];
            match = caller.blockType == job.callingBlocks[k][0] && caller.blockNumber == job.callingBlocks[k][1] &&
                    (job.returnAddressCount == 0 || ((caller.ip * 2 + 2) & 0xFFFF) == job.returnAddresses[k]);
        }
        if (!match) {
            job.capturing.store(0, std::memory_order_relaxed);
            return 0;
        }
    }
    if ((job.dbCondition == kConditionSet && RegisterNumber(dbRegister_) != job.dbNumber) ||
        (job.diCondition == kConditionSet && RegisterNumber(diRegister_) != job.diNumber)) {
        job.capturing.store(0, std::memory_order_relaxed);
        return 0;
    }

    const uint32_t end = job.lineCount;
    uint32_t index = job.filledLines;
    if (end > kMaxLines || end <= index) {
        Complete(job, index);
        return 0;
    }
    if (index == 0) {
        StatusLine& first = job.lines[0];
        first.registers = Capture();
        first.address = a;
        index = 1;
    }
    if (job.messageCode == kCodeBlockStatus) {
        // Sequential: a line per code word from the pass's first
        // instruction; words no instruction starts at lose their lines.
        const uint32_t firstAddress = job.lines[0].address;
        while (index < end && a >= firstAddress && (a - firstAddress) / 2 >= index)
            job.lines[index++].captured.store(0, std::memory_order_relaxed);
        if (index >= end) {
            job.filledLines = index;
            return 1;
        }
        if ((job.lines[index].lineWord & kLineWithoutStatus) == 0)
            job.lines[index].captured.store(1, std::memory_order_relaxed);
    } else {
        // At listed addresses: an instruction no later line lists leaves the
        // pass as it is, or the first instruction would skip every line.
        uint32_t k = index;
        while (k < end && job.lines[k].lineAddress != a) ++k;
        if (k >= end) {
            job.filledLines = index;
            return 1;
        }
        while (index < k) job.lines[index++].captured.store(0, std::memory_order_relaxed);
        job.lines[index].captured.store(1, std::memory_order_relaxed);
    }
    StatusLine& line = job.lines[index];
    line.registers = Capture();
    line.address = a;
    job.filledLines = index + 1;
    return 1;
}

// --- Breakpoints ----------------------------------------------------------------------

bool CpuContext::FindActiveBreakpoint() {
    DebugSessions* sessions = owner_.Debugging();
    if (sessions == nullptr) return false;
    for (int s = 0; s < kDebugSessionSlots; ++s) {
        DebugRecords* records = sessions->OnlineRecords(s);
        if (records == nullptr) continue;
        for (const BreakpointEntry& entry : records->breakpoints)
            if (entry.number.load(std::memory_order_acquire) != 0 && entry.armed.load(std::memory_order_acquire) != 0)
                return true;
    }
    return false;
}

int CpuContext::BreakpointHit(BreakpointEntry& entry, uint16_t type, uint16_t number, uint32_t word) {
    const auto a = static_cast<uint16_t>(2 * word);
    if (entry.place[0] == type && entry.place[1] == number && entry.place[2] == a && 2 * word <= 0xFFFF) {
        entry.registers = Capture();
        return 1;
    }
    entry.position = {type, number, a};
    return 0;
}

void CpuContext::CheckBreakpoints(uint16_t type, uint16_t number, uint32_t word) {
    DebugSessions* sessions = owner_.Debugging();
    if (sessions == nullptr) return;
    for (int s = 0; s < kDebugSessionSlots; ++s) {
        DebugRecords* records = sessions->OnlineRecords(s);
        if (records == nullptr) continue;
        for (BreakpointEntry& entry : records->breakpoints) {
            const uint32_t n = entry.number.load(std::memory_order_acquire);
            if (n == 0 || entry.armed.load(std::memory_order_acquire) == 0) continue;
            if (BreakpointHit(entry, type, number, word) != 0) Hold(*sessions, s, static_cast<int>(n));
            if ((RunFlags() & kRunLoopEnd) != 0) return;
        }
    }
}

// Only from RUN: a STOP or restart stored meanwhile is never turned into
// HOLD, and the hold ends on a stop request and at shut-down too.
void CpuContext::Hold(DebugSessions& sessions, int slot, int entry) {
    if (!ReplaceOperatingState(image_, STATE_RUN, STATE_HOLD)) return;
    sessions.NotifyStateChange(STATE_HOLD);
    sessions.BreakpointReached(slot, entry);
    owner_.HoldAtBreakpoint(*this);
    const auto state = static_cast<int32_t>(image_.LoadStateWord());
    sessions.NotifyStateChange(state);
}

}  // namespace vanrix
