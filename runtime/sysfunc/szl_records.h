#pragma once
// The records of the system status lists (SZL): one table of lists, read
// by RDSYSST inside the user program and by the S7 server's SZL service.
// The builder touches no PLC memory: what a list shows of the running
// system comes in through the reader's source, and the records go out one
// by one into whatever buffer the reader holds.
//
// An SZL number is 16#xyNN: NN selects the list, the high byte the extract
// (16#00 every record, 16#01 one record by index, 16#0F the header only;
// some lists serve others).
#include <array>
#include <cstdint>
#include <span>

namespace vanrix {

// What the memory lists show of the loaded blocks (lengths are the
// headers' total lengths) and the store's memory figures.
struct SzlBlockTotals {
    uint32_t codeLength = 0, codeCount = 0;          // OB, FB, FC
    uint32_t dbLength = 0, dbCount = 0;              // DBs whose header byte 4 is 5
    uint32_t sdbLength = 0, sdbCount = 0;
    uint32_t db8Length = 0, db8Count = 0;            // DBs whose header byte 4 is 8
    uint32_t freeCode = 0, freeData = 0, used = 0, free = 0, freeHeap = 0;
};

// What the lists show of the running system. The reader supplies it (the
// user program's context, an S7 connection, a test double); every part it
// does not override reads as nothing: zeros, no task, no entry. A list
// asks each part when it selects or writes its records, so a source that
// must show one consistent state reads it once and answers from its copy.
class SzlSource {
public:
    virtual ~SzlSource() = default;
    // The S7 operating state (4 STOP, 8 RUN, 10 HOLD, ...).
    virtual uint32_t StateWord() const { return 0; }
    // The PLC clock's DATE_AND_TIME.
    virtual std::array<uint8_t, 8> Clock() const { return {}; }
    // The seven LED bytes the kernel keeps.
    virtual std::array<uint8_t, 7> Leds() const { return {}; }
    virtual uint32_t ModeWord() const { return 0; }
    // The first two cycle-time words.
    virtual std::array<uint16_t, 2> CycleWords() const { return {}; }
    // The 20-byte start information of the task of OB `ob`; false when the
    // OB has no task.
    virtual bool StartInformation(uint8_t ob, std::span<uint8_t, 20> out) const {
        (void)ob;
        (void)out;
        return false;
    }
    virtual SzlBlockTotals BlockTotals() const { return {}; }
    // The diagnostic entries (20 bytes each, newest first): their number,
    // and entry `k` into `out`.
    virtual uint32_t DiagCount() const { return 0; }
    virtual void DiagEntry(uint32_t k, std::span<uint8_t, 20> out) const {
        (void)k;
        (void)out;
    }
    // The MAC of the host's first network adapter; zeros without one.
    virtual std::array<uint8_t, 6> Mac() const { return {}; }
    // The reader's negotiated PDU size.
    virtual uint16_t NegotiatedPdu() const { return 240; }
};

// A source of the operating state and the clock alone.
class SzlLiveState final : public SzlSource {
public:
    explicit SzlLiveState(uint32_t stateWord = 0, std::array<uint8_t, 8> clock = {})
        : stateWord_(stateWord), clock_(clock) {}
    uint32_t StateWord() const override { return stateWord_; }
    std::array<uint8_t, 8> Clock() const override { return clock_; }

private:
    uint32_t stateWord_;
    std::array<uint8_t, 8> clock_;
};

enum class SzlRefusal : uint8_t {
    kNone,              // served
    kListUnknown,       // no list of that number
    kExtractNotServed,  // the list does not serve that extract
    kIndexNotServed,    // the extract serves no record of that index
    kNoSuchObject,      // the index names no object this system has (a task, a record)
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
    uint16_t index_ = 0;
    const SzlSource* source_ = nullptr;
};

class SzlRecordBuilder {
public:
    // The answer of list NN, extract xy and `index` over `source`, which
    // must outlive the answer.
    static SzlAnswer Build(uint16_t szlNumber, uint16_t index, const SzlSource& source);
    // The answer keeps the source: a temporary would leave it dangling.
    static SzlAnswer Build(uint16_t szlNumber, uint16_t index, const SzlSource&& source) = delete;
};

}  // namespace vanrix
