#pragma once
// The fixture of the call and jump tests: the production dispatch table, a
// CPU harness, test SFCs and SFBs as probes, and single steps of the
// instruction at the instruction pointer of a block entered by hand.
#include <gtest/gtest.h>

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/thread.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/system_function_call.h"
#include "runtime/instructions/installers.h"
#include "runtime/tasks/ob_task.h"
#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/mc7_encoder.h"

namespace vanrix::testing {

using Bytes = std::vector<uint8_t>;
using From = Mc7Encoder::From;
using ParamList = Mc7Encoder::ParamList;

// Status bits by name, e.g. Bits("RLO STA CC1"); the others are 0.
inline StatusBits Bits(std::string_view names) {
    static constexpr std::string_view kNames[kStatusBitCount] = {"FC", "RLO", "STA", "OR", "OS",
                                                                 "OV", "CC0", "CC1", "BR"};
    StatusBits bits{};
    while (!names.empty()) {
        const size_t end = names.find(' ');
        const std::string_view name = names.substr(0, end);
        bool known = false;
        for (size_t i = 0; i < kStatusBitCount; ++i)
            if (kNames[i] == name) bits[i] = 1, known = true;
        if (!known) throw std::logic_error("unknown status bit");
        names = end == std::string_view::npos ? std::string_view{} : names.substr(end + 1);
    }
    return bits;
}

// What a probe found when it ran.
struct Seen {
    uint32_t depth = 0;
    uint32_t accu1 = 0;
    StatusBits status{};
    EntryRef db, di;
    uint32_t paramList = 0, paramListWords = 0;
    LocalArea v;
    BlockFrame frame;   // its own frame
    BlockFrame caller;  // the frame of the block that called it
};

// A test SFC or SFB: records the context as it finds it, then runs its
// action (which may preset registers), and returns `result`.
class Probe {
public:
    explicit Probe(int32_t result = 0) : result(result) {}

    int32_t Run(SystemFunctionCall& call) const {
        CpuContext& cpu = call.Cpu();
        Seen s;
        s.depth = cpu.Depth();
        s.accu1 = cpu.accu1;
        s.status = cpu.status;
        s.db = call.DbRegister();
        s.di = call.DiRegister();
        s.paramList = cpu.paramList;
        s.paramListWords = cpu.paramListWords;
        s.v = call.PreviousLocal();
        s.frame = call.Frame();
        s.caller = cpu.FrameAt(cpu.Depth() - 1);
        seen.push_back(s);
        if (action) action(cpu);
        return result;
    }

    size_t Calls() const { return seen.size(); }
    const Seen& Last() const { return seen.at(seen.size() - 1); }

    int32_t result;
    std::function<void(CpuContext&)> action;
    mutable std::vector<Seen> seen;
};

// A system function that throws.
inline int32_t ThrowingSfc(SfcCall&) { throw std::runtime_error("handler failed"); }

// A test's system function with state: an object whose Run serves the call.
template <typename T, typename Call>
concept StandIn = requires(const T& object, Call& call) {
    { object.Run(call) } -> std::convertible_to<int32_t>;
};

class FlowRig {
public:
    explicit FlowRig(ImageBuffer::Backing backing = ImageBuffer::Backing::Heap)
        : h(ProductionDispatchTable(), 1, backing), cpu(h.cpu) {}
    ~FlowRig() {
        if (routing_ == this) routing_ = nullptr;
    }

    // Test SFCs and SFBs: a plain function goes into the registry as it is.
    // The registry holds only functions, so an object with state is reached
    // through one routing function per kind, which hands the call to the
    // object entered under its number; one rig at a time may route.
    void Sfc(uint32_t n, SfcFunction function) { h.functions.SetSfc(n, function); }
    void Sfb(uint32_t n, SfbFunction function) { h.functions.SetSfb(n, function); }
    template <StandIn<SfcCall> T>
    void Sfc(uint32_t n, const T& object) {
        Route();
        sfcObjects_.at(n) = [&object](SfcCall& call) { return object.Run(call); };
        h.functions.SetSfc(n, RoutedSfc);
    }
    template <StandIn<SfbCall> T>
    void Sfb(uint32_t n, const T& object) {
        Route();
        sfbObjects_.at(n) = [&object](SfbCall& call) { return object.Run(call); };
        h.functions.SetSfb(n, RoutedSfb);
    }
    EntryRef Code(uint8_t type, uint16_t number, const Mc7Encoder& code, uint16_t localSize = 0) {
        return h.InstallCode(type, number, code, localSize);
    }
    EntryRef Db(uint16_t number, Bytes data) {
        return h.Install(BLOCK_DB, number, DbBuilder(number).Data(std::move(data)).Build());
    }

