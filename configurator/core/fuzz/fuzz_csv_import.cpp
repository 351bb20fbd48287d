// CSV bytes through the import into a station, saved and read back: no field
// may carry a line-forging byte and every count must equal its lines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "configurator/core/flat_tables.h"
#include "configurator/stationfile/entry_text.h"

namespace {

using namespace vanrix::qox;

// A small fixed station file, parsed anew for every input so each run starts from the same tables;
// the check after LoadStationView requires that it loads.
constexpr std::string_view kStation =
    "[Identifikation]\r\nIdent=K2\r\n[Station]\r\nName=Halle\r\n"
    "[TCP-Connections]\r\nC1=TCP\x7FN\x7F" "5\x7F\r\n[SER-Connections]\r\nC1=\x7F" "3\x7F" "1\x7F" "ASCII\x7F\r\n"
    "[Lokal]\r\nAnzahlTcp=1\r\nAnzahlSer=1\r\n";

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first input byte picks the table the CSV goes into, taken modulo the table count; the
    // remaining bytes are the CSV, so a one-byte input imports an empty CSV.
    const auto table = static_cast<ConnectionTable>(data[0] % kConnectionTableCount);
    const std::string_view csv(reinterpret_cast<const char*>(data + 1), size - 1);

    StationFile file = StationFile::Parse(kStation);
    const auto fields = LoadStationView(file, "halle");
    Check(fields.has_value());
    FlatTables tables = LoadFlatGrids(file);
    const CsvImport imported = ImportCsv(csv, table);
    if (imported.status == CsvImport::Status::Ok) {
        // An accepted import must hold the titles row plus between one and kMaxTableRows data
        // rows.
        Check(imported.table.size() >= 2 && imported.table.size() <= kMaxTableRows + 1);
        tables[static_cast<size_t>(table)] = imported.table;
    }
    // The write runs whether or not the import was accepted; a refused import leaves the loaded
    // table in place, and the write must succeed in both cases.
    const WriteResult written = WriteStationFromFlatGrids(file, *fields, tables);
    Check(written.ok());

    const StationFile reloaded = StationFile::Parse(file.Bytes());
    for (size_t t = 0; t < kConnectionTableCount; ++t) {
        const ConnectionTableInfo& info = TableInfo(static_cast<ConnectionTable>(t));
        const std::string count = reloaded.Read(kSectionCounts, info.count_key, "");
        size_t lines = 0;
        for (const StationFile::Entry& entry : reloaded.Entries(info.section)) {
            // Keys must run C1, C2, C3 and so on without a gap or a duplicate, which makes `lines`
            // the number of entries for the count check below.
            Check(entry.key == "C" + std::to_string(++lines));
        }
        // A missing count key reads as the empty string, which no std::to_string result equals, so
        // it fails even for a section with no lines.
        Check(count == std::to_string(lines));
        for (const ConnectionRow& row : ReadConnectionRows(reloaded, static_cast<ConnectionTable>(t))) {
            Check(row.size() == info.field_count);
            for (const std::string& field : row) {
                // Together with the field count check above, this means every field came back from
                // the save as exactly one field.
                Check(field.find_first_of(std::string_view("\x7F\r\n", 3)) == std::string::npos);
            }
        }
    }
    return 0;
}
