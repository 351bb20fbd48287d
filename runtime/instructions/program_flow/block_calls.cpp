// The call unit: UC and CC of FCs, FBs, SFCs and SFBs and OPN DB/DI in the
// one-word forms and the sixty FB xy forms, one template over the number's
// source and the operation; and InstallCallOps with its opcode map.
#include <array>
#include <optional>
#include <span>
#include <utility>

#include "runtime/instructions/common/installer_list.h"
#include "runtime/instructions/common/programming_error.h"
#include "runtime/instructions/program_flow/flow_ops.h"

namespace vanrix {
namespace {

// Where a form takes its block number from.
enum class Source : uint8_t {
    kCodeByte,   // one-word forms: the second code byte
    kConstant,   // x = 7: the operand word w itself
    kBitMemory,  // x = 3: the M word at byte w
    kLocal,      // x = 6: the L word at byte w
    kDbWord,     // x = 4: the word at byte w of the DB in the DB register
    kDiWord,     // x = 5: the same in the DI register
    kParameter,  // x = D: word w of the actual-parameter list
};

enum class Action : uint8_t { kFc, kFb, kSfc, kSfb, kOpenDb, kOpenDi };

struct Operation {
    Action action;
    bool conditional;  // CC: only with RLO 1
};

// --- The block number ---------------------------------------------------------------

constexpr ErrorRow kNumberInM = UnmaskableError(0x2522, 0x23);
constexpr ErrorRow kNumberInDb = UnmaskableError(0x2522, 0x24);
constexpr ErrorRow kNumberInDi = UnmaskableError(0x2522, 0x25);

// The big-endian word at byte w of `bytes`, or nullopt when it does not fit.
std::optional<uint16_t> WordAt(std::span<const uint8_t> bytes, uint16_t w) {
    if (uint32_t{w} + 2 > bytes.size()) return std::nullopt;
    return load_be16(bytes.data() + w);
}

// The data of the DB a register holds; empty when none is open (or it was
// deleted meanwhile).
std::span<const uint8_t> DataOf(const CpuContext& cpu, EntryRef reg) {
    const std::optional<ConstBlockView> block = cpu.Image().Block(reg);
    return block ? block->body : std::span<const uint8_t>{};
}

// The block number of the form at the instruction pointer, or nullopt after
// the error its source raised (the form then completes without effect).
template <Source source>
std::optional<uint16_t> TakeBlockNumber(CpuContext& cpu) {
    if constexpr (source == Source::kCodeByte) {
        return cpu.Code()[2 * cpu.ip + 1];
    } else {
        const uint16_t w = cpu.Operand(1);
        std::optional<uint16_t> n;
        if constexpr (source == Source::kConstant) {
            n = w;
        } else if constexpr (source == Source::kBitMemory) {
            if (!(n = WordAt(cpu.Image().Area(ImageArea::BitMemory), w))) RaiseProgrammingError(cpu, w, kNumberInM);
        } else if constexpr (source == Source::kLocal) {
            if (!(n = WordAt(cpu.LocalData(), w))) RaiseProgrammingError(cpu, 0, kLocalDataError);
        } else if constexpr (source == Source::kDbWord) {
            if (!(n = WordAt(DataOf(cpu, cpu.DbRegister()), w))) RaiseProgrammingError(cpu, w, kNumberInDb);
        } else if constexpr (source == Source::kDiWord) {
            if (!(n = WordAt(DataOf(cpu, cpu.DiRegister()), w))) RaiseProgrammingError(cpu, w, kNumberInDi);
        } else {
            static_assert(source == Source::kParameter);
            n = ParamWordOrError(cpu, w);
        }
        return n;
    }
}

// --- The operations ---------------------------------------------------------------------

// Status bits of every call, made or not (BE restores the same).
void EnterCall(StatusBits& s) {
    s[kFc] = s[kOr] = s[kOs] = 0;
    s[kSta] = 1;
}

struct CodeBlockKind {
    uint8_t type;
    ErrorRow notLoaded;
    ErrorRow badNumber;
};
constexpr CodeBlockKind kFc{BLOCK_FC, MaskableError(0x253C, 0x7C, 28), MaskableError(0x2534, 0x7E, 20)};
constexpr CodeBlockKind kFb{BLOCK_FB, MaskableError(0x253E, 0x7E, 30), MaskableError(0x2535, 0x7E, 21)};

// The caller's parameter list, put back after a call that moved it: the
// return restores it from the frame, but a call not made must not leave it
// moved.
class KeepParamList {
public:
    explicit KeepParamList(CpuContext& cpu) : cpu_(cpu), list_(cpu.paramList), words_(cpu.paramListWords) {}
    ~KeepParamList() {
        cpu_.paramList = list_;
        cpu_.paramListWords = words_;
    }
    KeepParamList(const KeepParamList&) = delete;
    KeepParamList& operator=(const KeepParamList&) = delete;

private:
    CpuContext& cpu_;
    uint32_t list_, words_;
};

// An FC or FB runs through ExecuteOb, the one block runner of the runtime.
// `listAt`: where the callee's list starts (the word after the call), for
// the forms that carry the number in the instruction.
// The kind is a template argument so that the directory look-up folds to
// its bound and offset.
template <const CodeBlockKind& kind>
void CallCodeBlock(CpuContext& cpu, uint16_t n, std::optional<uint32_t> listAt) {
    int result;
    {
        const KeepParamList keep(cpu);
        if (listAt) cpu.SetParamList(*listAt);
        result = cpu.ExecuteOb(cpu.Store().LookupBlock(kind.type, n));
    }
    if (result == kExecuteNotLoaded) RaiseProgrammingError(cpu, n, n < kBlockNumbers ? kind.notLoaded : kind.badNumber);
}

// Only the forms with the number in the instruction hand the callee a list
// of its own, starting at the word after the call; the others leave it the
// caller's.
template <Source source>
std::optional<uint32_t> OwnListAt(const CpuContext& cpu, uint32_t length) {
    if (source == Source::kCodeByte || source == Source::kConstant) return cpu.ip + length;
    return std::nullopt;
}

template <Operation op, Source source>
void Perform(CpuContext& cpu, uint16_t n, uint32_t length) {
    if constexpr (op.action == Action::kOpenDb) {
        OpenDataBlock(cpu, DataBlockRegister::kDb, n);
    } else if constexpr (op.action == Action::kOpenDi) {
        OpenDataBlock(cpu, DataBlockRegister::kDi, n);
    } else {
        EnterCall(cpu.status);
        if constexpr (op.action == Action::kFc) {
            CallCodeBlock<kFc>(cpu, n, OwnListAt<source>(cpu, length));
        } else if constexpr (op.action == Action::kFb) {
            CallCodeBlock<kFb>(cpu, n, OwnListAt<source>(cpu, length));
        } else if constexpr (op.action == Action::kSfc) {
            // The SFC frame records the list the form gives; the SFC itself
            // reads its parameters from the call's first word + 4.
            const KeepParamList keep(cpu);
            if (const std::optional<uint32_t> listAt = OwnListAt<source>(cpu, length)) cpu.SetParamList(*listAt);
            CallSfc(cpu, n);
        } else {
            CallSfb(cpu, n);
        }
    }
}

// One handler per operation and number source.
template <Operation op, Source source>
void CallForm(CpuContext& cpu) {
    constexpr uint32_t length = source == Source::kCodeByte ? 1 : 2;
    if (length == 2 && !OperandInCode(cpu)) {
        cpu.ip += length;
        return;
    }
    if (op.conditional && cpu.status[kRlo] != 1) {
        // No call, and the number is not read: no error is possible.
        EnterCall(cpu.status);
        cpu.status[kRlo] = 1;
        cpu.ip += length;
        return;
    }
    if (const std::optional<uint16_t> n = TakeBlockNumber<source>(cpu)) Perform<op, source>(cpu, *n, length);
    cpu.ip += length;
}

// --- Opcode map ------------------------------------------------------------------------------

// FB xy: the low digit y selects the operation...
constexpr std::array<Operation, 10> kFbOperations{{
    {Action::kFc, false},  // 0 UC FC
    {Action::kFc, true},   // 1 CC FC
    {Action::kFb, false},  // 2 UC FB
    {Action::kFb, true},   // 3 CC FB
    {Action::kSfc, false},  // 4 UC SFC
    {Action::kSfc, true},   // 5 CC SFC
    {Action::kSfb, false},  // 6 UC SFB
    {Action::kSfb, true},   // 7 CC SFB
    {Action::kOpenDb, false},  // 8 OPN DB
    {Action::kOpenDi, false},  // 9 OPN DI
}};

// ... and the high digit x the number's source.
struct SourceDigit {
    uint8_t x;
    Source source;
};
constexpr std::array<SourceDigit, 6> kFbSources{{
    {0x7, Source::kConstant},
    {0x3, Source::kBitMemory},
    {0x6, Source::kLocal},
    {0x4, Source::kDbWord},
    {0x5, Source::kDiWord},
    {0xD, Source::kParameter},
}};

constexpr size_t kFbFormCount = kFbOperations.size() * kFbSources.size();

template <size_t... I>
constexpr std::array<Handler, sizeof...(I)> MakeFbForms(std::index_sequence<I...>) {
    return {&CallForm<kFbOperations[I % kFbOperations.size()], kFbSources[I / kFbOperations.size()].source>...};
}
constexpr std::array<Handler, kFbFormCount> kFbForms = MakeFbForms(std::make_index_sequence<kFbFormCount>());

// One-word forms: the first byte, with the number in the second.
struct ByteForm {
    uint8_t first;
    Handler handler;
};
constexpr std::array<ByteForm, 5> kByteForms{{
    {0x3D, &CallForm<Operation{Action::kFc, false}, Source::kCodeByte>},  // UC FC n
    {0x1D, &CallForm<Operation{Action::kFc, true}, Source::kCodeByte>},   // CC FC n
    {0x75, &CallForm<Operation{Action::kFb, false}, Source::kCodeByte>},  // UC FB n
    {0x55, &CallForm<Operation{Action::kFb, true}, Source::kCodeByte>},   // CC FB n
    {0x20, &CallForm<Operation{Action::kOpenDb, false}, Source::kCodeByte>},  // OPN DB n
}};

// Whole first words.
struct WordForm {
    uint8_t b0, b1;
    Handler handler;
};
constexpr std::array<WordForm, 4> kWordForms{{
    {0xFB, 0x7C, &OpSwapDbDi},      // CDB
    {0x65, 0x00, &OpBlockEnd},      // BE
    {0x65, 0x01, &OpBlockEnd},      // BEU
    {0x05, 0x00, &OpBlockEndCond},  // BEC
}};

constexpr uint8_t kFbFormByte = 0xFB;

}  // namespace

void InstallCallOps(DispatchTableBuilder& table) {
    for (size_t i = 0; i < kFbFormCount; ++i) {
        const uint8_t x = kFbSources[i / kFbOperations.size()].x;
        const auto y = static_cast<uint8_t>(i % kFbOperations.size());
        table.Install(DispatchIndex(kFbFormByte, static_cast<uint8_t>(x << 4 | y)), kFbForms[i]);
    }
    for (const ByteForm& f : kByteForms)
        for (uint32_t b1 = 0; b1 < 256; ++b1) table.Install(DispatchIndex(f.first, static_cast<uint8_t>(b1)), f.handler);
    for (const WordForm& f : kWordForms) table.Install(DispatchIndex(f.b0, f.b1), f.handler);
}

}  // namespace vanrix
