// SFC 0-4 and 64: the PLC clock, the run-time meters (this runtime has
// none) and the run-time tick.
#include <array>
#include <cstdint>
#include <span>

#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/registrar.h"
#include "runtime/tasks/plc_clock.h"

namespace vanrix {
namespace {

constexpr uint16_t kRetFailed = 0xFFFF;
constexpr uint16_t kNotAvailable = 0x8080;
constexpr uint32_t kDateAndTimeSize = 8;

// SET_CLK (PDT, RET_VAL). A date the clock refuses, or no clock at all,
// gives 16#8080 with the clock as it was; the result is the clock's code.
int32_t SetClock(SfcCall& call) {
    const Resolved pdt = ResolvePointerParam(call, 0, kDateAndTimeSize);
    const Resolved retVal = ResolveAreaPointer(call, 1, 2);
    if (!pdt.ok()) {
        if (retVal.ok()) WriteWord(call, retVal.span, kRetFailed);
        return pdt.status;
    }
    std::array<uint8_t, kDateAndTimeSize> dateAndTime{};
    const std::span<uint8_t> source = Bytes(call, pdt.span, kDateAndTimeSize);
    std::copy(source.begin(), source.end(), dateAndTime.begin());

    auto* relay = dynamic_cast<PlcTimeRelay*>(&call.Cpu().Runtime().Time());
    Clock* clock = relay != nullptr ? relay->Attached() : nullptr;
    const int32_t result = clock != nullptr ? clock->SetTime(dateAndTime) : kParamFailed;
    if (retVal.ok()) WriteWord(call, retVal.span, result == 0 ? 0 : kNotAvailable);
    return result;
}

// READ_CLK (RET_VAL, CDT).
int32_t ReadClock(SfcCall& call) {
    const Resolved retVal = ResolveAreaPointer(call, 0, 2);
    const Resolved cdt = ResolvePointerParam(call, 1, kDateAndTimeSize);
    if (retVal.ok()) WriteWord(call, retVal.span, cdt.ok() ? 0 : kRetFailed);
    if (!cdt.ok()) return cdt.status;
    const PlcTimeStamp now = call.Cpu().Runtime().Time().ReadTime();
    const std::span<uint8_t> target = Bytes(call, cdt.span, kDateAndTimeSize);
    std::copy(now.dateAndTime.begin(), now.dateAndTime.end(), target.begin());
    return 0;
}

// SET_RTM, CTRL_RTM, READ_RTM: only RET_VAL (parameter k) is touched.
template <uint32_t k>
int32_t NoRunTimeMeter(SfcCall& call) {
    const Resolved retVal = ResolveAreaPointer(call, k, 2);
    if (!retVal.ok()) return kParamFailed;
    WriteWord(call, retVal.span, kNotAvailable);
    return kNotAvailable;
}

// TIME_TCK: milliseconds since the runtime's tick base, which every task
// shares and each power-on and restart sets anew.
int32_t TimeTick(SfcCall& call) {
    const Resolved retVal = ResolveAreaPointer(call, 0, 4);
    if (!retVal.ok()) return retVal.status;
    WriteDword(call, retVal.span, call.Cpu().Runtime().MsSinceTickBase());
    return 0;
}

constexpr SfcRow kSfcs[] = {
    {0, SetClock, "SET_CLK"},
    {1, ReadClock, "READ_CLK"},
    {2, NoRunTimeMeter<2>, "SET_RTM"},
    {3, NoRunTimeMeter<2>, "CTRL_RTM"},
    {4, NoRunTimeMeter<1>, "READ_RTM"},
    {64, TimeTick, "TIME_TCK"},
};

}  // namespace

constinit const SystemFunctionGroup kClockGroup{"clock", kSfcs, {}};

}  // namespace vanrix
