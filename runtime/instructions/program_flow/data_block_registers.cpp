// The DB and DI registers: OPN DB and OPN DI in all their forms (the number
// comes from the call unit's number sources), and CDB.
#include <utility>

#include "runtime/instructions/common/programming_error.h"
#include "runtime/instructions/program_flow/flow_ops.h"

namespace vanrix {
namespace {

constexpr ErrorRow kDbNotLoaded = MaskableError(0x253A, 0x7A, 26);
constexpr ErrorRow kDbNumber = MaskableError(0x2532, 0x7A, 18);
constexpr ErrorRow kDiNumber = MaskableError(0x2533, 0x7A, 19);

}  // namespace

void OpenDataBlock(CpuContext& cpu, DataBlockRegister which, uint32_t n) {
    const EntryRef entry = cpu.Store().LookupBlock(BLOCK_DB, n);
    // DB 0 is never opened: a frame's 0 means "none" and must stay so.
    const bool loaded = n != 0 && cpu.Image().IsLoaded(entry);
    if (!loaded && n != 0) {
        const ErrorRow& number = which == DataBlockRegister::kDb ? kDbNumber : kDiNumber;
        RaiseProgrammingError(cpu, n, n < kBlockNumbers ? kDbNotLoaded : number);
    }
    (which == DataBlockRegister::kDb ? cpu.dbRegister : cpu.diRegister) = loaded ? entry : EntryRef{};
}

void OpSwapDbDi(CpuContext& cpu) {
    std::swap(cpu.dbRegister, cpu.diRegister);
    cpu.ip += 1;
}

}  // namespace vanrix
