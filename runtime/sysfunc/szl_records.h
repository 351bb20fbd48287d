#pragma once
// The records of the system status lists (SZL): one table of lists, read
// by RDSYSST inside the user program and, later, by the S7 server's SZL
// service. The builder touches no PLC memory: what a list shows of the
// running system comes in as the live state, and the records go out one by
// one into whatever buffer the reader holds.
//
// An SZL number is 16#xyNN: NN selects the list, the high byte the extract
// (16#00 every record, 16#01 one record by index, 16#0F the header only;
// some lists serve others).
#include <array>
#include <cstdint>
#include <span>

namespace vanrix {

// What the lists show of the running system, read by the caller.
struct SzlLiveState {
    uint32_t stateWord = 0;            // the S7 operating state (4 STOP, 8 RUN, ...)
    std::array<uint8_t, 8> clock{};    // the PLC clock's DATE_AND_TIME
};

enum class SzlRefusal : uint8_t {
    kNone,              // served
    kListUnknown,       // no list of that number
    kExtractNotServed,  // the list does not serve that extract
    kIndexNotServed,    // the extract serves no record of that index
};

struct SzlList;

// One answer: the length of each record, how many there are and whether
// only the header is asked for; the records themselves are written one by
// one, so an answer is built without holding them.
class SzlAnswer {
public:
    SzlRefusal Refusal() const { return refusal_; }
    bool Served() const { return refusal_ == SzlRefusal::kNone; }
    uint16_t RecordLength() const { return recordLength_; }
    // The records of the answer; with HeaderOnly() the list's record count,
    // and no record is written.
    uint16_t Count() const { return count_; }
    bool HeaderOnly() const { return headerOnly_; }
    // Writes record k (below Count()) into the first RecordLength() bytes
    // of `out`; writes nothing when `out` is shorter or k out of range.
    void Record(uint16_t k, std::span<uint8_t> out) const;

private:
    friend class SzlRecordBuilder;

    SzlRefusal refusal_ = SzlRefusal::kListUnknown;
    uint16_t recordLength_ = 0;
    uint16_t count_ = 0;
    bool headerOnly_ = false;
    // The selection the list's record writer works from.
    const SzlList* list_ = nullptr;
    uint8_t extract_ = 0;
    uint16_t first_ = 0;  // the list's record that answers record 0
    SzlLiveState live_{};
};

class SzlRecordBuilder {
public:
    // The answer of list NN, extract xy and `index` over `live`.
    static SzlAnswer Build(uint16_t szlNumber, uint16_t index, const SzlLiveState& live);
};

}  // namespace vanrix
