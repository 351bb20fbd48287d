#pragma once
// The fixture of the tests of the runtime's own SFCs: OB 1 calls SFC n with
// area pointers as its parameters on the runtime's registry, after its
// local data (the callee's V) was preset as the OB started.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/image/memory_layout.h"
#include "runtime/sysfunc/registrar.h"
#include "testing/cpu/flow_rig.h"

namespace vanrix::testing {

inline constexpr uint16_t kCallerLocal = 40;

inline constexpr uint32_t Ptr(uint8_t area, uint16_t byte, uint8_t bit = 0) {
    return Mc7Encoder::AreaPointer(area, byte, bit);
}
// A POINTER record: DB number, area pointer.
inline Bytes PointerRecord(uint16_t db, uint32_t pointer) {
    return {static_cast<uint8_t>(db >> 8), static_cast<uint8_t>(db), static_cast<uint8_t>(pointer >> 24),
            static_cast<uint8_t>(pointer >> 16), static_cast<uint8_t>(pointer >> 8), static_cast<uint8_t>(pointer)};
}

class SfcCallRig {
public:
    SfcCallRig() {
        r.h.functions = ProductionSystemFunctions();
        r.h.owner.onBlockEntry = [this](CpuContext& cpu) {
            if (cpu.Depth() != 1) return;
            const std::span<uint8_t> l = cpu.LocalData();
            std::copy_n(local.begin(), std::min(local.size(), l.size()), l.begin());
        };
    }
    // OB 1: `prefix`, SET, CALL SFC n with `params`, A BR, = M 100.0, BE.
    // Returns BR.
    bool Call(uint16_t n, const std::vector<uint32_t>& params, Mc7Encoder prefix = {}) {
        Mc7Encoder::ParamList list;
        for (uint32_t p : params) list.Pointer(p);
        prefix.SET().CALL_SFC(n, list).A(Mc7Encoder::Condition::BR).ASSIGN(mc7::M(100, 0)).BE();
        r.Code(BLOCK_OB, 1, prefix, kCallerLocal);
        r.h.RunOb(1);
        return (M(100, 1)[0] & 1) != 0;
    }
    std::span<uint8_t> M(uint32_t byte, uint32_t n) const {
        return r.h.image.Area(ImageArea::BitMemory, byte, n);
    }
    void SetM(uint32_t byte, const Bytes& bytes) const {
        std::copy(bytes.begin(), bytes.end(), M(byte, static_cast<uint32_t>(bytes.size())).begin());
    }
    Bytes MBytes(uint32_t byte, uint32_t n) const {
        const std::span<uint8_t> m = M(byte, n);
        return Bytes(m.begin(), m.end());
    }
    uint32_t MD(uint32_t byte) const { return load_be32(M(byte, 4).data()); }
    void SetMD(uint32_t byte, uint32_t v) const { store_be32(M(byte, 4).data(), v); }
    // OB 1's local data as the call left it.
    Bytes Local(uint32_t byte, uint32_t n) const {
        const std::span<uint8_t> s = r.cpu.LocalStack().subspan(byte, n);
        return Bytes(s.begin(), s.end());
    }
    Bytes DbBytes(uint16_t n, uint32_t byte, uint32_t count) const {
        const std::optional<ConstBlockView> b = r.h.image.Block(r.DbEntry(n));
        if (!b) throw std::runtime_error("no such DB");
        return Bytes(b->body.begin() + byte, b->body.begin() + byte + count);
    }

    // Written into OB 1's local data as it starts.
    Bytes local;
    FlowRig r;
};

}  // namespace vanrix::testing
