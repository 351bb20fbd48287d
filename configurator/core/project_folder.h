#pragma once
// Station files of a project folder, and the file transfers that replace
// one: nothing is destroyed before its replacement is complete.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "configurator/core/file_result.h"
#include "configurator/stationfile/station_record.h"

namespace vanrix::qox {

// Files larger than this are not opened by the scan.
inline constexpr uint64_t kMaxScannedFileBytes = 1024 * 1024;

struct StationItem {
    std::string caption;  // file name up to the first "." (UTF-8)
    std::filesystem::path path;
    StationType type;
    bool operator==(const StationItem&) const = default;
};

// `ScanStationFolder`: every regular file (after symbolic links) of at most
// kMaxScannedFileBytes whose Ident is "Rimtoll" or "K2", sorted by path.
// Anything else is skipped silently.
std::vector<StationItem> ScanStationFolder(const std::filesystem::path& folder);
// The same, but empty for a folder without the marker file.
std::vector<StationItem> ListProjectFolder(const std::filesystem::path& folder);

// The caption of a station file: its name up to the first ".".
std::string StationCaption(const std::filesystem::path& path);

// An uploaded station file, stored byte for byte.
struct UploadStore {
    enum class Status {
        Ok,
        NotStation,   // empty, or without Ident "Rimtoll" or "K2"; nothing written
        WriteFailed,  // error_number; the old file is untouched
    };
    Status status = Status::Ok;
    StationType type = StationType::K2;
    int error_number = 0;
};
// Writes a temporary file in the same folder and renames it over `path`.
UploadStore StoreUploadedStation(const std::filesystem::path& path, std::span<const uint8_t> data);

// The station file to download, read whole.
struct DownloadFile {
    enum class Status {
        Ok,
        Missing,   // 901
        TooLarge,  // 955 with size and kMaxTransferData
    };
    Status status = Status::Ok;
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
};
DownloadFile ReadDownloadFile(const std::filesystem::path& path);

}  // namespace vanrix::qox
