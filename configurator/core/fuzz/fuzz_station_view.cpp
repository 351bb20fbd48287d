// Station file bytes through the window's loading and the save. Whatever the
// file held, the first save fixes what the window shows; a save moves the
// connection sections behind [Lokal] when it creates that section, so the
// bytes are fixed from the second save on.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "configurator/core/station_view.h"

namespace {

using namespace vanrix::qox;

std::optional<StationView> Load(const std::string& bytes) {
    return LoadStationView(StationFile::Parse(bytes), "station");
}

std::optional<std::string> LoadAndSave(const std::string& bytes) {
    StationFile file = StationFile::Parse(bytes);
    const auto view = LoadStationView(file, "station");
    if (!view) return std::nullopt;
    const auto record = RecordFromView(*view);
    if (!record) std::abort();  // every byte of a file has a character
    if (!WriteStation(file, *record).ok()) return std::nullopt;
    return file.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto first = LoadAndSave(std::string(reinterpret_cast<const char*>(data), size));
    if (!first) return 0;
    const auto second = LoadAndSave(*first);
    if (!second || Load(*second) != Load(*first)) std::abort();
    const auto third = LoadAndSave(*second);
    if (!third || *third != *second) std::abort();
    return 0;
}
