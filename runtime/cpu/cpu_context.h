#pragma once
// The MC7 execution context of one OB task: the register file the
// instruction handlers work on, the dispatch loop, the block stack with its
// local-data stack, and the synchronous error path.
//
// Threads: a context is used by the thread of its task. Other threads touch
// it only through the atomics below (run, fault and event flags, the yield
// request), the task event and the task lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "platform/byte_order.h"
#include "platform/sync.h"
#include "platform/time_source.h"
#include "runtime/blocks/block_admission.h"
#include "runtime/blocks/block_store.h"
#include "runtime/cpu/debug_records.h"
#include "runtime/cpu/dispatch_table.h"
#include "runtime/cpu/execution_token.h"
#include "runtime/cpu/sfb_table.h"
#include "runtime/cpu/sfc_table.h"
#include "runtime/image/diag_writer.h"
#include "runtime/image/io_fault.h"
#include "runtime/image/memory_image.h"
#include "runtime/image/plc_time.h"
#include "runtime/image/timer_interface.h"

namespace vanrix {

// --- Limits ------------------------------------------------------------------
// The store admits no block with more local data than this stack holds.
inline constexpr uint32_t kLocalStackSize = kMaxBlockLocalData;
// Frames 1 to 64 above the base frame 0.
inline constexpr uint32_t kMaxBlockDepth = 64;
inline constexpr uint32_t kFrameCount = kMaxBlockDepth + 1;
inline constexpr uint32_t kFrameRecordSize = 100;
inline constexpr uint32_t kMcrStackSize = 9;
// Type fields of the frames that SFC and SFB calls push.
inline constexpr uint8_t kFrameTypeSfc = 0x0D;
inline constexpr uint8_t kFrameTypeSfb = 0x0F;

// --- Run flags ---------------------------------------------------------------
inline constexpr uint32_t RUN_STOP_REQUEST = 0x02;
inline constexpr uint32_t kRunBlockEndCond = 0x04;  // BEC with RLO 1
inline constexpr uint32_t kRunBlockEnd = 0x10;      // BE, BEU
// Any of these ends the running block's dispatch loop.
inline constexpr uint32_t kRunLoopEnd = 0x1E;
// Cleared at every block entry and return; everything else survives both.
inline constexpr uint32_t kRunBlockEndBits = kRunBlockEndCond | kRunBlockEnd;
// The execution token is wanted elsewhere: the loop calls the owner's
// hand-over hook at the next instruction boundary. Never saved in a frame.
inline constexpr uint32_t kRunHandOver = 0x100;
// The runtime shuts down: every level of the running OB ends, without a
// STOP. Survives block returns; ResetRegisters clears it.
inline constexpr uint32_t kRunShutDown = 0x08;

// --- Fault flags (cleared when the fault snapshot is taken) -------------------
inline constexpr uint32_t kFaultStopRequested = 0x01;  // RequestStop
inline constexpr uint32_t kFaultUndefined = 0x02;      // undefined instruction, code end
inline constexpr uint32_t kFaultProgramming = 0x04;    // unhandled error, exception, local data
inline constexpr uint32_t kFaultCycleTime = 0x10;
inline constexpr uint32_t kFaultIo = 0x40;
inline constexpr uint32_t kFaultDepth = 0x80;
inline constexpr uint32_t kFaultMcrStack = 0x100;
inline constexpr uint32_t kFaultTimeError = 0x200;

// --- Event flags -------------------------------------------------------------
inline constexpr uint32_t kEventCompress = 0x01;
inline constexpr uint32_t kEventCompressReport = 0x04;
inline constexpr uint32_t kEventCompressDone = 0x08;

// --- Event ids of the error path ------------------------------------------------
inline constexpr uint16_t kEventIoErrorInputs = 0x2942;
inline constexpr uint16_t kEventIoErrorOutputs = 0x2943;
inline constexpr uint16_t kStopProgrammingError = 0x4562;
inline constexpr uint16_t kStopIoError = 0x4563;
inline constexpr uint16_t kStopLocalData = 0x4576;
inline constexpr uint16_t kStopUndefined = 0xFFFF;

// --- Results -------------------------------------------------------------------
inline constexpr int kExecuteNotLoaded = 10;   // ExecuteOb: nothing executed
inline constexpr int kSnapshotPresent = 10;    // SaveInterruptStack, SaveBlockStack
inline constexpr int kCpuInitNoImage = -1;     // no working area to bind
inline constexpr int kCpuInitTableFailed = -2; // the dispatch table's build failed
inline constexpr int kCpuInitEnrolFailed = -3; // the OB number's task lock is taken

// Status bits, one byte each (0 or 1), in the order frames and the snapshot
// keep them.
// Whole-word access to a register of the file, for the handlers that move
// several accumulators or change part of one. Left alone, the compiler
// joins neighbouring accumulators into one 8-byte move or narrows a store
// to the bytes that changed; the next instruction's 4-byte load then cannot
// take its value from that store and waits for it to retire (PUSH, INC and
// +I ran three times as long as TAK). Relaxed atomics are plain moves that
// are never joined or narrowed.
inline uint32_t LoadRegister(const uint32_t& r) { return __atomic_load_n(&r, __ATOMIC_RELAXED); }
inline void StoreRegister(uint32_t& r, uint32_t value) { __atomic_store_n(&r, value, __ATOMIC_RELAXED); }

enum StatusBit : uint8_t { kFc, kRlo, kSta, kOr, kOs, kOv, kCc0, kCc1, kBr, kStatusBitCount };
using StatusBits = std::array<uint8_t, kStatusBitCount>;

// One block-stack frame. The first group of fields is the 100-byte record of
// the saved block stack, in its order (offsets on the right); the rest is
// native bookkeeping that is never saved.
struct BlockFrame {
    uint32_t blockType = 0;        // 0: header type byte (0x0D SFC, 0x0F SFB frames)
    uint32_t blockNumber = 0;      // 4
    uint32_t headerLocalSize = 0;  // 8: header bytes 32-33
    EntryRef entry;                // 12: saved as the entry's image offset (0 = none)
    uint16_t dbNumber = 0;         // 16: DB register while this block called another; 0 none
    uint16_t diNumber = 0;         // 20
    uint32_t runFlags = 0;         // 24: while this block called another
    std::array<uint32_t, 6> registers{};  // 28: ACCU1-4, AR1, AR2 around an error OB
    StatusBits status{};           // 52
    uint32_t ip = 0;               // 61: of the calling instruction; at exit after the end
    uint8_t mcrActive = 0;         // 65
    std::array<uint8_t, 2> reserved66{};  // 66
    uint32_t nestingDepth = 0;     // 68: the nesting stack's depth
    std::array<uint8_t, 8> nesting{};     // 72: its entries
    uint32_t localUsed = 0;        // 80: local data used below this block
    uint32_t localSize = 0;        // 84
    uint32_t prevLocal = 0;        // 88: V, offset into the local-data stack
    uint32_t local = 0;            // 92: L, offset into the local-data stack
    uint32_t paramList = 0;        // 96: image offset of this block's parameter list

