#pragma once
// The fixture of the system-function tests: the call rig with a test SFC
// or SFB whose body the test gives, called from OB 1 in the tools' call
// layout, with OB 1's local data (the callee's V) preset.
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include "runtime/cpu/system_function_call.h"
#include "testing/cpu/flow_rig.h"

namespace vanrix::testing {

inline constexpr uint16_t kTestSfc = 250;
inline constexpr uint16_t kTestSfb = 100;
inline constexpr uint16_t kObLocal = 40;  // OB 1's local data: V of the call

// A test system function: writes `v` into V, then runs `body`.
template <typename Call>
struct BodyRunner {
    Bytes v;
    std::function<void(Call&)> body;
    int32_t Run(Call& call) const {
        const std::span<uint8_t> local = call.PreviousLocalData();
        if (!v.empty()) std::memcpy(local.data(), v.data(), std::min(v.size(), local.size()));
        if (body) body(call);
        return 0;
    }
};

class SysfuncRig {
public:
    SysfuncRig() = default;
    // OB 1: `prefix` (OPN, LAR2 ...), CALL SFC 250 with `params`, BE.
    void CallSfc(const Mc7Encoder& prefix, const ParamList& params, Bytes v, std::function<void(SfcCall&)> body) {
        sfc_ = {std::move(v), std::move(body)};
        r.Sfc(kTestSfc, sfc_);
        Mc7Encoder code = prefix;
        code.CALL_SFC(kTestSfc, params).BE();
        r.Code(BLOCK_OB, 1, code, kObLocal);
        r.h.RunOb(1);
    }
    // OB 1: `prefix`, UC SFB 100, BE.
    void CallSfb(const Mc7Encoder& prefix, Bytes v, std::function<void(SfbCall&)> body) {
        sfb_ = {std::move(v), std::move(body)};
        r.Sfb(kTestSfb, sfb_);
        Mc7Encoder code = prefix;
        code.UC_SFB(kTestSfb).BE();
        r.Code(BLOCK_OB, 1, code, kObLocal);
        r.h.RunOb(1);
    }
    // Image offset of byte `byte` of DB n's data.
    uint32_t DbData(uint16_t n, uint32_t byte = 0) const {
        const std::optional<ConstBlockView> b = r.h.image.Block(r.DbEntry(n));
        if (!b) throw std::runtime_error("no such DB");
        return static_cast<uint32_t>(b->body.data() - r.h.image.Base()) + byte;
    }

    FlowRig r;

private:
    BodyRunner<SfcCall> sfc_;
    BodyRunner<SfbCall> sfb_;
};

}  // namespace vanrix::testing
