// Word logic: AW, OW, XOW on ACCU1-L and AD, OD, XOD on the whole of ACCU1,
// with ACCU2 or with a constant after the instruction (a 32-bit constant
// high word first). CC1 tells whether the result is not 0, counting only
// ACCU1-L in the word forms; CC0 and OV are cleared; nothing else changes.
#include <array>

#include "runtime/cpu/cpu_context.h"
#include "runtime/instructions/bit_logic/bit_logic_units.h"
#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/common/status_classifiers.h"

namespace vanrix {
namespace {

enum class WordOp : uint8_t { kAnd, kOr, kXor };
enum class WordSource : uint8_t { kAccu2, kConstant };

struct WordLogic {
    WordOp op;
    bool doubleWord;
    WordSource operand;
};

constexpr uint32_t Length(WordLogic w) {
    return w.operand == WordSource::kAccu2 ? 1 : w.doubleWord ? 3 : 2;
}

template <WordOp op>
constexpr uint32_t Apply(uint32_t a, uint32_t b) {
    if constexpr (op == WordOp::kAnd) return a & b;
    else if constexpr (op == WordOp::kOr) return a | b;
    else return a ^ b;
}

template <WordLogic w>
void OpWordLogic(CpuContext& cpu) {
    uint32_t operand = cpu.accu2;
    if constexpr (w.operand == WordSource::kConstant)
        operand = w.doubleWord ? uint32_t{cpu.Operand(1)} << 16 | cpu.Operand(2) : cpu.Operand(1);
    uint32_t result;
    if constexpr (w.doubleWord) {
        result = cpu.accu1 = Apply<w.op>(cpu.accu1, operand);
    } else {
        result = Apply<w.op>(cpu.accu1, operand) & 0xFFFF;
        cpu.accu1 = (cpu.accu1 & 0xFFFF0000) | result;
    }
    ApplyStatus(cpu.status, {static_cast<uint8_t>(result != 0 ? 1 : 0), 0, 0});
    cpu.ip += Length(w);
}

constexpr std::array<OpcodeRow, 12> kWordLogicRows{{
    Row(0x41, 0x00, OpWordLogic<WordLogic{WordOp::kAnd, false, WordSource::kAccu2}>),
    Row(0x49, 0x00, OpWordLogic<WordLogic{WordOp::kOr, false, WordSource::kAccu2}>),
    Row(0x51, 0x00, OpWordLogic<WordLogic{WordOp::kXor, false, WordSource::kAccu2}>),
    Row(0x68, 0x34, OpWordLogic<WordLogic{WordOp::kAnd, false, WordSource::kConstant}>),
    Row(0x68, 0x44, OpWordLogic<WordLogic{WordOp::kOr, false, WordSource::kConstant}>),
    Row(0x68, 0x54, OpWordLogic<WordLogic{WordOp::kXor, false, WordSource::kConstant}>),
    Row(0x68, 0x37, OpWordLogic<WordLogic{WordOp::kAnd, true, WordSource::kAccu2}>),
    Row(0x68, 0x47, OpWordLogic<WordLogic{WordOp::kOr, true, WordSource::kAccu2}>),
    Row(0x68, 0x57, OpWordLogic<WordLogic{WordOp::kXor, true, WordSource::kAccu2}>),
    Row(0x68, 0x36, OpWordLogic<WordLogic{WordOp::kAnd, true, WordSource::kConstant}>),
    Row(0x68, 0x46, OpWordLogic<WordLogic{WordOp::kOr, true, WordSource::kConstant}>),
    Row(0x68, 0x56, OpWordLogic<WordLogic{WordOp::kXor, true, WordSource::kConstant}>),
}};

}  // namespace

void InstallWordLogicOps(DispatchTableBuilder& table) { InstallRows(table, kWordLogicRows); }

}  // namespace vanrix
