// Encodings of the timer and counter value loads and of the address
// register forms, from the opcode tables of the instruction set.
#include <stdexcept>
#include <string>

#include "testing/mc7_encoder.h"

namespace vanrix::testing {
namespace {

using mc7::CountKind;
using mc7::CountOperand;
using mc7::OpArea;
using mc7::OpForm;
using mc7::OpWidth;

[[noreturn]] void Refuse(const char* why) { throw std::logic_error(std::string("Mc7Encoder: ") + why); }

constexpr uint16_t Word(uint8_t b0, uint8_t b1) { return static_cast<uint16_t>(b0 << 8 | b1); }

// One operation's forms, as the table lists them.
struct CountForms {
    uint8_t shortForm;  // first byte, the number in the second
    uint8_t longForm;   // FB xx
    uint8_t parameter;  // FB xx
    uint8_t mw, dbw, diw, lw;  // BF xx
};
constexpr CountForms kTimerBinary{0x02, 0xE6, 0xA6, 0x36, 0x46, 0x56, 0x66};
constexpr CountForms kTimerBcd{0x0C, 0xE9, 0xA9, 0x39, 0x49, 0x59, 0x69};
constexpr CountForms kCounterBinary{0x42, 0xF6, 0xB6, 0xB6, 0xC6, 0xD6, 0xE6};
constexpr CountForms kCounterBcd{0x4C, 0xF9, 0xB9, 0xB9, 0xC9, 0xD9, 0xE9};

std::vector<uint16_t> EncodeCountLoad(const CountOperand& op, bool bcd) {
    const CountForms& f = op.kind == CountKind::Timer ? (bcd ? kTimerBcd : kTimerBinary)
                                                      : (bcd ? kCounterBcd : kCounterBinary);
    switch (op.form) {
    case OpForm::Auto:
        if (op.number < 256) return {Word(f.shortForm, static_cast<uint8_t>(op.number))};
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

}  // namespace

Mc7Encoder& Mc7Encoder::L(const CountOperand& op) { return words(EncodeCountLoad(op, false)); }

Mc7Encoder& Mc7Encoder::LC(const CountOperand& op) { return words(EncodeCountLoad(op, true)); }

Mc7Encoder& Mc7Encoder::AddressRegisterMemory(uint8_t low, const mc7::Operand& dword) {
    if (dword.width != OpWidth::Dword || dword.form != OpForm::Auto)
        Refuse("LAR and TAR take a direct double word");
    // FE second byte: M 3x, DB 4x, DI 5x, L 6x, V 7x (LAR only).
    uint8_t high;
    switch (dword.area) {
    case OpArea::M:
        high = 0x30;
        break;
    case OpArea::DB:
        high = 0x40;
        break;
    case OpArea::DI:
        high = 0x50;
        break;
    case OpArea::L:
        high = 0x60;
        break;
    case OpArea::V:
        if (low == 0x7 || low == 0xF) Refuse("no TAR into the previous local data");
        high = 0x70;
        break;
    default:
        Refuse("LAR and TAR reach M, DB, DI, L and (LAR) V");
    }
    return raw({Word(0xFE, static_cast<uint8_t>(high | low)), dword.byte});
}

}  // namespace vanrix::testing
