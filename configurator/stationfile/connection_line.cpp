/*
 * Builds and splits the 0x7F-ended field lists of connection lines, and finds a field the line
 * could not carry.
 */
#include "configurator/stationfile/connection_line.h"

#include <algorithm>

namespace vanrix::qox {

std::string ConnectionLine::Join(std::span<const std::string> fields) {
    std::string value;
    // Every field, the last one too, gets FIELD_END: {"a","b"} gives "a\x7Fb\x7F", and no fields
    // give an empty string.
    for (const std::string& field : fields) value.append(field).push_back(FIELD_END);
    return value;
}

ConnectionRow ConnectionLine::Split(std::string_view value) {
    ConnectionRow fields;
    size_t start = 0;
    for (size_t end = value.find(FIELD_END); end != std::string_view::npos; end = value.find(FIELD_END, start)) {
        fields.emplace_back(value.substr(start, end - start));
        start = end + 1;
    }
    // So "a\x7Fb\x7F" and "a\x7Fb" both split to {"a","b"}, while "a\x7F\x7F" keeps an empty
    // second field.
    if (start < value.size()) fields.emplace_back(value.substr(start));
    return fields;
}

std::optional<size_t> ConnectionLine::FindBadField(std::span<const std::string> fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (std::any_of(fields[i].begin(), fields[i].end(), IsForbiddenInField)) return i;
    }
    return std::nullopt;
}

}  // namespace vanrix::qox
