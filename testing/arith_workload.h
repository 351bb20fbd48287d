#pragma once
// The programs the arithmetic benchmark and its callgrind driver measure,
// on the production dispatch table: OB 1 presets the accumulators, then
// `copies` copies of one instruction, then BE. An instruction whose result
// would drift into another path (MOD reaching 0, RND of its own result) is
// copied behind a constant load that restores its operand; its baseline is
// the same block with the loads alone. The others' baseline is BE alone.
#include <cstdint>
#include <string_view>

#include "testing/cpu_harness.h"

namespace vanrix::testing {

enum class ArithWorkload {
    // Arithmetic.
    kAddI, kSubI, kMulI, kDivI, kAddD, kSubD, kMulD, kDivD, kMod, kDivDByZero, kAddR, kMulR, kDivR,
    // Comparisons.
    kLtI, kEqD, kLtR, kLtRNaN,
    // Conversions.
    kBti, kItb, kDtr, kRnd, kTrunc, kNegd,
    // REAL functions (bound by libm).
    kSqrt, kSin, kLn, kExp, kAtan,
    // Accumulator and status operations.
    kTak, kPush, kPop, kInc, kDec, kCad, kNot,
};

struct ArithWorkloadName {
    ArithWorkload workload;
    std::string_view name;
};
inline constexpr ArithWorkloadName kArithWorkloads[] = {
    {ArithWorkload::kAddI, "add_i"},   {ArithWorkload::kSubI, "sub_i"},
    {ArithWorkload::kMulI, "mul_i"},   {ArithWorkload::kDivI, "div_i"},
    {ArithWorkload::kAddD, "add_d"},   {ArithWorkload::kSubD, "sub_d"},
    {ArithWorkload::kMulD, "mul_d"},   {ArithWorkload::kDivD, "div_d"},
    {ArithWorkload::kMod, "mod"},      {ArithWorkload::kDivDByZero, "div_d_by_0"},
    {ArithWorkload::kAddR, "add_r"},   {ArithWorkload::kMulR, "mul_r"},
    {ArithWorkload::kDivR, "div_r"},   {ArithWorkload::kLtI, "lt_i"},
    {ArithWorkload::kEqD, "eq_d"},     {ArithWorkload::kLtR, "lt_r"},
    {ArithWorkload::kLtRNaN, "lt_r_nan"}, {ArithWorkload::kBti, "bti"},
    {ArithWorkload::kItb, "itb"},      {ArithWorkload::kDtr, "dtr"},
    {ArithWorkload::kRnd, "rnd_2_5"},  {ArithWorkload::kTrunc, "trunc"},
    {ArithWorkload::kNegd, "negd"},    {ArithWorkload::kSqrt, "sqrt"},
    {ArithWorkload::kSin, "sin"},      {ArithWorkload::kLn, "ln"},
    {ArithWorkload::kExp, "exp"},      {ArithWorkload::kAtan, "atan"},
    {ArithWorkload::kTak, "tak"},      {ArithWorkload::kPush, "push"},
    {ArithWorkload::kPop, "pop"},      {ArithWorkload::kDec, "dec"},
    {ArithWorkload::kInc, "inc"},      {ArithWorkload::kCad, "cad"},
    {ArithWorkload::kNot, "not_rlo"},
};

inline constexpr uint32_t kArithCopies = 1024;

// Installs OB 1: the preset, then `copies` copies of the workload's
// instruction (behind its restoring load, if any), then BE. With
// `baseline` the instruction itself is left out.
void InstallArithWorkload(CpuHarness& harness, ArithWorkload workload, uint32_t copies, bool baseline = false);

}  // namespace vanrix::testing
