/*
 * Finds the station files of a folder and moves station files between disk and transfers. The scan
 * reads each directory entry through ReadRegularFile with a size cap, keeps the entries whose
 * parsed contents yield a station type, captions them by file name and sorts them by path;
 * ListProjectFolder only adds the marker-file check in front. StoreUploadedStation parses the
 * bytes before any write, so data that is no station file never reaches disk. ReadDownloadFile
 * maps the bounded read's status onto the download status.
 */
#include "configurator/core/project_folder.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "configurator/core/bounded_file.h"
#include "configurator/core/checks.h"
#include "platform/working_file.h"

namespace vanrix::qox {

std::string StationCaption(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    // With no "." the whole name is kept; "Nord.K2.ini" gives "Nord", and a name starting with "."
    // gives an empty caption.
    return name.substr(0, name.find('.'));
}

std::vector<StationItem> ScanStationFolder(const std::filesystem::path& folder) {
    std::vector<StationItem> items;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    // The loop stops at the first iteration error and returns what it found so far; a folder that
    // cannot be opened gives an empty list.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::path& path = it->path();
        const BoundedRead file = ReadRegularFile(path, kMaxScannedFileBytes);
        // Entries that cannot be read, are not regular files or exceed kMaxScannedFileBytes are
        // dropped here without a report.
        if (file.status != BoundedRead::Status::Ok) continue;
        const auto type = ReadStationType(StationFile::Parse(file.bytes));
        if (type) items.push_back({StationCaption(path), path, *type});
    }
    // Directory order is unspecified, so the sort gives the same list for the same folder.
    std::sort(items.begin(), items.end(), [](const StationItem& a, const StationItem& b) { return a.path < b.path; });
    return items;
}

std::vector<StationItem> ListProjectFolder(const std::filesystem::path& folder) {
    if (!HasMarkerFile(folder)) return {};
    return ScanStationFolder(folder);
}

UploadStore StoreUploadedStation(const std::filesystem::path& path, std::span<const uint8_t> data) {
    UploadStore result;
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    // Empty data is refused without parsing it.
    const auto type = bytes.empty() ? std::nullopt : ReadStationType(StationFile::Parse(bytes));
    if (!type) {
        result.status = UploadStore::Status::NotStation;
        return result;
    }
    result.type = *type;
    // Cleared so that a failure which sets no errno is reported as EIO rather than as a stale
    // value.
    errno = 0;
    if (!WriteFileAtomic(path, data.data(), data.size())) {
        result.status = UploadStore::Status::WriteFailed;
        result.error_number = errno != 0 ? errno : EIO;
    }
    return result;
}

DownloadFile ReadDownloadFile(const std::filesystem::path& path) {
    DownloadFile result;
    BoundedRead file = ReadRegularFile(path, kMaxTransferData);
    // Copied in every case, so a TooLarge result still carries the file's size.
    result.size = file.size;
    switch (file.status) {
    case BoundedRead::Status::Ok:
        result.bytes.assign(file.bytes.begin(), file.bytes.end());
        break;
    case BoundedRead::Status::Failed:
        result.status = DownloadFile::Status::Missing;
        break;
    case BoundedRead::Status::TooLarge:
        result.status = DownloadFile::Status::TooLarge;
        break;
    }
    return result;
}

}  // namespace vanrix::qox
