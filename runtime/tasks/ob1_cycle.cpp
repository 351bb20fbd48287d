// The OB1 free cycle: the power-on start-up, then cycles of control point,
// input refresh, OB1, output refresh and cycle-time keeping, under the
// system timer's cycle watchdog.
#include "runtime/tasks/ob1_cycle.h"

#include <algorithm>

#include "runtime/base/globals.h"
#include "runtime/base/mailbox.h"
#include "runtime/config/sysparam.h"
#include "runtime/image/image_holder.h"
#include "runtime/tasks/ob_task.h"

namespace vanrix {
namespace {

// Inhibit-word bit that keeps OB1 from running.
constexpr uint32_t kInhibitOb1 = 0x02;
// Cycle time after which the S7 server's cycle jobs run.
constexpr uint64_t kJobPeriodUs = 100000;
// A pass of the cycle without OB1 that took no measurable time counts so much.
constexpr uint64_t kEmptyPassUs = 100;

// OB1's start information (its first 20 local bytes).
constexpr size_t kInfoEvent = 0;
constexpr size_t kInfoFirstCycle = 1;
constexpr size_t kInfoPriority = 2;
constexpr size_t kInfoObNumber = 3;
constexpr size_t kInfoLast = 6;
constexpr size_t kInfoShortest = 8;
constexpr size_t kInfoLongest = 10;
constexpr size_t kInfoDateAndTime = 12;
constexpr uint8_t kOb1Event = 0x11;
constexpr uint8_t kFirstCycle = 1;
constexpr uint8_t kLaterCycle = 3;

// 16#3501's fixed fields.
constexpr uint8_t kOb80Loaded = 0x13;
constexpr uint8_t kNoOb80 = 0xFE;
constexpr uint8_t kCycleTimeObByte = 0x50;
constexpr uint16_t kCycleTimeDatId = 0xC358;
constexpr uint16_t kCycleTimeInfo2 = 0x0311;

uint16_t Word16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF)); }

void ClearInterruptWords(const MemoryImage& image) {
    image.Store(layout::kInterruptDisableMask, 0);
    image.Store(layout::kInhibitWord, 0);
    image.Store(layout::kInterruptDelayCounter, 0);
}

void ClearDisableAndDelay(const MemoryImage& image) {
    image.Store(layout::kInterruptDisableMask, 0);
    image.Store(layout::kInterruptDelayCounter, 0);
}

// The OB1 task holds the execution token across a refresh, so no OB runs
// beside the copy; an OB that becomes due meanwhile starts when it ends.
// The token comes before IoLock, which the refresh takes. A closed token is
// the shut-down switching the outputs off: a refresh now would put the last
// OB1's outputs back on the field, so none runs (-1: nothing to report).
int32_t HoldingToken(CpuContext& cpu, ImageUser& io, int32_t (ImageUser::*refresh)()) {
    const ObTokenHold token(cpu.Runtime().Token(), cpu, LogicalPriority(1));
    if (!token.Held()) return -1;
    return (io.*refresh)();
}

void SetIndicator(const MemoryImage& image, layout::Indicator which, bool on) {
    // Read by the S7 server's status lists on their own threads.
    __atomic_store_n(image.Bytes(layout::kIndicators).data() + which, static_cast<uint8_t>(on ? 1 : 0),
                     __ATOMIC_RELAXED);
}

}  // namespace

Ob1Cycle::Ob1Cycle(CpuContext& cpu, CycleHost* host)
    : cpu_(cpu),
      host_(host),
      image_(cpu.Image()),
      store_(cpu.Store()),
      runtime_(cpu.Runtime()),
      diag_(cpu.Diag()),
      localStack_(cpu.LocalStack()),
      cycleStopwatch_(cpu.Runtime().Ticks()) {}

// --- Cycle-time words and OB1's start information --------------------------------

void Ob1Cycle::CycleTimesFromParameters(const StationConfig& config) {
    const uint16_t maximum = Word16(config.sdp.WD);
    const uint16_t minimum = Word16(config.sdp.MZ);
    image_.Store(layout::kCycleTimeMax, maximum);
    image_.Store(layout::kCycleTimeMin, minimum);
    image_.Store(layout::kCycleTimeLast, 0);
    period_.store(minimum, std::memory_order_relaxed);
    longest_ = minimum;
    shortest_ = maximum;
    WriteCycleStatistics();
}

