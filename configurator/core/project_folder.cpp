#include "configurator/core/project_folder.h"

namespace vanrix::qox {

std::vector<StationItem> ScanStationFolder(const std::filesystem::path&) { return {}; }
std::vector<StationItem> ListProjectFolder(const std::filesystem::path&) { return {}; }
std::string StationCaption(const std::filesystem::path&) { return {}; }
UploadStore StoreUploadedStation(const std::filesystem::path&, std::span<const uint8_t>) { return {}; }
DownloadFile ReadDownloadFile(const std::filesystem::path&) { return {}; }

}  // namespace vanrix::qox