    // The block's code, for the return into it.
    const uint8_t* code = nullptr;
    uint32_t codeWords = 0;
    // Words of the parameter list at 96, travelling with it; 0 = empty.
    uint32_t paramListWords = 0;
};

// The fault record of one context; RecordFault mirrors it into the image.
struct FaultRecord {
    uint8_t blockType = 0;        // header type byte of the running block; 0 none
    uint16_t blockNumber = 0;
    uint32_t codeAddress = 0;     // instruction pointer x 2
    uint32_t errorAddress = 0;
    uint16_t eventId = 0;         // 0: no entry pending
    uint8_t areaWidth = 0;
    uint16_t stopEventId = 0;     // 0: none
    bool recorded = false;        // a fault was recorded and not yet handled or snapped
};

// What the system functions keep per context besides their part: the
// extension functions' stopwatch slots, and a copy of the start information
// the kernel wrote for the running OB, which the OB's code may overwrite.
inline constexpr uint32_t kStopwatchSlots = 256;
inline constexpr uint32_t kKeptStartInfoSize = 20;
struct SystemFunctionKeep {
    std::array<uint32_t, kStopwatchSlots> stopwatchStarts{};
    std::array<uint8_t, kKeptStartInfoSize> startInfo{};
};

// A block about to be entered.
struct Callee {
    uint8_t type = 0;          // header type byte
    uint16_t number = 0;
    uint16_t localSize = 0;
    EntryRef entry;            // empty for SFC and SFB frames
    std::span<const uint8_t> code;  // SFC and SFB frames: the caller's
};

// What an access needs of the block in the DB or DI register, taken from
// one checked look-up. It stands for the register only while the register
// holds the entry it was taken for and the store's change count is the one
// read before that look-up, so no access follows a block that a download,
// deletion or compression has moved. Every write of a register goes through
// the context, which drops the record's key unless the record is the new
// entry's; so an access needs no key for the register.
//
// Every access also compares the header's data length, the two bytes
// before the data, with the record's, so a header changed behind the
// store's back closes the block. The record keeps where those bytes lie
// (the data follows them) and what they held, unswapped; a closed record
// points at two zero bytes of its own. So one pointer serves both the
// check and the access, without a byte swap or a test for null.
//
// The key joins both: the count in bits 0-47, those two bytes in bits
// 48-63, and an access compares it with the count and the bytes it reads,
// in one test. The count would need 2^48 changes (nine years at a million
// a second) to reach the bytes' bits.
inline constexpr uint8_t kClosedLengthField[2] = {0, 0};
inline constexpr uint64_t kNoKey = ~uint64_t{0};
struct OpenBlock {
    uint8_t* lengthField = const_cast<uint8_t*>(kClosedLengthField);  // never written through
    uint16_t lengthBytes = 0;  // the two bytes there when taken, as they lie
    uint16_t number = 0;
    uint32_t entryOffset = 0;            // the register's entry it was taken for
    uint64_t storeChanges = kNoKey;      // BlockStore::BlockChanges() then; never a count
    // Key(storeChanges, lengthBytes) while the register still holds that
    // entry; kNoKey after any other write of the register.
    uint64_t key = kNoKey;
    uint32_t length = 0;       // the checked data length; 0 when none is open
    uint32_t writeLength = 0;  // what a write may reach: the length, 0 when protected
    bool open = false;         // a loaded block was found
    bool writeProtected = false;

