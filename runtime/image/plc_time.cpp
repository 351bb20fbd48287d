/*
 * Encodes the wall clock's local time as DATE_AND_TIME, takes the century byte from its year byte,
 * and keeps one shared real-clock source.
 */
#include "runtime/image/plc_time.h"

#include "runtime/image/conversions.h"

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