void Ob1Cycle::WriteCycleStatistics() {
    image_.Store(layout::kCycleTimeLongest, longest_);
    image_.Store(layout::kCycleTimeShortest, shortest_);
    store_be16(localStack_.data() + kInfoLongest, longest_);
    store_be16(localStack_.data() + kInfoShortest, shortest_);
}

void Ob1Cycle::WriteOb1StartInfo() {
    uint8_t* info = localStack_.data();
    info[kInfoEvent] = kOb1Event;
    info[kInfoFirstCycle] = kFirstCycle;
    info[kInfoPriority] = static_cast<uint8_t>(Host().Ob1Priority());
    info[kInfoObNumber] = static_cast<uint8_t>(cpu_.Owner().GetObNumber());
    store_be16(info + kInfoLast, image_.Load(layout::kCycleTimeLast));
    WriteCycleStatistics();
}

void Ob1Cycle::StampStartInfo() {
    const PlcTimeStamp now = runtime_.Time().ReadTime();
    std::copy(now.dateAndTime.begin(), now.dateAndTime.end(), localStack_.begin() + kInfoDateAndTime);
}

void Ob1Cycle::SleepUntilTick(uint32_t tick) {
    // In slices, so that a stop or the end of the runtime cuts the wait short.
    TickSource& ticks = runtime_.Ticks();
    while (runtime_.Running() && (cpu_.RunFlags() & kRunStopBits) == 0) {
        const auto left = static_cast<int32_t>(tick - ticks.NowMs());
        if (left <= 0) return;
        ticks.SleepMs(static_cast<uint32_t>(std::min(left, 10)));
    }
}

bool Ob1Cycle::WaitMinimumCycle() {
    if (!minimumWait_) return false;
    minimumWait_ = false;
    // With the task lock free and the S7 server's gate open: the wait is
    // between two cycles, so a job arriving in it is served at once instead
    // of after the next OB1. In slices, so that a stop cuts it short.
    TickSource& ticks = runtime_.Ticks();
    Stopwatch waited(ticks);
    waited.Start();
    while (runtime_.Running() && (cpu_.RunFlags() & kRunStopBits) == 0) {
        const auto left = static_cast<int32_t>(waitUntil_ - ticks.NowMs());
        if (left <= 0) break;
        Host().Sessions().Gate(ticks, static_cast<uint32_t>(std::min(left, 10)));
    }
    jobTimeUs_ += waited.ElapsedUs();
    return (cpu_.RunFlags() & kRunStopBits) != 0;
}

// --- Refreshes with their fault handling ---------------------------------------------

bool Ob1Cycle::RefreshFault(int32_t r, uint32_t mask, uint16_t eventId) {
    if (r < 0) return false;
    uint8_t pending = 0;
    if (cpu_.RaiseIoFaultOb(r, 85, pending, mask) != 0) {
        cpu_.RecordFault(static_cast<uint32_t>(r), eventId, static_cast<uint8_t>(mask),
                         (cpu_.FaultFlags() & kFaultIo) != 0 ? kStopIoError : 0);
        cpu_.ReportPendingFault(85);
    }
    return pending == 1;
}

// --- The cycle --------------------------------------------------------------------------

