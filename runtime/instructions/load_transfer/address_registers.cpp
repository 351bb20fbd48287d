// The address registers and the status word: LAR1, LAR2, TAR1, TAR2, CAR,
// L STW and T STW: one handler template over {operation, register, area},
// its opcode maps generated from the encoding, and the two sub-installers
// that walk them. The registers are copied whole, 32 bits; the memory forms
// read and write double words through the areas' access rules.
#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "runtime/instructions/common/addressing.h"
#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/load_transfer/load_transfer_units.h"

namespace vanrix {
namespace {

// --- Handler family -----------------------------------------------------------------

enum class RegisterOp : uint8_t {
    kFromAccu,             // LAR1, LAR2: from ACCU1
    kFromOther,            // LAR1 AR2, TAR1 AR2: from the other register
    kFromConstant,         // LAR1 P#, LAR2 P#: the 32-bit constant of two operand words
    kFromMemory,           // LAR from MD, DBD, DID, LD or V
    kToAccu,               // TAR1, TAR2: into ACCU1, as a load does
    kToMemory,             // TAR to MD, DBD, DID or LD
    kSwap,                 // CAR
    kLoadStatusWord,       // L STW
    kTransferStatusWord,   // T STW
};

// One member: what it does, the register it writes (kFrom...) or reads
// (kTo...), and the area of the memory forms.
struct RegisterMember {
    RegisterOp op;
    AddressRegister reg = AddressRegister::kAr1;
    Area area = Area::kP;
};

constexpr uint32_t LengthInWords(RegisterOp op) {
    return op == RegisterOp::kFromConstant ? 3 : op == RegisterOp::kFromMemory || op == RegisterOp::kToMemory ? 2 : 1;
}

template <AddressRegister reg>
uint32_t& Register(CpuContext& cpu) {
    return reg == AddressRegister::kAr1 ? cpu.ar1 : cpu.ar2;
}
constexpr AddressRegister Other(AddressRegister reg) {
    return reg == AddressRegister::kAr1 ? AddressRegister::kAr2 : AddressRegister::kAr1;
}

// The memory loads leave the accumulators as they are; L and V beyond their
// data are never masked. The memory transfers take the transfer write path,
// so the MCR gate and, for DB and DI, open, write protection and length.
// L STW puts the nine status bits in bits 0-8 and, unlike every other load,
// keeps ACCU2; T STW writes all nine, /FC, STA and OR included, ungated.
template <RegisterMember m>
void OpAddressRegister(CpuContext& cpu) {
    if constexpr (m.op == RegisterOp::kFromAccu) {
        Register<m.reg>(cpu) = cpu.accu1;
    } else if constexpr (m.op == RegisterOp::kFromOther) {
        Register<m.reg>(cpu) = Register<Other(m.reg)>(cpu);
    } else if constexpr (m.op == RegisterOp::kFromConstant) {
        Register<m.reg>(cpu) = uint32_t{cpu.Operand(1)} << 16 | cpu.Operand(2);
    } else if constexpr (m.op == RegisterOp::kFromMemory) {
        const std::span<uint8_t> bytes = ReadAccess<m.area, Width::kDword>(cpu, cpu.Operand(1), kLocalDataError);
        if (!bytes.empty()) [[likely]]
            Register<m.reg>(cpu) = LoadValue<Width::kDword>(bytes.data());
    } else if constexpr (m.op == RegisterOp::kToAccu) {
        cpu.accu2 = cpu.accu1;
        cpu.accu1 = Register<m.reg>(cpu);
    } else if constexpr (m.op == RegisterOp::kToMemory) {
        TransferToArea<m.area, Width::kDword>(cpu, cpu.Operand(1), Register<m.reg>(cpu), kLocalDataError);
    } else if constexpr (m.op == RegisterOp::kSwap) {
        std::swap(cpu.ar1, cpu.ar2);
    } else if constexpr (m.op == RegisterOp::kLoadStatusWord) {
        uint32_t word = 0;
        for (uint32_t i = 0; i < kStatusBitCount; ++i) word |= uint32_t{cpu.status[i] != 0} << i;
        cpu.accu1 = word;
    } else {
        for (uint32_t i = 0; i < kStatusBitCount; ++i) cpu.status[i] = static_cast<uint8_t>((cpu.accu1 >> i) & 1);
    }
    cpu.ip += LengthInWords(m.op);
}

// --- Opcode maps ----------------------------------------------------------------------

struct RegisterRow {
    uint8_t b0;
    uint8_t b1;
    RegisterMember member;
};

constexpr std::array<AddressRegister, 2> kRegisters{AddressRegister::kAr1, AddressRegister::kAr2};
constexpr std::array<Area, 5> kLoadAreas{Area::kM, Area::kDb, Area::kDi, Area::kL, Area::kV};
constexpr std::array<Area, 4> kTransferAreas{Area::kM, Area::kDb, Area::kDi, Area::kL};

// The encoding: FE b1 = area x 10 + 8 for AR2 + the operation's code, the
// constant being the memory load of area 0; CAR is FE 08 and the status
// word 70 06 (L) and 70 07 (T).
constexpr uint8_t OperationCode(RegisterOp op) {
    switch (op) {
    case RegisterOp::kFromOther: return 0x1;
    case RegisterOp::kFromConstant:
    case RegisterOp::kFromMemory: return 0x3;
    case RegisterOp::kFromAccu: return 0x4;
    case RegisterOp::kToAccu: return 0x5;
    case RegisterOp::kToMemory: return 0x7;
    case RegisterOp::kSwap: return 0x8;
    case RegisterOp::kLoadStatusWord: return 0x06;
    case RegisterOp::kTransferStatusWord: return 0x07;
    }
    return 0;
}
constexpr RegisterRow RowOf(RegisterMember m) {
    if (m.op == RegisterOp::kLoadStatusWord || m.op == RegisterOp::kTransferStatusWord)
        return {0x70, OperationCode(m.op), m};
    const auto b1 = static_cast<uint8_t>(static_cast<uint8_t>(m.area) << 4 |
                                         (m.reg == AddressRegister::kAr2 ? 0x08 : 0x00) | OperationCode(m.op));
    return {0xFE, b1, m};
}

// The load installer's rows: per register from ACCU1, the constant and each
// memory area; LAR1 AR2 (AR1 from AR2); L STW.
constexpr size_t kLoadRowCount = kRegisters.size() * (2 + kLoadAreas.size()) + 2;
constexpr std::array<RegisterRow, kLoadRowCount> MakeLoadRows() {
    std::array<RegisterRow, kLoadRowCount> rows{};
    size_t i = 0;
    for (AddressRegister reg : kRegisters) {
        rows[i++] = RowOf({RegisterOp::kFromAccu, reg});
        rows[i++] = RowOf({RegisterOp::kFromConstant, reg});
        for (Area area : kLoadAreas) rows[i++] = RowOf({RegisterOp::kFromMemory, reg, area});
    }
    rows[i++] = RowOf({RegisterOp::kFromOther, AddressRegister::kAr1});
    rows[i++] = RowOf({RegisterOp::kLoadStatusWord});
    return rows;
}

// The transfer installer's rows: per register into ACCU1 and each memory
// area; TAR1 AR2 (AR2 from AR1); CAR; T STW.
constexpr size_t kTransferRowCount = kRegisters.size() * (1 + kTransferAreas.size()) + 3;
constexpr std::array<RegisterRow, kTransferRowCount> MakeTransferRows() {
    std::array<RegisterRow, kTransferRowCount> rows{};
    size_t i = 0;
    for (AddressRegister reg : kRegisters) {
        rows[i++] = RowOf({RegisterOp::kToAccu, reg});
        for (Area area : kTransferAreas) rows[i++] = RowOf({RegisterOp::kToMemory, reg, area});
    }
    rows[i++] = RowOf({RegisterOp::kFromOther, AddressRegister::kAr2});
    rows[i++] = RowOf({RegisterOp::kSwap});
    rows[i++] = RowOf({RegisterOp::kTransferStatusWord});
    return rows;
}

template <const auto& rows, size_t... I>
constexpr auto OpcodeRows(std::index_sequence<I...>) {
    return std::array<OpcodeRow, sizeof...(I)>{Row(rows[I].b0, rows[I].b1, &OpAddressRegister<rows[I].member>)...};
}
constexpr std::array<RegisterRow, kLoadRowCount> kLoadRows = MakeLoadRows();
constexpr std::array<RegisterRow, kTransferRowCount> kTransferRows = MakeTransferRows();
constexpr std::array<OpcodeRow, kLoadRowCount> kLoadOpcodes =
    OpcodeRows<kLoadRows>(std::make_index_sequence<kLoadRowCount>());
constexpr std::array<OpcodeRow, kTransferRowCount> kTransferOpcodes =
    OpcodeRows<kTransferRows>(std::make_index_sequence<kTransferRowCount>());

}  // namespace

void InstallAddressRegisterLoads(DispatchTableBuilder& table) { InstallRows(table, kLoadOpcodes); }
void InstallAddressRegisterTransfers(DispatchTableBuilder& table) { InstallRows(table, kTransferOpcodes); }

}  // namespace vanrix
