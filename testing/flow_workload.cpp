/*
 * Builds OB 1 programs that repeat one control-flow operation a given number of times, plus the
 * blocks and SFC handlers they call. Every workload shares FC 1 (only BE), DB 1 and SFCs 1 and 2.
 * The selected case assembles OB 1 in an encoder, and BE is appended and OB 1 installed at the
 * end.
 */
#include "testing/flow_workload.h"

#include "runtime/cpu/system_function_call.h"
#include "testing/block_builder.h"
#include "testing/mc7_encoder.h"

namespace vanrix::testing {
namespace {

// Does nothing, so the SFC workload measures only the call and return.
int32_t EmptySfc(SfcCall&) { return 0; }

// ACCU1 := MW 0, the passes of the jump workload.
int32_t PassesSfc(SfcCall& call) {
    // The word is read big-endian from the first two bit-memory bytes, where the workload stored
    // the pass count.
    call.Cpu().accu1 = load_be16(call.Cpu().Image().Area(ImageArea::BitMemory, 0, 2).data());
    return 0;
}

constexpr uint8_t kChainFirst = 2;
constexpr uint8_t kChainLast = 32;  // the FC at depth 32
// Seven short jumps plus the LOOP: 1024 operations give 128 passes; a count that is not a multiple
// of 8 is truncated, so 20 gives 2 passes and 16 jumps.
constexpr uint32_t kJumpsPerPass = 8;

// `operations` times the instruction `one` emits.
Mc7Encoder Repeat(uint32_t operations, Mc7Encoder& (*one)(Mc7Encoder&)) {
    Mc7Encoder e;
    for (uint32_t i = 0; i < operations; ++i) one(e);
    return e;
}

}  // namespace

void InstallFlowWorkload(CpuHarness& h, FlowWorkload workload, uint32_t operations) {
    h.functions.SetSfc(1, EmptySfc);
    h.functions.SetSfc(2, PassesSfc);
    // FC 1 is only BE, so each UC FC 1 costs a call, a block end and a return.
    h.InstallCode(BLOCK_FC, 1, Mc7Encoder().BE());
    // DB 1 exists so that OPN DB 1 opens a real block.
    h.Install(BLOCK_DB, 1, DbBuilder(1).Data(std::vector<uint8_t>(16, 0)).Build());
    const auto fcCall = [](Mc7Encoder& e) -> Mc7Encoder& { return e.UC_FC(1); };
    Mc7Encoder ob1;
    switch (workload) {
    case FlowWorkload::kFcCall:
        ob1 = Repeat(operations, fcCall);
        break;
    case FlowWorkload::kFcCallDepth32:
        // FC 2 through FC 31 each call the next FC, so OB 1's single call to FC 2 reaches FC 32.
        for (uint8_t n = kChainFirst; n < kChainLast; ++n)
            h.InstallCode(BLOCK_FC, n, Mc7Encoder().UC_FC(static_cast<uint8_t>(n + 1)).BE());
        // Only FC 32 holds the repeated calls, so the chain is entered once per run.
        h.InstallCode(BLOCK_FC, kChainLast, Repeat(operations, fcCall).BE());
        ob1.UC_FC(kChainFirst);
        break;
    case FlowWorkload::kSfcCall:
        ob1 = Repeat(operations, [](Mc7Encoder& e) -> Mc7Encoder& { return e.UC_SFC(1); });
        break;
    case FlowWorkload::kOpenDb:
        ob1 = Repeat(operations, [](Mc7Encoder& e) -> Mc7Encoder& { return e.OPN_DB(1); });
        break;
    case FlowWorkload::kSwapDbDi:
        ob1 = Repeat(operations, [](Mc7Encoder& e) -> Mc7Encoder& { return e.CDB(); });
        break;
    case FlowWorkload::kJumps: {
        h.SetMW(0, static_cast<uint16_t>(operations / kJumpsPerPass));
        // The baseline with 0 operations still makes this call, so the difference covers only the
        // jumps.
        ob1.UC_SFC(2);
        if (operations == 0) break;
        const auto top = ob1.NewLabel();
        ob1.Bind(top);
        for (uint32_t j = 1; j < kJumpsPerPass; ++j) {
            const auto next = ob1.NewLabel();
            // Each JU targets the label bound right after it, the next instruction.
            ob1.JU_short(next).Bind(next);
        }
        ob1.LOOP(top);
        break;
    }
    }
    // For kFcCall and the other repeat cases with 0 operations, the encoder is empty and OB 1 is
    // only BE.
    h.InstallCode(BLOCK_OB, 1, ob1.BE());
}

}  // namespace vanrix::testing
