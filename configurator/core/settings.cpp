#include "configurator/core/settings.h"

namespace vanrix::qox {

std::filesystem::path DefaultSettingsPath() { return std::filesystem::path(kSettingsFileName); }
Settings LoadSettings(const std::filesystem::path&) { return {}; }
FileResult SaveSettings(const std::filesystem::path&, const Settings&) { return {}; }
FileResult SavePrintHeader(const std::filesystem::path&, const PrintHeader&) { return {}; }

}  // namespace vanrix::qox
