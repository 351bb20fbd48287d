#pragma once
// The addressing layer of the load and transfer units, and of every later
// family that reads or writes PLC memory: the operand decoder, one bound
// check per area, the area reads and writes with their register effects,
// the master control relay gate, and the error rows of the memory accesses.
//
// Every check runs before any byte moves, in this order: the pointer
// location (memory-indirect forms), then the target (DB and DI: open, then
// protection for writes, then length). The first failure decides; its row
// leaves through RaiseProgrammingError and the handler completes without
// its access.
#include <cstdint>
#include <optional>
#include <span>

#include "platform/byte_order.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/instructions/common/programming_error.h"

namespace vanrix {

// --- Areas, widths, forms ------------------------------------------------------

// The area number: low nibble of the area/width byte, high nibble of the
// 16-bit address and register-indirect forms' second byte, and an area
// pointer's code minus 0x80.
enum class Area : uint8_t { kP = 0, kI = 1, kQ = 2, kM = 3, kDb = 4, kDi = 5, kL = 6, kV = 7 };
// The width code: high nibble of the area/width byte (bit accesses are 0).
enum class Width : uint8_t { kBit = 0, kByte = 1, kWord = 2, kDword = 3 };

constexpr uint32_t ByteCount(Width w) { return w == Width::kDword ? 4 : w == Width::kWord ? 2 : 1; }
constexpr uint8_t AreaWidthByte(Width w, Area a) {
    return static_cast<uint8_t>(static_cast<uint8_t>(w) << 4 | static_cast<uint8_t>(a));
}
// Area pointers: area code in bits 31-24.
inline constexpr uint8_t kAreaCodeFirst = 0x80;  // P
inline constexpr uint8_t kAreaCodeLast = 0x87;   // V
// Bound of I, Q and M.
inline constexpr uint32_t kProcessAreaSize = 16384;

enum class Access : uint8_t { kRead, kWrite };

// Where a memory-indirect operand's pointer lies, or a timer's, counter's or
// block's number word: its value is the area's (M 3, DB 4, DI 5, L 6).
enum class PointerSource : uint8_t { kM = 3, kDb = 4, kDi = 5, kL = 6 };
constexpr Area SourceArea(PointerSource s) { return static_cast<Area>(s); }

enum class AddressRegister : uint8_t { kAr1, kAr2 };

enum class Form : uint8_t {
    kShort,             // one word, the byte address in the second code byte
    kDirect,            // two words, the byte address in the operand word
    kMemoryIndirect,    // two words, the operand word locates a pointer
    kRegisterIndirect,  // two words, AR1 or AR2 plus the operand word in bits
};
constexpr uint32_t FormLength(Form f) { return f == Form::kShort ? 1 : 2; }
// The short forms of I and Q share their first byte and bit 7 of the second
// selects Q: the byte address is the low seven bits there, all eight in M.
constexpr uint8_t ShortFormMask(Area area) { return area == Area::kI || area == Area::kQ ? 0x7F : 0xFF; }

// The operand part of a handler's descriptor.
struct OperandForm {
    Form form;
    PointerSource source = PointerSource::kM;      // kMemoryIndirect
    AddressRegister reg = AddressRegister::kAr1;   // kRegisterIndirect
};

// --- Error rows (event ids logical; the writers store them big-endian) -----------

// Area length error: 16#2522 when reading (mask 0x04), 16#2523 when writing
// (mask 0x08), with width x 16 + area and the byte address; entered.
constexpr ErrorRow AreaLengthError(Access access, Width w, Area a) {
    return access == Access::kRead ? MaskableError(0x2522, AreaWidthByte(w, a), 2)
                                   : MaskableError(0x2523, AreaWidthByte(w, a), 3);
}
// A load or transfer target beyond L or V: recorded as 0, 0, 0 with STOP
// event 16#4576 and no entry, masked by 0x04 (read) or 0x08 (write). The
// unmaskable twin (address registers, pointer and number locations) is the
// shared kLocalDataError.
constexpr ErrorRow LocalDataTargetError(Access access) {
    return {0, 0, access == Access::kRead ? FilterBit(2) : FilterBit(3), kStopLocalData, false};
}
// A memory-indirect pointer outside its area or block: 16#2522 with
// 0x33/0x34/0x35 and the location n, never masked; in L the local-data error.
constexpr ErrorRow PointerLocationError(PointerSource s) {
    return s == PointerSource::kL ? kLocalDataError
                                  : UnmaskableError(0x2522, AreaWidthByte(Width::kDword, SourceArea(s)));
}
// A timer, counter or block number word outside its area or block: 16#2522
// with 0x23/0x24/0x25 and the location, never masked; in L the local-data
// error.
constexpr ErrorRow NumberWordError(PointerSource s) {
    return s == PointerSource::kL ? kLocalDataError
                                  : UnmaskableError(0x2522, AreaWidthByte(Width::kWord, SourceArea(s)));
}
// An area code outside 0x80-0x87, or a parameter beyond the list: 16#2524
// (read, mask 0x10) or 16#2525 (write, mask 0x20), area byte 0x50.
inline constexpr ErrorRow kAreaErrorRead = kParameterReadError;
inline constexpr ErrorRow kAreaErrorWrite = MaskableError(0x2525, 0x50, 5);
// Timer or counter number 2048 and above.
inline constexpr ErrorRow kTimerNumberError = MaskableError(0x2526, 0x7F, 6);
inline constexpr ErrorRow kCounterNumberError = MaskableError(0x2527, 0x7D, 7);
// A write into a write-protected DB or DI, with the block's number; never
// masked. The handler sets STA := 0 after the sequence.
inline constexpr ErrorRow kWriteProtectionError = UnmaskableError(0x2530, 0x7A);

// --- Values ----------------------------------------------------------------------

// The value at `p`, big-endian, zero-extended.
template <Width width>
uint32_t LoadValue(const uint8_t* p) {
    static_assert(width != Width::kBit);
    if constexpr (width == Width::kByte) return p[0];
    else if constexpr (width == Width::kWord) return load_be16(p);
    else return load_be32(p);
}
// The low bytes of `value`, most significant first.
template <Width width>
void StoreValue(uint8_t* p, uint32_t value) {
    static_assert(width != Width::kBit);
    if constexpr (width == Width::kByte) p[0] = static_cast<uint8_t>(value);
    else if constexpr (width == Width::kWord) store_be16(p, static_cast<uint16_t>(value));
    else store_be32(p, value);
}

// --- Areas and bounds ----------------------------------------------------------------

// The count bytes at `address` of `bytes`, or an empty span when they do not
// all lie inside. The sum is taken in 64 bits, so nothing wraps.
inline std::span<uint8_t> Window(std::span<uint8_t> bytes, uint64_t address, uint32_t count) {
    if (address + count > bytes.size()) return {};
    return bytes.subspan(static_cast<size_t>(address), count);
}

// The block in the DB (area kDb) or DI (kDi) register as checked at its
// look-up: no data when none is open or it no longer checks as loaded.
// A header whose data length no longer matches the record was changed
// behind the store's back (a damaged image): the block counts as closed.
template <Area a>
[[gnu::always_inline]] inline const OpenBlock& RegisterBlock(CpuContext& cpu) {
    static_assert(a == Area::kDb || a == Area::kDi);
    return a == Area::kDb ? cpu.OpenDb() : cpu.OpenDi();
}
// V: the calling block's local data. Its bound is the distance from V to L:
// the caller's local-data size, 0 in an OB its task started; an error OB
// sees the interrupted block's local data. The one V bound of the runtime.
inline std::span<uint8_t> PreviousLocalArea(CpuContext& cpu) { return cpu.PreviousLocalData(); }

// The bytes of area `a` as the running block sees them: I, Q, M the image's
// 16,384; L the running block's local data; V as above; DB and DI the open
// block's data (empty when none is open). P has no memory here: empty.
template <Area a>
std::span<uint8_t> AreaBytesOf(CpuContext& cpu) {
    if constexpr (a == Area::kI || a == Area::kQ || a == Area::kM) {
        // Fixed places: no look-up on the way of every load and transfer.
        constexpr layout::Region r =
            a == Area::kI ? layout::kInputs : a == Area::kQ ? layout::kOutputs : layout::kBitMemory;
        static_assert(r.size == kProcessAreaSize);
        uint8_t* const base = cpu.Image().Base();
        return base != nullptr ? std::span<uint8_t>(base + r.offset, r.size) : std::span<uint8_t>{};
    } else if constexpr (a == Area::kDb || a == Area::kDi) {
        const OpenBlock& block = RegisterBlock<a>(cpu);
        return {block.Data(), block.length};
    } else if constexpr (a == Area::kL) {
        return cpu.LocalData();
    } else if constexpr (a == Area::kV) {
        return PreviousLocalArea(cpu);
    } else {
        return {};
    }
}

// --- Master control relay -------------------------------------------------------------

// The one MCR gate of the runtime. False when a write must be blocked (a
// coil leaves its bit or writes 0, a transfer stores zeros): MCRA active in
// `frame` and the MCR stack entry at the current depth 0. MCR( stores the
// RLO AND the entry below, so the current entry alone answers for every
// enclosing zone. Never an error, never a status bit; writers ask it after
// their checks have passed.
inline bool McrAllowsWrite(const CpuContext& cpu, const BlockFrame& frame) {
    if (frame.mcrActive == 0) [[likely]]
        return true;
    const uint32_t depth = cpu.mcrDepth < kMcrStackSize ? cpu.mcrDepth : kMcrStackSize - 1;
    return cpu.mcrStack[depth] != 0;
}
// The gate of the running block.
inline bool McrAllowsWrite(const CpuContext& cpu) { return McrAllowsWrite(cpu, cpu.FrameAt(cpu.Depth())); }

// --- Operand decoding -----------------------------------------------------------------

// Register-indirect: ((AR & 0x7FFFF) + offset) >> 3 in 32 bits, so it never
// wraps (up to 0x11FFF); the area byte of the register is ignored.
constexpr uint32_t RegisterOperand(uint32_t ar, uint16_t offset) { return ((ar & 0x7FFFFu) + offset) >> 3; }
// A pointer held in memory or in the parameter list: its bits 3-18; the
// area byte and bits 19-23 play no part.
constexpr uint32_t PointerByteAddress(uint32_t pointer) { return (pointer >> 3) & 0xFFFF; }

// The count bytes at byte n of `source` (a memory-indirect pointer, a
// timer's, counter's or block's number word), after checking that they all
// lie inside (M: n + count <= 16384; DB, DI: open and inside the data; L:
// inside the local data). Empty after `error` with n, or 0 for L.
template <PointerSource source>
std::span<uint8_t> LocationOrError(CpuContext& cpu, uint16_t n, uint32_t count, const ErrorRow& error) {
    const std::span<uint8_t> bytes = Window(AreaBytesOf<SourceArea(source)>(cpu), n, count);
    if (bytes.empty()) [[unlikely]]
        RaiseProgrammingError(cpu, source == PointerSource::kL ? 0 : n, error);
    return bytes;
}

// The big-endian pointer double word at byte n of `source`, or nullopt
// after the pointer-location error (16#2522 with 0x33-0x35 and n, or the
// local-data error for L; never masked).
template <PointerSource source>
std::optional<uint32_t> PointerDwordOrError(CpuContext& cpu, uint16_t n) {
    const std::span<uint8_t> pointer = LocationOrError<source>(cpu, n, 4, PointerLocationError(source));
    if (pointer.empty()) [[unlikely]]
        return std::nullopt;
    return load_be32(pointer.data());
}

// Memory-indirect: the byte address of the checked pointer at byte n.
template <PointerSource source>
std::optional<uint32_t> PointerOperand(CpuContext& cpu, uint16_t n) {
    const std::optional<uint32_t> pointer = PointerDwordOrError<source>(cpu, n);
    if (!pointer) [[unlikely]] return std::nullopt;
    return PointerByteAddress(*pointer);
}

// The byte address of the instruction at the instruction pointer in form
// `f`. `shortMask` (ShortFormMask of the area) clears the output-selecting
// bit 7 of the I and Q short forms. nullopt after a pointer-location error.
template <OperandForm f, uint8_t shortMask = 0xFF>
std::optional<uint32_t> DecodeOperand(CpuContext& cpu) {
    if constexpr (f.form == Form::kShort) {
        return cpu.Code()[2 * uint64_t{cpu.ip} + 1] & shortMask;
    } else if constexpr (f.form == Form::kDirect) {
        return cpu.Operand(1);
    } else if constexpr (f.form == Form::kMemoryIndirect) {
        return PointerOperand<f.source>(cpu, cpu.Operand(1));
    } else {
        return RegisterOperand(f.reg == AddressRegister::kAr1 ? cpu.ar1 : cpu.ar2, cpu.Operand(1));
    }
}

// --- Bound-and-access ---------------------------------------------------------------

// The error of a read that the DB or DI record refused (none open, or
// beyond its length). Out of line, so the good path inlines.
template <Area area, Width width>
[[gnu::cold, gnu::noinline]] void DataBlockReadError(CpuContext& cpu, uint32_t address) {
    RaiseProgrammingError(cpu, address, AreaLengthError(Access::kRead, width, area));
}

// The bytes of a read of `width` at `address` in `area` (I, Q, M, DB, DI, L,
// V), or an empty span after the area's error sequence ran: the area length
// error when reading (a closed DB or DI included), or for L and V
// `localError`.
template <Area area, Width width>
[[gnu::always_inline]] inline std::span<uint8_t> ReadAccess(
    CpuContext& cpu, uint32_t address, const ErrorRow& localError = LocalDataTargetError(Access::kRead)) {
    static_assert(area != Area::kP, "P goes through the peripheral functions");
    if constexpr (area == Area::kDb || area == Area::kDi) {
        const OpenBlock& block = RegisterBlock<area>(cpu);
        if (uint64_t{address} + ByteCount(width) > block.length) [[unlikely]] {
            DataBlockReadError<area, width>(cpu, address);
            return {};
        }
        return {block.Data() + address, ByteCount(width)};
    }
    const std::span<uint8_t> bytes = Window(AreaBytesOf<area>(cpu), address, ByteCount(width));
    if (bytes.empty()) [[unlikely]] {
        if constexpr (area == Area::kL || area == Area::kV) RaiseProgrammingError(cpu, 0, localError);
        else RaiseProgrammingError(cpu, address, AreaLengthError(Access::kRead, width, area));
    }
    return bytes;
}

// The error of a write that the DB or DI record refused, in the order of
// the checks: none open (the length error), write protection (the block's
// number, never masked, then STA := 0), the length. Out of line, so the
// path of every good write stays short enough to inline.
// It takes the record again (the same one: nothing changed since), so the
// good path keeps no pointer to it across the call.
template <Area area, Width width>
[[gnu::cold, gnu::noinline]] void DataBlockWriteError(CpuContext& cpu, uint32_t address) {
    const OpenBlock& block = RegisterBlock<area>(cpu);
    if (block.open && block.writeProtected) {
        const uint16_t number = block.number;
        RaiseProgrammingError(cpu, number, kWriteProtectionError);
        cpu.status[kSta] = 0;
    } else {
        RaiseProgrammingError(cpu, address, AreaLengthError(Access::kWrite, width, area));
    }
}

// The same for a write: DB and DI check open, then write protection (the
// block's number, never masked, then STA := 0), then the length.
template <Area area, Width width>
[[gnu::always_inline]] inline std::span<uint8_t> WriteAccess(
    CpuContext& cpu, uint32_t address, const ErrorRow& localError = LocalDataTargetError(Access::kWrite)) {
    static_assert(area != Area::kP, "P goes through the peripheral functions");
    if constexpr (area == Area::kDb || area == Area::kDi) {
        const OpenBlock& block = RegisterBlock<area>(cpu);
        // A closed or write-protected record has write length 0, so one test
        // passes every good write.
        if (uint64_t{address} + ByteCount(width) > block.writeLength) [[unlikely]] {
            DataBlockWriteError<area, width>(cpu, address);
            return {};
        }
        return {block.Data() + address, ByteCount(width)};
    } else {
        const std::span<uint8_t> bytes = Window(AreaBytesOf<area>(cpu), address, ByteCount(width));
        if (bytes.empty()) [[unlikely]] {
            if constexpr (area == Area::kL || area == Area::kV) RaiseProgrammingError(cpu, 0, localError);
            else RaiseProgrammingError(cpu, address, AreaLengthError(Access::kWrite, width, area));
        }
        return bytes;
    }
}

// The good path of a DB or DI load or transfer of `value` alone, with no
// call on it: false, with nothing changed, when the record must be taken
// again or the access would fail; the caller then runs the whole access
// (LoadFromArea, TransferToArea), from a tail call that keeps the handler
// free of saved registers.
template <Area area, Width width, Access access>
[[gnu::always_inline]] inline bool TryDataBlockAccess(CpuContext& cpu, uint32_t address, uint32_t value = 0) {
    static_assert(area == Area::kDb || area == Area::kDi);
    const OpenBlock& block = area == Area::kDb ? cpu.DbRecord() : cpu.DiRecord();
    const uint32_t limit = access == Access::kRead ? block.length : block.writeLength;
    if (!block.Holds(cpu.Store().BlockChanges()) || uint64_t{address} + ByteCount(width) > limit) [[unlikely]]
        return false;
    if constexpr (access == Access::kRead) {
        cpu.accu2 = cpu.accu1;
        cpu.accu1 = LoadValue<width>(block.Data() + address);
    } else {
        StoreValue<width>(block.Data() + address, McrAllowsWrite(cpu) ? value : 0);
    }
    return true;
}

// A load of `width` at `address` of `area` with the register effects of the
// area read rule: I, Q, M, L, V: ACCU2 := ACCU1 and ACCU1 := the value only
// on success; DB, DI: ACCU2 := ACCU1 before the check and ACCU1 := 0 when it
// fails. The area-crossing functions of these areas are this one.
template <Area area, Width width>
[[gnu::always_inline]] inline void LoadFromArea(CpuContext& cpu, uint32_t address) {
    if constexpr (area == Area::kDb || area == Area::kDi) {
        // The record first (taking it reads no register), so the good path
        // stores ACCU1 once; the error sequence sees ACCU1 = 0.
        const OpenBlock& block = RegisterBlock<area>(cpu);
        cpu.accu2 = cpu.accu1;
        if (uint64_t{address} + ByteCount(width) > block.length) [[unlikely]] {
            cpu.accu1 = 0;
            DataBlockReadError<area, width>(cpu, address);
            return;
        }
        cpu.accu1 = LoadValue<width>(block.Data() + address);
    } else {
        const std::span<uint8_t> bytes = ReadAccess<area, width>(cpu, address);
        if (bytes.empty()) [[unlikely]]
            return;
        cpu.accu2 = cpu.accu1;
        cpu.accu1 = LoadValue<width>(bytes.data());
    }
}

// A transfer of `value` (ACCU1 for T, an address register for TAR): the
// checks, then the value through the MCR gate, stored big-endian. Changes
// no register but STA after a write-protection error.
template <Area area, Width width>
[[gnu::always_inline]] inline void TransferToArea(CpuContext& cpu, uint32_t address, uint32_t value,
                                                  const ErrorRow& localError = LocalDataTargetError(Access::kWrite)) {
    const std::span<uint8_t> bytes = WriteAccess<area, width>(cpu, address, localError);
    if (bytes.empty()) [[unlikely]]
        return;
    StoreValue<width>(bytes.data(), McrAllowsWrite(cpu) ? value : 0);
}

}  // namespace vanrix
