#include "configurator/core/report_format.h"

namespace vanrix::qox {

std::string PadCut(std::string_view, size_t width) { return std::string(width, ' '); }
std::string FormatDetailLine(ConnectionTable, const GridRow&) { return {}; }
std::string ReportHeading(ConnectionTable) { return {}; }
std::string_view ReportTitle(ConnectionTable) { return {}; }
std::vector<std::string> ReportAddressLines(ConnectionTable, const StationView&) { return {}; }

}  // namespace vanrix::qox
