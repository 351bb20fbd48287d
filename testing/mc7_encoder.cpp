/*
 * Collects code words in emission order and resolves jumps in a second pass. A label is an index
 * into labels_, which holds -1 until Bind stores the index of the next word. Each jump emits its
 * opcode with a zero displacement and records a fixup. Labels may be bound after the jumps that
 * use them, but every label used must be bound when Code patches a copy of the words and writes
 * them out high byte first.
 */
#include "testing/mc7_encoder.h"

#include <stdexcept>
#include <string>

namespace vanrix::testing {

Mc7Encoder& Mc7Encoder::raw(uint16_t word) {
    words_.push_back(word);
    return *this;
}

Mc7Encoder& Mc7Encoder::raw(std::initializer_list<uint16_t> words) {
    words_.insert(words_.end(), words);
    return *this;
}

Mc7Encoder::Label Mc7Encoder::NewLabel() {
    labels_.push_back(-1);
    return Label{static_cast<int>(labels_.size() - 1)};
}

Mc7Encoder& Mc7Encoder::Bind(Label label) {
    if (label.id < 0 || static_cast<size_t>(label.id) >= labels_.size())
        throw std::logic_error("Mc7Encoder: unknown label");
    if (labels_[static_cast<size_t>(label.id)] >= 0) throw std::logic_error("Mc7Encoder: label bound twice");
    // Here() is the count of words emitted so far, so the label marks the next word to be emitted.
    labels_[static_cast<size_t>(label.id)] = Here();
    return *this;
}

Mc7Encoder& Mc7Encoder::JumpLong(uint16_t opcode, Label target) {
    const uint32_t origin = Here();
    raw({opcode, 0});
    // The displacement word follows the opcode but counts from the opcode: a JU at word 10 to a
    // label at word 4 gives 4 - 10 = -6, stored as 0xFFFA in word 11.
    fixups_.push_back({origin + 1, origin, target.id, false});
    return *this;
}

Mc7Encoder& Mc7Encoder::JumpShort(uint8_t firstByte, Label target) {
    const uint32_t origin = Here();
    // The low byte is left zero here and filled in by Code.
    raw(static_cast<uint16_t>(firstByte << 8));
    fixups_.push_back({origin, origin, target.id, true});
    return *this;
}

Mc7Encoder::ParamList& Mc7Encoder::ParamList::Word(uint16_t w) {
    words_.push_back(w);
    return *this;
}

Mc7Encoder::ParamList& Mc7Encoder::ParamList::Pointer(uint32_t areaPointer) {
    words_.push_back(static_cast<uint16_t>(areaPointer >> 16));
    words_.push_back(static_cast<uint16_t>(areaPointer));
    return *this;
}

// `call` is this encoder, as returned by UC_FC and the others. The JU over the list takes two
// words and is followed by n list words, so `after` binds n + 2 words past the JU.
Mc7Encoder& Mc7Encoder::CallWithList(Mc7Encoder& call, const ParamList& params) {
    const Label after = NewLabel();
    call.JU(after);
    for (uint16_t w : params.Words()) raw(w);
    return Bind(after);
}

Mc7Encoder& Mc7Encoder::CALL_FC(uint8_t n, const ParamList& params) { return CallWithList(UC_FC(n), params); }

Mc7Encoder& Mc7Encoder::CALL_FB(uint8_t n, const ParamList& params) { return CallWithList(UC_FB(n), params); }

Mc7Encoder& Mc7Encoder::CALL_SFC(uint16_t n, const ParamList& params) { return CallWithList(UC_SFC(n), params); }

Mc7Encoder& Mc7Encoder::JL(std::initializer_list<Label> entries) {
    // Each entry is a two-word JU, so the word after the list is n x 2 words past the count word.
    raw({0x7009, static_cast<uint16_t>(entries.size())});
    for (const Label& entry : entries) JU(entry);
    return *this;
}

std::vector<uint8_t> Mc7Encoder::Code() const {
    // The fixups are applied to a copy, so Code leaves the encoder unchanged and can be called
    // more than once.
    std::vector<uint16_t> words = words_;
    for (const Fixup& f : fixups_) {
        if (f.label < 0 || static_cast<size_t>(f.label) >= labels_.size() ||
            labels_[static_cast<size_t>(f.label)] < 0)
            throw std::logic_error("Mc7Encoder: jump to an unbound label at word " + std::to_string(f.origin));
        const int64_t d = labels_[static_cast<size_t>(f.label)] - int64_t{f.origin};
        if (f.isShort) {
            if (d < -128 || d > 127) throw std::logic_error("Mc7Encoder: short jump out of range");
            // The opcode byte is kept and the displacement goes into the low byte: d = -3 gives
            // 0xFD.
            words[f.at] = static_cast<uint16_t>((words[f.at] & 0xFF00) | (static_cast<uint16_t>(d) & 0xFF));
        } else {
            if (d < -32768 || d > 32767) throw std::logic_error("Mc7Encoder: long jump out of range");
            words[f.at] = static_cast<uint16_t>(d);
        }
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(words.size() * 2);
    // Each word is written high byte first, matching raw(0x6501) -> 65 01.
    for (uint16_t w : words) {
        bytes.push_back(static_cast<uint8_t>(w >> 8));
        bytes.push_back(static_cast<uint8_t>(w));
    }
    return bytes;
}

}  // namespace vanrix::testing
