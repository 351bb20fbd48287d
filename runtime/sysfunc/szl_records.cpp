#include "runtime/sysfunc/szl_records.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vanrix {

// What one extract and index of a list answer with.
struct SzlSelection {
    SzlRefusal refusal = SzlRefusal::kNone;
    uint16_t first = 0;
    uint16_t count = 0;
    bool headerOnly = false;
};

// One list: its number (the low byte of the SZL number), the length of its
// records, which records an extract and index select, and how record `row`
// of the list is written. A list added here is served by every reader.
struct SzlList {
    uint8_t number;
    uint16_t recordLength;
    SzlSelection (*select)(uint8_t extract, uint16_t index);
    void (*write)(uint16_t row, uint8_t extract, const SzlLiveState& live, std::span<uint8_t> out);
};

namespace {

constexpr uint8_t kExtractAll = 0x00;
constexpr uint8_t kExtractOne = 0x01;
constexpr uint8_t kExtractHeader = 0x0F;

constexpr SzlSelection Records(uint16_t first, uint16_t count) { return {SzlRefusal::kNone, first, count, false}; }
constexpr SzlSelection HeaderOnly(uint16_t count) { return {SzlRefusal::kNone, 0, count, true}; }
constexpr SzlSelection Refused(SzlRefusal why) { return {why, 0, 0, false}; }

template <size_t kRows, size_t kLength>
void CopyRow(const std::array<std::array<uint8_t, kLength>, kRows>& rows, uint16_t row, std::span<uint8_t> out) {
    std::memcpy(out.data(), rows[row].data(), kLength);
}

// --- 16#xy11 module identification ----------------------------------------------

constexpr size_t kModuleLength = 28;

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

SzlSelection SelectModule(uint8_t extract, uint16_t index) {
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

void WriteModule(uint16_t row, uint8_t, const SzlLiveState&, std::span<uint8_t> out) {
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

SzlSelection SelectAreas(uint8_t extract, uint16_t index) {
    switch (extract) {
    case kExtractAll: return Records(0, kAreaRows.size());
    case kExtractOne:
        if (index >= 1 && index <= kAreaRows.size()) return Records(static_cast<uint16_t>(index - 1), 1);
        return Refused(SzlRefusal::kIndexNotServed);
    case kExtractHeader: return HeaderOnly(kAreaRows.size());
    default: return Refused(SzlRefusal::kExtractNotServed);
    }
}

void WriteAreas(uint16_t row, uint8_t, const SzlLiveState&, std::span<uint8_t> out) { CopyRow(kAreaRows, row, out); }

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

SzlSelection SelectBlockTypes(uint8_t extract, uint16_t index) {
    switch (extract) {
    case kExtractAll: return Records(0, kBlockTypeRows.size());
    case kExtractOne:
        // The index is a record's type word.
        for (uint16_t row = 0; row < kBlockTypeRows.size(); ++row) {
            const auto& r = kBlockTypeRows[row];
            if (index == (uint16_t{r[0]} << 8 | r[1])) return Records(row, 1);
        }
        return Refused(SzlRefusal::kIndexNotServed);
    case kExtractHeader: return HeaderOnly(kBlockTypeRows.size());
    default: return Refused(SzlRefusal::kExtractNotServed);
    }
}

void WriteBlockTypes(uint16_t row, uint8_t, const SzlLiveState&, std::span<uint8_t> out) {
    CopyRow(kBlockTypeRows, row, out);
}

// --- 16#xy24 operating state ----------------------------------------------------------

constexpr uint32_t kStateRun = 8;
constexpr size_t kStateLength = 20;

SzlSelection SelectState(uint8_t extract, uint16_t) {
    if (extract == 0x01 || extract == 0x04 || extract == 0x05) return Records(0, 1);
    return Refused(SzlRefusal::kExtractNotServed);
}

void WriteState(uint16_t, uint8_t extract, const SzlLiveState& live, std::span<uint8_t> out) {
    static constexpr std::array<uint8_t, 8> kStopReason{0xC7, 0x00, 0x00, 0x00, 0x00, 0x20, 0x07, 0x23};
    static constexpr std::array<uint8_t, 8> kChangeReason{0xC7, 0x00, 0x00, 0x00, 0x00, 0x03, 0x07, 0x23};
    const bool run = live.stateWord == kStateRun;
    std::array<uint8_t, kStateLength> r{};
    r[2] = 0xFF;
    r[3] = static_cast<uint8_t>(live.stateWord);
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
    std::copy(live.clock.begin(), live.clock.end(), r.begin() + 12);
    std::memcpy(out.data(), r.data(), r.size());
}

// The lists by number; the S7 server's lists join this table.
constexpr SzlList kLists[] = {
    {0x11, kModuleLength, SelectModule, WriteModule},
    {0x14, 8, SelectAreas, WriteAreas},
    {0x15, 10, SelectBlockTypes, WriteBlockTypes},
    {0x24, kStateLength, SelectState, WriteState},
};

}  // namespace

void SzlAnswer::Record(uint16_t k, std::span<uint8_t> out) const {
    if (list_ == nullptr || headerOnly_ || k >= count_ || out.size() < recordLength_) return;
    list_->write(static_cast<uint16_t>(first_ + k), extract_, live_, out);
}

SzlAnswer SzlRecordBuilder::Build(uint16_t szlNumber, uint16_t index, const SzlLiveState& live) {
    SzlAnswer a;
    const uint8_t number = static_cast<uint8_t>(szlNumber);
    const auto list = std::find_if(std::begin(kLists), std::end(kLists),
                                   [&](const SzlList& l) { return l.number == number; });
    if (list == std::end(kLists)) return a;
    const uint8_t extract = static_cast<uint8_t>(szlNumber >> 8);
    const SzlSelection s = list->select(extract, index);
    a.refusal_ = s.refusal;
    if (!a.Served()) return a;
    a.recordLength_ = list->recordLength;
    a.count_ = s.count;
    a.headerOnly_ = s.headerOnly;
    a.list_ = &*list;
    a.extract_ = extract;
    a.first_ = s.first;
    a.live_ = live;
    return a;
}

}  // namespace vanrix