void Ob1Cycle::FreeCycle() {
    CycleHost& host = Host();
    ImageUser io(image_, host.IoOptions());
    std::shared_ptr<const StationConfig> config = host.Parameters();
    const bool cold = config->sdp.PO == 'K';

    // Power-on.
    TellPowerOnFromStop();
    if (image_.AnyFlag(layout::kFlagResetAtStartup)) {
        diag_.AddEntry(kEventPowerOnAfterReset, 0xFF, 0x32, 0x00C0, 0, 0, 0);
        // A request from outside since the start (its stop request is set
        // before its state) is not overwritten.
        const int32_t before = static_cast<int32_t>(image_.LoadStateWord());
        if ((cpu_.RunFlags() & RUN_STOP_REQUEST) == 0) ReplaceOperatingStateUntold(image_, before, STATE_RUN);
        image_.ClearFlags(layout::kFlagResetAtStartup);
    } else {
        diag_.AddEventById(kEventPowerOn);
    }
    image_.Store(layout::kCycleTimeMax, Word16(config->sdp.WD));
    image_.Store(layout::kCycleTimeMin, Word16(config->sdp.MZ));
    period_.store(Word16(config->sdp.MZ), std::memory_order_relaxed);
    image_.Store(layout::kCycleTimeLast, 0);
    longest_ = shortest_ = 0;
    WriteCycleStatistics();
    if (config->sdp.RDLY > 0) SleepUntilTick(runtime_.Ticks().NowMs() + static_cast<uint32_t>(config->sdp.RDLY));
    image_.SetFlags(layout::kFlagStarted);
    ClearInterruptWords(image_);
    PrepareIo(cold);
    const auto stored = static_cast<int32_t>(image_.LoadStateWord());
    if (image_.AnyFlag(layout::kFlagImageUnusable)) {
        ReplaceOperatingState(image_, stored, STATE_STOP);
    } else if (stored == STATE_RUN) {
        if (config->incomplete == 0) {
            image_.ClearFlags(layout::kFlagParamIncomplete);
            RunRestart(RestartPath::kPowerOn, cold, STATE_RUN);
        } else {
            ReplaceOperatingState(image_, STATE_RUN, STATE_STOP);
            image_.SetFlags(layout::kFlagParamIncomplete);
        }
    } else if ((cpu_.RunFlags() & RUN_STOP_REQUEST) == 0) {
        // A state left from before; a request since the start stays for
        // the STOP loop.
        ReplaceOperatingState(image_, stored, STATE_STOP);
    }
    WriteOb1StartInfo();
    StampStartInfo();
    if (OnboardIo* onboard = io.Options().onboard; onboard != nullptr && onboard->ModuleCount() >= 1)
        onboard->Prepare();
    host.PostClock(MSG_START);

    OnlineSessions& sessions = host.Sessions();
    Stopwatch pass(runtime_.Ticks());
    while (runtime_.Running()) {
        const EntryRef ob1 = CycleWithoutOb1();
        if (!ob1) break;
        // Task lock held from here.
        cycleStart_ = runtime_.Ticks().NowMs();
        minimumWait_ = false;
        config = host.Parameters();
        CycleTimesFromParameters(*config);
        bool locked = true;
        while (runtime_.Running()) {
            // The control point, with the task lock free: STOP, then the
            // deferred operations, compression and waiting jobs.
            cpu_.TaskLock().Release();
            locked = false;
            // A stop that cut the wait short ends the cycle as it would
            // have after the wait.
            if (WaitMinimumCycle()) EndOfCycle();
            StopModeLoop();
            if (!runtime_.Running()) break;
            pass.Start();
            host.Control().Step(cpu_, 1);
            PulsePoints(io);
            cpu_.TaskLock().Wait(kInfinite);
            locked = true;
            cycleStopwatch_.Start();
            ob80Requests.store(0, std::memory_order_relaxed);
            host.RearmWatchdog();

            image_.SetFlags(layout::kFlagStarted);
            if (!image_.IsLoaded(ob1)) break;
            StampStartInfo();
            bool skip = RefreshFault(HoldingToken(cpu_, io, &ImageUser::TransferInputs), 0x10, kEventIoErrorInputs);
            if (!skip) {
                if (jobTimeUs_ > kJobPeriodUs) {
                    sessions.RunCycleJobs(kJobsAfterInputs);
                    jobTimeUs_ = 0;
                }
                if ((image_.Load(layout::kInhibitWord) & kInhibitOb1) == 0) {
                    // A stop request since the last cycle's end (the watchdog
                    // during the control point or the input refresh) stays.
                    cpu_.ResetRegisters(CpuContext::StopRequest::kKeep);
                    cpu_.ExecuteOb(ob1);
                }
                if ((cpu_.RunFlags() & kRunStopBits) == 0)
                    skip = RefreshFault(HoldingToken(cpu_, io, &ImageUser::TransferOutputs), 0x20, kEventIoErrorOutputs);
                if ((cpu_.RunFlags() & kRunStopBits) == 0 && !skip) {
                    ClearDisableAndDelay(image_);
                    runtime_.CycleEndEvent().Pulse();
                    MeasureCycleTime();
                    if (sessions.ActiveBreakpoint()) {
                        cycleStart_ = runtime_.Ticks().NowMs();
                    } else {
                        sessions.UpdateStatusCursor(cpu_);
                    }
                    jobTimeUs_ += pass.ElapsedUs();
                    if (jobTimeUs_ > kJobPeriodUs) {
                        sessions.RunCycleJobs(kJobsEndOfCycle);
                        sessions.RunCycleJobs(kJobsEndOfCycleLast);
                    }
                }
            }
            EndOfCycle();
        }
        if (locked) cpu_.TaskLock().Release();
    }
    host.ResetWatchdog();
    ClearInterruptWords(image_);
}

