/*
 * Builds OB 1 for one shift, timer or counter workload. The switch fills a set-up encoder, which
 * loads the accumulators, the RLO, a timer value or MW 0, and a one-copy encoder.
 * InstallObWithCopies then repeats that copy after the set-up.
 */
#include "testing/count_workload.h"

#include "testing/instruction_workload.h"
#include "testing/mc7_encoder.h"
#include "testing/mc7_operands.h"

namespace vanrix::testing {

void InstallCountWorkload(CpuHarness& h, CountWorkload workload, uint32_t copies) {
    using W = CountWorkload;
    using namespace mc7;
    Mc7Encoder setUp;
    Mc7Encoder one;
    switch (workload) {
    case W::kSlw3: setUp.L16(0x00, 1); one.SLW(3); break;
    // ACCU2 holds 3 while ACCU1 shifts: L 3; L 1 leaves them so.
    case W::kSldByAccu2: setUp.L16(0x00, 3).L16(0x00, 1); one.SLD(); break;
    case W::kRld5: setUp.L32(0x03, 0x12345678); one.RLD(5); break;
    case W::kRlda: setUp.L32(0x03, 0x12345678); one.RLDA(); break;
    // T 1 runs for 10 s from the first copy on.
    case W::kSpRunning: setUp.SET().L16(0x02, 0x3001); one.SP(T(1)); break;
    // Each copy starts T 1 and then clears it, so every copy makes a fresh start rather than
    // finding the timer running.
    case W::kSpStartClear: setUp.L16(0x02, 0x3001); one.SET().SP(T(1)).CLR().SP(T(1)); break;
    case W::kResetTimer: setUp.SET(); one.R(T(1)); break;
    case W::kSpNumberWord: setUp.SET().L16(0x02, 0x3001); one.SP(T(1).lng()); break;
    // MW 0 holds the number 1.
    case W::kSpMw: setUp.L16(0x00, 1).T(MW(0)).SET().L16(0x02, 0x3001); one.SP(T.at(MW(0))); break;
    // The RLO goes 1 then 0, so the next copy's CU sees a fresh rising edge and counts each time.
    case W::kCuAlternating: one.SET().CU(C(1)).CLR().CU(C(1)); break;
    case W::kSetCounter: setUp.SET().L16(0x02, 0x0500); one.S(C(1)); break;
    // No count value is loaded; only the RLO is set for CU through the number word.
    case W::kCuNumberWord: setUp.SET(); one.CU(C(1).lng()); break;
    }
    InstallObWithCopies(h, setUp, one, copies);
}

}  // namespace vanrix::testing
