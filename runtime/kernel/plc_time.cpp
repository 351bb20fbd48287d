/*
 * Reads local wall time, encodes it as date-and-time bytes, derives the century byte from their
 * first byte; DefaultPlcTime shares one such source.
 */
#include "runtime/kernel/plc_time.h"

#include "runtime/kernel/conversions.h"

namespace vanrix {

PlcTimeStamp WallClockPlcTime::ReadTime() {
    PlcTimeStamp t;
    t.dateAndTime = EncodeDateAndTime(wall_.LocalNow());
    t.century = CenturyByte(t.dateAndTime[0], 0);
    return t;
}

PlcTimeSource& DefaultPlcTime() {
    static WallClockPlcTime source(RealWall());
    return source;
}

}  // namespace vanrix