void Ob1Cycle::EndOfCycle() {
    if (cpu_.NotRun()) cpu_.SetStopRequest();
    // A restart requested meanwhile stays: the STOP loop takes it.
    if ((cpu_.RunFlags() & kRunStopBits) != 0) ReplaceOperatingState(image_, STATE_RUN, STATE_STOP);
    const uint32_t flags = image_.Flags();
    SetIndicator(image_, layout::kIndicatorINTF, (flags & layout::kFlagSyncError) != 0);
    SetIndicator(image_, layout::kIndicatorEXTF, (flags & layout::kFlagIoError) != 0);
    image_.ClearFlags(flags & (layout::kFlagSyncError | layout::kFlagIoError));
    const bool run = image_.LoadStateWord() == STATE_RUN;
    SetIndicator(image_, layout::kIndicatorRUN, run);
    SetIndicator(image_, layout::kIndicatorSTOP, !run);
}

void Ob1Cycle::PulsePoints(ImageUser& io) {
    const ImageUserOptions& o = io.Options();
    (o.readPointEvent ? *o.readPointEvent : GetGlobals().ReadPointEvent).Pulse();
    (o.writePointEvent ? *o.writePointEvent : GetGlobals().WritePointEvent).Pulse();
}

void Ob1Cycle::PrepareIo(bool cold) {
    const ImageUserOptions o = Host().IoOptions();
    if (o.onboard != nullptr && o.onboard->ModuleCount() >= 1) {
        if (cold) {
            o.onboard->ResetEnableMaps();
        } else {
            o.onboard->ReloadEnableMaps();
            o.onboard->ComputeWindows();
        }
    }
    if (o.fieldbus != nullptr && o.fieldbus->BoardCount() >= 1) o.fieldbus->ClampIoWindows();
}

EntryRef Ob1Cycle::CycleWithoutOb1() {
    CycleHost& host = Host();
    ImageUser io(image_, host.IoOptions());
    OnlineSessions& sessions = host.Sessions();
    const EntryRef ob1 = store_.LookupBlock(BLOCK_OB, 1);
    Stopwatch pass(runtime_.Ticks());
    uint64_t lastPassUs = 0;
    while (runtime_.Running()) {
        StopModeLoop();
        if (!runtime_.Running()) break;
        pass.Start();
        host.Control().Step(cpu_, 0);
        cycleStopwatch_.Start();
        PulsePoints(io);
        cpu_.TaskLock().Wait(kInfinite);
        if (image_.IsLoaded(ob1) && (image_.Load(layout::kInhibitWord) & kInhibitOb1) == 0) return ob1;

        bool skip = RefreshFault(HoldingToken(cpu_, io, &ImageUser::TransferInputs), 0x10, kEventIoErrorInputs);
        if (!skip) {
            if (jobTimeUs_ > kJobPeriodUs) {
                sessions.RunCycleJobs(kJobsAfterInputs);
                jobTimeUs_ = 0;
            }
            skip = RefreshFault(HoldingToken(cpu_, io, &ImageUser::TransferOutputs), 0x20, kEventIoErrorOutputs);
        }
        if (!skip) {
            jobTimeUs_ += lastPassUs != 0 ? lastPassUs : kEmptyPassUs;
            if (jobTimeUs_ > kJobPeriodUs) {
                sessions.RunCycleJobs(kJobsEndOfCycle);
                sessions.RunCycleJobs(kJobsEndOfCycleLast);
            }
            ClearDisableAndDelay(image_);
            runtime_.CycleEndEvent().Pulse();
        }
        cpu_.TaskLock().Release();
        if ((cpu_.RunFlags() & kRunStopBits) != 0) ReplaceOperatingState(image_, STATE_RUN, STATE_STOP);
        ob80Requests.store(0, std::memory_order_relaxed);
        host.RearmWatchdog();
        store_.ChangeEvent().Wait(1);
        lastPassUs = pass.ElapsedUs();
    }
    return {};
}

