#include "configurator/core/checks.h"

namespace vanrix::qox {

std::vector<LongLine> FindLongLines(const StationFile&) { return {}; }
std::vector<LongLine> LongLinesOf(const StationFile&, const std::vector<EntryRef>&) { return {}; }
std::string LongLinesText(const std::vector<LongLine>&) { return {}; }
std::vector<LocalIdWarning> CheckLocalIds(const StationView&) { return {}; }
std::string LocalIdWarningText(const std::vector<LocalIdWarning>&) { return {}; }
std::optional<int64_t> ParseLocalId(std::string_view) { return std::nullopt; }

}  // namespace vanrix::qox