    // The block's data (nothing to read when closed).
    uint8_t* Data() const { return lengthField + 2; }
    static uint64_t Key(uint64_t changes, uint16_t lengthBytes) {
        return changes ^ (uint64_t{lengthBytes} << 48);
    }
    // The record stands for its register at store count `changes`, and the
    // header's data length still reads as when it was taken.
    bool Holds(uint64_t changes) const {
        uint16_t now;
        std::memcpy(&now, lengthField, sizeof now);
        return Key(changes, now) == key;
    }
    // The register holds the entry the record was taken for again.
    void Arm() { key = Key(storeChanges, lengthBytes); }
};
// What an access sees of a block whose header changed behind the store's back.
inline constexpr OpenBlock kNoOpenBlock{};

// What a call needs of a code block, taken from one checked look-up and
// used again while the store's change count is the one read before that
// look-up (as OpenBlock), so a call never runs code a download, deletion or
// compression has moved.
struct CalledBlock {
    EntryRef entry;  // empty: nothing taken
    const uint8_t* code = nullptr;
    uint32_t codeBytes = 0;
    uint16_t number = 0;
    uint16_t localSize = 0;
    uint8_t type = 0;
    uint64_t storeChanges = ~uint64_t{0};
};
// Records kept per context, one place per directory entry modulo this.
inline constexpr uint32_t kCalledBlockSlots = 64;

class CpuContext;
class PeripheralIo;  // runtime/instructions/common/peripheral_io.h
class CycleHost;     // runtime/tasks/cycle_host.h

// The S7 server sessions as program status and breakpoints see them; the
// defaults are a runtime without sessions.
class DebugSessions {
public:
    virtual ~DebugSessions() = default;
    // The records of session `slot` (0 to kDebugSessionSlots - 1) while it
    // is online, else null. Valid while the caller holds the execution token.
    virtual DebugRecords* OnlineRecords(int slot) { (void)slot; return nullptr; }
    // Breakpoint `entry` of session `slot` holds the CPU: its push.
    virtual void BreakpointReached(int slot, int entry) { (void)slot; (void)entry; }
    // NotifyStateChange(state) on every online session.
    virtual void NotifyStateChange(int32_t state) { (void)state; }
};

// The task that owns a context: the OB task in the runtime, a plain object
// in tests, so that a context runs without a thread.
class CpuOwner {
public:
    virtual ~CpuOwner() = default;
    virtual int GetObNumber() const = 0;
    // Restart of the station.
    virtual int Restart() = 0;
    // End of an OB1 cycle.
    virtual void EndCycle(CpuContext& cpu) = 0;
    // Each time a block starts executing.
    virtual void OnBlockEntry(CpuContext& cpu) = 0;
    // The hand-over bit was seen at an instruction boundary: give up the
    // execution token and wait for it. Its waits end on a cleared run flag.
    virtual void HandOver(CpuContext& cpu) = 0;
    // A top-level execution (depth 0) starts and ends; nested blocks and
    // error OBs run inside it. The OB task takes and returns the execution
    // token here. False: the OB does not run (the runtime shuts down).
    virtual bool BeginExecution(CpuContext&) { return true; }
    virtual void EndExecution(CpuContext&) {}
    // What the OB1 cycle of the owner's runtime reaches (watchdog, control
    // point), for the system functions that act on it; null: none.
    virtual CycleHost* Cycle() { return nullptr; }
    // The sessions whose program-status jobs and breakpoints the context
    // serves; null: none.
    virtual DebugSessions* Debugging() { return nullptr; }
    // A breakpoint holds the CPU in HOLD: waits, 10 ms at a time, until the
    // state word leaves HOLD, a stop request or shut-down. The OB task gives
    // up the execution token meanwhile.
    virtual void HoldAtBreakpoint(CpuContext& cpu);
};

// What every context of one runtime shares besides the image: the run flag
// and the RUN event, the debug-activity counter that picks the loop mode,
// the time sources, and the fault lock around the shared fault record.
class CpuRuntime {
public:
    // `cycleEnd`: the runtime's CycleEndEvent; null gives the object its own.
    explicit CpuRuntime(TickSource& ticks = RealTicks(), PlcTimeSource& time = DefaultPlcTime(),
                        Event* cycleEnd = nullptr);
    CpuRuntime(const CpuRuntime&) = delete;
    CpuRuntime& operator=(const CpuRuntime&) = delete;

