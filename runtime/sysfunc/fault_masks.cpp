// SFC 36-38: the calling task's filter masks for programming and access
// errors, and its registers of the filtered errors that occurred.
#include <array>
#include <cstdint>

#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/registrar.h"

namespace vanrix {
namespace {

// The errors a mask may filter: programming errors in bits 1-9, 16-21, 26
// and 28-31; access errors in bits 2-5.
constexpr uint32_t kProgValid = 0xF43F03FE;
constexpr uint32_t kAccessValid = 0x0000003C;

// (programming DWORD, access DWORD, RET_VAL, programming out, access out).
constexpr ParamSpec kSpecs[] = {
    {ParamKind::kElementary, 4}, {ParamKind::kElementary, 4}, {ParamKind::kElementary, 2},
    {ParamKind::kElementary, 4}, {ParamKind::kElementary, 4},
};
constexpr uint32_t kRetVal = 2;

struct MaskCall {
    std::array<Resolved, 5> p;
    int32_t status = 0;
    uint32_t prog = 0, access = 0;
};

MaskCall Resolve(SfcCall& call) {
    MaskCall m;
    m.status = ResolveParameters(call, kSpecs, m.p, kRetVal);
    if (m.status == 0) {
        m.prog = ReadDword(call, m.p[0].span);
        m.access = ReadDword(call, m.p[1].span);
    }
    return m;
}

void Finish(SfcCall& call, const MaskCall& m, uint16_t code, uint32_t progOut, uint32_t accessOut) {
    WriteDword(call, m.p[3].span, progOut);
    WriteDword(call, m.p[4].span, accessOut);
    if (m.p[kRetVal].ok()) WriteWord(call, m.p[kRetVal].span, code);
}

// MSK_FLT: 1 when some of the errors were filtered already.
int32_t MaskFaults(SfcCall& call) {
    const MaskCall m = Resolve(call);
    if (m.status != 0) return m.status;
    CpuContext& cpu = call.Cpu();
    const bool already = (cpu.progErrorMask & m.prog) != 0 || (cpu.accessErrorMask & m.access) != 0;
    cpu.progErrorMask = (cpu.progErrorMask | m.prog) & kProgValid;
    cpu.accessErrorMask = (cpu.accessErrorMask | m.access) & kAccessValid;
    Finish(call, m, already ? 1 : 0, cpu.progErrorMask, cpu.accessErrorMask);
    return 0;
}

// DMSK_FLT: 1 when some of the bits were not filtered; the registers lose
// the bits as well.
int32_t UnmaskFaults(SfcCall& call) {
    const MaskCall m = Resolve(call);
    if (m.status != 0) return m.status;
    CpuContext& cpu = call.Cpu();
    const bool notAll = (cpu.progErrorMask & m.prog) != m.prog || (cpu.accessErrorMask & m.access) != m.access;
    cpu.progErrorMask &= ~m.prog & kProgValid;
    cpu.accessErrorMask &= ~m.access & kAccessValid;
    cpu.progErrorRegister &= ~m.prog & kProgValid;
    cpu.accessErrorRegister &= ~m.access & kAccessValid;
    Finish(call, m, notAll ? 1 : 0, cpu.progErrorMask, cpu.accessErrorMask);
    return 0;
}

// READ_ERR: reports the queried errors that occurred, then clears them;
// 1 when some queried errors are not filtered.
int32_t ReadErrors(SfcCall& call) {
    const MaskCall m = Resolve(call);
    if (m.status != 0) return m.status;
    CpuContext& cpu = call.Cpu();
    const bool notAll = (cpu.progErrorMask & m.prog) != m.prog || (cpu.accessErrorMask & m.access) != m.access;
    const uint32_t progFound = cpu.progErrorRegister & m.prog;
    const uint32_t accessFound = cpu.accessErrorRegister & m.access;
    cpu.progErrorRegister &= ~m.prog & kProgValid;
    cpu.accessErrorRegister &= ~m.access & kAccessValid;
    Finish(call, m, notAll ? 1 : 0, progFound, accessFound);
    return 0;
}

constexpr SfcRow kSfcs[] = {
    {36, MaskFaults, "MSK_FLT"},
    {37, UnmaskFaults, "DMSK_FLT"},
    {38, ReadErrors, "READ_ERR"},
};

}  // namespace

constinit const SystemFunctionGroup kFaultMaskGroup{"fault masks", kSfcs, {}};

}  // namespace vanrix
