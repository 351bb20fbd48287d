#pragma once
// A connection line: the value of a "C<n>" key, its fields each followed by
// FIELD_END, the last one included.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/stationfile/entry_text.h"

namespace vanrix::qox {

using ConnectionRow = std::vector<std::string>;

struct ConnectionLine {
    static std::string Join(std::span<const std::string> fields);
    // Text after the last FIELD_END counts as a field only when it is not
    // empty, so a line cut off before its last FIELD_END loses nothing.
    static ConnectionRow Split(std::string_view value);
    // 0-based index of the first field holding FIELD_END, CR, LF or NUL.
    static std::optional<size_t> FindBadField(std::span<const std::string> fields);
};

}  // namespace vanrix::qox
