// Encodings of the timer and counter value loads and of the address
// register forms, from the opcode tables of the instruction set.
#include <utility>

#include "testing/mc7_encoder.h"

namespace vanrix::testing {
namespace {

using mc7::CountKind;
using mc7::CountOperand;
using mc7::OpArea;
using mc7::OpForm;
using mc7::OpWidth;
using mc7::Refuse;
using mc7::Word;

using CountForms = mc7::CountFormCodes;
constexpr CountForms kTimerBinary{0x02, 0xE6, 0xA6, 0x36, 0x46, 0x56, 0x66};
constexpr CountForms kTimerBcd{0x0C, 0xE9, 0xA9, 0x39, 0x49, 0x59, 0x69};
constexpr CountForms kCounterBinary{0x42, 0xF6, 0xB6, 0xB6, 0xC6, 0xD6, 0xE6};
constexpr CountForms kCounterBcd{0x4C, 0xF9, 0xB9, 0xB9, 0xC9, 0xD9, 0xE9};

std::vector<uint16_t> EncodeCountLoad(const CountOperand& op, bool bcd) {
    const CountForms& f = op.kind == CountKind::Timer ? (bcd ? kTimerBcd : kTimerBinary)
                                                      : (bcd ? kCounterBcd : kCounterBinary);
    return mc7::EncodeCountForm(f, op);
}

}  // namespace

Mc7Encoder& Mc7Encoder::L(const CountOperand& op) { return words(EncodeCountLoad(op, false)); }

Mc7Encoder& Mc7Encoder::LC(const CountOperand& op) { return words(EncodeCountLoad(op, true)); }

Mc7Encoder& Mc7Encoder::AddressRegisterMemory(uint8_t low, const mc7::Operand& dword) {
    if (dword.width != OpWidth::Dword || dword.form != OpForm::Auto)
        Refuse("LAR and TAR take a direct double word");
    // FE second byte: M 3x, DB 4x, DI 5x, L 6x, V 7x (LAR only).
    static constexpr std::pair<OpArea, uint8_t> kAreas[] = {
        {OpArea::M, 0x30}, {OpArea::DB, 0x40}, {OpArea::DI, 0x50}, {OpArea::L, 0x60}, {OpArea::V, 0x70}};
    const bool transfer = low == 0x7 || low == 0xF;
    uint8_t high = 0;
    for (const auto& [area, code] : kAreas)
        if (area == dword.area && !(transfer && area == OpArea::V)) high = code;
    if (high == 0) Refuse("LAR reaches M, DB, DI, L and V; TAR M, DB, DI and L");
    return raw({Word(0xFE, static_cast<uint8_t>(high | low)), dword.byte});
}

}  // namespace vanrix::testing
