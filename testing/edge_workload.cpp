/*
 * Builds OB 1 for the edge benchmark from three encoded pieces: a set-up, a filler and the
 * measured instruction. Copies of the filler and the instruction are appended after the set-up,
 * and BE closes the block.
 */
#include "testing/edge_workload.h"

#include <vector>

#include "testing/block_builder.h"
#include "testing/mc7_encoder.h"

namespace vanrix::testing {

namespace {

// A rung of a ladder program: 10 instructions.
void Rung(Mc7Encoder& code, uint16_t n) {
    using namespace mc7;
    // The byte stays below 64, so the +64, +128 and +192 offsets put each rung's memory bits in
    // four separate ranges up to byte 255; for example, n = 70 gives byte 6, bit 6.
    const auto byte = static_cast<uint16_t>(n % 64);
    const auto bit = static_cast<uint8_t>(n % 8);
    code.A(I(byte, bit)).AN(M(byte, bit)).O(Q(byte, bit)).ASSIGN(Q(static_cast<uint16_t>(byte + 64), bit));
    code.A(M(static_cast<uint16_t>(byte + 64), bit)).FP(M(static_cast<uint16_t>(byte + 128), bit)).S(M(byte, bit));
    code.A(I(static_cast<uint16_t>(byte + 1), bit)).R(M(byte, bit)).ASSIGN(M(static_cast<uint16_t>(byte + 192), bit));
}

}  // namespace

void InstallEdgeWorkload(CpuHarness& h, EdgeWorkload workload, uint32_t copies, bool baseline) {
    using namespace mc7;
    Mc7Encoder setUp, filler, one;
    switch (workload) {
    case EdgeWorkload::kFpAlternating:
        setUp.SET();
        filler.NOT();
        one.FP(M(1, 0));
        break;
    case EdgeWorkload::kFnThroughMd:
        setUp.L32(0x06, 8).T(MD(4)).SET();
        one.FN(M.at(MD(4)));
        break;
    case EdgeWorkload::kContactsAndCoils:
        for (uint16_t n = 0; n < kContactsAndCoilsInstructions / 10; ++n) Rung(setUp, n);
        // Zeroing copies leaves the rungs in the set-up alone, so neither copies nor baseline
        // changes this block.
        copies = 0;
        break;
    }
    std::vector<uint8_t> body = setUp.Code();
    const std::vector<uint8_t> f = filler.Code();
    const std::vector<uint8_t> i = one.Code();
    for (uint32_t k = 0; k < copies; ++k) {
        body.insert(body.end(), f.begin(), f.end());
        // With baseline set, only the filler is copied, so the two blocks differ by exactly copies
        // instances of the measured instruction.
        if (!baseline) body.insert(body.end(), i.begin(), i.end());
    }
    const std::vector<uint8_t> end = Mc7Encoder().BE().Code();
    body.insert(body.end(), end.begin(), end.end());
    h.Install(BLOCK_OB, 1, BlockBuilder(BLOCK_OB, 1).Body(body).Build());
}

}  // namespace vanrix::testing
