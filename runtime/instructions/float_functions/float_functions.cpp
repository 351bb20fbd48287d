// The REAL functions: SQRT, SQR, LN, EXP, SIN, COS, TAN, ASIN, ACOS and
// ATAN of ACCU1, computed in double precision by the C library and
// classified like REAL arithmetic. InstallFloatFunctionOps enters them.
#include <array>
#include <cmath>
#include <cstdint>

#include "runtime/instructions/common/installer_list.h"
#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/common/status_classifiers.h"

namespace vanrix {
namespace {

// What a NaN or infinite result stores (every function but SQR).
inline constexpr uint32_t kInvalidResult = 0x7FFFFFFF;

using Function = double (*)(double);

double Square(double x) { return x * x; }
double SquareRoot(double x) { return std::sqrt(x); }
double Logarithm(double x) { return std::log(x); }
double Exponential(double x) { return std::exp(x); }
double Sine(double x) { return std::sin(x); }
double Cosine(double x) { return std::cos(x); }
double Tangent(double x) { return std::tan(x); }
double ArcSine(double x) { return std::asin(x); }
double ArcCosine(double x) { return std::acos(x); }
double ArcTangent(double x) { return std::atan(x); }

// What ACCU1 receives for a result of class `c`. SQR keeps its NaN (only a
// NaN argument gives one, so ACCU1 stays) and its infinity.
template <Function f>
uint32_t Stored(uint32_t accu1, double r, RealClass c) {
    switch (c) {
    case RealClass::kNotANumber: return f == Square ? accu1 : kInvalidResult;
    case RealClass::kPlusInfinity:
    case RealClass::kMinusInfinity: return f == Square ? RealBits(static_cast<float>(r)) : kInvalidResult;
    default: return RealBits(static_cast<float>(r));
    }
}

template <Function f>
void OpFunction(CpuContext& cpu) {
    const double r = f(AsReal(cpu.accu1));
    const RealClass c = ClassifyReal(r);
    cpu.accu1 = Stored<f>(cpu.accu1, r, c);
    ApplyStatus(cpu.status, RealStatus(c));
    cpu.ip += 1;
}

constexpr std::array kRows = {
    Row(0x60, 0x14, OpFunction<SquareRoot>), Row(0x60, 0x1C, OpFunction<Square>),
    Row(0x60, 0x13, OpFunction<Logarithm>),  Row(0x60, 0x1B, OpFunction<Exponential>),
    Row(0x60, 0x10, OpFunction<Sine>),       Row(0x60, 0x11, OpFunction<Cosine>),
    Row(0x60, 0x12, OpFunction<Tangent>),    Row(0x60, 0x18, OpFunction<ArcSine>),
    Row(0x60, 0x19, OpFunction<ArcCosine>),  Row(0x60, 0x1A, OpFunction<ArcTangent>),
};

}  // namespace

void InstallFloatFunctionOps(DispatchTableBuilder& table) { InstallRows(table, kRows); }

}  // namespace vanrix
