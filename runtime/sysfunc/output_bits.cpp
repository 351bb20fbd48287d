// Runs of output bits set or reset in one call (SET, RSET): the bits go to
// the output process image, and each byte the run touched goes on to the
// peripheral outputs once it is complete.
#include "runtime/instructions/common/addressing.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/registrar.h"

namespace vanrix {
namespace {

constexpr uint32_t kOutputBits = layout::kOutputs.size * 8;

// SA's own POINTER record names the start: an output or peripheral
// address, or (area 0) one without area; the bits go to the outputs alike.
bool StartArea(uint8_t area) { return area == kAreaQ || area == kAreaP || area == 0; }

template <bool kSet>
int32_t OutputRun(SfcCall& call) {
    // RET_VAL, N, SA; SA is read from its record below.
    static constexpr ParamSpec kSpecs[] = {{ParamKind::kElementary, 2}, {ParamKind::kElementary, 2}};
    Resolved p[2];
    int32_t status = ResolveParameters(call, kSpecs, p, 0);
    const PointerFields sa = ReadPointerFields(call, 2);
    const AreaPointer start = DecodeAreaPointer(sa.pointer);
    const auto n = static_cast<int16_t>(ReadWord(call, p[1].span));
    // The run must end inside the output image; nothing is written otherwise.
    const bool fits = n <= 0 || uint64_t{start.byte} * 8 + start.bit + static_cast<uint32_t>(n) <= kOutputBits;
    if (status == 0 && (sa.status != 0 || !StartArea(start.area) || !fits)) {
        WriteWord(call, p[0].span, 0xFFFF);
        status = kParamFailed;
    }
    if (status != 0) return status;
    if (n <= 0) return 0;

    CpuContext& cpu = call.Cpu();
    const std::span<uint8_t> outputs = cpu.Image().Bytes(layout::kOutputs);
    // The caller's master control relay gates what reaches the devices, as
    // for its own transfers.
    const bool gate = McrAllowsWrite(cpu, cpu.FrameAt(cpu.Depth() - 1));
    uint32_t byte = start.byte;
    uint32_t bit = start.bit;
    for (int32_t done = 0; done < n;) {
        if (bit < 8) {
            const auto mask = static_cast<uint8_t>(1u << bit);
            outputs[byte] = static_cast<uint8_t>(kSet ? outputs[byte] | mask : outputs[byte] & ~mask);
            ++bit;
            ++done;
        } else {
            call.Services().WritePeripheralByte(byte, gate ? outputs[byte] : 0);
            ++byte;
            bit = 0;
        }
    }
    call.Services().WritePeripheralByte(byte, gate ? outputs[byte] : 0);
    return 0;
}

constexpr SfcRow kSfcs[] = {
    {79, OutputRun<true>, "SET"},
    {80, OutputRun<false>, "RSET"},
};

}  // namespace

constinit const SystemFunctionGroup kOutputBitGroup{"output bits", kSfcs, {}};

}  // namespace vanrix
