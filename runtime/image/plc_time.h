#pragma once
// Where the runtime's time stamps come from. The PLC clock (local time plus
// the runtime's own offset) implements PlcTimeSource and is injected at
// start-up; where none is injected (tests), the wall clock with offset 0
// is the source.
#include <array>
#include <cstdint>

#include "platform/time_source.h"

namespace vanrix {

struct PlcTimeStamp {
    // 8-byte BCD DATE_AND_TIME: year, month, day, hour, minute, second,
    // milliseconds (hundreds and tens), milliseconds units << 4 | weekday + 1.
    std::array<uint8_t, 8> dateAndTime{};
    // 0x19 or 0x20 in the lower six bits.
    uint8_t century = 0x20;
    bool operator==(const PlcTimeStamp&) const = default;
};

class PlcTimeSource {
public:
    virtual ~PlcTimeSource() = default;
    // The current time, DATE_AND_TIME and century read together. Any thread.
    virtual PlcTimeStamp ReadTime() = 0;
};

// Local time of a WallClock, offset 0.
class WallClockPlcTime final : public PlcTimeSource {
public:
    explicit WallClockPlcTime(WallClock& wall) : wall_(wall) {}
    PlcTimeStamp ReadTime() override;

private:
    WallClock& wall_;
};

// The process's default source: the real wall clock, offset 0.
PlcTimeSource& DefaultPlcTime();

}  // namespace vanrix
