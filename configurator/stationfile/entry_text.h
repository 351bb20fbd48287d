#pragma once
// The bytes a station file entry must not hold. A line break in a value
// would forge further lines (a "C2=" line or a "[Station]" header); FIELD_END
// in a field would shift the fields after it; a NUL ends the runtime's view
// of the whole file.
#include <string>
#include <string_view>

namespace vanrix::qox {

inline constexpr char FIELD_END = '\x7F';

inline bool IsForbiddenInValue(char c) {
    return c == '\r' || c == '\n' || c == '\0';
}

inline bool IsForbiddenInField(char c) {
    return c == FIELD_END || IsForbiddenInValue(c);
}

// Drop the forbidden bytes, for text typed, pasted or imported by the user.
std::string StripValue(std::string_view text);
std::string StripField(std::string_view text);

}  // namespace vanrix::qox
