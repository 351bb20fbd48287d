#pragma once
// The fixture of the contact tests: the load and transfer rig (areas by
// name, OB 121, the fault record) with single steps of a block entered by
// hand, after a prologue of OPN DB 1 and OPN DI 2 so that both registers
// hold a block of known bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "testing/cpu/load_transfer_rig.h"
#include "testing/cpu/value_rig.h"

namespace vanrix::testing {

enum class Tgt : uint8_t { I, Q, M, DB, DI, L };

// The fault record as the image holds it, with the code address and the
// event id (read before the STOP entry takes it).
struct FaultBytes {
    uint16_t eventId = 0;
    uint8_t areaWidth = 0;
    uint32_t errorAddress = 0;
    uint16_t stopEventId = 0;
    uint32_t codeAddress = 0;
    friend bool operator==(const FaultBytes&, const FaultBytes&) = default;
};

inline void PrintTo(const FaultBytes& f, std::ostream* os) {
    *os << std::hex << "{event 0x" << f.eventId << ", area/width 0x" << int{f.areaWidth} << ", address 0x"
        << f.errorAddress << ", stop 0x" << f.stopEventId << ", code 0x" << f.codeAddress << "}" << std::dec;
}

class ContactRig : public LoadTransferRig {
public:
    static constexpr uint16_t kLocalSize = 16;
    // OPN DB 1 (20 01) and OPN DI 2 (FB 79 00 02): three words.
    static constexpr uint32_t kPrologueWords = 3;

    // DB 1 and DB 2 with `length` bytes (none when below 0).
    void Blocks(int dbLength, int diLength) {
        if (dbLength >= 0) Db(1, Bytes(static_cast<size_t>(dbLength)));
        if (diLength >= 0) Db(2, Bytes(static_cast<size_t>(diLength)));
    }
    // Enters OB 1 = prologue + `code` + BE with `localSize` bytes of local
    // data and runs the prologue; the instruction pointer is on `code`. A
    // register whose block is not loaded is closed (OPN DB 0, OPN DI 0)
    // rather than opened on nothing, which would be an error of its own.
    void EnterAfterPrologue(const Mc7Encoder& code, uint16_t localSize = kLocalSize) {
        Mc7Encoder all;
        all.OPN_DB(Loaded(1) ? 1 : 0).OPN_DI(Loaded(2) ? 2 : 0).words(Words(code)).BE();
        Enter(all, localSize);
        while (cpu.ip < kPrologueWords) Step();
        if (cpu.ip != kPrologueWords) throw std::logic_error("prologue");
    }
    bool Loaded(uint16_t db) const { return h.image.Block(DbEntry(db)).has_value(); }
    std::span<uint8_t> AreaOf(Tgt t) {
        switch (t) {
        case Tgt::I: return Inputs();
        case Tgt::Q: return Outputs();
        case Tgt::M: return Bits();
        case Tgt::DB: return DbData(1);
        case Tgt::DI: return DbData(2);
        case Tgt::L: return cpu.LocalData();
        }
        return {};
    }
    FaultBytes Fault() const {
        return {load_be16(h.image.Bytes(layout::kFaultEventId).data()), h.image.Load(layout::kFaultAreaWidth),
                h.image.Load(layout::kFaultErrorAddress), load_be16(h.image.Bytes(layout::kFaultStopEventId).data()),
                h.image.Load(layout::kFaultCodeAddress)};
    }
    bool ImagesCleared() {
        for (uint8_t b : Inputs()) if (b != 0) return false;
        for (uint8_t b : Outputs()) if (b != 0) return false;
        return true;
    }

    static std::vector<uint16_t> Words(const Mc7Encoder& code) {
        const std::vector<uint8_t> bytes = code.Code();
        std::vector<uint16_t> words;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) words.push_back(static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]));
        return words;
    }
};

// The bit forms that reach another block's data: FC 1 (local data
// kLocalSize) called by OB 1 (local data kCallerLocal, the FC's V), OPN DB 1,
// OPN DI 2, a lead, the instruction, BE and the parameter list {0, 0,
// pointer}, whose words 2 and 3 hold an area pointer. The test loads DB 1
// and DB 2 first.
class PointerFcRig : public ContactRig {
public:
    static constexpr uint16_t kCallerLocal = 12;

    // Enters the FC and runs it up to the instruction, at code word `at`.
    void EnterFcWithPointer(const Mc7Encoder& lead, const Mc7Encoder& instruction, uint32_t pointer) {
        const std::vector<uint16_t> before = Words(lead);
        const std::vector<uint16_t> words = Words(instruction);
        Mc7Encoder fc;
        fc.OPN_DB(1).OPN_DI(2).words(before).words(words).BE();
        fc.raw({0, 0, static_cast<uint16_t>(pointer >> 16), static_cast<uint16_t>(pointer)});
        testing::EnterFc(*this, kCallerLocal, fc, kLocalSize);
        at = kPrologueWords + static_cast<uint32_t>(before.size());
        cpu.SetParamList(at + static_cast<uint32_t>(words.size()) + 1);
        while (cpu.ip < at) Step();
    }
    uint32_t Advance() const { return cpu.ip - at; }

    uint32_t at = 0;
};

}  // namespace vanrix::testing
