#include "configurator/core/flat_tables.h"

namespace vanrix::qox {

size_t FlatColumnCount(ConnectionTable table) { return 1 + TableInfo(table).field_count; }
std::vector<std::string> FlatTitles(ConnectionTable table) { return std::vector<std::string>(FlatColumnCount(table)); }
FlatTables LoadFlatGrids(const StationFile&) { return {}; }
std::string ExportCsv(const FlatTable&) { return {}; }
FileResult ExportCsvFile(const std::filesystem::path&, const FlatTable&) { return {}; }
CsvImport ImportCsv(std::string_view, ConnectionTable) { return {}; }
CsvImport ImportCsvFile(const std::filesystem::path&, ConnectionTable) { return {}; }
WriteResult WriteStationFromFlatGrids(const std::filesystem::path&, const StationView&, const FlatTables&) { return {}; }

}  // namespace vanrix::qox
