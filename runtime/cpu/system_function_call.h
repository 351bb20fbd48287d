#pragma once
// What an SFC or SFB sees of the call it serves. The call instruction
// builds one on its stack for each call and hands it to the function.
#include <cstdint>
#include <optional>
#include <span>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/sfb_table.h"
#include "runtime/cpu/sfc_table.h"

namespace vanrix {

// A range of the context's local-data stack.
struct LocalArea {
    uint32_t offset = 0;
    uint32_t size = 0;
    friend bool operator==(const LocalArea&, const LocalArea&) = default;
};

// The parts of a call an SFC and an SFB see alike.
class SystemFunctionCall {
public:
    explicit SystemFunctionCall(CpuContext& cpu) : cpu_(cpu) {}

    // The SFC's or SFB's own frame and its number.
    const BlockFrame& Frame() const { return cpu_.FrameAt(cpu_.Depth()); }
    uint16_t Number() const { return static_cast<uint16_t>(Frame().blockNumber); }
    // Checked reads of the actual-parameter list (CpuContext::ParamWord):
    // nullopt when the list does not hold the word.
    std::optional<uint16_t> ParamWord(uint32_t k) const { return cpu_.ParamWord(k); }
    std::optional<uint32_t> ParamDword(uint32_t k) const { return cpu_.ParamDword(k); }
    // V: the calling block's local data, the only local data an SFC or SFB
    // reaches; its own L is empty.
    LocalArea PreviousLocal() const {
        return {cpu_.PreviousLocalOffset(), cpu_.LocalOffset() - cpu_.PreviousLocalOffset()};
    }
    std::span<uint8_t> PreviousLocalData() const { return cpu_.PreviousLocalData(); }
    // The registers it was called with.
    EntryRef DbRegister() const { return cpu_.DbRegister(); }
    EntryRef DiRegister() const { return cpu_.DiRegister(); }
    uint32_t Ar2() const { return cpu_.ar2; }
    // What it may ask of its CPU: I/O fault handling, peripheral bytes,
    // event flags, a stop.
    CpuServices& Services() const { return cpu_; }
    // The whole context, for what the accessors above do not reach yet
    // (memory areas, the block store, the accumulators).
    CpuContext& Cpu() const { return cpu_; }

protected:
    CpuContext& cpu_;
};

class SfcCall : public SystemFunctionCall {
public:
    using SystemFunctionCall::SystemFunctionCall;
    // What the SFCs keep per context between calls.
    SfcTable& Part() const { return cpu_.Sfc(); }
};

class SfbCall : public SystemFunctionCall {
public:
    using SystemFunctionCall::SystemFunctionCall;
    // What the SFBs keep per context between calls.
    SfbTable& Part() const { return cpu_.Sfb(); }
};

// Runs `function` on a call of kind `Call` (SfcCall, SfbCall) for `cpu`. A
// system function checks its own bounds; an exception counts as a failed
// call (-1).
template <typename Call, typename Function>
int32_t RunSystemFunction(Function function, CpuContext& cpu) {
    Call call(cpu);
    try {
        return function(call);
    } catch (...) {
        return -1;
    }
}

}  // namespace vanrix