void Ob1Cycle::MeasureCycleTime() {
    TickSource& ticks = runtime_.Ticks();
    const uint64_t elapsedUs = cycleStopwatch_.ElapsedUs();
    uint32_t ms = elapsedUs < 1000 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(elapsedUs / 1000, 0xFFFF));
    if (localStack_[kInfoFirstCycle] == kFirstCycle) ms = 1;
    const uint32_t minimumPeriod = period_.load(std::memory_order_relaxed);
    if (minimumPeriod > ms) {
        cycleStart_ += minimumPeriod;
        const auto ahead = static_cast<int32_t>(cycleStart_ - ticks.NowMs());
        if (ahead > 0) {
            minimumWait_ = true;
            waitUntil_ = cycleStart_;
        } else if (static_cast<uint32_t>(-static_cast<int64_t>(ahead)) > minimumPeriod) {
            // More than a period behind (a breakpoint, a long wait): start
            // afresh instead of catching up with a burst of cycles.
            cycleStart_ = ticks.NowMs();
        }
        ms = minimumPeriod;
    }
    image_.Store(layout::kCycleTimeLast, static_cast<uint16_t>(ms));
    store_be16(localStack_.data() + kInfoLast, static_cast<uint16_t>(ms));
    const uint16_t minimum = image_.Load(layout::kCycleTimeMin);
    const uint16_t maximum = image_.Load(layout::kCycleTimeMax);
    const auto v = static_cast<uint16_t>(std::max<uint32_t>(std::min<uint32_t>(ms, maximum), minimum));
    longest_ = std::max(longest_, v);
    shortest_ = std::min(shortest_, v);
    WriteCycleStatistics();
    localStack_[kInfoFirstCycle] = kLaterCycle;
}

// --- The system timer's calls -----------------------------------------------------------

bool Ob1Cycle::CycleTimeExceeded() {
    // The store holds every task: what runs is a download or an image
    // operation, not the cycle.
    if (store_.HoldsTaskLocks()) return false;
    if (image_.LoadStateWord() != STATE_RUN) return false;
    const bool ob80 = image_.IsLoaded(store_.LookupBlock(BLOCK_OB, 80));
    // Priority and OB number of OB1's start information, from where they
    // come: OB1 may have written its local data meanwhile.
    const auto priorityAndOb =
        static_cast<uint16_t>((Host().Ob1Priority() & 0xFF) << 8 | (cpu_.Owner().GetObNumber() & 0xFF));
    diag_.AddEntry(kEventCycleTimeExceeded, ob80 ? kOb80Loaded : kNoOb80, kCycleTimeObByte, kCycleTimeDatId,
                   image_.Load(layout::kCycleTimeMax), kCycleTimeInfo2, priorityAndOb);
    if (ob80 && ob80Requests.fetch_add(1, std::memory_order_acq_rel) <= 0) {
        Host().PulseOb80();
        return false;
    }
    // OB1's thread enters 16#4568 when it takes the stop, naming the block
    // that ran: the timer must not read the context's registers.
    timeErrorStop_.store(true, std::memory_order_release);
    Host().StopAllTasks(cpu_, kFaultCycleTime);
    return true;
}

void Ob1Cycle::CheckCycleLoad() {
    const int32_t over = int32_t{image_.Load(layout::kCycleTimeLast)} - int32_t{image_.Load(layout::kCycleTimeMin)};
    if (over > 10) cpu_.RequestYield();
}

void Ob1Cycle::ReportTimeErrorStop() {
    uint32_t type = 0;
    uint32_t number = 0;
    uint32_t address = 0;
    if (const uint32_t depth = cpu_.Depth(); depth > 0) {
        type = cpu_.FrameAt(depth).blockType;
        number = cpu_.FrameAt(depth).blockNumber;
        address = cpu_.ip * 2;
    } else if (const uint32_t saved = image_.Load(layout::kSavedStackDepth);
               saved >= 1 && saved <= layout::kSavedFrameCount) {
        // The stop was taken at a block's end: the saved stack holds where.
        const std::span<uint8_t> frame = image_.Bytes(
            layout::kSavedStackFrames.offset + (saved - 1) * layout::kSavedFrameSize, layout::kSavedFrameSize);
        type = load_le32(frame.data());
        number = load_le32(frame.data() + 4);
        address = load_le32(frame.data() + 61) * 2;
    }
    diag_.AddEntry(kEventTimeErrorStop, 0xFF, 0x84, static_cast<uint16_t>((0x80 + (type & 0x0F)) << 8 | 0x70),
                   load_be16(localStack_.data() + kInfoPriority), static_cast<uint16_t>(number),
                   static_cast<uint16_t>(address));
}

}  // namespace vanrix
