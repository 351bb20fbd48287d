/*
 * Removes the forbidden bytes from user text, keeping the others in order.
 */
#include "configurator/stationfile/entry_text.h"

namespace vanrix::qox {
namespace {

template <typename Forbidden>
std::string Strip(std::string_view text, Forbidden forbidden) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (!forbidden(c)) out.push_back(c);
    }
    return out;
}

}  // namespace

std::string StripValue(std::string_view text) {
    // 0x7F is kept here and only StripField removes it; "a\r\nb" gives "ab" from both.
    return Strip(text, IsForbiddenInValue);
}

std::string StripField(std::string_view text) {
    return Strip(text, IsForbiddenInField);
}

}  // namespace vanrix::qox
