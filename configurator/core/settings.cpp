/*
 * Reads and writes the program's settings in a station-format file, converting values between
 * UTF-8 and the file's ANSI encoding. LoadSettings reads each key with a default and accepts the
 * language and port only when they parse strictly. Saving goes through SettingsWriter: its
 * constructor makes the file writable and loads the existing contents, so keys this code does not
 * write survive. Each Put encodes and writes into memory and the first refusal stops the rest, and
 * Commit saves only when every Put succeeded, reporting the errno text when saving fails.
 */
#include "configurator/core/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "configurator/core/texts.h"
#include "configurator/stationfile/ansi_codec.h"
#include "configurator/stationfile/station_file.h"

namespace vanrix::qox {
namespace {

constexpr std::string_view kRemote = "Remote";
constexpr std::string_view kPrint = "Print";
constexpr std::string_view kList = "List";
constexpr std::string_view kLanguage = "Language";
constexpr std::string_view kOnline = "Online";
constexpr std::string_view kWindow = "Window";
constexpr std::string_view kProject = "Project";

// The list is always shown in details form.
constexpr std::string_view kDetailsStyle = "3";

// A missing or unreadable file gives an empty one, so loading falls back to defaults and saving
// creates a new file.
StationFile LoadOrEmpty(const std::filesystem::path& path) {
    if (auto file = StationFile::Load(path)) return std::move(*file);
    return {};
}

std::string ReadText(const StationFile& file, std::string_view section, std::string_view key,
                     std::string_view default_value) {
    // Stored values are ANSI and are converted to UTF-8 here.
    if (auto value = file.Find(section, key)) return AnsiToUtf8(*value);
    return std::string(default_value);
}

// Collects the writes of one save; the first refusal ends it.
class SettingsWriter {
public:
    explicit SettingsWriter(const std::filesystem::path& path) : path_(path) {
        // The file may have been left read-only; it is read and replaced all the same.
        struct stat status {};
        // Only regular files are touched; the permission bits are kept and owner read and write
        // are added.
        if (::stat(path_.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            ::chmod(path_.c_str(), (status.st_mode & 07777) | S_IRUSR | S_IWUSR);
        }
        file_ = LoadOrEmpty(path_);
    }

    void Put(std::string_view section, std::string_view key, std::string_view utf8) {
        // Once a write is refused, later puts are ignored, so the result names the first failing
        // key.
        if (!result_.ok) return;
        // Empty when the text has no ANSI form.
        const auto bytes = Utf8ToAnsi(utf8);
        if (!bytes) {
            result_ = FileResult::Failed(0, WriteFailureText({.error = WriteError::NotRepresentable,
                                                              .section = std::string(section),
                                                              .key = std::string(key)}));
            return;
        }
        const WriteResult written = file_.Write(section, key, *bytes);
        if (!written.ok()) result_ = FileResult::Failed(0, WriteFailureText(written));
    }

    FileResult Commit() {
        if (!result_.ok) return result_;
        // Cleared so the reported code belongs to this save.
        errno = 0;
        if (!file_.Save(path_)) {
            const int error = errno;
            return FileResult::Failed(error, std::error_code(error, std::generic_category()).message());
        }
        return result_;
    }

private:
    std::filesystem::path path_;
    StationFile file_;
    FileResult result_;
};

void PutPrintHeader(SettingsWriter& writer, const PrintHeader& header) {
    writer.Put(kPrint, "Thema", header.thema);
    writer.Put(kPrint, "Bearbeiter", header.bearbeiter);
    writer.Put(kPrint, "Projekt", header.projekt);
}

}  // namespace

std::filesystem::path DefaultSettingsPath() {
    std::error_code error;
    // When the link cannot be read, the bare file name is used, which resolves against the current
    // directory.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::path(kSettingsFileName);
    return program.parent_path() / kSettingsFileName;
}

Settings LoadSettings(const std::filesystem::path& path) {
    const StationFile file = LoadOrEmpty(path);
    Settings settings;
    settings.remote_address = ReadText(file, kRemote, "Adress", settings.remote_address);
    settings.print.thema = ReadText(file, kPrint, "Thema", "");
    settings.print.bearbeiter = ReadText(file, kPrint, "Bearbeiter", "");
    settings.print.projekt = ReadText(file, kPrint, "Projekt", "");
    // Any text other than a decimal number equal to 1000, such as "1000x", gives language 0.
    const std::string nr = file.Read(kLanguage, "Nr", "0");
    int language = 0;
    const auto [end, error] = std::from_chars(nr.data(), nr.data() + nr.size(), language);
    settings.language = error == std::errc() && end == nr.data() + nr.size() && language == 1000 ? 1000 : 0;
    // A port that is none keeps the default, as a missing one does.
    const std::string port = file.Read(kOnline, "Port", "");
    unsigned value = 0;
    const auto [port_end, port_error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Values such as "0", "70000" or "7777 " leave online_port at its default.
    if (port_error == std::errc() && port_end == port.data() + port.size() && value >= 1 && value <= 65535) {
        settings.online_port = static_cast<uint16_t>(value);
    }
    // Read without ANSI conversion.
    settings.window_geometry = file.Read(kWindow, "Geometry", "");
    settings.project_folder = ReadText(file, kProject, "Folder", "");
    return settings;
}

FileResult SaveSettings(const std::filesystem::path& path, const Settings& settings) {
    SettingsWriter writer(path);
    writer.Put(kRemote, "Adress", settings.remote_address);
    PutPrintHeader(writer, settings.print);
    writer.Put(kList, "Style", kDetailsStyle);
    writer.Put(kLanguage, "Nr", settings.language == 1000 ? "1000" : "0");
    writer.Put(kOnline, "Port", std::to_string(settings.online_port));
    // An empty geometry is not written, so one already in the file stays.
    if (!settings.window_geometry.empty()) writer.Put(kWindow, "Geometry", settings.window_geometry);
    // A folder name is the user's: one the file cannot hold must not refuse
    // the whole save.
    const std::string_view folder = settings.project_folder;
    // A folder that has no ANSI form, or that holds CR, LF or NUL, is stored empty; the
    // string_view of length 3 is needed so NUL is among the searched characters.
    const bool storable = Utf8ToAnsi(folder) && folder.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
    writer.Put(kProject, "Folder", storable ? folder : std::string_view());
    return writer.Commit();
}

// Rewrites only the three Print keys; the rest of the file is kept because the writer loads it
// first.
FileResult SavePrintHeader(const std::filesystem::path& path, const PrintHeader& header) {
    SettingsWriter writer(path);
    PutPrintHeader(writer, header);
    return writer.Commit();
}

}  // namespace vanrix::qox
