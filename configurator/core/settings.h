#pragma once
// The program's own settings, "QOXProject.ini" beside the program. It is
// written through StationFile, so it keeps the station file syntax: Windows-1252,
// CR LF, keys updated in place and unknown keys kept.
#include <cstdint>
#include <filesystem>
#include <string>

#include "configurator/core/file_result.h"

namespace vanrix::qox {

inline constexpr std::string_view kSettingsFileName = "QOXProject.ini";

struct PrintHeader {
    std::string thema;  // UTF-8, as every text of the program
    std::string bearbeiter;
    std::string projekt;
    bool operator==(const PrintHeader&) const = default;
};

struct Settings {
    std::string remote_address = "0.0.0.0";  // [Remote] Adress
    PrintHeader print;                       // [Print]
    int language = 0;                        // [Language] Nr: 0 or 1000
    uint16_t online_port = 7777;             // [Online] Port: the maintenance port
    // [Window] Geometry "x,y,width,height" of the main window (x and y of
    // its frame, the size inside it); empty: none yet.
    std::string window_geometry;
    // [Project] Folder: the folder shown when the program ended, UTF-8;
    // empty: none.
    std::string project_folder;
    bool operator==(const Settings&) const = default;
};

// "QOXProject.ini" in the folder of the running program.
std::filesystem::path DefaultSettingsPath();

// An absent or unreadable file gives the defaults; Nr other than 1000 reads
// as 0. [List] Style is not read: the station list is always in details form.
Settings LoadSettings(const std::filesystem::path& path);

// Writes [Remote] Adress, [Print], [List] Style=3, [Language] Nr, [Online]
// Port, [Window] Geometry (when known) and [Project] Folder into the file as
// it stands, even when it is read-only. A folder the file cannot hold (a
// character outside Windows-1252, a line end) is written as none.
FileResult SaveSettings(const std::filesystem::path& path, const Settings& settings);
// The print-header dialog's OK: only the three [Print] keys.
FileResult SavePrintHeader(const std::filesystem::path& path, const PrintHeader& header);

}  // namespace vanrix::qox
