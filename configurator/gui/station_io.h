#pragma once
// File work the windows share: every station and settings file goes through
// the library, and every failure is shown as 923 with the path and reason.
#include <QString>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "configurator/core/file_result.h"
#include "configurator/stationfile/station_file.h"

namespace vanrix::qox {

class UserPrompts;
struct StationView;

// Captions of message boxes that have none of their own.
QString ErrorCaption();
QString WarningCaption();
QString InformationCaption();

QString PathText(const std::filesystem::path& path);
std::filesystem::path ToPath(const QString& path);
// One file however its path is spelled ("a/./b" and "a/b").
bool SamePath(const std::filesystem::path& a, const std::filesystem::path& b);

// 923, the path and the reason, as an error message.
void ShowWriteFailure(UserPrompts& prompts, const std::filesystem::path& path, const WriteResult& result);
void ShowWriteFailure(UserPrompts& prompts, const std::filesystem::path& path, const FileResult& result);

// The Local IDs of `view` that cannot work, as one warning; nothing when all can.
void ShowLocalIdWarnings(UserPrompts& prompts, const StationView& view);

// Writes the [DNS] entries into the station file at `path` and stores it.
WriteResult WriteDnsEntries(const std::filesystem::path& path,
                            const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace vanrix::qox
