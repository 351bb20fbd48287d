// Block nesting: every call pushes a frame, hands out the callee's local
// data above the caller's and makes the callee's code current; every return
// pops it and reopens the caller's data blocks by number.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/system_function_call.h"

namespace vanrix {
namespace {

// The 100-byte record of the saved block stack. Host-order fields are
// little-endian; the DB and DI numbers keep the header's two bytes.
void WriteFrameRecord(const BlockFrame& f, uint8_t* p) {
    store_le32(p + 0, f.blockType);
    store_le32(p + 4, f.blockNumber);
    store_le32(p + 8, f.headerLocalSize);
    store_le32(p + 12, f.entry.offset);
    store_be16(p + 16, f.dbNumber);
    p[18] = p[19] = 0;
    store_be16(p + 20, f.diNumber);
    p[22] = p[23] = 0;
    store_le32(p + 24, f.runFlags);
    for (size_t i = 0; i < f.registers.size(); ++i) store_le32(p + 28 + 4 * i, f.registers[i]);
    std::memcpy(p + 52, f.status.data(), f.status.size());
    store_le32(p + 61, f.ip);
    p[65] = f.mcrActive;
    std::memcpy(p + 66, f.reserved66.data(), f.reserved66.size());
    store_le32(p + 68, f.nestingDepth);
    std::memcpy(p + 72, f.nesting.data(), f.nesting.size());
    store_le32(p + 80, f.localUsed);
    store_le32(p + 84, f.localSize);
    store_le32(p + 88, f.prevLocal);
    store_le32(p + 92, f.local);
    store_le32(p + 96, f.paramList);
}

// An empty data block register in one 8-byte store. Assigned as a struct it
// became three narrower stores, and the next call's 8-byte read of the
// register waited for them to retire instead of taking its value from them.
// Its record no longer stands for it.
void ClearRegister(EntryRef& reg, OpenBlock& open) {
    static_assert(sizeof(EntryRef) == sizeof(uint64_t));
    constexpr uint64_t kEmpty = 0;
    std::memcpy(static_cast<void*>(&reg), &kEmpty, sizeof reg);
    open.key = kNoKey;
}

// Every byte of a frame to 0 in 16-byte stores (frames are 8-byte aligned,
// so unaligned ones). Assigned as a whole, the frame was zeroed by
// `rep stos`, whose start-up alone outlasts the stores.
void ZeroFrame(BlockFrame& f) {
    static_assert(std::is_trivially_copyable_v<BlockFrame> && sizeof(BlockFrame) % 8 == 0);
    static constexpr uint64_t kZero[2] = {0, 0};
    auto* const p = reinterpret_cast<unsigned char*>(&f);
    [&]<size_t... I>(std::index_sequence<I...>) {
        (std::memcpy(p + 16 * I, kZero, 16), ...);
    }(std::make_index_sequence<sizeof(BlockFrame) / 16>());
    if constexpr (sizeof(BlockFrame) % 16 != 0) std::memcpy(p + sizeof(BlockFrame) - 8, kZero, 8);
}

bool IsCodeBlock(uint8_t type) { return type == BLOCK_OB || type == BLOCK_FC || type == BLOCK_FB; }

// Bytes of an error OB's start information; an error OB gets zeros there.
constexpr size_t kStartInfoSize = 20;

}  // namespace

int CpuContext::ExecuteOb(EntryRef entry) { return ExecuteBlock(entry, false); }

// Flattened: the push and the pop inline here, where every FC and FB call
// runs through (a call costs one pass through this function).
[[gnu::flatten]] int CpuContext::ExecuteBlock(EntryRef entry, bool errorOb) {
    if (!IsCodeBlock(entry.type)) return kExecuteNotLoaded;
    const CalledBlock* const block = FindCodeBlock(entry);
    if (block == nullptr) return kExecuteNotLoaded;
    // A top-level execution holds the execution token; nested ones run under it.
    const bool top = depth_ == 0;
    if (top && !owner_.BeginExecution(*this)) return 0;
    // Every start information the kernel writes lies there before the OB starts.
    if (top && !errorOb) std::copy_n(localStack_.begin(), kKeptStartInfoSize, kept_.startInfo.begin());
    if (PushFrame({block->type, block->number, block->localSize, entry, {block->code, block->codeBytes}})) {
        if (errorOb) {
            std::span<uint8_t> start = LocalData();
            std::fill_n(start.begin(), std::min(kStartInfoSize, start.size()), uint8_t{0});
        }
        RunBlock();
        PopFrame();
    }
    if (top) owner_.EndExecution(*this);
    return 0;
}

bool CpuContext::PushFrame(const Callee& callee) {
    // The callee's local data must fit as well as the caller's; a refusal
    // stops the CPU, since an error OB would meet the same full stack.
    const uint32_t callerSize = localSize_;
    if (uint64_t{localUsed_} + callerSize + callee.localSize > kLocalStackSize) {
        RecordFault(0, 0, 0, kStopLocalData);
        StopWith(kFaultProgramming);
        return false;
    }
    if (depth_ >= kMaxBlockDepth) {
        StopWith(kFaultDepth);
        return false;
    }

    // Read once: only this thread sets or clears the block-end bits.
    const uint32_t flags = RunFlags();
    BlockFrame& caller = frames_[depth_];
    caller.ip = ip;
    caller.entry = currentBlock_;
    caller.dbNumber = RegisterNumber(dbRegister_);
    caller.diNumber = RegisterNumber(diRegister_);
    caller.runFlags = flags & ~kRunHandOver;

    const uint32_t used = localUsed_ + callerSize;
    BlockFrame& f = frames_[++depth_];
    ZeroFrame(f);
    f.blockType = callee.type;
    f.blockNumber = callee.number;
    f.headerLocalSize = callee.localSize;
    f.entry = callee.entry;
    f.localUsed = used;
    f.localSize = callee.localSize;
    f.prevLocal = local_;
    f.local = used;
    f.paramList = paramList;
    f.code = callee.code.data();
    f.codeWords = static_cast<uint32_t>(callee.code.size() / 2);
    f.paramListWords = paramListWords;

    localUsed_ = used;
    localSize_ = callee.localSize;
    prevLocal_ = local_;
    local_ = used;
    code_ = f.code;
    codeWords_ = f.codeWords;
    if (callee.entry) {
        currentBlock_ = callee.entry;
        ip = 0;
    }
    if ((flags & kRunBlockEndBits) != 0) ClearRunFlags(kRunBlockEndBits);
    return true;
}

inline void CpuContext::ReopenRegisters(const BlockFrame& c) {
    // Reopened by number; 0 leaves the register empty.
    if (c.dbNumber == 0) ClearRegister(dbRegister_, dbOpen_);
    else ReopenBlock(dbRegister_, dbOpen_, diOpen_, c.dbNumber);
    if (c.diNumber == 0) ClearRegister(diRegister_, diOpen_);
    else ReopenBlock(diRegister_, diOpen_, dbOpen_, c.diNumber);
}

inline void CpuContext::EndReturn(const BlockFrame& c) {
    // Block ends stay with the callee; a stop request travels outwards.
    // BE's end is the callee's own (no locked operation); BEC's and a
    // handler's are in the shared word.
    blockEnd_.store(0, std::memory_order_relaxed);
    if ((runFlags_.load(std::memory_order_relaxed) & kRunBlockEndBits) != 0)
        runFlags_.fetch_and(~kRunBlockEndBits, std::memory_order_relaxed);
    if (const uint32_t saved = c.runFlags & ~kRunBlockEndBits; saved != 0) SetRunFlags(saved);
    localUsed_ = c.localUsed;
    localSize_ = c.localSize;
    prevLocal_ = c.prevLocal;
    local_ = c.local;
}

// The push and the pop of a system frame, written out for the one call
// instead of the general PushFrame and Pop: what the frames take is read
// before any of them is written (a frame's 4-byte stores could otherwise be
// the depth or a register for the compiler, which then read them again), the
// frame is found once, and whatever a trivial call never meets runs out of
// line: the general pop for a frame the function left pushed or a fault or
// stop to act on, the reopening of a DB or DI register. Frames, registers,
// records and flags end as the general push and pop leave them.
template <typename Call, typename Function>
bool CpuContext::RunSystemFrame(Function function, uint8_t type, uint16_t number, const uint32_t* listWord) {
    const uint32_t depth = depth_;
    if (depth >= kMaxBlockDepth) [[unlikely]] {
        StopWith(kFaultDepth);
        return false;
    }
    // Read once: only this thread sets or clears the block-end bits.
    const uint32_t flags = RunFlags();
    const uint32_t callerIp = ip;
    // The entry as one word: copied field by field, the compiler went
    // through the stack and read it back across the store.
    static_assert(sizeof(EntryRef) == sizeof(uint64_t) && std::is_trivially_copyable_v<EntryRef>);
    uint64_t callerBlock;
    std::memcpy(&callerBlock, &currentBlock_, sizeof callerBlock);
    const uint16_t db = RegisterNumber(dbRegister_);
    const uint16_t di = RegisterNumber(diRegister_);
    const uint32_t prevLocal = local_;
    const uint32_t used = localUsed_ + localSize_;
    const uint32_t list = paramList;
    const uint32_t listWords = paramListWords;
    const uint8_t* const code = code_;
    const uint32_t codeWords = codeWords_;

    BlockFrame* const c = &frames_[depth];
    c->ip = callerIp;
    std::memcpy(static_cast<void*>(&c->entry), &callerBlock, sizeof callerBlock);
    c->dbNumber = db;
    c->diNumber = di;
    c->runFlags = flags & ~kRunHandOver;
    // The new frame: no local data of its own, no entry, the caller's code.
    BlockFrame* const f = c + 1;
    ZeroFrame(*f);
    f->blockType = type;
    f->blockNumber = number;
    f->localUsed = used;
    f->prevLocal = prevLocal;
    f->local = used;
    f->paramList = list;
    f->code = code;
    f->codeWords = codeWords;
    f->paramListWords = listWords;
    depth_ = depth + 1;
    localUsed_ = used;
    localSize_ = 0;
    prevLocal_ = prevLocal;
    local_ = used;
    if ((flags & kRunBlockEndBits) != 0) ClearRunFlags(kRunBlockEndBits);
    if (listWord != nullptr) SetParamList(*listWord);

    status[kBr] = RunSystemFunction<Call>(function, *this) == 0 ? 1 : 0;

    // The pop. The exit state goes into the frame as for every block.
    const bool plain = depth_ == depth + 1 && FaultFlags() == 0 && !(inRun_ && NotRun());
    if (!plain) [[unlikely]] {
        PopSystemFrameOutOfLine();
        return true;
    }
    // What a reopening by number would leave as it is: the register holds
    // DB `number`'s entry, its record was taken for that entry at the
    // store's present count and found a loaded block. The record is armed,
    // as the reopening arms it. Number 0 empties the register, as there.
    const auto keeps = [this](EntryRef& reg, OpenBlock& open, uint16_t number) {
        if (number == 0) {
            ClearRegister(reg, open);
            return true;
        }
        if (!(reg == store_.LookupBlock(BLOCK_DB, number) && Holds(open, reg) && open.open)) return false;
        open.Arm();
        return true;
    };
    f->ip = ip;
    f->dbNumber = RegisterNumber(dbRegister_);
    f->diNumber = RegisterNumber(diRegister_);
    depth_ = depth;
    paramList = c->paramList;
    paramListWords = c->paramListWords;
    ip = c->ip;
    if ((c->dbNumber | c->diNumber) == 0) {
        // Neither register named a DB at the call (number 0): both end
        // empty, as the general pop leaves them.
        ClearRegister(dbRegister_, dbOpen_);
        ClearRegister(diRegister_, diOpen_);
    } else if (!(keeps(dbRegister_, dbOpen_, c->dbNumber) && keeps(diRegister_, diOpen_, c->diNumber)))
        [[unlikely]] {
        // Reopened by number, as the general pop does; out of line, so that
        // the call keeps no registers saved for it.
        [this, c]() __attribute__((noinline)) { ReopenRegisters(*c); }();
    }
    EndReturn(*c);
    return true;
}

[[gnu::noinline]] void CpuContext::PopSystemFrameOutOfLine() { Pop<true>(); }

[[gnu::flatten]] bool CpuContext::CallSystemFunction(SfcFunction function, uint16_t number, uint32_t listWord) {
    return RunSystemFrame<SfcCall>(function, kFrameTypeSfc, number, &listWord);
}

[[gnu::flatten]] bool CpuContext::CallSystemFunction(SfbFunction function, uint16_t number) {
    return RunSystemFrame<SfbCall>(function, kFrameTypeSfb, number, nullptr);
}

const CalledBlock* CpuContext::TakeCodeBlock(CalledBlock& record, EntryRef entry) {
    // The count first: a change after it is seen by the next call.
    const uint64_t changes = store_.BlockChanges();
    const std::optional<ConstBlockView> block = image_.Block(entry);
    if (!block) {
        record = CalledBlock{};
        return nullptr;
    }
    record = {entry,          block->body.data(),     static_cast<uint32_t>(block->body.size()),
              block->Number(), block->LocalDataSize(), block->Type(), changes};
    return &record;
}

void CpuContext::PopFrame() { Pop<false>(); }

template <bool kSystem>
void CpuContext::Pop() {
    if (depth_ == 0) return;
    BlockFrame& f = frames_[depth_];
    f.ip = ip;
    f.dbNumber = RegisterNumber(dbRegister_);
    f.diNumber = RegisterNumber(diRegister_);
    if (inRun_ && NotRun()) SetStopRequest();
    if (FaultFlags() != 0) TakeFaultSnapshot();

    const BlockFrame& c = frames_[--depth_];
    paramList = c.paramList;
    paramListWords = c.paramListWords;
    ip = c.ip;
    // A system frame ran on the caller's code and block.
    if (!kSystem) {
        currentBlock_ = c.entry;
        code_ = c.code;
        codeWords_ = c.codeWords;
    }
    ReopenRegisters(c);
    EndReturn(c);
}

void CpuContext::ReopenBlock(EntryRef& reg, OpenBlock& open, OpenBlock& other, uint16_t number) {
    // A block deleted meanwhile leaves the register empty. What the callee
    // left taken of this very entry is still true while the store has not
    // changed; anything else is looked up again.
    // A record of an entry that holds no block reads as closed, as the
    // empty register's would.
    const EntryRef e = store_.LookupBlock(BLOCK_DB, number);
    Refresh(open, other, e);
    reg = open.open ? e : EntryRef{};
    open.Arm();
}

void CpuContext::Refresh(OpenBlock& open, OpenBlock& other, EntryRef reg) {
    if (Holds(open, reg)) return;
    if (Holds(other, reg)) {
        // The other register holds something else now: its record is
        // taken again at its next access.
        std::swap(open, other);
        other.key = kNoKey;
        return;
    }
    Take(open, reg);
}

bool CpuContext::Stale(OpenBlock& open, OpenBlock& other, EntryRef reg) {
    Refresh(open, other, reg);
    open.Arm();
    // Still no match: the header was changed behind the store's back.
    return open.Holds(open.storeChanges);
}

bool CpuContext::StaleDb() { return Stale(dbOpen_, diOpen_, dbRegister_); }

bool CpuContext::StaleDi() { return Stale(diOpen_, dbOpen_, diRegister_); }

void CpuContext::Take(OpenBlock& open, EntryRef reg) {
    // The count first: a change after it is seen by the next access.
    open.storeChanges = store_.BlockChanges();
    open.entryOffset = reg.offset;
    const std::optional<BlockView> block = image_.WritableBlock(reg);
    open.open = block.has_value();
    // The body length is the header's last field, right before the body.
    open.lengthField = block ? block->body.data() - 2 : const_cast<uint8_t*>(kClosedLengthField);
    std::memcpy(&open.lengthBytes, open.lengthField, sizeof open.lengthBytes);
    open.length = block ? static_cast<uint32_t>(block->body.size()) : 0;
    open.number = block ? block->Number() : 0;
    open.writeProtected = block && block->WriteProtected();
    open.writeLength = open.writeProtected ? 0 : open.length;
}

bool CpuContext::OpenDataBlock(bool instance, uint32_t number) {
    const EntryRef e = store_.LookupBlock(BLOCK_DB, number);
    if (number == 0 || !e) return false;
    // The record may move on while the register stays: it is keyed by entry.
    OpenBlock& open = instance ? diOpen_ : dbOpen_;
    Refresh(open, instance ? dbOpen_ : diOpen_, e);
    if (!open.open) {
        // The register stays; the record was taken for another entry.
        open.key = kNoKey;
        return false;
    }
    (instance ? diRegister_ : dbRegister_) = e;
    open.Arm();
    return true;
}

int CpuContext::SaveBlockStackLocked() {
    if (image_.Load(layout::kSavedStackDepth) != 0) return kSnapshotPresent;
    for (uint32_t level = 1; level <= depth_; ++level) {
        std::span<uint8_t> record = image_.Bytes(
            layout::kSavedStackFrames.offset + (level - 1) * layout::kSavedFrameSize, layout::kSavedFrameSize);
        WriteFrameRecord(frames_[level], record.data());
    }
    image_.Store(layout::kSavedStackDepth, depth_);
    return 0;
}

}  // namespace vanrix
