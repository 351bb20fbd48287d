/*
 * Builds system status list answers from a table of lists. Build finds the list by the SZL
 * number's low byte and lets the list's select function turn the extract (the high byte) and the
 * index into one of three things: a first row and count, a header-only count, or a refusal. It
 * returns an SzlAnswer that keeps the list, the selection, the request and the source. Record
 * later writes record k by calling the list's write function with row first + k, so records are
 * produced on demand into the caller's buffer. The state, figures, component, interrupt status,
 * capability, communication status, LED and diagnostic lists read the SzlSource; the others write
 * constant or computed bytes.
 */
#include "runtime/sysfunc/szl_records.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/byte_order.h"

namespace vanrix {

// What one extract and index of a list answer with.
struct SzlSelection {
    // kNone means served. Any other value makes Build return an answer without a list, so no
    // record can be written from it.
    SzlRefusal refusal = SzlRefusal::kNone;
    // The row number that record 0 maps to; record k is written as row first + k.
    uint16_t first = 0;
    // The number of records in the answer; for a header-only selection, the count reported in
    // N_DR.
    uint16_t count = 0;
    bool headerOnly = false;
};

// The extract and index a record is written for.
struct SzlRequest {
    // Passed to every write function, so that a list can shape its record by the request rather
    // than by the row, as the state, interrupt status and communication status lists do.
    uint8_t extract;
    uint16_t index;
};

// One list: its number (the low byte of the SZL number), the length of its
// records, which records an extract and index select, and how record `row`
// of the list is written. A list added here is served by every reader.
struct SzlList {
    uint8_t number;
    uint16_t recordLength;
    // select decides from the extract, the index and, for some lists, the source which rows
    // answer. write must fill recordLength bytes of out for a row that select produced.
    SzlSelection (*select)(uint8_t extract, uint16_t index, const SzlSource& source);
    void (*write)(uint16_t row, const SzlRequest& request, const SzlSource& source, std::span<uint8_t> out);
};

namespace {

// The extract values shared by several lists: all records, records chosen by index, and the header
// only.
constexpr uint8_t kExtractAll = 0x00;
constexpr uint8_t kExtractOne = 0x01;
constexpr uint8_t kExtractHeader = 0x0F;

// Shorthands for the three kinds of selection a select function returns.
constexpr SzlSelection Records(uint16_t first, uint16_t count) { return {SzlRefusal::kNone, first, count, false}; }
constexpr SzlSelection HeaderOnly(uint16_t count) { return {SzlRefusal::kNone, 0, count, true}; }
constexpr SzlSelection Refused(SzlRefusal why) { return {why, 0, 0, false}; }

// Copies a whole table row. Record checks that out holds recordLength bytes, so each table's row
// length must equal its list's recordLength in kLists.
template <size_t kRows, size_t kLength>
void CopyRow(const std::array<std::array<uint8_t, kLength>, kRows>& rows, uint16_t row, std::span<uint8_t> out) {
    std::memcpy(out.data(), rows[row].data(), kLength);
}

// --- 16#xy11 module identification ----------------------------------------------

constexpr size_t kModuleLength = 28;

// Lays out a 28-byte record: the index big-endian in bytes 0-1, the text in bytes 2-21 (padded
// with spaces or cut to 20 bytes), then the six given bytes in bytes 22-27.
constexpr std::array<uint8_t, kModuleLength> ModuleRecord(uint16_t index, std::string_view text,
                                                          std::array<uint8_t, 6> words) {
    std::array<uint8_t, kModuleLength> r{};
    r[0] = static_cast<uint8_t>(index >> 8);
    r[1] = static_cast<uint8_t>(index);
    for (size_t i = 0; i < 20; ++i) r[2 + i] = static_cast<uint8_t>(i < text.size() ? text[i] : ' ');
    for (size_t i = 0; i < 6; ++i) r[22 + i] = words[i];
    return r;
}

// The three records of the whole list, then the one extract 1 gives for
// index 7 (its first word is 0 where the list's is 16#0082).
constexpr std::array<std::array<uint8_t, kModuleLength>, 4> kModuleRows{
    ModuleRecord(0x0001, "Tessaroviel for W32 ", {0x00, 0x82, 0x00, 0x01, 0x00, 0x01}),
    ModuleRecord(0x0006, "Tessaroviel for W32 ", {0x00, 0x82, 0x00, 0x01, 0x00, 0x01}),
    ModuleRecord(0x0007, "Tessaroviel         ", {0x00, 0x82, 'V', 0x01, 0x06, 0x01}),
    ModuleRecord(0x0007, "Tessaroviel         ", {0x00, 0x00, 'V', 0x01, 0x06, 0x01}),
};

// Extract 0 gives the first three rows. Extract 1 maps each known index to one row, with index 7
// going to the fourth row. Extract 16#0F reports 3 with no records. Any other index or extract is
// refused.
SzlSelection SelectModule(uint8_t extract, uint16_t index, const SzlSource&) {
    switch (extract) {
    case kExtractAll: return Records(0, 3);
    case kExtractOne:
        if (index == 0x0001) return Records(0, 1);
        if (index == 0x0006) return Records(1, 1);
        if (index == 0x0007) return Records(3, 1);
        return Refused(SzlRefusal::kIndexNotServed);
    case kExtractHeader: return HeaderOnly(3);
    default: return Refused(SzlRefusal::kExtractNotServed);
    }
}

void WriteModule(uint16_t row, const SzlRequest&, const SzlSource&, std::span<uint8_t> out) {
    CopyRow(kModuleRows, row, out);
}

// --- 16#xy14 system areas -------------------------------------------------------------

constexpr std::array<std::array<uint8_t, 8>, 8> kAreaRows{{
    {0x00, 0x01, 0x00, 0x01, 0x40, 0x00, 0x00, 0x00},
    {0x00, 0x02, 0x00, 0x01, 0x40, 0x00, 0x00, 0x00},
    {0x00, 0x04, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00},
    {0x00, 0x05, 0x00, 0x01, 0x08, 0x00, 0x00, 0x08},
    {0x00, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
    {0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
    {0x00, 0x08, 0x00, 0x01, 0x40, 0x00, 0x00, 0x10},
    {0x00, 0x09, 0x00, 0x01, 0x00, 0x10, 0x00, 0x00},
}};

// Index n selects row n - 1 for n from 1 to 8; for example, index 3 gives row 2. Index 0 and any
// index above 8 are refused as unserved indexes.
SzlSelection SelectAreas(uint8_t extract, uint16_t index, const SzlSource&) {
    switch (extract) {
    case kExtractAll: return Records(0, kAreaRows.size());
    case kExtractOne:
        if (index >= 1 && index <= kAreaRows.size()) return Records(static_cast<uint16_t>(index - 1), 1);
        return Refused(SzlRefusal::kIndexNotServed);
    case kExtractHeader: return HeaderOnly(kAreaRows.size());
    default: return Refused(SzlRefusal::kExtractNotServed);
    }
}

void WriteAreas(uint16_t row, const SzlRequest&, const SzlSource&, std::span<uint8_t> out) {
    CopyRow(kAreaRows, row, out);
}

// --- 16#xy15 block types ----------------------------------------------------------------

// OB, DB, SDB, FC, SFC, FB, SFB: type word, highest number + 1, then the
// same six bytes.
constexpr std::array<std::array<uint8_t, 10>, 7> kBlockTypeRows{{
    {0x08, 0x00, 0x00, 0x80, 0x03, 0xD1, 0x00, 0x01, 0x00, 0x22},
    {0x0A, 0x00, 0x20, 0x00, 0x03, 0xD1, 0x00, 0x01, 0x00, 0x22},
    {0x0B, 0x00, 0x10, 0x00, 0x03, 0xD1, 0x00, 0x01, 0x00, 0x22},
    {0x0C, 0x00, 0x20, 0x00, 0x03, 0xD1, 0x00, 0x01, 0x00, 0x22},
    {0x0D, 0x00, 0x01, 0x00, 0x03, 0xD1, 0x00, 0x01, 0x00, 0x22},
    {0x0E, 0x00, 0x20, 0x00, 0x03, 0xD1, 0x00, 0x01, 0x00, 0x22},
    {0x0F, 0x00, 0x00, 0x80, 0x03, 0xD1, 0x00, 0x01, 0x00, 0x22},
}};

SzlSelection SelectBlockTypes(uint8_t extract, uint16_t index, const SzlSource&) {
    switch (extract) {
    case kExtractAll: return Records(0, kBlockTypeRows.size());
    case kExtractOne:
        // The index is a record's type word.
        for (uint16_t row = 0; row < kBlockTypeRows.size(); ++row) {
            const auto& r = kBlockTypeRows[row];
            // The record's first two bytes are read big-endian and compared with the index; for
            // example, index 16#0A00 matches the second row.
            if (index == (uint16_t{r[0]} << 8 | r[1])) return Records(row, 1);
        }
        return Refused(SzlRefusal::kIndexNotServed);
    case kExtractHeader: return HeaderOnly(kBlockTypeRows.size());
    default: return Refused(SzlRefusal::kExtractNotServed);
    }
}

void WriteBlockTypes(uint16_t row, const SzlRequest&, const SzlSource&, std::span<uint8_t> out) {
    CopyRow(kBlockTypeRows, row, out);
}

// --- 16#xy24 operating state ----------------------------------------------------------

constexpr uint32_t kStateRun = 8;
constexpr size_t kStateLength = 20;

// Extracts 1, 4 and 5 each give one record, written from the source at Record time. The index is
// not used.
SzlSelection SelectState(uint8_t extract, uint16_t, const SzlSource&) {
    if (extract == 0x01 || extract == 0x04 || extract == 0x05) return Records(0, 1);
    return Refused(SzlRefusal::kExtractNotServed);
}

// The record starts from zeros, with byte 2 set to 16#FF and byte 3 to the state word's low byte.
// Extract 1 sets a byte-1 code and ORs a mark into byte 3, both chosen by run. Extract 4 adds the
// stop reason block in bytes 4-11 only when not running. Extract 5 always adds the change reason
// block. In every case the source's 8-byte clock goes into bytes 12-19.
void WriteState(uint16_t, const SzlRequest& request, const SzlSource& source, std::span<uint8_t> out) {
    static constexpr std::array<uint8_t, 8> kStopReason{0xC7, 0x00, 0x00, 0x00, 0x00, 0x20, 0x07, 0x23};
    static constexpr std::array<uint8_t, 8> kChangeReason{0xC7, 0x00, 0x00, 0x00, 0x00, 0x03, 0x07, 0x23};
    const uint8_t extract = request.extract;
    const uint32_t state = source.StateWord();
    // Run holds only when the whole state word equals kStateRun; a word with the same low byte but
    // any higher bit set does not count as run.
    const bool run = state == kStateRun;
    std::array<uint8_t, kStateLength> r{};
    r[2] = 0xFF;
    r[3] = static_cast<uint8_t>(state);
    if (extract == 0x01) {
        r[0] = 0x43;
        r[1] = run ? 0x02 : 0x04;
        r[3] |= run ? 0x60 : 0x80;
    } else if (extract == 0x04) {
        r[0] = 0x51;
        r[1] = run ? 0x44 : 0x0F;
        if (!run) std::copy(kStopReason.begin(), kStopReason.end(), r.begin() + 4);
    } else {
        r[0] = 0x51;
        r[1] = 0x0F;
        std::copy(kChangeReason.begin(), kChangeReason.end(), r.begin() + 4);
    }
    const std::array<uint8_t, 8> clock = source.Clock();
    std::copy(clock.begin(), clock.end(), r.begin() + 12);
    std::memcpy(out.data(), r.data(), r.size());
}

// --- 16#xy00 the ids of all lists ---------------------------------------------------------

// The ids this system names, led by 16#0000 itself: the word that used to
// precede the list unannounced is a counted record, so the count matches
// what is sent.
constexpr std::array<uint16_t, 137> kIdRows{
    0x0000, 0x0100, 0x0200, 0x0300, 0x0F00, 0x0011, 0x0111, 0x0F11, 0x0012, 0x0112, 0x0F12, 0x0013, 0x0113,
    0x0F13, 0x0014, 0x0114, 0x0F14, 0x0015, 0x0115, 0x0F15, 0x0016, 0x0116, 0x0F16, 0x0017, 0x0117, 0x0F17,
    0x0019, 0x0119, 0x0F19, 0x001A, 0x0F1A, 0x001B, 0x0F1B, 0x001C, 0x011C, 0x0F1C, 0x0021, 0x0121, 0x0221,
    0x0921, 0x0A21, 0x0F21, 0x0022, 0x0122, 0x0822, 0x0922, 0x0F22, 0x0222, 0x0023, 0x0123, 0x0223, 0x0F23,
    0x0024, 0x0124, 0x0224, 0x0F24, 0x0424, 0x0524, 0x0131, 0x0F31, 0x0132, 0x0232, 0x0F32, 0x0033, 0x0F33,
    0x0036, 0x0136, 0x0F36, 0x0074, 0x0174, 0x0F74, 0x0081, 0x0181, 0x0281, 0x0381, 0x0581, 0x0681, 0x0781,
    0x0881, 0x0981, 0x0A81, 0x0B81, 0x0C81, 0x0F81, 0x0082, 0x0182, 0x0282, 0x0382, 0x0582, 0x0682, 0x0782,
    0x0882, 0x0982, 0x0A82, 0x0B82, 0x0C82, 0x0F82, 0x0090, 0x0190, 0x0F90, 0x0091, 0x0191, 0x0291, 0x0391,
    0x0E91, 0x0591, 0x0991, 0x0A91, 0x0C91, 0x0D91, 0x0F91, 0x0092, 0x0192, 0x0292, 0x0392, 0x0492, 0x0592,
    0x0692, 0x0F92, 0x00A0, 0x01A0, 0x04A0, 0x05A0, 0x06A0, 0x07A0, 0x08A0, 0x09A0, 0x0AA0, 0x0BA0, 0x0CA0,
    0x0DA0, 0x0EA0, 0x0FA0, 0x00B1, 0x00B2, 0x00B3, 0x00B4};
// Extract 3 follows the whole list in the same table.
constexpr std::array<uint16_t, 11> kIdExtract3{0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006,
                                                0x0007, 0x0008, 0x0009, 0x0010, 0x0011};

// Extract 0 gives the kIdRows rows, and extract 3 gives the rows numbered after them. For example,
// extract 3 selects rows 137 to 147, which WriteIds maps onto kIdExtract3. The header reports 137.
SzlSelection SelectIds(uint8_t extract, uint16_t, const SzlSource&) {
    switch (extract) {
    case kExtractAll: return Records(0, kIdRows.size());
    case 0x03: return Records(kIdRows.size(), kIdExtract3.size());
    case kExtractHeader: return HeaderOnly(kIdRows.size());
    default: return Refused(SzlRefusal::kExtractNotServed);
    }
}

void WriteIds(uint16_t row, const SzlRequest&, const SzlSource&, std::span<uint8_t> out) {
    // Rows past kIdRows index kIdExtract3 from 0; for example, row 140 writes kIdExtract3[3].
    store_be16(out.data(), row < kIdRows.size() ? kIdRows[row] : kIdExtract3[row - kIdRows.size()]);
}

// --- 16#xy12 CPU features --------------------------------------------------------------------

SzlSelection SelectFeatures(uint8_t extract, uint16_t index, const SzlSource&) {
    // The header reports 30. Extract 1 selects rows by index: 16#0100 gives rows 0-1, 16#0200
    // gives rows 2-3, and 16#0300 gives rows 4-27.
    if (extract == kExtractHeader) return HeaderOnly(30);
    if (extract != kExtractOne) return Refused(SzlRefusal::kExtractNotServed);
    switch (index) {
    case 0x0100: return Records(0, 2);
    case 0x0200: return Records(2, 2);
    case 0x0300: return Records(4, 24);
    default: return Refused(SzlRefusal::kIndexNotServed);
    }
}

// Rows 0-3 come from kFirst. A later row r writes r - 2 into the high byte; for example, row 4
// gives 16#0203 and row 27 gives 16#1903.
void WriteFeatures(uint16_t row, const SzlRequest&, const SzlSource&, std::span<uint8_t> out) {
    static constexpr std::array<uint16_t, 4> kFirst{0x0101, 0x0401, 0x0102, 0x0202};
    // Index 16#0300: the high byte counts 2 to 25 under the low byte 3.
    store_be16(out.data(), row < 4 ? kFirst[row] : static_cast<uint16_t>((row - 2) << 8 | 0x03));
}

// --- 16#xy13 user memory ----------------------------------------------------------------------

constexpr std::array<std::array<uint8_t, 36>, 2> kUserMemoryRows{{
    {0x00, 0x01, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x00, 0x02, 0x00, 0x03, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
}};

SzlSelection SelectUserMemory(uint8_t extract, uint16_t, const SzlSource&) {
    if (extract == kExtractAll) return Records(0, kUserMemoryRows.size());
    // The header counts 4 while the list holds 2, as tools know it.
    if (extract == kExtractHeader) return HeaderOnly(4);
    return Refused(SzlRefusal::kExtractNotServed);
}

void WriteUserMemory(uint16_t row, const SzlRequest&, const SzlSource&, std::span<uint8_t> out) {
    CopyRow(kUserMemoryRows, row, out);
}

// --- 16#xy1A memory areas ---------------------------------------------------------------------

constexpr std::array<std::array<uint8_t, 12>, 5> kMemoryAreaRows{{
    {0x10, 0x01, 0x00, 0x02, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00},
    {0x11, 0x01, 0x00, 0x02, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00},
    {0x00, 0x01, 0x00, 0x02, 0x00, 0xC0, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00},
    {0x00, 0x02, 0x01, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x08, 0x01, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
}};

// Shared selection for lists served only whole or as a header. It ignores the index and refuses
// any other extract.
SzlSelection SelectAllOrHeader(uint8_t extract, uint16_t count) {
    if (extract == kExtractAll) return Records(0, count);
    if (extract == kExtractHeader) return HeaderOnly(count);
    return Refused(SzlRefusal::kExtractNotServed);
}

SzlSelection SelectMemoryAreas(uint8_t extract, uint16_t, const SzlSource&) {
    return SelectAllOrHeader(extract, kMemoryAreaRows.size());
}

void WriteMemoryAreas(uint16_t row, const SzlRequest&, const SzlSource&, std::span<uint8_t> out) {
    CopyRow(kMemoryAreaRows, row, out);
}

// --- 16#xy1B memory figures -------------------------------------------------------------------

struct FigureRow {
    uint32_t head;
    uint32_t fields[4];
};

// Marks a field that WriteFigures fills from the source's block totals at write time, so a table
// value of all ones cannot be written as itself.
constexpr uint32_t kFromTotals = 0xFFFFFFFF;  // a field the store's totals fill

constexpr std::array<FigureRow, 16> kFigureRows{{
    {0x10000011, {0, 0, kFromTotals, kFromTotals}},
    {0x11000012, {0, 0, kFromTotals, kFromTotals}},
    {0x11000014, {0, 0, kFromTotals, kFromTotals}},
    {0x11000015, {0, 0, kFromTotals, kFromTotals}},
    {0x10000017, {0, 0, 0, 0}},
    {0x10000031, {0x00010000, 0, 0, 0}},
    {0x10000043, {0x00010000, 0x00000008, 0x00020000, 0}},
    {0x10000044, {0x00010000, 0x00000008, 0x00020000, 0}},
    {0x11000050, {0x00010000, 0x00000001, 0x00004000, 0}},
    {0x10000060, {0x00010000, 0x00000014, 0x00000960, 0}},
    {0x10000070, {0x00040000, 0, kFromTotals, kFromTotals}},
    {0x11000070, {0x00040000, 0, kFromTotals, kFromTotals}},
    {0x00000000, {0x00060000, 0, kFromTotals, 0}},
    {0x00000070, {0, 0, kFromTotals, kFromTotals}},
    {0x08000000, {0x00060000, 0, 0, 0}},
    {0x08000070, {0x00060000, 0, 0, 0}},
}};

SzlSelection SelectFigures(uint8_t extract, uint16_t, const SzlSource&) {
    return SelectAllOrHeader(extract, kFigureRows.size());
}

// Totals are read only when the third field is marked, and which totals go into fields 3 and 4
// follows the row number, so reordering kFigureRows changes them. Rows 10 and 11 write the same
// free figure into both fields. Row 12's fourth field is not marked and stays 0. Row 13 is the
// only marked row that reaches the default case.
void WriteFigures(uint16_t row, const SzlRequest&, const SzlSource& source, std::span<uint8_t> out) {
    const FigureRow& r = kFigureRows[row];
    uint32_t third = 0, fourth = 0;
    if (r.fields[2] == kFromTotals) {
        const SzlBlockTotals t = source.BlockTotals();
        switch (row) {
        case 0: third = t.codeLength, fourth = t.codeCount; break;
        case 1: third = t.dbLength, fourth = t.dbCount; break;
        case 2: third = t.sdbLength, fourth = t.sdbCount; break;
        case 3: third = t.db8Length, fourth = t.db8Count; break;
        case 10: third = fourth = t.freeCode; break;
        case 11: third = fourth = t.freeData; break;
        case 12: third = t.used; break;
        default: third = t.free, fourth = t.freeHeap; break;
        }
    }
    // Each record is five big-endian 32-bit words, the head and then the four fields, which makes
    // the 20 bytes that kLists gives.
    store_be32(out.data(), r.head);
    store_be32(out.data() + 4, r.fields[0]);
    store_be32(out.data() + 8, r.fields[1]);
    store_be32(out.data() + 12, r.fields[2] == kFromTotals ? third : r.fields[2]);
    store_be32(out.data() + 16, r.fields[3] == kFromTotals ? fourth : r.fields[3]);
}

// --- 16#xy1C component identification -----------------------------------------------------------

constexpr size_t kComponentLength = 34;
// The indexes that have a record, in row order; extract 1 looks the index up here.
constexpr std::array<uint16_t, 8> kComponentIndexes{1, 2, 3, 4, 5, 7, 9, 11};
constexpr uint16_t kComponentMac = 5;

SzlSelection SelectComponents(uint8_t extract, uint16_t index, const SzlSource&) {
    switch (extract) {
    case kExtractAll: return Records(0, kComponentIndexes.size());
    case kExtractOne:
        for (uint16_t row = 0; row < kComponentIndexes.size(); ++row)
            if (kComponentIndexes[row] == index) return Records(row, 1);
        return Records(0, 0);  // an index without a record: none, and that is no fault
    case kExtractHeader: return HeaderOnly(kComponentIndexes.size());
    default: return Refused(SzlRefusal::kExtractNotServed);
    }
}

// Each record is zeroed and carries its index in bytes 0-1. For some indexes, text or bytes follow
// from byte 2, while indexes without a case keep only the index. Any text must fit the 32 bytes
// after the index.
void WriteComponent(uint16_t row, const SzlRequest&, const SzlSource& source, std::span<uint8_t> out) {
    const uint16_t index = kComponentIndexes[row];
    std::fill_n(out.begin(), kComponentLength, uint8_t{0});
    store_be16(out.data(), index);
    auto text = [&](std::string_view t) { std::copy(t.begin(), t.end(), out.begin() + 2); };
    switch (index) {
    case 1: text("K4CPU"); break;
    case 2:
    case 7: text("Mirtel"); break;
    case 4: text("Original QOX IT Equipment"); break;
    case kComponentMac: {
        // The serial number is the host adapter's MAC in hex digits.
        static constexpr char kHex[] = "0123456789ABCDEF";
        const std::array<uint8_t, 6> mac = source.Mac();
        // Each MAC byte becomes two hex digits, high nibble first; for example, 16#3A writes '3'
        // and then 'A'.
        for (size_t i = 0; i < mac.size(); ++i) {
            out[2 + 2 * i] = static_cast<uint8_t>(kHex[mac[i] >> 4]);
            out[3 + 2 * i] = static_cast<uint8_t>(kHex[mac[i] & 0x0F]);
        }
        break;
    }
    case 9: out[3] = 0x01; break;
    default: break;
    }
}

// --- 16#xy21 interrupt list ---------------------------------------------------------------------

constexpr std::array<uint32_t, 23> kInterruptRows{
    0x1001FE01, 0x1031FE1E, 0x1032FE1F, 0x1033FE20, 0x1034FE21, 0x1035FE22, 0x1036FE23, 0x1037FE24,
    0x1038FE25, 0x1039FE26, 0x3001FE50, 0x3021FE51, 0x3042FE52, 0x3061FE53, 0x3081FE54, 0x30A1FE55,
    0x30C1FE56, 0x30D2FE57, 0x1091FE5A, 0x1081FE64, 0x1085FE66, 0x2021FE79, 0x2042FE7A};

SzlSelection SelectInterrupts(uint8_t extract, uint16_t, const SzlSource&) {
    return SelectAllOrHeader(extract, kInterruptRows.size());
}

// Each record is one big-endian 32-bit word taken from the table.
void WriteInterrupts(uint16_t row, const SzlRequest&, const SzlSource&, std::span<uint8_t> out) {
    store_be32(out.data(), kInterruptRows[row]);
}

// --- 16#xy22 interrupt status of one OB -----------------------------------------------------------

constexpr size_t kInterruptStatusLength = 28;

// OB 1 and OBs 30-38 take their records from the source's start information.
bool ObWithTask(uint16_t index) { return index == 1 || (index >= 30 && index <= 38); }

// Only extract 2 is served. An OB with a task gives one record when the source has its start
// information, and otherwise no such object. OBs 20-23 give no record, without a fault. OBs 10-17,
// 80-87 and 100-102 give one record. Any other index is no such object.
SzlSelection SelectInterruptStatus(uint8_t extract, uint16_t index, const SzlSource& source) {
    if (extract != 0x02) return Refused(SzlRefusal::kExtractNotServed);
    if (ObWithTask(index)) {
        // The start information is read here only to test that it exists; WriteInterruptStatus
        // reads it again when writing.
        std::array<uint8_t, 20> info{};
        return source.StartInformation(static_cast<uint8_t>(index), info) ? Records(0, 1)
                                                                          : Refused(SzlRefusal::kNoSuchObject);
    }
    if (index >= 20 && index <= 23) return Records(0, 0);
    if ((index >= 10 && index <= 17) || (index >= 80 && index <= 87) || (index >= 100 && index <= 102))
        return Records(0, 1);
    return Refused(SzlRefusal::kNoSuchObject);
}

// Builds a 28-byte record. Every index gets the clock in bytes 12-19 and the state word's low
// nibble in byte 23; the first bytes then depend on the index. For an OB with a task, the start
// information is copied after the clock, so its 20 bytes replace bytes 0-19, the clock included.
void WriteInterruptStatus(uint16_t, const SzlRequest& request, const SzlSource& source, std::span<uint8_t> out) {
    const uint16_t index = request.index;
    std::array<uint8_t, kInterruptStatusLength> r{};
    const std::array<uint8_t, 8> clock = source.Clock();
    std::copy(clock.begin(), clock.end(), r.begin() + 12);
    r[23] = static_cast<uint8_t>(source.StateWord() & 0x0F);
    auto head = [&](uint32_t v) { store_be32(r.data(), v); };
    if (ObWithTask(index)) {
        // A task that ended since the selection leaves its record zeroed.
        std::array<uint8_t, 20> info{};
        if (source.StartInformation(static_cast<uint8_t>(index), info)) std::copy(info.begin(), info.end(), r.begin());
    } else if (index >= 10 && index <= 17) {
        // OBs 10-17 put the OB number into the low byte; for example, OB 12 gives 16#0000020C.
        head(0x00000200u | index);
    } else if (index == 80) {
        head(0x35011A50);
        // For OB 80, bytes 8-11 take the source's two cycle words, big-endian.
        const std::array<uint16_t, 2> cycle = source.CycleWords();
        store_be16(r.data() + 8, cycle[0]);
        store_be16(r.data() + 10, cycle[1]);
    } else if (index == 81) {
        head(0x38211A51);
        r[6] = 0xF8;
    } else if (index == 82) {
        head(0x38421A52);
    } else if (index == 83 || index == 84) {
        // The low byte is the OB number, so OB 83 gives 16#38611A53 and OB 84 gives 16#38611A54.
        head(0x38611A00u | index);
    } else if (index == 85) {
        head(0x35A11A55);
    } else if (index == 86) {
        head(0x38C11A56);
    } else if (index == 87) {
        head(0x35D21A57);
    } else if (index == 100 || index == 101) {
        // OB 100 gives 16#13811B64 and OB 101 gives 16#13811B65.
        head(0x13811B00u | index);
    } else if (index == 102) {
        head(0x13851B66);
    }
    std::memcpy(out.data(), r.data(), r.size());
}

// --- 16#xy23 priority classes -------------------------------------------------------------------

// One record per entry of the module table: OB 1, 10, 20-23, 30-38, 40-47
// and 0.
constexpr uint16_t kPriorityClasses = 24;

// Extract 1 selects the first min(index, 24) classes; for example, index 5 gives rows 0-4 and
// index 0 gives none.
SzlSelection SelectPriorityClasses(uint8_t extract, uint16_t index, const SzlSource&) {
    if (extract == kExtractOne) return Records(0, std::min(index, kPriorityClasses));
    return SelectAllOrHeader(extract, kPriorityClasses);
}

// Row r writes r + 1 into byte 0. Bytes 4, 5 and 8 are fixed, and the rest of the 18 bytes stay
// zero.
void WritePriorityClass(uint16_t row, const SzlRequest&, const SzlSource&, std::span<uint8_t> out) {
    std::fill_n(out.begin(), 18, uint8_t{0});
    out[0] = static_cast<uint8_t>(row + 1);
    out[4] = 0x40;
    out[5] = 0x0F;
    out[8] = 0x40;
}

// --- 16#xy31 communication capability -------------------------------------------------------------

constexpr size_t kCommLength = 40;

struct CommRow {
    uint16_t index;
    std::array<uint8_t, kCommLength> bytes;
};

// Byte values not listed are zero, because the array is initialised from the given bytes and
// zero-filled to 40, so a row lists only its leading bytes.
template <typename... B>
constexpr std::array<uint8_t, kCommLength> Comm(B... b) {
    return {static_cast<uint8_t>(b)...};
}

constexpr std::array<CommRow, 8> kCapabilityRows{{
    {1, Comm(0x00, 0x01, 0x00, 0xF0, 0x00, 0x05, 0x00, 0x02, 0xDC, 0x6C, 0x00, 0x02, 0xDC, 0x6C)},
    {2, Comm(0x00, 0x02, 0xBE, 0xFF, 0x07, 0x00, 0x00, 0x00, 0x00, 0x02, 0x04, 0x00, 0x00, 0x00, 0x38, 0x02, 0x02,
             0x00, 0x00, 0x00, 0x7D, 0x10, 0x00, 0x05, 0x07, 0x10, 0x00, 0x00, 0x01, 0xE0, 0x00, 0x22, 0x01, 0x00,
             0x00, 0x00, 0x00, 0x11, 0x00, 0x00)},
    // Bytes 6-7 take the negotiated PDU size.
    {3, Comm(0x00, 0x03, 0x7F, 0xF0, 0x83, 0x01, 0x00, 0x00, 0x00, 0x20, 0x00, 0x01, 0x03, 0x84)},
    {4, Comm(0x00, 0x04, 0xFE, 0x83, 0x3F, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0x38, 0x38, 0x38, 0x02, 0x40)},
    {5, Comm(0x00, 0x05, 0x2E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x78)},
    {6, Comm(0x00, 0x06, 0xF3, 0xF9, 0xE0, 0x03, 0x00, 0x00, 0xFF, 0x7E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
             0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x0A, 0x01, 0x2C, 0x01, 0x00, 0x00, 0x26, 0x00, 0x4C)},
    {9, Comm(0x00, 0x09, 0x01, 0x01, 0x00, 0x00, 0x21, 0xC0, 0x10, 0xE0, 0x00, 0x08)},
    {16, Comm(0x00, 0x10, 0x1F, 0x00, 0x0F, 0x00, 0x3F, 0x00, 0x7F, 0x00, 0x00, 0x20)},
}};

// Only extract 1 is served, and the index must match a row's index field; otherwise the answer is
// no such object.
SzlSelection SelectCapability(uint8_t extract, uint16_t index, const SzlSource&) {
    if (extract != kExtractOne) return Refused(SzlRefusal::kExtractNotServed);
    for (uint16_t row = 0; row < kCapabilityRows.size(); ++row)
        if (kCapabilityRows[row].index == index) return Records(row, 1);
    return Refused(SzlRefusal::kNoSuchObject);
}

// The whole 40 bytes are copied first. The PDU size is read from the source at write time, not at
// selection.
void WriteCapability(uint16_t row, const SzlRequest&, const SzlSource& source, std::span<uint8_t> out) {
    std::copy(kCapabilityRows[row].bytes.begin(), kCapabilityRows[row].bytes.end(), out.begin());
    if (kCapabilityRows[row].index == 3) store_be16(out.data() + 6, source.NegotiatedPdu());
}

// --- 16#xy32 communication status ----------------------------------------------------------------

SzlSelection SelectCommStatus(uint8_t extract, uint16_t, const SzlSource&) {
    // Every index has a record; those not listed carry the index alone.
    if (extract != kExtractOne) return Refused(SzlRefusal::kExtractNotServed);
    return Records(0, 1);
}

// Every record starts as 40 zero bytes with the requested index in bytes 0-1. Indexes 1, 2, 4, 8,
// 9 and 10 fill more bytes, and index 2 copies its 16 fixed bytes over the start, the index word
// included.
void WriteCommStatus(uint16_t, const SzlRequest& request, const SzlSource& source, std::span<uint8_t> out) {
    std::array<uint8_t, kCommLength> r{};
    const uint16_t index = request.index;
    store_be16(r.data(), index);
    switch (index) {
    case 1:
        store_be16(r.data() + 2, 1);
        store_be16(r.data() + 4, 1);
        store_be16(r.data() + 6, 1);
        store_be16(r.data() + 14, 0x000A);
        store_be16(r.data() + 18, 0x0014);
        break;
    case 2: {
        static constexpr std::array<uint8_t, 16> kTwo{0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,
                                                      0x00, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01};
        std::copy(kTwo.begin(), kTwo.end(), r.begin());
        break;
    }
    case 4:
        store_be16(r.data() + 2, 1);
        store_be16(r.data() + 6, 1);
        // Bytes 8-9 get 2 when the source's mode word is 1, and 3 otherwise.
        store_be16(r.data() + 8, source.ModeWord() == 1 ? 0x0002 : 0x0003);
        break;
    case 8: {
        const std::array<uint8_t, 8> clock = source.Clock();
        std::copy(clock.begin(), clock.end(), r.begin() + 22);
        store_be16(r.data() + 38, 1);
        break;
    }
    case 9:
    // Indexes 9 and 10 both write the same 32-bit word at byte 2.
    case 10: store_be32(r.data() + 2, 0x0002DC6C); break;
    default: break;
    }
    std::memcpy(out.data(), r.data(), r.size());
}

// --- 16#xy74 LEDs ----------------------------------------------------------------------------------

constexpr std::array<uint16_t, 9> kLedIds{0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0008, 0x000B, 0x000C};

// Extract 1 serves only index 6, with row 5, whose id in kLedIds is 16#0006; every other index is
// refused.
SzlSelection SelectLeds(uint8_t extract, uint16_t index, const SzlSource&) {
    if (extract == kExtractOne) return index == 6 ? Records(5, 1) : Refused(SzlRefusal::kIndexNotServed);
    return SelectAllOrHeader(extract, kLedIds.size());
}

// The source's seven LED states are matched to rows by position, so rows 7 and 8 (ids 16#000B and
// 16#000C) get 0.
void WriteLed(uint16_t row, const SzlRequest&, const SzlSource& source, std::span<uint8_t> out) {
    const std::array<uint8_t, 7> leds = source.Leds();
    store_be16(out.data(), kLedIds[row]);
    out[2] = row < leds.size() ? leds[row] : 0;
    out[3] = 0;  // no LED flashes
}

// --- 16#0D91 module status --------------------------------------------------------------------------

constexpr std::array<std::array<uint8_t, 16>, 2> kModuleStatusRows{{
    {0x00, 0x00, 0x00, 0x02, 0xFF, 0x7F, 0x82, 0x00, 0x82, 0x00, 0x00, 0x00, 0x02, 0xB4, 0x01, 0x00},
    {0x00, 0x00, 0x00, 0x03, 0xFD, 0x1F, 0x88, 0xAC, 0x88, 0xAC, 0x00, 0x00, 0x02, 0xB4, 0x01, 0x00},
}};

// Only extract 16#0D is served, and it gives both rows; the list itself is found by its low byte
// 16#91.
SzlSelection SelectModuleStatus(uint8_t extract, uint16_t, const SzlSource&) {
    if (extract == 0x0D) return Records(0, kModuleStatusRows.size());
    return Refused(SzlRefusal::kExtractNotServed);
}

void WriteModuleStatus(uint16_t row, const SzlRequest&, const SzlSource&, std::span<uint8_t> out) {
    CopyRow(kModuleStatusRows, row, out);
}

// --- 16#xyA0 diagnostic buffer -------------------------------------------------------------------

constexpr uint16_t kDiagEntryLength = 20;

// The count is the source's diagnostic entry count clamped to 16#FFFF. Extract 1 gives the first
// min(index, count) entries; for example, index 10 with 4 entries gives 4.
SzlSelection SelectDiagnostics(uint8_t extract, uint16_t index, const SzlSource& source) {
    const auto count = static_cast<uint16_t>(std::min<uint32_t>(source.DiagCount(), 0xFFFF));
    if (extract == kExtractOne) return Records(0, std::min(index, count));
    return SelectAllOrHeader(extract, count);
}

void WriteDiagnostic(uint16_t row, const SzlRequest&, const SzlSource& source, std::span<uint8_t> out) {
    // out.first<20>() needs at least 20 bytes, which Record's length check against recordLength
    // ensures.
    source.DiagEntry(row, out.first<kDiagEntryLength>());
}

// The lists by number: every reader serves those it knows.
constexpr SzlList kLists[] = {
    {0x11, kModuleLength, SelectModule, WriteModule},
    {0x14, 8, SelectAreas, WriteAreas},
    {0x15, 10, SelectBlockTypes, WriteBlockTypes},
    {0x24, kStateLength, SelectState, WriteState},
    {0x00, 2, SelectIds, WriteIds},
    {0x12, 2, SelectFeatures, WriteFeatures},
    {0x13, 36, SelectUserMemory, WriteUserMemory},
    {0x1A, 12, SelectMemoryAreas, WriteMemoryAreas},
    {0x1B, 20, SelectFigures, WriteFigures},
    {0x1C, kComponentLength, SelectComponents, WriteComponent},
    {0x21, 4, SelectInterrupts, WriteInterrupts},
    {0x22, kInterruptStatusLength, SelectInterruptStatus, WriteInterruptStatus},
    {0x23, 18, SelectPriorityClasses, WritePriorityClass},
    {0x31, kCommLength, SelectCapability, WriteCapability},
    {0x32, kCommLength, SelectCommStatus, WriteCommStatus},
    {0x74, 4, SelectLeds, WriteLed},
    {0x91, 16, SelectModuleStatus, WriteModuleStatus},
    {0xA0, kDiagEntryLength, SelectDiagnostics, WriteDiagnostic},
};

}  // namespace

// Writes nothing for an unserved or header-only answer, for k at or past the count, or for an out
// shorter than one record. Otherwise it writes row first_ + k; for example, module extract 1 with
// index 7 has first 3, so k 0 writes row 3.
void SzlAnswer::Record(uint16_t k, std::span<uint8_t> out) const {
    if (list_ == nullptr || source_ == nullptr || headerOnly_ || k >= count_ || out.size() < recordLength_) return;
    list_->write(static_cast<uint16_t>(first_ + k), SzlRequest{extract_, index_}, *source_, out);
}

// An SZL number whose low byte names no list, or whose selection is refused, returns before the
// list and source are set, so Record writes nothing. A refusal is kept for the caller.
SzlAnswer SzlRecordBuilder::Build(uint16_t szlNumber, uint16_t index, const SzlSource& source) {
    SzlAnswer a;
    // The low byte picks the list and the high byte is the extract; for example, 16#0111 gives
    // list 16#11 with extract 1.
    const uint8_t number = static_cast<uint8_t>(szlNumber);
    const auto list = std::find_if(std::begin(kLists), std::end(kLists),
                                   [&](const SzlList& l) { return l.number == number; });
    if (list == std::end(kLists)) return a;
    const uint8_t extract = static_cast<uint8_t>(szlNumber >> 8);
    const SzlSelection s = list->select(extract, index, source);
    a.refusal_ = s.refusal;
    if (!a.Served()) return a;
    a.recordLength_ = list->recordLength;
    a.count_ = s.count;
    a.headerOnly_ = s.headerOnly;
    a.list_ = &*list;
    a.extract_ = extract;
    a.first_ = s.first;
    a.index_ = index;
    // The answer keeps a pointer to the source because records are written from it later, so the
    // source must outlive the answer.
    a.source_ = &source;
    return a;
}

}  // namespace vanrix
