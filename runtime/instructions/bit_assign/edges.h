#pragma once
// FP and FN: the edge unit. One edge rule, the 16 per-area edge operations
// (`EdgeAreaHelpers`) that the area-crossing and parameter forms dispatch
// to, and the unit's member table: 174 instruction words, one handler
// each, which InstallEdgeOps walks and the census tests read.
//
// Byte addresses never wrap: register-indirect and area-crossing forms add
// the offset to AR & 0x7FFFF; the memory-indirect form takes the whole
// pointer >> 3, so a pointer carrying an area byte fails every bound; the
// parameter form keeps bits 3-18. Edges never consult the MCR.
#include <array>
#include <cstddef>
#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/dispatch_table.h"
#include "runtime/instructions/common/addressing.h"

namespace vanrix {

enum class EdgeSense : uint8_t { kPositive = 0, kNegative = 1 };  // FP, FN

enum class EdgeForm : uint8_t {
    kDirect,            // 49: area and bit in b1, byte address in the operand word
    kMemoryIndirect,    // 59: the pointer at the operand word in M, DB, DI or L
    kRegisterIndirect,  // 79: the area in b1, AR1 or AR2 + the bit offset
    kAreaCrossing,      // FB 24/25, 2C/2D: the area byte of AR1 or AR2
    kParameter,         // FB 94/95: the area pointer in the parameter list
};

// The area of the area-crossing and parameter rows: chosen at run time by
// the pointer's area byte.
inline constexpr Area kAreaFromPointer = Area::kP;

// What a handler is, apart from its sense.
struct EdgeOperand {
    EdgeForm form = EdgeForm::kDirect;
    Area area = kAreaFromPointer;                 // I, Q, M, DB, DI, L in the 49, 59 and 79 rows
    uint8_t bit = 0;                              // kDirect
    PointerSource location = PointerSource::kM;   // kMemoryIndirect
    AddressRegister reg = AddressRegister::kAr1;  // kRegisterIndirect, kAreaCrossing
    friend constexpr bool operator==(const EdgeOperand&, const EdgeOperand&) = default;
};

// One row of the member table: an instruction word and its handler's
// descriptor.
struct EdgeMember {
    uint8_t b0 = 0;
    uint8_t b1 = 0;
    EdgeSense sense = EdgeSense::kPositive;
    EdgeOperand operand;
};

inline constexpr size_t kEdgeMemberCount = 174;

// The encodings' formulas (s: 0 FP, 1 FN; a: area 1-6; p: location 3-6;
// r: 0 AR1, 1 AR2):
//   49  s x 80 + a x 10 + bit;
//   59  s x 80 + p x 10 + 8 + a;
//   79  (8 + a) x 10 + r x 8 + 4 + s;
//   FB  24 + s (AR1), 2C + s (AR2), 94 + s (parameter).
constexpr std::array<EdgeMember, kEdgeMemberCount> MakeEdgeMembers() {
    constexpr std::array<Area, 6> areas{Area::kI, Area::kQ, Area::kM, Area::kDb, Area::kDi, Area::kL};
    constexpr std::array<PointerSource, 4> locations{PointerSource::kM, PointerSource::kDb, PointerSource::kDi,
                                                     PointerSource::kL};
    constexpr std::array<AddressRegister, 2> registers{AddressRegister::kAr1, AddressRegister::kAr2};
    std::array<EdgeMember, kEdgeMemberCount> rows{};
    size_t i = 0;
    for (const EdgeSense sense : {EdgeSense::kPositive, EdgeSense::kNegative}) {
        const auto s = static_cast<uint8_t>(sense);
        for (const Area area : areas) {
            const auto a = static_cast<uint8_t>(area);
            for (uint8_t bit = 0; bit < 8; ++bit)
                rows[i++] = {0x49, static_cast<uint8_t>(s * 0x80 + a * 0x10 + bit), sense,
                             {EdgeForm::kDirect, area, bit}};
            for (const PointerSource p : locations)
                rows[i++] = {0x59, static_cast<uint8_t>(s * 0x80 + static_cast<uint8_t>(p) * 0x10 + 8 + a), sense,
                             {EdgeForm::kMemoryIndirect, area, 0, p}};
            for (const AddressRegister r : registers)
                rows[i++] = {0x79,
                             static_cast<uint8_t>((8 + a) * 0x10 + (r == AddressRegister::kAr2 ? 8 : 0) + 4 + s),
                             sense,
                             {EdgeForm::kRegisterIndirect, area, 0, PointerSource::kM, r}};
        }
        rows[i++] = {0xFB, static_cast<uint8_t>(0x24 + s), sense,
                     {EdgeForm::kAreaCrossing, kAreaFromPointer, 0, PointerSource::kM, AddressRegister::kAr1}};
        rows[i++] = {0xFB, static_cast<uint8_t>(0x2C + s), sense,
                     {EdgeForm::kAreaCrossing, kAreaFromPointer, 0, PointerSource::kM, AddressRegister::kAr2}};
        rows[i++] = {0xFB, static_cast<uint8_t>(0x94 + s), sense, {EdgeForm::kParameter}};
    }
    return rows;
}
// The installer's static member table, in the order InstallEdgeOps enters it.
inline constexpr std::array<EdgeMember, kEdgeMemberCount> kEdgeMembers = MakeEdgeMembers();

// --- The edge rule --------------------------------------------------------------------

// FP: RLO := RLO AND NOT E; FN: RLO := NOT RLO AND E; then E := the old
// RLO, written only when it changes and then only that bit; STA := E,
// /FC := 1, OR := 0. RLO counts as 1 only when its byte holds 1. The MCR
// plays no part.
inline void ApplyEdgeRule(CpuContext& cpu, EdgeSense sense, uint8_t& byte, uint8_t mask) {
    const uint8_t rlo = cpu.status[kRlo] == 1 ? 1 : 0;
    const uint8_t edge = (byte & mask) != 0 ? 1 : 0;
    if (edge != rlo) byte = static_cast<uint8_t>(rlo != 0 ? byte | mask : byte & ~mask);
    cpu.status[kRlo] = sense == EdgeSense::kPositive ? static_cast<uint8_t>(rlo & (edge ^ 1))
                                                     : static_cast<uint8_t>((rlo ^ 1) & edge);
    cpu.status[kSta] = rlo;
    cpu.status[kFc] = 1;
    cpu.status[kOr] = 0;
}

// --- EdgeAreaHelpers -----------------------------------------------------------------

// Byte-and-bit operations: the area's checks (DB, DI: open, then write
// protection with STA := 0 afterwards, then the length; L and V: the
// local-data error), then the edge rule on bit n of byte b. The instruction
// pointer is the caller's.
void PositiveEdgeInput(CpuContext& cpu, uint32_t b, uint32_t n);
void NegativeEdgeInput(CpuContext& cpu, uint32_t b, uint32_t n);
void PositiveEdgeOutput(CpuContext& cpu, uint32_t b, uint32_t n);
void NegativeEdgeOutput(CpuContext& cpu, uint32_t b, uint32_t n);
void PositiveEdgeMemory(CpuContext& cpu, uint32_t b, uint32_t n);
void NegativeEdgeMemory(CpuContext& cpu, uint32_t b, uint32_t n);
void PositiveEdgeDb(CpuContext& cpu, uint32_t b, uint32_t n);
void NegativeEdgeDb(CpuContext& cpu, uint32_t b, uint32_t n);
void PositiveEdgeDi(CpuContext& cpu, uint32_t b, uint32_t n);
void NegativeEdgeDi(CpuContext& cpu, uint32_t b, uint32_t n);
void PositiveEdgeLocal(CpuContext& cpu, uint32_t b, uint32_t n);
void NegativeEdgeLocal(CpuContext& cpu, uint32_t b, uint32_t n);
// V of the parameter form: byte and bit as above; bounded by the caller's
// own local data.
void PositiveEdgePrevLocalAt(CpuContext& cpu, uint32_t b, uint32_t n);
void NegativeEdgePrevLocalAt(CpuContext& cpu, uint32_t b, uint32_t n);
// V of the area-crossing form: the register value and the bit offset,
// added as (r & 0x7FFFF) + offset; advances the instruction pointer by 2 on
// every path.
void PositiveEdgePrevLocalPtr(CpuContext& cpu, uint32_t r, uint32_t offset);
void NegativeEdgePrevLocalPtr(CpuContext& cpu, uint32_t r, uint32_t offset);

// Enters the 174 handlers of kEdgeMembers, one word each.
void InstallEdgeOps(DispatchTableBuilder& table);

}  // namespace vanrix