    // Installs `code` as OB 1 and makes it the running block at depth 1,
    // instruction pointer 0, without running it.
    void Enter(const Mc7Encoder& code, uint16_t localSize = 0) {
        cpu.ResetRegisters();
        const EntryRef ob = Code(BLOCK_OB, 1, code, localSize);
        const std::optional<ConstBlockView> block = h.image.Block(ob);
        if (!block || !cpu.PushFrame({block->Type(), block->Number(), block->LocalDataSize(), ob, block->body}))
            throw std::runtime_error("OB 1 could not be entered");
    }
    // Runs the instruction at the instruction pointer through the table.
    void Step() {
        const uint8_t* word = cpu.Code() + 2 * cpu.ip;
        h.table.Get(DispatchIndex(word[0], word[1]))(cpu);
    }
    // Image offset of word `word` of a code block's body.
    uint32_t CodeOffset(uint8_t type, uint16_t number, uint32_t word) const {
        const std::optional<ConstBlockView> block = h.image.Block(h.store.LookupBlock(type, number));
        if (!block) throw std::runtime_error("no such block");
        return block->offset + layout::kHeaderSize + 2 * word;
    }
    EntryRef DbEntry(uint16_t number) const { return h.store.LookupBlock(BLOCK_DB, number); }

    // The status word of the fault snapshot, unpacked.
    StatusBits SnapshotStatus() const {
        const uint16_t word = load_be16(h.image.Bytes(layout::kSnapshotStatusWord).data());
        StatusBits bits{};
        for (size_t i = 0; i < kStatusBitCount; ++i) bits[i] = (word >> i) & 1;
        return bits;
    }
    // The saved frame of level `level` (1 = the OB): {type, number} as stored.
    std::pair<uint32_t, uint32_t> SavedFrame(uint32_t level) const {
        const uint8_t* p =
            h.image.Bytes(layout::kSavedStackFrames.offset + (level - 1) * layout::kSavedFrameSize, 8).data();
        return {load_le32(p), load_le32(p + 4)};
    }
    // The first `n` bytes of diagnostic entry `index` (0 = newest).
    Bytes Entry(uint32_t index, size_t n = 12) const {
        Bytes e = h.DiagEntry(index);
        if (e.size() > n) e.resize(n);
        return e;
    }
    bool Stopped() const { return (cpu.RunFlags() & RUN_STOP_REQUEST) != 0; }

    CpuHarness h;
    CpuContext& cpu;

private:
    void Route() {
        if (routing_ != nullptr && routing_ != this) throw std::logic_error("another rig routes the test SFCs");
        routing_ = this;
    }
    static int32_t RoutedSfc(SfcCall& call) { return routing_->sfcObjects_[call.Number()](call); }
    static int32_t RoutedSfb(SfbCall& call) { return routing_->sfbObjects_[call.Number()](call); }

    std::array<std::function<int32_t(SfcCall&)>, SystemFunctions::kSfcSlots> sfcObjects_;
    std::array<std::function<int32_t(SfbCall&)>, SystemFunctions::kSfbSlots> sfbObjects_;
    inline static FlowRig* routing_ = nullptr;
};

// OB 1 of a rig run once on a thread with the OB task's stack.
class ObThread final : public Thread {
public:
    explicit ObThread(FlowRig& r) : Thread("OB1", ObTask::kStackSize, 0), r_(r) {}
    ~ObThread() override { Join(); }
    int32_t Run() override {
        r_.h.RunOb(1);
        return 1;
    }

private:
    FlowRig& r_;
};

}  // namespace vanrix::testing
