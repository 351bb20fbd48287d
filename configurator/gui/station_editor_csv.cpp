// StationEditor: CSV export and import of the visible table. The station
// file's lines go through the flat tables (grouped cells unpacked into
// columns of their own) and back.
#include <algorithm>
#include <cstring>

#include "configurator/core/flat_tables.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/project_browser.h"
#include "configurator/gui/station_editor.h"
#include "configurator/gui/station_io.h"
#include "configurator/gui/text_grid.h"
#include "configurator/gui/user_prompts.h"

namespace vanrix::qox {
namespace {

// Copies every row of the grid, the title row 0 included, as strings column by column; a grid of 3
// rows and 12 columns gives 3 vectors of 12 strings each.
FlatTable TableOf(const TextGrid& grid) {
    FlatTable table;
    table.reserve(static_cast<size_t>(grid.RowCount()));
    for (int r = 0; r < grid.RowCount(); ++r) {
        std::vector<std::string> row;
        row.reserve(static_cast<size_t>(grid.ColCount()));
        for (int c = 0; c < grid.ColCount(); ++c) row.push_back(grid.Cell(c, r).toStdString());
        table.push_back(std::move(row));
    }
    return table;
}

// Data rows only; row 0 keeps the titles of the current language.
void ShowTable(TextGrid& grid, const FlatTable& table) {
    // At least two rows, so a table holding only its title row still shows one empty data row.
    // Table row 0 is skipped below and cells past the grid's last column are dropped.
    grid.SetRowCount(std::max<int>(2, static_cast<int>(table.size())));
    grid.ClearData(0);
    for (size_t r = 1; r < table.size(); ++r) {
        for (size_t c = 0; c < table[r].size() && c < static_cast<size_t>(grid.ColCount()); ++c) {
            grid.SetCell(static_cast<int>(c), static_cast<int>(r), Qs(table[r][c]));
        }
    }
}

FileRequest CsvRequest(const QString& title, const QString& folder) {
    return {title, folder, QStringLiteral("csv"), Lang(text::kCsvFilter), QString()};
}

}  // namespace

// Reads the station file on disk, not the tables shown, which is why export and import save first.
// A file that cannot be loaded gives the flat tables of an empty StationFile.
void StationEditor::LoadFlatGrids() {
    const auto file = StationFile::Load(browser_.CurrentPath());
    const FlatTables tables = qox::LoadFlatGrids(file ? *file : StationFile{});
    for (size_t t = 0; t < kConnectionTableCount; ++t) ShowTable(*flats_[t], tables[t]);
}

void StationEditor::ExportClick() {
    // The implicit save makes the file hold what is shown. Nothing is exported when that save
    // fails or no station file is current.
    if (!save_() || browser_.CurrentPath().empty()) return;
    LoadFlatGrids();
    const QString chosen = prompts_.saveFile(CsvRequest(Lang(text::kCsvExport), browser_.CurrentFolder()));
    if (chosen.isEmpty()) return;
    // Only the visible table goes out, from its flat grid and with its title row 0.
    const FileResult result = ExportCsvFile(ToPath(chosen), TableOf(*FlatGrid(VisibleTable())));
    if (!result.ok) ShowWriteFailure(prompts_, ToPath(chosen), result);
}

void StationEditor::ImportClick() {
    if (!save_() || browser_.CurrentPath().empty()) return;
    const ConnectionTable table = VisibleTable();
    const QString chosen = prompts_.openFile(CsvRequest(Lang(text::kCsvImport), browser_.CurrentFolder()));
    // Cancelled or refused: the station file is left as it is.
    if (chosen.isEmpty()) return;
    // A read failure shows the file name and the system's error text. Any other status than Ok is
    // refused with its own text, and the station file stays untouched.
    const CsvImport imported = ImportCsvFile(ToPath(chosen), table);
    if (imported.status == CsvImport::Status::ReadFailed) {
        prompts_.message(MessageKind::Error, ErrorCaption(),
                         chosen + QLatin1Char('\n') + Qs(std::strerror(imported.error_number)));
        return;
    }
    if (imported.status != CsvImport::Status::Ok) {
        prompts_.message(MessageKind::Error, ErrorCaption(), Qs(ImportRefusalText(imported, table)));
        return;
    }
    LoadFlatGrids();
    // Counts the rows a save would write now and after the import. For example, 5 before and 3
    // after asks the user, and a "no" leaves the file as it is. Equal or more rows are taken
    // without asking.
    const int before = WrittenRows(TableOf(*FlatGrid(table)), table);
    const int after = WrittenRows(imported.table, table);
    if (after < before &&
        !prompts_.ask(Lang(text::kCsvImport),
                      Qs(FormatText(Lang(text::kImportDropsLines).toStdString(),
                                    {TableCaption(table), std::to_string(before), std::to_string(after)})))) {
        return;
    }
    // Only the visible flat grid takes the imported rows. The other three keep what LoadFlatGrids
    // just read, so they are written back unchanged.
    ShowTable(*FlatGrid(table), imported.table);
    if (!WriteStationFromFlatGrids()) return;
    // The file is remembered first, so the editor's own write is not seen as another program's
    // change. The station is then reloaded with its shown name kept and marked saved, since the
    // tables now equal the file.
    RememberDisk();
    ClearGrids();
    LoadStation(nullptr);
    MarkSaved();
    ConnectionsPageControlChange();
    emit currentConnectionChanged();
    if (imported.cleaned > 0) {
        prompts_.message(MessageKind::Information, InformationCaption(), Qs(FieldsCleanedText(imported.cleaned)));
    }
}

bool StationEditor::WriteStationFromFlatGrids() {
    const std::filesystem::path& path = browser_.CurrentPath();
    if (path.empty()) return false;
    FlatTables tables;
    for (size_t t = 0; t < kConnectionTableCount; ++t) tables[t] = TableOf(*flats_[t]);
    // The station fields come from the editor, the four tables from the flat grids.
    const WriteResult result = qox::WriteStationFromFlatGrids(path, CollectView(), tables);
    if (!result.ok()) {
        ShowWriteFailure(prompts_, path, result);
        return false;
    }
    return true;
}

}  // namespace vanrix::qox
