/*
 * Gives the windows shared helpers for file work: converting paths to Qt strings and back,
 * comparing paths by their text, and reporting outcomes through a UserPrompts object. A write
 * failure becomes one error box: a translated lead text, then the path, then the reason on its own
 * line when one is known. WriteDnsEntries loads a station file and writes each pair into the DNS
 * section in the given order. It saves only when every write succeeded.
 */
#include "configurator/gui/station_io.h"

#include "configurator/core/checks.h"
#include "configurator/core/station_view.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/user_prompts.h"
#include "configurator/stationfile/station_record.h"

namespace vanrix::qox {

QString ErrorCaption() {
    return Lang(text::kErrorCaption);
}

QString WarningCaption() {
    return Lang(text::kWarningCaption);
}

QString InformationCaption() {
    return Lang(text::kInformationCaption);
}

QString PathText(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

std::filesystem::path ToPath(const QString& path) {
    return std::filesystem::path(path.toStdString());
}

// The comparison is purely lexical. It reads no file system, so a link and its target still count
// as different paths.
bool SamePath(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

void ShowWriteFailure(UserPrompts& prompts, const std::filesystem::path& path, const WriteResult& result) {
    QString text = Lang(text::kWriteFailed) + PathText(path);
    const std::string reason = WriteFailureText(result);
    // With no reason text the message ends at the path, without a trailing newline.
    if (!reason.empty()) text += QLatin1Char('\n') + Qs(reason);
    prompts.message(MessageKind::Error, ErrorCaption(), text);
}

void ShowWriteFailure(UserPrompts& prompts, const std::filesystem::path& path, const FileResult& result) {
    QString text = Lang(text::kWriteFailed) + PathText(path);
    if (!result.reason.empty()) text += QLatin1Char('\n') + Qs(result.reason);
    prompts.message(MessageKind::Error, ErrorCaption(), text);
}

void ShowLocalIdWarnings(UserPrompts& prompts, const StationView& view) {
    // An empty text means CheckLocalIds found nothing to report, and then no box is shown at all.
    const std::string text = LocalIdWarningText(CheckLocalIds(view));
    if (!text.empty()) prompts.message(MessageKind::Warning, WarningCaption(), Qs(text));
}

WriteResult WriteDnsEntries(const std::filesystem::path& path,
                            const std::vector<std::pair<std::string, std::string>>& entries) {
    auto file = StationFile::Load(path);
    // A file that cannot be loaded is reported as StoreFailed; the caller gets no detail beyond
    // that.
    if (!file) return WriteResult{.error = WriteError::StoreFailed};
    for (const auto& [key, value] : entries) {
        WriteResult written = file->Write(kSectionDns, key, value);
        // The first failing write is returned as it came. The remaining entries are skipped and
        // Save is never reached, so the file on disk keeps its old contents.
        if (!written.ok()) return written;
    }
    if (!file->Save(path)) return WriteResult{.error = WriteError::StoreFailed};
    // An empty, default-built result is returned when the load, every write and the save all went
    // through.
    return {};
}

}  // namespace vanrix::qox
