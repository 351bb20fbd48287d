// Arbitrary bytes through the DATE_AND_TIME decoder and both S5 conversions.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "runtime/image/conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 8) {
        // Starts non-zero, so a failed decode must reset both fields to pass the second check.
        vanrix::MillisAndDays out{1, 1};
        const bool ok = vanrix::DecodeDateAndTime(std::span<const uint8_t, 8>(data, 8), out);
        // 86400000 is one day in milliseconds; 36890 is the day index of 2084-12-31, the latest
        // date year byte 84 reaches.
        if (ok && (out.milliseconds >= 86400000u || out.days > 36890)) std::abort();
        if (!ok && (out.milliseconds != 0 || out.days != 0)) std::abort();
    }
    if (size >= 4) {
        uint32_t bits = 0;
        // The last four bytes are read both as an S5 word and, in host order, as a REAL.
        std::memcpy(&bits, data + size - 4, 4);
        const double from_s5 = vanrix::S5FloatToDouble(bits);
        if (!std::isfinite(from_s5)) std::abort();

        float real = 0;
        std::memcpy(&real, &bits, 4);
        const double back = vanrix::S5FloatToDouble(vanrix::RealToS5Float(real));
        if (!std::isfinite(back)) std::abort();
        // Inside the S5 range a REAL keeps all but its 24th bit.
        if (std::isfinite(real) && std::fabs(real) > 0x1p-120f && std::fabs(real) < 0x1p+126f &&
            std::fabs(back - real) > std::fabs(static_cast<double>(real)) * 0x1p-22) {
            std::abort();
        }
    }
    return 0;
}
