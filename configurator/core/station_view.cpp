#include "configurator/core/station_view.h"

namespace vanrix::qox {

size_t GridColumnCount(ConnectionTable table) {
    constexpr size_t kColumns[] = {11, 11, 9, 8};
    return kColumns[static_cast<size_t>(table)];
}
bool IsGroupedColumn(ConnectionTable, size_t) { return false; }
GridRow GridRowFromLine(ConnectionTable table, const ConnectionRow&) { return GridRow(GridColumnCount(table)); }
std::optional<StationView> LoadStationView(const StationFile&, std::string_view) { return std::nullopt; }
std::optional<StationRecord> RecordFromView(const StationView&, NotStorable*) { return std::nullopt; }
WriteResult SaveStationView(const std::filesystem::path&, const StationView&, SaveOptions) { return {}; }

}  // namespace vanrix::qox
