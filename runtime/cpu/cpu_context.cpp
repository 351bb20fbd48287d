#include "runtime/cpu/cpu_context.h"

#include "runtime/base/log.h"

namespace vanrix {

CpuRuntime::CpuRuntime(TickSource& ticks, PlcTimeSource& time, Event* cycleEnd)
    : cycleEnd_(cycleEnd != nullptr ? cycleEnd : &ownCycleEnd_), ticks_(ticks), time_(time) {}

CpuContext::CpuContext(CpuOwner& owner, const CpuSetup& setup)
    : owner_(owner),
      runtime_(setup.runtime),
      store_(setup.store),
      image_(setup.store.Image()),
      table_(setup.table),
      dispatch_(setup.table.Entries()),
      ioFaults_(setup.ioFaults),
      peripherals_(setup.peripherals),
      sfc_(*this, setup.functions),
      sfb_(*this, setup.functions),
      diag_(setup.store.Image(), setup.runtime.Time()) {
    kept_.stopwatchStarts.fill(runtime_.Ticks().NowMs());
}

CpuContext::~CpuContext() {
    if (enrolledOb_ >= 0) store_.WithdrawTaskLock(enrolledOb_);
}

int CpuContext::Initialize() {
    // 1. Bind to the working area, the diagnostic buffer and the job interface.
    image_ = store_.Image();
    if (!image_.IsBound()) return kCpuInitNoImage;
    diag_.Bind(image_);
    if (const int r = sfc_.Init(); r != 0) return r;

    // 2. Registers, masks, flags and the whole block stack to zero.
    dbRegister_ = diRegister_ = currentBlock_ = EntryRef{};
    ForgetOpenBlocks();
    ForgetCodeBlocks();
    progErrorMask = accessErrorMask = progErrorRegister = accessErrorRegister = 0;
    code_ = nullptr;
    codeWords_ = 0;
    faultFlags_.store(0, std::memory_order_relaxed);
    runFlags_.store(0, std::memory_order_relaxed);
    blockEnd_.store(0, std::memory_order_relaxed);
    eventFlags_.store(0, std::memory_order_relaxed);
    status = {};
    depth_ = 0;
    frames_.fill(BlockFrame{});
    fault_ = FaultRecord{};

    // 3.
    ResetRegisters();

    // 4, 5. The table was filled by the installers when it was built.
    if (!table_.Ok()) {
        LogFormat("OB %d not started: %s", owner_.GetObNumber(), table_.Error().c_str());
        return kCpuInitTableFailed;
    }
    if (enrolledOb_ < 0) {
        const int ob = owner_.GetObNumber();
        if (!store_.EnrolTaskLock(ob, taskLock_)) {
            LogFormat("OB %d not started: its task lock is enrolled already", ob);
            return kCpuInitEnrolFailed;
        }
        enrolledOb_ = ob;
    }
    return 0;
}

void CpuContext::ResetRegisters(StopRequest stop) {
    mcrDepth = 0;
    mcrStack.fill(1);
    accu1 = accu2 = accu3 = accu4 = 0;
    ar1 = ar2 = 0;
    ip = 0;
    // An OB has no parameter list, and a stale one could name a moved block.
    paramList = 0;
    paramListWords = 0;
    depth_ = 0;
    dbRegister_ = diRegister_ = currentBlock_ = EntryRef{};
    ForgetOpenBlocks();
    localUsed_ = localSize_ = 0;
    prevLocal_ = local_ = 0;
    status = {};
    status[kSta] = 1;
    // A pending hand-over still wants the token.
    runFlags_.fetch_and(stop == StopRequest::kKeep ? kRunHandOver | RUN_STOP_REQUEST : kRunHandOver,
                        std::memory_order_relaxed);
    blockEnd_.store(0, std::memory_order_relaxed);
    BlockFrame& base = frames_[0];
    base.localUsed = base.localSize = 0;
    base.prevLocal = base.local = 0;
    base.mcrActive = 0;
    base.nestingDepth = 0;
    base.paramList = 0;
    base.paramListWords = 0;
    base.code = nullptr;
    base.codeWords = 0;
}

// --- Dispatch loop --------------------------------------------------------------

// The program-status and breakpoint modes share the loop: their hooks run
// before and after each instruction. Before false re-reads the run flags
// (a hold ended in STOP); After false leaves the loop for the plain one.
struct CpuContext::PlainHooks {
    static bool Before(CpuContext&) { return true; }
    static bool After(CpuContext&) { return true; }
};
struct CpuContext::StatusHooks {
    static bool Before(CpuContext& cpu) {
        cpu.statusWord_ = cpu.ip;
        return true;
    }
    static bool After(CpuContext& cpu) {
        const BlockFrame& f = cpu.frames_[cpu.depth_];
        return cpu.RecordStatusAll(static_cast<uint16_t>(f.blockType), static_cast<uint16_t>(f.blockNumber),
                                   cpu.statusWord_) != 0;
    }
};
struct CpuContext::BreakpointHooks {
    static bool Before(CpuContext& cpu) {
        const BlockFrame& f = cpu.frames_[cpu.depth_];
        cpu.CheckBreakpoints(static_cast<uint16_t>(f.blockType), static_cast<uint16_t>(f.blockNumber), cpu.ip);
        return (cpu.RunFlags() & (kRunLoopEnd | kRunHandOver)) == 0;
    }
    static bool After(CpuContext&) { return true; }
};

CpuContext::LoopMode CpuContext::ChooseMode() {
    if (runtime_.DebugActivity().load(std::memory_order_relaxed) == 0) [[likely]]
        return LoopMode::kPlain;
    return ChooseDebugMode();
}

template <typename Hooks>
bool CpuContext::DispatchLoop() {
    for (;;) {
        const uint32_t flags = runFlags_.load(std::memory_order_relaxed);
        if (flags & (kRunLoopEnd | kRunHandOver)) [[unlikely]] {
            // A hand-over waits for the caller's next boundary after BE, as
            // after any other block end.
            if ((flags & kRunLoopEnd) != 0 || blockEnd_.load(std::memory_order_relaxed) != 0) return true;
            TakeHandOver();
            continue;
        }
        if (ip >= codeWords_) [[unlikely]] {
            // An emptied range is a block end (EndBlock), not a fault.
            if (blockEnd_.load(std::memory_order_relaxed) == 0) CodeRangeFault(ip);
            return true;
        }
        if (!Hooks::Before(*this)) continue;
        const uint8_t* word = code_ + 2 * ip;
        dispatch_[DispatchIndex(word[0], word[1])](*this);
        if (!Hooks::After(*this)) return false;
    }
}

void CpuContext::RunBlock() {
    owner_.OnBlockEntry(*this);
    YieldIfRequested();
    try {
        switch (ChooseMode()) {
        case LoopMode::kPlain:
            DispatchLoop<PlainHooks>();
            break;
        case LoopMode::kStatus:
            if (!DispatchLoop<StatusHooks>()) DispatchLoop<PlainHooks>();
            break;
        case LoopMode::kBreakpoint:
            DispatchLoop<BreakpointHooks>();
            break;
        }
    } catch (...) {
        // A handler checks its own bounds; what arrives here is a fault of
        // the runtime, and the CPU stops instead of the process.
        StopOnFault();
    }
    YieldIfRequested();
}

void CpuContext::TakeHandOver() {
    ClearRunFlags(kRunHandOver);
    owner_.HandOver(*this);
}

void CpuContext::YieldIfRequested() {
    if (yield_.load(std::memory_order_relaxed) == 0 || yield_.exchange(0, std::memory_order_relaxed) == 0) return;
    if (runtime_.Running()) runtime_.Ticks().SleepMs(1);
}

void CpuContext::UndefinedInstruction(CpuContext& cpu) {
    cpu.RecordFault(0, 0, 0, kStopUndefined);
    cpu.StopWith(kFaultUndefined);
}

void CpuContext::StopWith(uint32_t faultFlag) {
    SetFaultFlags(faultFlag);
    SetRunFlags(RUN_STOP_REQUEST);
    OutputsOff();
}

// --- Stop, outputs and the seven operations -----------------------------------------

void CpuContext::RequestStop() { StopWith(kFaultStopRequested); }

void CpuContext::OutputsOff() { ZeroProcessImages(image_); }

void CpuContext::StopLoops() {
    runtime_.ClearRunFlag();
    store_.ChangeEvent().Pulse();
    runtime_.RunEvent().Set();
    taskEvent_.Set();
}

bool CpuContext::ReadPeripheralByte(uint32_t address, uint8_t& value) {
    if (const PeripheralByteRead read = table_.ByteRead()) return read(*this, address, value);
    value = 0;
    return false;
}

bool CpuContext::WritePeripheralByte(uint32_t address, uint8_t value) {
    if (const PeripheralByteWrite write = table_.ByteWrite()) return write(*this, address, value);
    return false;
}

}  // namespace vanrix
