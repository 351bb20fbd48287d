/*
 * Builds OB 1 for one arithmetic benchmark workload. The set-up encoder presets the accumulators,
 * `copy` holds one repetition, and InstallObWithCopies places the set-up once and then `copies` of
 * that repetition. Each case presets through Preset or writes a restoring load straight into
 * `copy`, then writes the instruction through `one`. In baseline mode `one` is a scratch encoder
 * that is never installed, so only the restoring loads remain.
 */
#include "testing/arith_workload.h"

#include <bit>

#include "testing/instruction_workload.h"
#include "testing/mc7_encoder.h"

namespace vanrix::testing {
namespace {

// ACCU4 .. ACCU1 through four loads; each pulled operation's ACCU2 is then
// refilled from ACCU3, which keeps ACCU4's value.
void Preset(Mc7Encoder& e, uint32_t low, uint32_t high) {
    // For example, Preset(3, 7) leaves 7 in ACCU4, ACCU3 and ACCU2 and 3 in ACCU1.
    e.L32(0x03, high).L32(0x03, high).L32(0x03, high).L32(0x03, low);
}

// The bit pattern of a REAL, so it can go through the 32-bit constant loads.
uint32_t Real(float f) { return std::bit_cast<uint32_t>(f); }

}  // namespace

void InstallArithWorkload(CpuHarness& h, ArithWorkload workload, uint32_t copies, bool baseline) {
    using W = ArithWorkload;
    using Cmp = Mc7Encoder::Cmp;
    Mc7Encoder setUp;
    // One copy: the load that restores the instruction's operand, if any,
    // then the instruction, which the baseline drops.
    Mc7Encoder copy;
    Mc7Encoder dropped;
    // Loads written to `copy` directly survive the baseline; only what goes through `one` is
    // dropped.
    Mc7Encoder& one = baseline ? dropped : copy;
    switch (workload) {
    // Sums and products grow into overflows, which cost the same; quotients
    // of 7 by 3 and 2 and differences 7 - 3 and 7 - 4 alternate.
    case W::kAddI: Preset(setUp, 3, 7); one.ADD_I(); break;
    case W::kSubI: Preset(setUp, 3, 7); one.SUB_I(); break;
    case W::kMulI: Preset(setUp, 3, 7); one.MUL_I(); break;
    case W::kDivI: Preset(setUp, 3, 7); one.DIV_I(); break;
    case W::kAddD: Preset(setUp, 3, 7); one.ADD_D(); break;
    case W::kSubD: Preset(setUp, 3, 7); one.SUB_D(); break;
    case W::kMulD: Preset(setUp, 3, 7); one.MUL_D(); break;
    case W::kDivD: Preset(setUp, 3, 7); one.DIV_D(); break;
    // Each copy reloads a constant 7 before MOD, so MOD sees the same operand every time instead
    // of its own drifting result.
    case W::kMod: Preset(setUp, 1000, 1000); copy.L16(0x00, 7); one.MOD(); break;
    case W::kDivDByZero: Preset(setUp, 0, 7); one.DIV_D(); break;
    case W::kAddR: Preset(setUp, Real(1.5f), Real(1.0f)); one.ADD_R(); break;
    case W::kMulR: Preset(setUp, Real(1.5f), Real(1.0f)); one.MUL_R(); break;
    case W::kDivR: Preset(setUp, Real(1.5f), Real(1.0f)); one.DIV_R(); break;
    case W::kLtI: Preset(setUp, 3, 7); one.CMP_I(Cmp::LT); break;
    case W::kEqD: Preset(setUp, 3, 7); one.CMP_D(Cmp::EQ); break;
    case W::kLtR: Preset(setUp, Real(1.5f), Real(1.0f)); one.CMP_R(Cmp::LT); break;
    case W::kLtRNaN: Preset(setUp, 0x7FC00000, Real(1.0f)); one.CMP_R(Cmp::LT); break;
    case W::kBti: copy.L16(0x07, 0x0999); one.BTI(); break;
    case W::kItb: copy.L16(0x00, 999); one.ITB(); break;
    // 16777217 is 2^24 + 1, which a float cannot hold exactly, so DTR has to round.
    case W::kDtr: copy.L32(0x03, 16777217); one.DTR(); break;
    case W::kRnd: copy.L_REAL(2.5f); one.RND(); break;
    case W::kTrunc: copy.L_REAL(-2.7f); one.TRUNC(); break;
    case W::kNegd: Preset(setUp, 5, 7); one.NEGD(); break;
    case W::kSqrt: copy.L_REAL(2.0f); one.SQRT(); break;
    case W::kSin: copy.L_REAL(1.0f); one.SIN(); break;
    case W::kLn: copy.L_REAL(2.0f); one.LN(); break;
    case W::kExp: copy.L_REAL(1.0f); one.EXP(); break;
    case W::kAtan: copy.L_REAL(1.0f); one.ATAN(); break;
    case W::kTak: Preset(setUp, 3, 7); one.TAK(); break;
    case W::kPush: Preset(setUp, 3, 7); one.PUSH(); break;
    case W::kPop: Preset(setUp, 3, 7); one.POP(); break;
    case W::kInc: Preset(setUp, 3, 7); one.INC(1); break;
    case W::kDec: Preset(setUp, 3, 7); one.DEC(1); break;
    case W::kCad: Preset(setUp, 0x12345678, 7); one.CAD(); break;
    // NOT works on the RLO alone and needs no preset or load.
    case W::kNot: one.NOT(); break;
    }
    InstallObWithCopies(h, setUp, copy, copies);
}

}  // namespace vanrix::testing