    // Every OB loop runs while this is set; StopLoops clears it.
    bool Running() const { return runFlag_.load(std::memory_order_acquire) != 0; }
    // Also closes the execution token, so that no OB waits for it any more.
    void ClearRunFlag() {
        runFlag_.store(0, std::memory_order_release);
        token_.Close();
    }

    Event& RunEvent() { return runEvent_; }
    Event& CycleEndEvent() { return *cycleEnd_; }
    // Active program-status jobs and breakpoints; 0 selects the plain loop.
    std::atomic<uint32_t>& DebugActivity() { return debugActivity_; }
    TickSource& Ticks() const { return ticks_; }
    PlcTimeSource& Time() const { return time_; }
    // At most one OB executes at a time.
    ExecutionToken& Token() { return token_; }

private:
    friend class CpuContext;

    std::atomic<uint8_t> runFlag_{1};
    Event runEvent_{true, false};
    Event ownCycleEnd_{true, false};
    Event* cycleEnd_;
    std::atomic<uint32_t> debugActivity_{0};
    TickSource& ticks_;
    PlcTimeSource& time_;
    ExecutionToken token_;

    // Guards the image's fault record, the snapshot and the saved block
    // stack; the first fault to claim the snapshot wins.
    std::mutex faultLock_;
    const CpuContext* faultRecorder_ = nullptr;  // whose record the image holds

public:
    // The base of the run-time tick (TIME_TCK): one for every task, so all
    // tasks read the same value; set at power-on and at every restart.
    uint32_t MsSinceTickBase() const { return ticks_.NowMs() - tickBase_.load(std::memory_order_relaxed); }
    void ResetTickBase() { tickBase_.store(ticks_.NowMs(), std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> tickBase_{ticks_.NowMs()};
};

// What a context is built from. The table and the registry are built once
// before any context runs.
struct CpuSetup {
    CpuRuntime& runtime;
    BlockStore& store;  // the image is the store's
    const DispatchTable& table;
    const SystemFunctions& functions;
    IoFaultSource* ioFaults = nullptr;  // null: no I/O, never a fault
    PeripheralIo* peripherals = nullptr;  // null: no devices, nothing present
};

class CpuContext final : public CpuServices {
public:
    CpuContext(CpuOwner& owner, const CpuSetup& setup);
    ~CpuContext();
    CpuContext(const CpuContext&) = delete;
    CpuContext& operator=(const CpuContext&) = delete;

    // Binds to the image, checks the dispatch table, enrols the task lock
    // under the owner's OB number and resets everything. 0, or the first
    // failure (kCpuInit...); the task then stays unstarted.
    int Initialize();
    // The state before every OB the cycle code starts. A stop request is
    // consumed (kClear) only where a new RUN begins; the start of an OB in
    // RUN keeps (kKeep) one that the watchdog or another task set meanwhile,
    // so the OB ends at once and its cycle takes the STOP.
    enum class StopRequest { kClear, kKeep };
    void ResetRegisters(StopRequest stop = StopRequest::kClear);

    // --- Register file: the handlers' state, private to the owning thread ---
    uint32_t accu1 = 0, accu2 = 0, accu3 = 0, accu4 = 0;
    uint32_t ar1 = 0, ar2 = 0;
    StatusBits status{};
    // Word index into the running block's code.
    uint32_t ip = 0;
    // Image offset of the running block's actual-parameter list; 0 = none.
    uint32_t paramList = 0;
    // Its length in words: up to the end of the calling block's code, so no
    // read of the list leaves that code. 0 = empty; always set with paramList.
    uint32_t paramListWords = 0;
private:
    // Open data blocks; an empty ref when none is open. Written only through
    // the context (SetDbRegister, OPN, CDB, a return), which keeps the
    // records of OpenDb/OpenDi in step.
    EntryRef dbRegister_;
    EntryRef diRegister_;

public:
    uint32_t mcrDepth = 0;
    std::array<uint8_t, kMcrStackSize> mcrStack{};
    uint32_t progErrorMask = 0, accessErrorMask = 0;
    uint32_t progErrorRegister = 0, accessErrorRegister = 0;

    // --- The running block ---------------------------------------------------
    const uint8_t* Code() const { return code_; }
    uint32_t CodeWords() const { return codeWords_; }
    EntryRef CurrentBlock() const { return currentBlock_; }
    // Operand word k (1 = the word after the first) of the instruction at
    // ip, big-endian. The loop guarantees ip < CodeWords(); the words after
    // the code are the block's own tail.
    uint16_t Operand(uint32_t k) const { return load_be16(code_ + 2 * (uint64_t{ip} + k)); }
    // The one code-range check of the runtime: true when `word` indexes the
    // running block's code. Otherwise the CPU stops as on an undefined
    // instruction, recorded at byte address 2 x word, and the result is false.
    bool CheckCodeRange(int64_t word) {
        if (word >= 0 && word < codeWords_) [[likely]]
            return true;
        CodeRangeFault(word);
        return false;
    }

    // --- Parameter list ----------------------------------------------------
    // Starts the list at word `word` of the running block's code; its length
    // runs to the end of that code (0 when `word` lies at or past it).
    void SetParamList(uint32_t word) {
        paramList = static_cast<uint32_t>(code_ - image_.Base()) + 2 * word;
        paramListWords = word < codeWords_ ? codeWords_ - word : 0;
    }
    // The one checked read of the list: word k, big-endian, or nullopt when
    // the list does not hold it (the caller raises its error).
    std::optional<uint16_t> ParamWord(uint32_t k) const {
        if (k >= paramListWords) return std::nullopt;
        return load_be16(image_.Base() + paramList + 2 * uint64_t{k});
    }
    // Words k and k + 1 as one big-endian double word, or nullopt.
    std::optional<uint32_t> ParamDword(uint32_t k) const {
        if (uint64_t{k} + 2 > paramListWords) return std::nullopt;
        return load_be32(image_.Base() + paramList + 2 * uint64_t{k});
    }

    // --- Open data blocks ---------------------------------------------------
    // The block in the DB (DI) register as an access sees it: taken again
    // only when the register or the block store changed since.
    const OpenBlock& OpenDb() { return DbHolds() ? dbOpen_ : kNoOpenBlock; }
    const OpenBlock& OpenDi() { return DiHolds() ? diOpen_ : kNoOpenBlock; }
    // Whether the record stands for its register, taken again out of line
    // when it did not; false: the header's data length changed behind the
    // store's back, and the block counts as closed.
    bool DbHolds() { return dbOpen_.Holds(store_.BlockChanges()) || StaleDb(); }
    bool DiHolds() { return diOpen_.Holds(store_.BlockChanges()) || StaleDi(); }
    // The records as they are, for a good path that asks Holds itself and
    // leaves everything else to the whole access.
    const OpenBlock& DbRecord() const { return dbOpen_; }
    const OpenBlock& DiRecord() const { return diOpen_; }
    EntryRef DbRegister() const { return dbRegister_; }
    EntryRef DiRegister() const { return diRegister_; }
    // The register holds `e` as it is, loaded or not (tests, the cycle).
    void SetDbRegister(EntryRef e) { SetRegister(dbRegister_, dbOpen_, e); }
    void SetDiRegister(EntryRef e) { SetRegister(diRegister_, diOpen_, e); }
    // Opens DB `number` in the DB register (or the DI register) when it is
    // loaded (DB 0 never is); false leaves the register as it was.
    bool OpenDataBlock(bool instance, uint32_t number);
    void CloseDataBlock(bool instance) {
        if (instance) SetDiRegister(EntryRef{});
        else SetDbRegister(EntryRef{});
    }
    // CDB: the registers trade places; the records follow at the next access.
    void SwapDataBlockRegisters() {
        std::swap(dbRegister_, diRegister_);
        dbOpen_.key = diOpen_.key = kNoKey;
    }

    // --- Local data --------------------------------------------------------
    std::span<uint8_t> LocalStack() { return localStack_; }
    // L: the running block's local data.
    std::span<uint8_t> LocalData() { return std::span<uint8_t>(localStack_).subspan(local_, localSize_); }
    // V: the calling block's local data.
    std::span<uint8_t> PreviousLocalData() {
        return std::span<uint8_t>(localStack_).subspan(prevLocal_, local_ - prevLocal_);
    }
    uint32_t LocalDataUsed() const { return localUsed_; }
    uint32_t LocalDataSize() const { return localSize_; }
    uint32_t LocalOffset() const { return local_; }
    uint32_t PreviousLocalOffset() const { return prevLocal_; }

    // --- Block stack -------------------------------------------------------
    // Runs one OB, FC or FB to its end on a new frame. kExecuteNotLoaded
    // when the entry holds no such block (nothing changes), else 0, also
    // when the call was refused.
    int ExecuteOb(EntryRef entry);
    // Every call's admission check (local data, then depth) and frame push:
    // saves the caller, fills the callee's frame, hands out its local data
    // and makes its code current. False when refused; the CPU then stops.
    // An SFC or SFB frame (no entry) runs no code: the caller's block and
    // instruction pointer stay current, so what it records names the call.
    bool PushFrame(const Callee& callee);
    // A whole SFC or SFB call on a frame of its own (type 0x0D or 0x0F): the
    // push, the parameter list at word `listWord` of the running code for an
    // SFC (an SFB keeps the caller's), the function (a throw counts as -1),
    // BR from its result, and the pop. The frame and checks are PushFrame's
    // and PopFrame's, less what a frame that keeps the caller's code and has
    // no local data never needs. False when the push was refused (the CPU
    // then stops) and nothing ran.
    bool CallSystemFunction(SfcFunction function, uint16_t number, uint32_t listWord);
    bool CallSystemFunction(SfbFunction function, uint16_t number);
    // The end of a block: exit state into its frame, the operating-state
    // check, the first-fault snapshot, and the return into the caller.
    void PopFrame();
    uint32_t Depth() const { return depth_; }
    BlockFrame& Frame() { return frames_[depth_]; }
    const BlockFrame& FrameAt(uint32_t level) const { return frames_[level]; }

    // --- Program status and breakpoints --------------------------------------
    // Type codes are the header's (0x08 OB, 0x0C FC, 0x0E FB); `word` is an
    // instruction pointer, its byte address 2 x word.
    // Some online session has a job that exists and is enabled.
    bool FindActiveMonitorJob();
    // RecordBlockStatus for every such job: the number that took the
    // instruction (0: the block may run on in plain mode).
    int RecordStatusAll(uint16_t type, uint16_t number, uint32_t word);
    // One job after the instruction at `word` executed: 1 while interested.
    int RecordBlockStatus(BlockStatusRecord& job, uint16_t type, uint16_t number, uint32_t word);
    // Some online session has a breakpoint that exists and is armed.
    bool FindActiveBreakpoint();
    // Before the instruction at `word`: every hit holds the CPU in HOLD.
    void CheckBreakpoints(uint16_t type, uint16_t number, uint32_t word);
    // 1 on a hit (the registers stored into it), else its position moves.
    int BreakpointHit(BreakpointEntry& entry, uint16_t type, uint16_t number, uint32_t word);

    // --- Flags -------------------------------------------------------------
    uint32_t RunFlags() const {
        return runFlags_.load(std::memory_order_relaxed) | blockEnd_.load(std::memory_order_relaxed);
    }
    void SetRunFlags(uint32_t bits) { runFlags_.fetch_or(bits, std::memory_order_relaxed); }
    void ClearRunFlags(uint32_t bits) {
        if ((bits & kRunBlockEnd) != 0) blockEnd_.store(0, std::memory_order_relaxed);
        runFlags_.fetch_and(~bits, std::memory_order_relaxed);
    }
    // BE and BEU: the block ends at the next instruction boundary, which
    // RunFlags shows as kRunBlockEnd. Only the owning thread ends its block,
    // so this is a plain store instead of a locked operation on the shared
    // word, and the loop learns of it through the code range it checks
    // anyway: the range is emptied until the return restores the caller's.
    void EndBlock() {
        blockEnd_.store(kRunBlockEnd, std::memory_order_relaxed);
        codeWords_ = 0;
    }
    // Any thread: the running block ends at the next instruction boundary.
    void SetStopRequest() { SetRunFlags(RUN_STOP_REQUEST); }
    // Any thread: the owner's hand-over hook runs at the next boundary.
    void RequestHandOver() { SetRunFlags(kRunHandOver); }
    uint32_t FaultFlags() const { return faultFlags_.load(std::memory_order_acquire); }
    void SetFaultFlags(uint32_t bits) { faultFlags_.fetch_or(bits, std::memory_order_acq_rel); }
    // Any thread (the system timer): sleep 1 ms at the next block entry and exit.
    void RequestYield() { yield_.store(1, std::memory_order_relaxed); }
    bool YieldRequested() const { return yield_.load(std::memory_order_relaxed) != 0; }
    // Cleared while OB1's cycle holds the CPU in STOP: a block return then
    // does not look at the flag-word bit "not in RUN".
    bool InRun() const { return inRun_; }
    void SetInRun(bool on) { inRun_ = on; }
    // Flag-word bit "not in RUN", read at every block return.
    bool NotRun() const {
        static_assert(layout::kFlagNotRun < 0x100, "the bit lies in the flag word's first byte");
        return (__atomic_load_n(image_.Base() + layout::kFlagWord.offset, __ATOMIC_RELAXED) & layout::kFlagNotRun) != 0;
    }

    // --- Error path ---------------------------------------------------------
    // Fills this context's fault record from the running block and mirrors
    // it into the image.
    void RecordFault(uint32_t errorAddress, uint16_t eventId, uint8_t areaWidth, uint16_t stopEventId);
    // Enters a pending event (OB byte 121); flag-word bit 0x200. 0.
    int ReportFault();
    // The same with priority class 0xFE and OB byte `obNumber`; bit 0x400. 0.
    int ReportPendingFault(int obNumber);
    // Enters a recorded STOP event (OB byte 0x84). 0.
    int ReportStopEvent();
    // Fault flag 0x04, stop request, outputs off.
    void StopOnFault();
    // Runs an error OB nested in the faulting instruction, its first local
    // bytes zeroed, without parameter list; with `saveRegisters` the
    // interrupted block continues with its registers unchanged.
    int CallErrorOb(EntryRef entry, bool saveRegisters);
    void SaveRegisters();
    // Returns the restored BR.
    uint8_t RestoreRegisters();
    // First-fault snapshot of the registers. 0, or kSnapshotPresent (the
    // fault flags are then only cleared).
    int SaveInterruptStack();
    // First-fault copy of frames 1 to depth. 0, or kSnapshotPresent.
    int SaveBlockStack();
    // Both snapshots under one hold of the fault lock; a task takes them
    // when it finds a fault flag set at a block's end or in STOP.
    void TakeFaultSnapshot();
    // Leaving STOP: snapshot marker, snapshot and saved block stack to 0,
    // so that the next fault is the first again.
    void ClearFaultSnapshot();
    const FaultRecord& PendingFault() const { return fault_; }

    // --- The seven operations of the SFC side --------------------------------
    uint8_t RaiseIoFaultOb(int32_t result, int32_t obNumber, uint8_t& pending, uint32_t mask) override;
    // Through the dispatch table's byte services (the load and transfer
    // unit's, instructions/load_transfer/area_crossing.cpp).
    bool ReadPeripheralByte(uint32_t address, uint8_t& value) override;
    bool WritePeripheralByte(uint32_t address, uint8_t value) override;
    uint32_t GetEventFlags() const override { return eventFlags_.load(std::memory_order_acquire); }
    void SetEventFlags(uint32_t bits) override { eventFlags_.fetch_or(bits, std::memory_order_acq_rel); }
    void ClearEventFlags(uint32_t bits) override { eventFlags_.fetch_and(~bits, std::memory_order_acq_rel); }
    void RequestStop() override;

    // The handler of every index no installer filled: records the fault
    // (STOP event 16#FFFF), fault flag 0x02, stop request, outputs off. The
    // instruction pointer stays on the instruction.
    static void UndefinedInstruction(CpuContext& cpu);
    // Both process images to 0 (the I/O of field devices follows with them).
    void OutputsOff();
    // Clears the run flag and wakes every waiting OB loop so that it ends.
    void StopLoops();

    // --- Parts and collaborators --------------------------------------------
    CpuOwner& Owner() const { return owner_; }
    CpuRuntime& Runtime() const { return runtime_; }
    BlockStore& Store() const { return store_; }
    const MemoryImage& Image() const { return image_; }
    DiagWriter& Diag() { return diag_; }
    SfcTable& Sfc() { return sfc_; }
    SfbTable& Sfb() { return sfb_; }
    Event& TaskEvent() { return taskEvent_; }
    Semaphore& TaskLock() { return taskLock_; }
    Event& CycleEndEvent() { return runtime_.CycleEndEvent(); }
    // The devices of the peripheral area; null while there are none.
    PeripheralIo* Peripherals() const { return peripherals_; }
    // Before the context runs.
    void SetPeripherals(PeripheralIo* io) { peripherals_ = io; }
    // Before the context runs; null: no I/O, never a fault.
    void SetIoFaults(IoFaultSource* faults) { ioFaults_ = faults; }
    SystemFunctionKeep& Kept() { return kept_; }
    // This context's side of the timer changes (the timer instructions).
    TimerWriter& Timers() { return timers_; }

private:
    enum class LoopMode { kPlain, kStatus, kBreakpoint };
    struct PlainHooks;
    struct StatusHooks;
    struct BreakpointHooks;

    int ExecuteBlock(EntryRef entry, bool errorOb);
    // PopFrame; the pop of a system frame (kSystem) leaves the caller's code
    // and block alone.
    template <bool kSystem>
    void Pop();
    // CallSystemFunction's push, call and pop; a pop it does not finish
    // itself is PopSystemFrameOutOfLine's.
    template <typename Call, typename Function>
    bool RunSystemFrame(Function function, uint8_t type, uint16_t number, const uint32_t* listWord);
    [[gnu::noinline]] void PopSystemFrameOutOfLine();
    // The two halves of a return into frame `c` that both pops share: the
    // DB and DI registers reopened by the numbers the frame kept, and the
    // block-end bits, the caller's run flags and its local data back.
    void ReopenRegisters(const BlockFrame& c);
    void EndReturn(const BlockFrame& c);
    void RunBlock();
    LoopMode ChooseMode();
    // False when the hooks gave up: the block runs on in plain mode.
    template <typename Hooks>
    bool DispatchLoop();
    LoopMode ChooseDebugMode();
    CapturedRegisters Capture();
    void Complete(BlockStatusRecord& job, uint32_t filled);
    void Hold(DebugSessions& sessions, int slot, int entry);
    void TakeHandOver();
    void YieldIfRequested();
    void CodeRangeFault(int64_t word);
    void StopWith(uint32_t faultFlag);
    // A block return: the register holds DB `number` again, or nothing when
    // it was deleted meanwhile.
    void ReopenBlock(EntryRef& reg, OpenBlock& open, OpenBlock& other, uint16_t number);
    // The record was taken for entry `reg` and the store has not changed
    // since: what OPN, a return and a refresh ask.
    bool Holds(const OpenBlock& open, EntryRef reg) const {
        return ((open.entryOffset ^ reg.offset) | (open.storeChanges ^ store_.BlockChanges())) == 0;
    }
    // The record of a register whose key no longer matched, made to stand
    // for it again (kept when it was taken for the register's entry; after
    // a CDB the other register's record was, and the two trade places; else
    // taken); false while the header's data length differs from the
    // record's. Out of line and without arguments: the access keeps nothing
    // for it.
    [[gnu::noinline]] bool StaleDb();
    [[gnu::noinline]] bool StaleDi();
    bool Stale(OpenBlock& open, OpenBlock& other, EntryRef reg);
    // `open` taken for `reg` or kept; its key is the caller's to set.
    void Refresh(OpenBlock& open, OpenBlock& other, EntryRef reg);
    void SetRegister(EntryRef& reg, OpenBlock& open, EntryRef e) {
        reg = e;
        open.key = kNoKey;
    }
    // The code block `entry` names as a call sees it, or null when it is not
    // loaded. Looked up again only when the store changed since, or when its
    // header's code length no longer matches (changed behind the store's back).
    const CalledBlock* FindCodeBlock(EntryRef entry) {
        CalledBlock& c = called_[(entry.offset / layout::kEntrySize) % kCalledBlockSlots];
        if (c.entry == entry && c.storeChanges == store_.BlockChanges() && load_be16(c.code - 2) == c.codeBytes)
            [[likely]]
            return &c;
        return TakeCodeBlock(c, entry);
    }
    const CalledBlock* TakeCodeBlock(CalledBlock& record, EntryRef entry);
    void ForgetCodeBlocks() {
        for (CalledBlock& c : called_) c = CalledBlock{};
    }
    // One checked look-up of `reg` into `open`.
    void Take(OpenBlock& open, EntryRef reg);
    // Until the next access takes them again.
    void ForgetOpenBlocks() {
        dbOpen_.storeChanges = diOpen_.storeChanges = kNoKey;
        dbOpen_.key = diOpen_.key = kNoKey;
    }
    uint16_t RegisterNumber(EntryRef reg) const { return reg ? reg.number : 0; }

    void RecordFaultAt(uint32_t codeAddress, uint32_t errorAddress, uint16_t eventId, uint8_t areaWidth,
                       uint16_t stopEventId);
    void ClearFaultFlags(uint32_t bits) { faultFlags_.fetch_and(~bits, std::memory_order_acq_rel); }
    // Under the runtime's fault lock.
    int ReportFaultLocked();
    int ReportStopEventLocked();
    void EnterPendingEvent(uint8_t priorityClass, uint8_t obByte);
    int SaveInterruptStackLocked();
    int SaveBlockStackLocked();

    // The 16 bytes the OB1 cycle's bookkeeping took before it moved out:
    // kept, so that every member below stays at the offset at which the
    // dispatch and instruction benchmarks were measured. Shifted by 16,
    // some handlers ran 5-10 % slower (bench_bit_logic A_M_long, A_I_AR1).
    [[maybe_unused]] std::array<uint8_t, 16> reserved_{};

    CpuOwner& owner_;
    CpuRuntime& runtime_;
    BlockStore& store_;
    MemoryImage image_;
    const DispatchTable& table_;
    const Handler* dispatch_;
    IoFaultSource* ioFaults_;
    PeripheralIo* peripherals_;
    SfcTable sfc_;
    SfbTable sfb_;
    DiagWriter diag_;

    // Local-data stack.
    uint32_t localUsed_ = 0;
    uint32_t localSize_ = 0;
    uint32_t prevLocal_ = 0;
    uint32_t local_ = 0;
    std::array<uint8_t, kLocalStackSize> localStack_{};

    // Block stack.
    std::array<BlockFrame, kFrameCount> frames_{};
    uint32_t depth_ = 0;

    // The running block.
    EntryRef currentBlock_;
    const uint8_t* code_ = nullptr;
    uint32_t codeWords_ = 0;

    std::atomic<uint32_t> runFlags_{0};
    std::atomic<uint32_t> faultFlags_{0};
    std::atomic<uint32_t> eventFlags_{0};
    std::atomic<uint8_t> yield_{0};
    bool inRun_ = true;
    FaultRecord fault_;

    Event taskEvent_{true, false};
    Semaphore taskLock_{1, 1};
    int enrolledOb_ = -1;

    // Behind the members above, so each keeps its measured offset: first
    // the records of the open blocks, which every DB access reads, then
    // what only the system functions keep.
    OpenBlock dbOpen_;
    OpenBlock diOpen_;
    SystemFunctionKeep kept_;

    // Program status: the instruction the status hooks record.
    uint32_t statusWord_ = 0;

    // kRunBlockEnd after EndBlock, until the return; written by the owning
    // thread only.
    std::atomic<uint32_t> blockEnd_{0};
    std::array<CalledBlock, kCalledBlockSlots> called_{};
    TimerWriter timers_;
};

}  // namespace vanrix
