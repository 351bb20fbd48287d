// Arithmetic, comparisons, conversions, REAL functions and accumulator
// operations on the production table, as the cycle code runs OB 1: 1,024
// copies of one instruction and BE. The counter ns_per_instruction (thread
// CPU time) subtracts the block without the instruction: BE alone, or the
// constant loads that restore an operand. tools/callgrind_arith.sh counts
// instructions the same way.
#include "testing/arith_workload.h"
#include "testing/ob_bench.h"

namespace vanrix {
namespace {

using testing::ArithWorkload;
using testing::CpuHarness;

void BM_Arith(benchmark::State& state, ArithWorkload workload) {
    // The base keeps the set-up and drops the 1,024 instructions.
    const auto install = [](CpuHarness& h, ArithWorkload w, uint32_t copies) {
        testing::InstallArithWorkload(h, w, testing::kArithCopies, copies == 0);
    };
    testing::MeasureWorkload(state, workload, install, testing::kArithCopies, "ns_per_instruction", 2000);
}

using W = ArithWorkload;
BENCHMARK_CAPTURE(BM_Arith, add_i, W::kAddI);
BENCHMARK_CAPTURE(BM_Arith, sub_i, W::kSubI);
BENCHMARK_CAPTURE(BM_Arith, mul_i, W::kMulI);
BENCHMARK_CAPTURE(BM_Arith, div_i, W::kDivI);
BENCHMARK_CAPTURE(BM_Arith, add_d, W::kAddD);
BENCHMARK_CAPTURE(BM_Arith, sub_d, W::kSubD);
BENCHMARK_CAPTURE(BM_Arith, mul_d, W::kMulD);
BENCHMARK_CAPTURE(BM_Arith, div_d, W::kDivD);
BENCHMARK_CAPTURE(BM_Arith, mod, W::kMod);
BENCHMARK_CAPTURE(BM_Arith, div_d_by_0, W::kDivDByZero);
BENCHMARK_CAPTURE(BM_Arith, add_r, W::kAddR);
BENCHMARK_CAPTURE(BM_Arith, mul_r, W::kMulR);
BENCHMARK_CAPTURE(BM_Arith, div_r, W::kDivR);
BENCHMARK_CAPTURE(BM_Arith, lt_i, W::kLtI);
BENCHMARK_CAPTURE(BM_Arith, eq_d, W::kEqD);
BENCHMARK_CAPTURE(BM_Arith, lt_r, W::kLtR);
BENCHMARK_CAPTURE(BM_Arith, lt_r_nan, W::kLtRNaN);
BENCHMARK_CAPTURE(BM_Arith, bti, W::kBti);
BENCHMARK_CAPTURE(BM_Arith, itb, W::kItb);
BENCHMARK_CAPTURE(BM_Arith, dtr, W::kDtr);
BENCHMARK_CAPTURE(BM_Arith, rnd_2_5, W::kRnd);
BENCHMARK_CAPTURE(BM_Arith, trunc, W::kTrunc);
BENCHMARK_CAPTURE(BM_Arith, negd, W::kNegd);
BENCHMARK_CAPTURE(BM_Arith, tak, W::kTak);
BENCHMARK_CAPTURE(BM_Arith, push, W::kPush);
BENCHMARK_CAPTURE(BM_Arith, pop, W::kPop);
BENCHMARK_CAPTURE(BM_Arith, inc, W::kInc);
BENCHMARK_CAPTURE(BM_Arith, dec, W::kDec);
BENCHMARK_CAPTURE(BM_Arith, cad, W::kCad);
BENCHMARK_CAPTURE(BM_Arith, not_rlo, W::kNot);
// The REAL functions, bound by libm.
BENCHMARK_CAPTURE(BM_Arith, libm_sqrt, W::kSqrt);
BENCHMARK_CAPTURE(BM_Arith, libm_sin, W::kSin);
BENCHMARK_CAPTURE(BM_Arith, libm_ln, W::kLn);
BENCHMARK_CAPTURE(BM_Arith, libm_exp, W::kExp);
BENCHMARK_CAPTURE(BM_Arith, libm_atan, W::kAtan);

}  // namespace
}  // namespace vanrix
