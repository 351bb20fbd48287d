// The SFCs this runtime knows by number but does not serve: each answers
// -1 at once, reads no parameter and writes nothing, so the caller sees BR
// 0 and its RET_VAL unchanged.
#include "runtime/sysfunc/registrar.h"

namespace vanrix {
namespace {

int32_t Stub(SfcCall&) { return -1; }

constexpr SfcRow kSfcs[] = {
    {7, Stub, "DP_PRAL"},    {9, Stub, "EN_MSG"},     {10, Stub, "DIS_MSG"},   {11, Stub, "DPSYC_FR"},
    {13, Stub, "DPNRM_DG"},  {19, Stub, "ALARM_SC"},  {28, Stub, "SET_TINT"},  {29, Stub, "CAN_TINT"},
    {30, Stub, "ACT_TINT"},  {31, Stub, "QRY_TINT"},  {32, Stub, "SRT_DINT"},  {33, Stub, "CAN_DINT"},
    {34, Stub, "QRY_DINT"},  {35, Stub, "MP_ALM"},    {44, Stub, "REPL_VAL"},  {48, Stub, "SNC_RTCB"},
    {49, Stub, "LGC_GADR"},  {50, Stub, "RD_LGADR"},  {54, Stub, "RD_DPARM"},  {55, Stub, "WR_PARM"},
    {56, Stub, "WR_DPARM"},  {57, Stub, "PARM_MOD"},  {60, Stub, "GD_SND"},    {61, Stub, "GD_RCV"},
    {62, Stub, "CONTROL"},   {65, Stub, "X_SEND"},    {66, Stub, "X_RCV"},     {67, Stub, "X_GET"},
    {68, Stub, "X_PUT"},     {69, Stub, "X_PUT"},     {87, Stub, "C_DIAG"},    {100, Stub, "SET_CLKS"},
    {105, Stub, "READ_SI"},  {106, Stub, "DEL_SI"},   {107, Stub, "ALARM_DQ"}, {108, Stub, "ALARM_D"},
};

}  // namespace

constinit const SystemFunctionGroup kStubGroup{"stubs", kSfcs, {}};

}  // namespace vanrix
