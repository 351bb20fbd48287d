#pragma once
// The services of the CPU-functions (0x44) and time-functions (0x47) groups
// and the builders of the SZL table, as functions that the shipped table
// (service_table.cpp) enters into an engine.
#include "runtime/s7server/engine/service_call.h"

namespace vanrix {

// User data 0x44/0x01, 0x02, 0x0B, 0x13 (cpu_functions.cpp).
int ReadSzlService(S7ServiceCall& call);
int MessageService(S7ServiceCall& call);
int AcknowledgeAlarm(S7ServiceCall& call);
int QueryAlarms(S7ServiceCall& call);
// User data 0x47/0x01 to 0x04 (cpu_functions.cpp).
int ReadClock(S7ServiceCall& call);
int SetClock(S7ServiceCall& call);
int ReadClockExtended(S7ServiceCall& call);
int SetClockExtended(S7ServiceCall& call);

// The SZL table's builders (szl_answers.cpp): each builds the list that
// call.Szl() names into it, or sets its error; a negative return refuses.
// BuildSzlList serves every list of the SZL record builder; SZL 16#71 is
// reserved and answers 0xD401.
int BuildSzlList(S7ServiceCall& call);
int RefuseReservedSzl(S7ServiceCall& call);

}  // namespace vanrix
