// Synchronous errors: the fault record, the diagnostic entries of a fault,
// error OBs nested in the faulting instruction, and the first-fault
// snapshot of registers and block stack.
#include <algorithm>

#include "runtime/cpu/cpu_context.h"

namespace vanrix {
namespace {

constexpr uint8_t kFaultObByte = 121;
constexpr uint8_t kStopObByte = 0x84;
constexpr uint8_t kStopAreaByte = 0x70;
constexpr uint8_t kPendingPriority = 0xFE;

// Packs 0x80 plus the low nibble of the block type into the high byte and the area/width byte into
// the low byte. For example, blockType 0x38 with areaWidth 0x40 gives 0x8840.
uint16_t DatId(uint8_t blockType, uint8_t areaWidth) {
    return static_cast<uint16_t>((0x80 + (blockType & 0x0F)) << 8 | areaWidth);
}

}  // namespace

void CpuContext::RecordFault(uint32_t errorAddress, uint16_t eventId, uint8_t areaWidth, uint16_t stopEventId) {
    // ip is a word index, so the byte address is twice it: ip 0x150 records code address 0x2A0.
    RecordFaultAt(ip * 2, errorAddress, eventId, areaWidth, stopEventId);
}

void CpuContext::RecordFaultAt(uint32_t codeAddress, uint32_t errorAddress, uint16_t eventId, uint8_t areaWidth,
                               uint16_t stopEventId) {
    // An SFC or SFB frame runs no code: its faults name the block that called it.
    const bool inBlock = static_cast<bool>(currentBlock_);
    // Checking depth_ > 0 keeps depth_ - 1 inside frames_ when the top frame is a system frame.
    const bool inSystemFrame =
        depth_ > 0 && (frames_[depth_].blockType == kFrameTypeSfc || frames_[depth_].blockType == kFrameTypeSfb);
    const BlockFrame& running = frames_[inSystemFrame ? depth_ - 1 : depth_];
    // With no current block, block type and number are recorded as zero.
    fault_.blockType = inBlock ? static_cast<uint8_t>(running.blockType) : 0;
    fault_.blockNumber = inBlock ? static_cast<uint16_t>(running.blockNumber) : 0;
    fault_.codeAddress = codeAddress;
    fault_.errorAddress = errorAddress;
    fault_.eventId = eventId;
    fault_.areaWidth = areaWidth;
    fault_.stopEventId = stopEventId;
    fault_.recorded = true;

    // fault_ is this context's own copy and is written before the lock. The image fields are
    // shared, and faultRecorder_ marks which context wrote them last, so the clears in
    // EnterPendingEvent and ReportStopEventLocked touch them only while this context still owns
    // them.
    std::lock_guard lock(runtime_.faultLock_);
    runtime_.faultRecorder_ = this;
    image_.Store(layout::kFaultBlockType, fault_.blockType);
    std::span<uint8_t> number = image_.Bytes(layout::kFaultBlockNumber);
    store_be16(number.data(), fault_.blockNumber);
    // The block number takes four bytes in the image: a big-endian 16-bit value followed by two
    // zero bytes.
    number[2] = number[3] = 0;
    image_.Store(layout::kFaultCodeAddress, fault_.codeAddress);
    image_.Store(layout::kFaultErrorAddress, fault_.errorAddress);
    store_be16(image_.Bytes(layout::kFaultEventId).data(), fault_.eventId);
    image_.Store(layout::kFaultAreaWidth, fault_.areaWidth);
    store_be16(image_.Bytes(layout::kFaultStopEventId).data(), fault_.stopEventId);
}

void CpuContext::CodeRangeFault(int64_t word) {
    // The word index can be out of range, so it is doubled in 64 bits and then truncated to 32. No
    // event id is recorded, only the undefined STOP event.
    RecordFaultAt(static_cast<uint32_t>(static_cast<uint64_t>(word) * 2), 0, 0, 0, kStopUndefined);
    StopWith(kFaultUndefined);
}

// Diagnostic entries ------------------------------------------------------------

int CpuContext::ReportFault() {
    std::lock_guard lock(runtime_.faultLock_);
    return ReportFaultLocked();
}

int CpuContext::ReportFaultLocked() {
    // Programming faults get the pending priority class; any other fault uses the task's OB number
    // as its priority class.
    const uint8_t priority = (FaultFlags() & kFaultProgramming) != 0
                                 ? kPendingPriority
                                 : static_cast<uint8_t>(owner_.GetObNumber());
    EnterPendingEvent(priority, kFaultObByte);
    // The sync-error flag is set even when EnterPendingEvent returned early because no event was
    // recorded.
    image_.SetFlags(layout::kFlagSyncError);
    return 0;
}

int CpuContext::ReportPendingFault(int obNumber) {
    std::lock_guard lock(runtime_.faultLock_);
    EnterPendingEvent(kPendingPriority, static_cast<uint8_t>(obNumber));
    image_.SetFlags(layout::kFlagIoError);
    return 0;
}

void CpuContext::EnterPendingEvent(uint8_t priorityClass, uint8_t obByte) {
    // A zero event id means nothing is recorded or it was already entered. Clearing it below makes
    // each fault produce exactly one diagnostic entry.
    if (fault_.eventId == 0) return;
    diag_.AddEntry(fault_.eventId, priorityClass, obByte, DatId(fault_.blockType, fault_.areaWidth),
                   static_cast<uint16_t>(fault_.errorAddress), fault_.blockNumber,
                   static_cast<uint16_t>(fault_.codeAddress));
    fault_.eventId = 0;
    if (runtime_.faultRecorder_ == this) store_be16(image_.Bytes(layout::kFaultEventId).data(), 0);
}

int CpuContext::ReportStopEvent() {
    std::lock_guard lock(runtime_.faultLock_);
    return ReportStopEventLocked();
}

int CpuContext::ReportStopEventLocked() {
    if (fault_.stopEventId == 0) return 0;
    // Priority and OB number of the OB the task runs, from its start information.
    const uint16_t startInfo = load_be16(localStack_.data() + 2);
    // STOP entries use the fixed STOP area byte in the DatId and carry the start information where
    // fault entries carry the error address.
    diag_.AddEntry(fault_.stopEventId, kPendingPriority, kStopObByte, DatId(fault_.blockType, kStopAreaByte),
                   startInfo, fault_.blockNumber, static_cast<uint16_t>(fault_.codeAddress));
    fault_.stopEventId = 0;
    if (runtime_.faultRecorder_ == this) store_be16(image_.Bytes(layout::kFaultStopEventId).data(), 0);
    return 0;
}

// Error OBs and STOP ----------------------------------------------------------------

void CpuContext::StopOnFault() { StopWith(kFaultProgramming); }

int CpuContext::CallErrorOb(EntryRef entry, bool saveRegisters) {
    if (saveRegisters) SaveRegisters();
    const uint32_t list = paramList;
    const uint32_t listWords = paramListWords;
    // The error OB starts without the faulting block's parameter list; the list is put back
    // afterwards, so the interrupted instruction sees it unchanged.
    paramList = paramListWords = 0;
    const int result = ExecuteBlock(entry, true);
    paramList = list;
    paramListWords = listWords;
    // Restoring reads the same frame slot SaveRegisters wrote, so depth_ must be back where it was
    // when the OB returns.
    if (saveRegisters) RestoreRegisters();
    // Handled: the recorded STOP event no longer describes a coming STOP.
    if (result == 0 && (RunFlags() & RUN_STOP_REQUEST) == 0) {
        fault_.stopEventId = 0;
        fault_.recorded = false;
    }
    return result;
}

void CpuContext::SaveRegisters() {
    BlockFrame& f = frames_[depth_];
    f.registers = {accu1, accu2, accu3, accu4, ar1, ar2};
    f.status = status;
}

uint8_t CpuContext::RestoreRegisters() {
    const BlockFrame& f = frames_[depth_];
    accu1 = f.registers[0];
    accu2 = f.registers[1];
    accu3 = f.registers[2];
    accu4 = f.registers[3];
    ar1 = f.registers[4];
    ar2 = f.registers[5];
    status = f.status;
    // Returns the restored BR bit so callers can use it as the instruction's result.
    return status[kBr];
}

uint8_t CpuContext::RaiseIoFaultOb(int32_t, int32_t obNumber, uint8_t& pending, uint32_t mask) {
    if (ioFaults_ != nullptr) {
        // Both sources are taken on every call, so a pending onboard fault does not leave a
        // fieldbus fault queued.
        if (ioFaults_->TakeOnboardFault()) pending = 1;
        if (ioFaults_->TakeFieldbusFault()) pending = 1;
    }
    // When no fault is pending, pending is returned unchanged and nothing else happens.
    if (pending != 1) return pending;
    // A masked access error is only latched into accessErrorRegister; no OB runs and the CPU keeps
    // running.
    if ((accessErrorMask & mask) != 0) {
        accessErrorRegister |= mask;
        pending = 0;
        return 1;
    }
    const EntryRef ob = store_.LookupBlock(BLOCK_OB, static_cast<uint32_t>(obNumber));
    if (image_.IsLoaded(ob)) {
        pending = 0;
        CallErrorOb(ob, true);
        return 1;
    }
    // With no error OB loaded, the pending flag is left set and the CPU stops with an I/O fault.
    StopWith(kFaultIo);
    return 1;
}

// Snapshot ------------------------------------------------------------------------

int CpuContext::SaveInterruptStack() {
    std::lock_guard lock(runtime_.faultLock_);
    return SaveInterruptStackLocked();
}

int CpuContext::SaveInterruptStackLocked() {
    const uint32_t flags = FaultFlags();
    // An existing snapshot is kept, so the first fault wins; the flags of this fault are still
    // cleared.
    if (image_.Load(layout::kSnapshotMarker) != 0) {
        ClearFaultFlags(flags);
        return kSnapshotPresent;
    }
    image_.Store(layout::kSnapshotMarker, flags);
    uint8_t* regs = image_.Bytes(layout::kSnapshotRegisters).data();
    const uint32_t values[6] = {accu1, accu2, accu3, accu4, ar1, ar2};
    for (size_t i = 0; i < 6; ++i) store_be32(regs + 4 * i, values[i]);
    uint16_t word = 0;
    // Bit i of the word is the low bit of status[i]: status[0]=1 and status[2]=1 give 0x0005.
    for (size_t i = 0; i < kStatusBitCount; ++i) word |= static_cast<uint16_t>((status[i] & 1) << i);
    store_be16(image_.Bytes(layout::kSnapshotStatusWord).data(), word);
    std::span<uint8_t> reserved = image_.Bytes(layout::kSnapshotReserved);
    std::fill(reserved.begin(), reserved.end(), uint8_t{0});
    image_.Store(layout::kSnapshotInstructionPointer, ip);
    // The saved frames name the task they belong to.
    image_.Store(layout::kFaultTaskOb, static_cast<uint8_t>(owner_.GetObNumber()));
    // The saved frame then points at the faulting instruction rather than the current ip.
    if (fault_.recorded) frames_[depth_].ip = fault_.codeAddress / 2;
    if ((flags & kFaultProgramming) != 0) ReportFaultLocked();
    ReportStopEventLocked();
    fault_.recorded = false;
    ClearFaultFlags(flags);
    return 0;
}

int CpuContext::SaveBlockStack() {
    std::lock_guard lock(runtime_.faultLock_);
    return SaveBlockStackLocked();
}

void CpuContext::TakeFaultSnapshot() {
    std::lock_guard lock(runtime_.faultLock_);
    // The block stack is saved only when the interrupt-stack save returned 0, which it does after
    // writing a new snapshot.
    if (SaveInterruptStackLocked() == 0) SaveBlockStackLocked();
}

void CpuContext::ClearFaultSnapshot() {
    // Other tasks claim the snapshot under the same lock.
    std::lock_guard lock(runtime_.faultLock_);
    // Zeroing the marker lets the next fault write a fresh snapshot.
    image_.Store(layout::kSnapshotMarker, 0);
    const std::span<uint8_t> snapshot = image_.Bytes(layout::kSnapshot);
    std::fill(snapshot.begin(), snapshot.end(), uint8_t{0});
    image_.Store(layout::kSavedStackDepth, 0);
}

}  // namespace vanrix
