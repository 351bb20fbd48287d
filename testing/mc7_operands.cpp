#include "testing/mc7_operands.h"

#include <array>
#include <stdexcept>
#include <string>

namespace vanrix::testing::mc7 {

void Refuse(const std::string& why) { throw std::logic_error("Mc7Encoder: " + why); }

namespace {

uint8_t Nibble(OpArea a) { return static_cast<uint8_t>(a); }
uint8_t Nibble(OpWidth w) { return static_cast<uint8_t>(w); }

// The one-word forms, indexed by width code - 1: I and Q share theirs
// (bit 7 of the second byte selects Q).
struct ShortForms {
    std::array<uint8_t, 3> load;
    std::array<uint8_t, 3> transfer;
    uint16_t limit;  // addresses below it fit
};
constexpr ShortForms kShortIQ{{0x4A, 0x52, 0x5A}, {0x4B, 0x53, 0x5B}, 128};
constexpr ShortForms kShortM{{0x0A, 0x12, 0x1A}, {0x0B, 0x13, 0x1B}, 256};
// No double word: 0 marks the missing form.
constexpr ShortForms kShortP{{0x72, 0x7A, 0x00}, {0x73, 0x7B, 0x00}, 256};

const ShortForms* ShortFormsOf(OpArea a) {
    switch (a) {
    case OpArea::I:
    case OpArea::Q:
        return &kShortIQ;
    case OpArea::M:
        return &kShortM;
    case OpArea::P:
        return &kShortP;
    default:
        return nullptr;
    }
}

// Where a pointer lies: M, DB, DI or L, as its area number (3-6);
// anything else is refused with `why`.
uint8_t PointerLocation(OpArea source, const char* why) {
    switch (source) {
    case OpArea::M:
    case OpArea::DB:
    case OpArea::DI:
    case OpArea::L:
        return static_cast<uint8_t>(source);
    default:
        Refuse(why);
    }
}

// A source's code in the memory-indirect second byte's high nibble.
uint8_t SourceCode(OpArea source, bool transfer) {
    const uint8_t code = PointerLocation(source, "a memory-indirect pointer is a direct double word of M, DB, DI or L");
    return transfer ? static_cast<uint8_t>(code + 8) : code;
}

std::vector<uint16_t> Encode(const Operand& op, bool transfer) {
    if (op.width == OpWidth::Bit) Refuse("bit operands have no load or transfer form");
    if (op.area == OpArea::P && op.peripheralOutput != transfer)
        Refuse(transfer ? "no transfer to peripheral inputs" : "no load from peripheral outputs");
    // Transfers: width codes 5 to 7 in the area forms.
    const auto w = static_cast<uint8_t>(Nibble(op.width) + (transfer ? 4 : 0));
    const uint8_t ar2 = op.reg == Register::AR2 ? 0x08 : 0x00;
    const bool areaForm = op.area != OpArea::Crossing && op.area != OpArea::V;

    switch (op.form) {
    case OpForm::Auto:
        if (const ShortForms* s = ShortFormsOf(op.area); s != nullptr && op.byte < s->limit) {
            const uint8_t first = (transfer ? s->transfer : s->load)[Nibble(op.width) - 1];
            if (first != 0) {
                const uint8_t selectQ = op.area == OpArea::Q ? 0x80 : 0x00;
                return {Word(first, static_cast<uint8_t>(op.byte | selectQ))};
            }
        }
        [[fallthrough]];
    case OpForm::Long:
        if (!areaForm) Refuse("no 16-bit address form for this area");
        return {Word(0x7E, static_cast<uint8_t>(Nibble(op.area) << 4 | w)), op.byte};
    case OpForm::MemoryIndirect: {
        if (!areaForm) Refuse("no memory-indirect form for this area");
        const uint8_t dword = op.width == OpWidth::Dword ? 0x08 : 0x00;
        const uint8_t first = op.width == OpWidth::Byte ? 0xBA : 0xBB;
        return {Word(first, static_cast<uint8_t>(SourceCode(op.source, transfer) << 4 | Nibble(op.area) | dword)),
                op.word};
    }
    case OpForm::RegisterIndirect:
        if (!areaForm) Refuse("no register-indirect form for this area");
        return {Word(0xBE, static_cast<uint8_t>(Nibble(op.area) << 4 | w | ar2)), op.word};
    case OpForm::AreaCrossing:
        return {Word(0xFB, static_cast<uint8_t>(w | ar2)), op.word};
    case OpForm::Parameter:
        if (op.area != OpArea::Crossing) Refuse("only B, W, D and X go through a pointer parameter");
        return {Word(0xFB, static_cast<uint8_t>(0xC0 | w)), op.word};
    }
    Refuse("unknown form");
}

}  // namespace

std::vector<uint16_t> EncodeLoad(const Operand& op) { return Encode(op, false); }

std::vector<uint16_t> EncodeTransfer(const Operand& op) { return Encode(op, true); }

uint8_t BitAreaCode(OpArea area, const char* role) {
    switch (area) {
    case OpArea::I:
    case OpArea::Q:
    case OpArea::M:
    case OpArea::DB:
    case OpArea::DI:
    case OpArea::L:
        return static_cast<uint8_t>(area);
    default:
        Refuse(std::string(role) + " takes a bit of I, Q, M, DBX, DIX or L, or one behind an area pointer");
    }
}

uint8_t BitPointerLocation(OpArea source) { return PointerLocation(source, "a bit pointer is MD, DBD, DID or LD"); }

std::vector<uint16_t> EncodeCountForm(const CountFormCodes& f, const CountOperand& op) {
    switch (op.form) {
    case OpForm::Auto:
        if (f.shortForm != 0 && op.number < 256) return {Word(f.shortForm, static_cast<uint8_t>(op.number))};
        [[fallthrough]];
    case OpForm::Long:
        return {Word(0xFB, f.longForm), op.number};
    case OpForm::Parameter:
        return {Word(0xFB, f.parameter), op.word};
    case OpForm::MemoryIndirect:
        switch (op.source) {
        case OpArea::M:
            return {Word(0xBF, f.mw), op.word};
        case OpArea::DB:
            return {Word(0xBF, f.dbw), op.word};
        case OpArea::DI:
            return {Word(0xBF, f.diw), op.word};
        case OpArea::L:
            return {Word(0xBF, f.lw), op.word};
        default:
            Refuse("a timer or counter number word is MW, DBW, DIW or LW");
        }
    default:
        Refuse("no such timer or counter form");
    }
}

}  // namespace vanrix::testing::mc7
