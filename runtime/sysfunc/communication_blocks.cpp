// The communication and DP system blocks this runtime accepts without a
// service behind them: fixed answers, and for the alarm blocks a check of
// the instance data (ALARM also reports its fixed status there).
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/registrar.h"

namespace vanrix {
namespace {

// ALARM's instance: ERROR at byte 10 bit 1, STATUS at word 12.
constexpr uint32_t kAlarmInstanceSize = 14;
constexpr uint32_t kAlarmError = 10;
constexpr uint32_t kAlarmStatus = 12;
constexpr uint16_t kAlarmNoService = 21;

int32_t Accepted(SfbCall&) { return 0; }
int32_t Refused(SfbCall&) { return -1; }

int32_t Alarm(SfbCall& call) {
    const Resolved instance = ResolveInstance(call, kAlarmInstanceSize);
    if (!instance.ok()) return instance.status;
    WriteBit(call, Field(instance.span, kAlarmError, 1), true);
    WriteWord(call, Field(instance.span, kAlarmStatus), kAlarmNoService);
    return 0;
}

// ALARM_8, ALARM_8P and NOTIFY: only the instance must be there.
int32_t InstanceOnly(SfbCall& call) { return ResolveInstance(call, 0).status; }

constexpr SfbRow kSfbs[] = {
    {19, Accepted, "START"},      {20, Accepted, "STOP"},      {21, Accepted, "RESUME"},
    {22, Accepted, "STATUS"},     {23, Refused, "USTATUS"},    {31, Accepted, "NOTIFY8P"},
    {32, Accepted, "DRUM"},       {33, Alarm, "ALARM"},        {34, InstanceOnly, "ALARM_8"},
    {35, InstanceOnly, "ALARM_8P"}, {36, InstanceOnly, "NOTIFY"}, {37, Refused, "AR_SEND"},
    {52, Refused, "RDREC"},       {53, Refused, "WRREC"},      {54, Refused, "RALRM"},
};

}  // namespace

constinit const SystemFunctionGroup kCommunicationBlockGroup{"communication blocks", {}, kSfbs};

}  // namespace vanrix
