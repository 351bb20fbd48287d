#pragma once
// The bit-operand layer of every bit instruction (the contacts A ... XN, the
// coils S, R, =, the edges FP, FN): the four addressing forms, the area
// checks for reading and for writing, and the area-pointer decoding of the
// area-crossing and parameter forms. It stands on the load and transfer
// addressing layer (areas, bounds, windows, the pointer fetch, error rows)
// and adds what a bit needs: the bit number, and error rows that no mask
// hides.
//
// Byte addresses never wrap. The register-indirect and area-crossing forms
// add the offset to AR & 0x7FFFF, so the byte address runs up to 73,727
// and an overflow fails the area's bound like any other address; the
// memory-indirect and parameter pointers keep bits 3-18.
//
// The error sequence is the one RaiseProgrammingError; what the status bits
// do after an error stays in each family's handler (reads: combine on the
// old STA, or nothing after a pointer or area error; writes: STA, /FC and
// OR := 0).
#include <cstdint>
#include <optional>
#include <span>

#include "platform/byte_order.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/instructions/common/addressing.h"
#include "runtime/instructions/common/programming_error.h"

namespace vanrix {

// --- Bit addresses -------------------------------------------------------------------

struct BitAddress {
    uint32_t byte = 0;
    uint8_t bit = 0;
    friend constexpr bool operator==(const BitAddress&, const BitAddress&) = default;
};

// Bits 3-18 and 0-2 of a pointer held in memory or in the parameter list;
// the area byte and bits 19-23 play no part.
constexpr BitAddress PointerBitAddress(uint32_t pointer) {
    return {PointerByteAddress(pointer), static_cast<uint8_t>(pointer & 7)};
}
// AR + offset without the register's area byte and bits 19-23, in 32 bits:
// the byte address is never cut to 16 bits.
constexpr BitAddress RegisterBitAddress(uint32_t ar, uint16_t offset) {
    const uint32_t s = (ar & 0x7FFFFu) + offset;
    return {s >> 3, static_cast<uint8_t>(s & 7)};
}

// --- Error rows ----------------------------------------------------------------------

// A bit beyond I, Q, M, DB or DI (a closed DB or DI included): 16#2522 when
// reading, 16#2523 when writing, with the area code as area/width byte and
// the byte address; never masked. L and V take kLocalDataError instead.
constexpr ErrorRow BitAreaLengthError(Access access, Area a) {
    return UnmaskableError(access == Access::kRead ? 0x2522 : 0x2523, AreaWidthByte(Width::kBit, a));
}

// --- The four addressing forms -----------------------------------------------------

// The bit named by the instruction at the instruction pointer in form `f`:
//   short:             byte = b1 & shortMask (bit 7 picks Q for I/Q), bit `bit`;
//   direct:            byte = the operand word, bit `bit`;
//   memory-indirect:   the pointer at the operand word's byte in f.source;
//   register-indirect: AR1 or AR2 + the operand word.
// The short and direct forms' bit is the handler's own (b0 & 7, b1 & 7).
// nullopt after the pointer-location error: the handler changes no status
// bit and only steps past the instruction.
template <OperandForm f, uint8_t bit = 0, uint8_t shortMask = 0xFF>
std::optional<BitAddress> DecodeBitOperand(CpuContext& cpu) {
    static_assert(bit < 8);
    if constexpr (f.form == Form::kShort) {
        return BitAddress{static_cast<uint32_t>(cpu.Code()[2 * uint64_t{cpu.ip} + 1] & shortMask), bit};
    } else if constexpr (f.form == Form::kDirect) {
        return BitAddress{cpu.Operand(1), bit};
    } else if constexpr (f.form == Form::kMemoryIndirect) {
        const std::optional<uint32_t> pointer = PointerDwordOrError<f.source>(cpu, cpu.Operand(1));
        if (!pointer) [[unlikely]]
            return std::nullopt;
        return PointerBitAddress(*pointer);
    } else {
        return RegisterBitAddress(f.reg == AddressRegister::kAr1 ? cpu.ar1 : cpu.ar2, cpu.Operand(1));
    }
}

// --- Area checks -------------------------------------------------------------------------

// The error of a bit access beyond `area`: the area length error with the
// byte address, or for L and V the local-data error with 0.
template <Area area, Access access>
void RaiseBitBoundError(CpuContext& cpu, uint32_t byte) {
    if constexpr (area == Area::kL || area == Area::kV) RaiseProgrammingError(cpu, 0, kLocalDataError);
    else RaiseProgrammingError(cpu, byte, BitAreaLengthError(access, area));
}

// The same for a DB or DI, out of line so that the good read inlines.
template <Area area>
[[gnu::cold, gnu::noinline]] void DataBlockBitReadError(CpuContext& cpu, uint32_t byte) {
    RaiseBitBoundError<area, Access::kRead>(cpu, byte);
}

// The bit at `a` in `area` (I, Q, M, DB, DI, L, V) as 0 or 1, or nullopt
// after the area's error sequence. Reads never test write protection.
template <Area area>
[[gnu::always_inline]] inline std::optional<uint8_t> ReadBit(CpuContext& cpu, BitAddress a) {
    static_assert(area != Area::kP, "bit reads on P are refused before any address is formed");
    const std::span<uint8_t> byte = Window(AreaBytesOf<area>(cpu), a.byte, 1);
    if (byte.empty()) [[unlikely]] {
        if constexpr (area == Area::kDb || area == Area::kDi) DataBlockBitReadError<area>(cpu, a.byte);
        else RaiseBitBoundError<area, Access::kRead>(cpu, a.byte);
        return std::nullopt;
    }
    return static_cast<uint8_t>(byte[0] >> a.bit & 1);
}

// The error of a bit write that the DB or DI record refused, in the order
// of the checks: none open (the length error), write protection, the
// length. Out of line, so the path of every good write stays inlined.
// It takes the record again (the same one: nothing changed since), so the
// good path keeps no pointer to it across the call.
template <Area area, bool clearStaOnProtection>
[[gnu::cold, gnu::noinline]] void DataBlockBitWriteError(CpuContext& cpu, uint32_t byte) {
    const OpenBlock& block = RegisterBlock<area>(cpu);
    if (block.open && block.writeProtected) {
        const uint16_t number = block.number;
        RaiseProgrammingError(cpu, number, kWriteProtectionError);
        if constexpr (clearStaOnProtection) cpu.status[kSta] = 0;
    } else {
        RaiseProgrammingError(cpu, byte, BitAreaLengthError(Access::kWrite, area));
    }
}

// The byte that holds the bit at `a` in `area`, ready for a write, or null
// after the area's error sequence. DB and DI check in this order: a block
// open (else 16#2523 with the byte address), write protection (16#2530 with
// the block number), then the bound; protection fails even where the RLO or
// the MCR would leave the bit alone, so callers ask before looking at
// either. The caller sets its own status bits after a failure, except STA
// after write protection: the edges clear it there and nowhere else, so
// they ask for it here instead of looking the block up a second time.
template <Area area, bool clearStaOnProtection = false>
[[gnu::always_inline]] inline uint8_t* WritableBitByte(CpuContext& cpu, BitAddress a) {
    static_assert(area != Area::kP, "writes of P are the bit-write family's own");
    if constexpr (area == Area::kDb || area == Area::kDi) {
        const OpenBlock& block = RegisterBlock<area>(cpu);
        // A closed or write-protected record has write length 0, so one test
        // passes every good write.
        if (uint64_t{a.byte} + 1 > block.writeLength) [[unlikely]] {
            DataBlockBitWriteError<area, clearStaOnProtection>(cpu, a.byte);
            return nullptr;
        }
        return block.Data() + a.byte;
    } else {
        const std::span<uint8_t> byte = Window(AreaBytesOf<area>(cpu), a.byte, 1);
        if (byte.empty()) [[unlikely]] {
            RaiseBitBoundError<area, Access::kWrite>(cpu, a.byte);
            return nullptr;
        }
        return byte.data();
    }
}

// --- Area pointers ------------------------------------------------------------------------

// An area pointer taken apart: the area code (bits 24-31) and the bit.
struct AreaPointer {
    uint8_t code = 0;
    BitAddress address;
    friend constexpr bool operator==(const AreaPointer&, const AreaPointer&) = default;
};

// Area-crossing: the area code of AR before the offset is added, then AR +
// offset as in the register-indirect form.
constexpr AreaPointer AreaCrossingPointer(uint32_t ar, uint16_t offset) {
    return {static_cast<uint8_t>(ar >> 24), RegisterBitAddress(ar, offset)};
}
// A pointer from the parameter list: nothing is added.
constexpr AreaPointer ParameterPointer(uint32_t pointer) {
    return {static_cast<uint8_t>(pointer >> 24), PointerBitAddress(pointer)};
}

// The pointer in words k and k + 1 of the running block's parameter list,
// or nullopt after the area error when reading (16#2524, 0x50, k; mask
// 0x10): k beyond the list, or no list at all (every OB).
std::optional<AreaPointer> ParameterPointerOrError(CpuContext& cpu, uint16_t k);

// The area an area code names for a read, or nullopt after the area error
// when reading with the code (16#2524, mask 0x10). P (0x80) is refused as
// the coils and edges refuse it: P is the field devices' area, reached by
// bytes, words and double words through the modules, and a bit of its
// image is no input or output a device ever sees.
inline std::optional<Area> ReadAreaOrError(CpuContext& cpu, uint8_t code) {
    if (code <= kAreaCodeFirst || code > kAreaCodeLast) [[unlikely]] {
        RaiseProgrammingError(cpu, code, kAreaErrorRead);
        return std::nullopt;
    }
    return static_cast<Area>(code - kAreaCodeFirst);
}

}  // namespace vanrix
