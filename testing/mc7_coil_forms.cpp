// Encodings of the coils S, R and =, from the opcode tables of the
// instruction set:
//   short: I D0/F0/D8 + bit with the byte, Q the same with 80 + byte; M
//     90/B0/98 + bit with the byte;
//   16-bit address: 09 (S, R) or 41 (=), second byte R x 80 + area x 10 + bit;
//   memory-indirect: 58 (S, R) or 59 (=), second byte
//     R x 80 + pointer location x 10 + (S, R: 8) + area;
//   register-indirect: 79, 80 + area x 10 + register x 8 + y;
//   area-crossing FB 20 + register x 8 + y; parameter FB 90 + y.
// y is the operation: 0 S, 1 R, 2 =.

#include "testing/mc7_encoder.h"

namespace vanrix::testing {
namespace {

using mc7::OpArea;
using mc7::OpForm;
using mc7::Operand;
using mc7::OpWidth;
using mc7::Refuse;
using mc7::Word;

constexpr uint8_t kShortInputsOutputs[3] = {0xD0, 0xF0, 0xD8};
constexpr uint8_t kShortBitMemory[3] = {0x90, 0xB0, 0x98};

}  // namespace

Mc7Encoder& Mc7Encoder::Coil(uint8_t y, const Operand& op) {
    if (op.width != OpWidth::Bit) Refuse("a coil takes a bit operand");
    const uint8_t reset = y == 1 ? 0x80 : 0x00;
    const uint8_t reg = op.reg == mc7::Register::AR2 ? 0x08 : 0x00;
    switch (op.form) {
    case OpForm::AreaCrossing:
        return raw({Word(0xFB, static_cast<uint8_t>(0x20 | reg | y)), op.word});
    case OpForm::Parameter:
        return raw({Word(0xFB, static_cast<uint8_t>(0x90 | y)), op.word});
    case OpForm::Auto:
        if ((op.area == OpArea::I || op.area == OpArea::Q) && op.byte < 128) {
            const auto b1 = static_cast<uint8_t>(op.area == OpArea::Q ? 0x80 | op.byte : op.byte);
            return raw(Word(static_cast<uint8_t>(kShortInputsOutputs[y] + (op.bit & 7)), b1));
        }
        if (op.area == OpArea::M && op.byte < 256)
            return raw(Word(static_cast<uint8_t>(kShortBitMemory[y] + (op.bit & 7)), static_cast<uint8_t>(op.byte)));
        [[fallthrough]];
    case OpForm::Long:
        return raw({Word(y == 2 ? 0x41 : 0x09, static_cast<uint8_t>(reset | mc7::BitAreaCode(op.area, "a coil") << 4 | (op.bit & 7))),
                    op.byte});
    case OpForm::MemoryIndirect: {
        const auto b1 = static_cast<uint8_t>(reset | mc7::BitPointerLocation(op.source) << 4 | (y == 2 ? 0x00 : 0x08) |
                                             mc7::BitAreaCode(op.area, "a coil"));
        return raw({Word(y == 2 ? 0x59 : 0x58, b1), op.word});
    }
    case OpForm::RegisterIndirect:
        return raw({Word(0x79, static_cast<uint8_t>(0x80 | mc7::BitAreaCode(op.area, "a coil") << 4 | reg | y)), op.word});
    }
    Refuse("no such coil form");
}

}  // namespace vanrix::testing
