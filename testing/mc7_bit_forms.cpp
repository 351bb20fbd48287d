// Encodings of the contacts on bits, from the opcode tables of the
// instruction set:
//   short (A, AN, O, ON): I C0/E0/C8/E8 + bit with the byte, Q the same with
//     80 + byte; M 80/A0/88/A8 + bit with the byte;
//   16-bit address: 00 (A, AN), 01 (O, ON), 05 (X, XN), second byte
//     N x 80 + area x 10 + bit;
//   memory-indirect: 51 (A ... ON) or 58 (X, XN), second byte
//     N x 80 + pointer location x 10 + O x 8 + area;
//   register-indirect: 79, area x 10 + register x 8 + y;
//   area-crossing FB 10 + y (AR1), 18 + y (AR2); parameter FB 80 + y.
// N is set for AN, ON and XN; y is the operation 0-5.

#include "testing/mc7_encoder.h"

namespace vanrix::testing {
namespace {

using mc7::OpArea;
using mc7::OpForm;
using mc7::Operand;
using mc7::OpWidth;
using mc7::Refuse;
using mc7::Word;

constexpr uint8_t kShortInputsOutputs[4] = {0xC0, 0xE0, 0xC8, 0xE8};
constexpr uint8_t kShortBitMemory[4] = {0x80, 0xA0, 0x88, 0xA8};
constexpr uint8_t kLongFirst[6] = {0x00, 0x00, 0x01, 0x01, 0x05, 0x05};

}  // namespace

Mc7Encoder& Mc7Encoder::BitContact(uint8_t y, const Operand& op) {
    if (op.width != OpWidth::Bit) Refuse("a contact takes a bit operand");
    const uint8_t negate = (y & 1) != 0 ? 0x80 : 0x00;
    const uint8_t reg = op.reg == mc7::Register::AR2 ? 0x08 : 0x00;
    switch (op.form) {
    case OpForm::AreaCrossing:
        return raw({Word(0xFB, static_cast<uint8_t>(0x10 | reg | y)), op.word});
    case OpForm::Parameter:
        return raw({Word(0xFB, static_cast<uint8_t>(0x80 | y)), op.word});
    case OpForm::Auto:
        if (y < 4 && (op.area == OpArea::I || op.area == OpArea::Q) && op.byte < 128) {
            const auto b1 = static_cast<uint8_t>(op.area == OpArea::Q ? 0x80 | op.byte : op.byte);
            return raw(Word(static_cast<uint8_t>(kShortInputsOutputs[y] + op.bit), b1));
        }
        if (y < 4 && op.area == OpArea::M && op.byte < 256)
            return raw(Word(static_cast<uint8_t>(kShortBitMemory[y] + op.bit), static_cast<uint8_t>(op.byte)));
        [[fallthrough]];
    case OpForm::Long:
        return raw({Word(kLongFirst[y], static_cast<uint8_t>(negate | mc7::BitAreaCode(op.area, "a contact") << 4 | (op.bit & 7))),
                    op.byte});
    case OpForm::MemoryIndirect: {
        const uint8_t orBit = y == 2 || y == 3 ? 0x08 : 0x00;
        const auto b1 = static_cast<uint8_t>(negate | mc7::BitPointerLocation(op.source) << 4 | orBit | mc7::BitAreaCode(op.area, "a contact"));
        return raw({Word(y >= 4 ? 0x58 : 0x51, b1), op.word});
    }
    case OpForm::RegisterIndirect:
        return raw({Word(0x79, static_cast<uint8_t>(mc7::BitAreaCode(op.area, "a contact") << 4 | reg | y)), op.word});
    }
    Refuse("no such contact form");
}

}  // namespace vanrix::testing
