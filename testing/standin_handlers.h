#pragma once
// Stand-in instruction handlers for kernel tests, fuzzing and benchmarks,
// entered into test tables only: just enough behaviour at the real opcodes
// (see Mc7Encoder) to run blocks that call, jump, fault and end. Header-only,
// so the fuzz targets use them without the test-support library.
#include <initializer_list>
#include <memory>
#include <utility>

#include "platform/byte_order.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/dispatch_table.h"
#include "runtime/instructions/common/programming_error.h"

namespace vanrix::testing::standin {

// The error sequence of a handler, the instruction families' own: masked,
// else recorded and entered, then OB121 or STOP.
inline void ProgrammingError(CpuContext& cpu, uint32_t value, uint16_t eventId, uint8_t areaWidth,
                             uint32_t maskBit) {
    RaiseProgrammingError(cpu, value, {eventId, areaWidth, maskBit, kStopProgrammingError, true});
}

// 00 00
inline void Nop(CpuContext& cpu) { cpu.ip += 1; }

// 65 00, 65 01
inline void BlockEnd(CpuContext& cpu) {
    cpu.status[kSta] = 1;
    cpu.status[kFc] = cpu.status[kOr] = cpu.status[kOs] = 0;
    cpu.SetRunFlags(kRunBlockEnd);
}

// 05 00
inline void BlockEndCond(CpuContext& cpu) {
    if (cpu.status[kRlo] != 0) cpu.SetRunFlags(kRunBlockEndCond);
    cpu.status[kFc] = cpu.status[kOr] = 0;
    cpu.status[kRlo] = cpu.status[kSta] = 1;
    cpu.ip += 1;
}

// 70 0B d: the loop's code-range check catches a target outside the code.
inline void JumpLong(CpuContext& cpu) {
    cpu.ip = static_cast<uint32_t>(int64_t{cpu.ip} + static_cast<int16_t>(cpu.Operand(1)));
}

// 2D d
inline void JumpShort(CpuContext& cpu) {
    const auto d = static_cast<int8_t>(cpu.Code()[2 * cpu.ip + 1]);
    cpu.ip = static_cast<uint32_t>(int64_t{cpu.ip} + d);
}

// 3D n: UC FC n through ExecuteOb, its parameter list starting at the next
// word; a missing FC is the error 16#253C.
inline void CallFc(CpuContext& cpu) {
    const uint8_t n = cpu.Code()[2 * cpu.ip + 1];
    cpu.paramList = static_cast<uint32_t>(cpu.Code() - cpu.Image().Base()) + 2 * (cpu.ip + 1);
    if (cpu.ExecuteOb(cpu.Store().LookupBlock(BLOCK_FC, n)) == kExecuteNotLoaded)
        ProgrammingError(cpu, n, 0x253C, 0x7C, 0);
    cpu.ip += 1;
}

// 7E 32 a: L MW a; a word past bit memory is the area length error 16#2522.
inline void LoadMw(CpuContext& cpu) {
    const uint16_t a = cpu.Operand(1);
    const std::span<uint8_t> m = cpu.Image().Area(ImageArea::BitMemory, a, 2);
    if (m.empty()) {
        ProgrammingError(cpu, a, 0x2522, 0x23, 0x04);
    } else {
        cpu.accu2 = cpu.accu1;
        cpu.accu1 = load_be16(m.data());
    }
    cpu.ip += 2;
}

// 7E 36 a, standing in for an increment: MW a := MW a + 1.
inline void IncrementMw(CpuContext& cpu) {
    const uint16_t a = cpu.Operand(1);
    const std::span<uint8_t> m = cpu.Image().Area(ImageArea::BitMemory, a, 2);
    if (m.empty()) {
        ProgrammingError(cpu, a, 0x2523, 0x23, 0x08);
    } else {
        store_be16(m.data(), static_cast<uint16_t>(load_be16(m.data()) + 1));
    }
    cpu.ip += 2;
}

// 20 n: OPN DB n; 0 or a missing DB leaves the register empty.
inline void OpenDb(CpuContext& cpu) {
    const uint8_t n = cpu.Code()[2 * cpu.ip + 1];
    const EntryRef e = cpu.Store().LookupBlock(BLOCK_DB, n);
    cpu.SetDbRegister(n != 0 && cpu.Image().IsLoaded(e) ? e : EntryRef{});
    cpu.ip += 1;
}

// Runs a handler as it is.
template <Handler H>
struct Plain {
    static void Run(CpuContext& cpu) { H(cpu); }
};

// Enters the stand-ins at their opcodes, each through Wrap<handler>::Run.
template <template <Handler> class Wrap>
void InstallStandInsWith(DispatchTableBuilder& table) {
    table.Install(DispatchIndex(0x00, 0x00), Wrap<Nop>::Run);
    table.Install(DispatchIndex(0x65, 0x00), Wrap<BlockEnd>::Run);
    table.Install(DispatchIndex(0x65, 0x01), Wrap<BlockEnd>::Run);
    table.Install(DispatchIndex(0x05, 0x00), Wrap<BlockEndCond>::Run);
    table.Install(DispatchIndex(0x70, 0x0B), Wrap<JumpLong>::Run);
    table.Install(DispatchIndex(0x7E, 0x32), Wrap<LoadMw>::Run);
    table.Install(DispatchIndex(0x7E, 0x36), Wrap<IncrementMw>::Run);
    for (uint32_t b1 = 0; b1 < 256; ++b1) {
        const auto b = static_cast<uint8_t>(b1);
        table.Install(DispatchIndex(0x2D, b), Wrap<JumpShort>::Run);
        table.Install(DispatchIndex(0x3D, b), Wrap<CallFc>::Run);
        table.Install(DispatchIndex(0x20, b), Wrap<OpenDb>::Run);
    }
}

inline void InstallStandIns(DispatchTableBuilder& table) { InstallStandInsWith<Plain>(table); }

// A table of the stand-ins and nothing else, or with a test's own handlers.
inline std::unique_ptr<const DispatchTable> StandInTable(
    std::initializer_list<std::pair<uint16_t, Handler>> extra = {}) {
    DispatchTableBuilder builder;
    builder.Run("stand-ins", InstallStandIns);
    for (const auto& [index, handler] : extra) builder.Install(index, handler);
    return builder.Build();
}

}  // namespace vanrix::testing::standin
