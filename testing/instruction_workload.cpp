/*
 * Concatenates the encoded bytes of a set-up, `copies` copies of one instruction, and BE into a
 * single OB 1 body, then installs it. With 0 copies, the body is the set-up followed by BE.
 */
#include "testing/instruction_workload.h"

#include <vector>

#include "testing/block_builder.h"

namespace vanrix::testing {

void InstallObWithCopies(CpuHarness& h, const Mc7Encoder& setUp, const Mc7Encoder& one, uint32_t copies) {
    const std::vector<uint8_t> instruction = one.Code();
    std::vector<uint8_t> body = setUp.Code();
    // The extra 2 bytes are for the closing BE.
    body.reserve(body.size() + copies * instruction.size() + 2);
    for (uint32_t i = 0; i < copies; ++i) body.insert(body.end(), instruction.begin(), instruction.end());
    const std::vector<uint8_t> end = Mc7Encoder().BE().Code();
    body.insert(body.end(), end.begin(), end.end());
    h.Install(BLOCK_OB, 1, BlockBuilder(BLOCK_OB, 1).Body(body).Build());
}

}  // namespace vanrix::testing
