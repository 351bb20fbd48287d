/*
 * Carries out the shared error sequence and the stack-fault stop, and wraps the actual-parameter
 * reads so that a refused read raises kParameterReadError with the word index as its error
 * address.
 */
#include "runtime/instructions/common/programming_error.h"

namespace vanrix {
namespace {

constexpr uint16_t kErrorOb = 121;

}  // namespace

bool RaiseProgrammingError(CpuContext& cpu, uint32_t value, const ErrorRow& row) {
    // A masked error only latches its bit; with maskBit 0 this test never passes, so unmaskable
    // rows always go on to the fault record.
    if ((cpu.progErrorMask & row.maskBit) != 0) {
        cpu.progErrorRegister |= row.maskBit;
        return true;
    }
    cpu.RecordFault(value, row.eventId, row.areaWidth, row.stopEventId);
    if (row.enter) cpu.ReportFault();
    // A refused error-OB call (depth, local data) has stopped the CPU
    // already; an OB deleted since the look-up stops it here.
    const EntryRef errorOb = cpu.Store().LookupBlock(BLOCK_OB, kErrorOb);
    // Stops unless OB 121 is loaded and its call returns something other than kExecuteNotLoaded.
    if (!cpu.Image().IsLoaded(errorOb) || cpu.CallErrorOb(errorOb, true) == kExecuteNotLoaded) cpu.StopOnFault();
    return false;
}

void StopOnStackFault(CpuContext& cpu) {
    cpu.RecordFault(0, 0, 0, kStopUndefined);
    cpu.SetFaultFlags(kFaultMcrStack);
    cpu.SetStopRequest();
    cpu.OutputsOff();
}

std::optional<uint16_t> ParamWordOrError(CpuContext& cpu, uint32_t k) {
    const std::optional<uint16_t> word = cpu.ParamWord(k);
    if (!word) RaiseProgrammingError(cpu, k, kParameterReadError);
    return word;
}

std::optional<uint32_t> ParamDwordOrError(CpuContext& cpu, uint32_t k) {
    const std::optional<uint32_t> dword = cpu.ParamDword(k);
    if (!dword) RaiseProgrammingError(cpu, k, kParameterReadError);
    return dword;
}

}  // namespace vanrix
