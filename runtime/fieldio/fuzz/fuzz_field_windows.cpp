// The onboard module's windows from a hostile first partner-CPU record and
// enable bit maps: the cold reset or the warm reload, then refreshes and
// peripheral accesses of every width in any order. The accesses must be
// done exactly when the computed window holds them and read back what was
// written; the refresh must never touch image bytes outside the process
// images, and the windows stay inside the area and the buffers.
//
// Fieldbus boards (mode 3, ready) with hostile CifRecords and memory sizes
// come in front of the module: an access a board window holds is the
// board's, and no exchange touches memory outside a board's dual-port
// memory or the process images.
//
// Input: 4 windows (I, O, PII, PIO) as two 32-bit values each, a cold-reset
// byte, the two 64-byte enable bit maps, the boards (count, then per board
// a size choice, present flag and 4 windows), then operations.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "runtime/base/log.h"
#include "runtime/fieldio/cif_boards.h"
#include "runtime/fieldio/field_peripherals.h"
#include "runtime/fieldio/onboard_module.h"
#include "runtime/image/memory_layout.h"
#include "runtime/tasks/image_user.h"

namespace {

using namespace vanrix;

void Check(bool condition) {
    if (!condition) std::abort();
}

constexpr uint8_t kCanary = 0xA5;
// Image bytes no refresh may touch: the peripheral region before the
// inputs and the bytes after the outputs.
constexpr layout::Region kBefore{layout::kInputs.offset - 256, 256};
constexpr layout::Region kAfter{layout::kOutputs.offset + layout::kOutputs.size, 256};

int32_t DrawValue(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.ConsumeIntegralInRange<int32_t>(-16, 600);
    case 1: return in.ConsumeIntegralInRange<int32_t>(16000, 16800);
    case 2: return in.ConsumeIntegralInRange<int32_t>(32000, 33000);
    default: return in.ConsumeIntegral<int32_t>();
    }
}

IoWindow DrawWindow(FuzzedDataProvider& in) {
    const int32_t start = DrawValue(in);
    return {start, DrawValue(in)};
}

// Boards of heap memory between canaries.
class FuzzDriver final : public CifDriver {
public:
    static constexpr size_t kGuard = 64;
    void Add(size_t size) {
        memories_.emplace_back(size + 2 * kGuard, kCanary);
        std::fill_n(memories_.back().begin() + kGuard, size, uint8_t{0});
        sizes_.push_back(size);
    }
    uint8_t* Dpm(size_t b) { return memories_[b].data() + kGuard; }
    size_t Size(size_t b) const { return sizes_[b]; }
    size_t Count() const { return sizes_.size(); }
    bool GuardsIntact() const {
        for (size_t b = 0; b < memories_.size(); ++b) {
            const std::vector<uint8_t>& m = memories_[b];
            const auto intact = [](auto first, auto last) {
                return std::all_of(first, last, [](uint8_t x) { return x == kCanary; });
            };
            if (!intact(m.begin(), m.begin() + kGuard) || !intact(m.end() - kGuard, m.end())) return false;
        }
        return true;
    }
    int16_t OpenDriver(uint16_t board) override { return board < sizes_.size() ? 0 : 1; }
    int16_t CloseDriver(uint16_t) override { return 0; }
    int16_t InitBoard(uint16_t) override { return 0; }
    int16_t ExitBoard(uint16_t) override { return 0; }
    int16_t GetDpmPtr(uint16_t board, uint8_t*& dpm, uint32_t& size) override {
        dpm = Dpm(board);
        size = static_cast<uint32_t>(sizes_[board]);
        return 0;
    }

private:
    std::vector<std::vector<uint8_t>> memories_;
    std::vector<size_t> sizes_;
};

uint8_t* Image() {
    static std::vector<uint8_t> bytes(layout::kImageSize);
    return bytes.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vanrix::SetLogSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    uint8_t* base = Image();
    std::fill(base, base + layout::kImageSize, uint8_t{0});
    const MemoryImage image(base);
    for (const layout::Region r : {kBefore, kAfter}) std::fill_n(base + r.offset, r.size, kCanary);

    auto config = std::make_shared<StationConfig>(StationConfig::Defaults(0));
    XxcpuRecord& record = config->xxcpu[0];
    record.I = DrawWindow(in);
    record.O = DrawWindow(in);
    record.PII = DrawWindow(in);
    record.PIO = DrawWindow(in);
    const bool cold = in.ConsumeBool();
    for (const layout::Region map : {layout::kInputEnableMap, layout::kOutputEnableMap}) {
        const std::vector<uint8_t> bits = in.ConsumeBytes<uint8_t>(map.size);
        std::copy(bits.begin(), bits.end(), base + map.offset);
    }

    // The boards: memories of every size the drivers may report.
    auto driver = std::make_unique<FuzzDriver>();
    FuzzDriver* memories = driver.get();
    const int boardCount = in.ConsumeIntegralInRange<int>(0, 4);
    for (int b = 0; b < boardCount; ++b) {
        static constexpr size_t kSizes[] = {2047, 2048, 4096, 8192, 8192};
        const int choice = in.ConsumeIntegralInRange<int>(0, 4);
        memories->Add(kSizes[choice]);
        uint8_t* dpm = memories->Dpm(static_cast<size_t>(b));
        const size_t size = kSizes[choice];
        if (choice == 3) dpm[cif::kSizeTestOffset] = 8;
        uint8_t* control = dpm + (size >= 8192 && choice == 3 ? 8192 : std::min<size_t>(size, 2048)) - 1024;
        control[cif::kModeByte] = 0x30;
        control[cif::kDeviceFlags] = cif::kReadyMask;
        CifRecord& rec = config->cif[static_cast<size_t>(b)];
        rec.present = in.ConsumeBool() ? 1 : 0;
        rec.I = DrawWindow(in);
        rec.O = DrawWindow(in);
        rec.PII = DrawWindow(in);
        rec.PIO = DrawWindow(in);
    }
    CifBoardsSetup boardSetup;
    boardSetup.driver = std::move(driver);
    boardSetup.config = [config] { return std::shared_ptr<const StationConfig>(config); };
    CifBoards boards(std::move(boardSetup));
    boards.Start();
    boards.ClampIoWindows();
    boards.EnterRunState();
    // A board counted is one of at least 2048 bytes, in order; its records
    // are inside its areas and the images.
    std::vector<FieldbusDevice> records;
    std::vector<FieldDevice*> devices;
    for (int32_t b = 0; b < boards.BoardCount(); ++b) {
        const FieldbusDevice d = boards.Record(b);
        Check(d.inStart >= 0 && d.inStart <= d.inEnd && d.inEnd - d.inStart <= d.inputSize && d.inEnd <= 32768);
        Check(d.outStart >= 0 && d.outStart <= d.outEnd && d.outEnd - d.outStart <= d.outputSize &&
              d.outEnd <= 32768);
        // An empty exchange range may lie anywhere; one that moves bytes
        // stays inside the window and the images.
        Check(d.inBegin == d.inFinish ||
              (d.inBegin < d.inFinish && d.inFinish <= d.inEnd - d.inStart && d.inStart + d.inFinish <= 16384));
        Check(d.outBegin == d.outFinish || (d.outBegin < d.outFinish && d.outFinish <= d.outEnd - d.outStart &&
                                            d.outStart + d.outFinish <= 16384));
        records.push_back(d);
        devices.push_back(&boards.Device(b));
    }

    Semaphore ioLock(1, 1);
    OnboardModuleSetup setup;
    setup.config = [config] { return std::shared_ptr<const StationConfig>(config); };
    setup.ioLock = &ioLock;
    setup.imageBase = base;
    OnboardModule module(std::move(setup));
    if (cold) {
        module.ResetEnableMaps();
    } else {
        module.ReloadEnableMaps();
        module.ComputeWindows();
    }
    const OnboardModule::Ranges r = module.ComputedRanges();
    Check(r.inStart >= 0 && r.inStart <= r.inEnd && r.inEnd - r.inStart <= 512 && r.inEnd <= 32768);
    Check(r.outStart >= 0 && r.outStart <= r.outEnd && r.outEnd - r.outStart <= 512 && r.outEnd <= 32768);
    // A range with nothing enabled ends at its start, which may lie past the
    // window; one that moves bytes stays inside the buffer.
    Check(r.inputsEnd <= r.firstInput || (r.firstInput >= 0 && r.inputsEnd <= 512));
    Check(r.outputsEnd <= r.firstOutput || (r.firstOutput >= 0 && r.outputsEnd <= 512));

    devices.push_back(&module);
    FieldPeripherals peripherals(devices, &boards);
    const auto boardHolding = [&](int64_t address, uint32_t width, bool outputs) -> const FieldbusDevice* {
        for (const FieldbusDevice& d : records) {
            const int32_t start = outputs ? d.outStart : d.inStart;
            const int32_t end = outputs ? d.outEnd : d.inEnd;
            if (address >= start && address + width <= end) return &d;
        }
        return nullptr;
    };
    ImageUserOptions options;
    options.onboard = &module;
    options.fieldbus = &boards;
    options.ioLock = &ioLock;
    ImageUser io(image, options);
    const std::span<uint8_t> inputs = image.Bytes(layout::kInputs);
    const std::span<uint8_t> outputs = image.Bytes(layout::kOutputs);

    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 6)) {
        case 0: {
            // An outside writer's inputs survive the input refresh.
            const std::vector<uint8_t> before(inputs.begin(), inputs.end());
            io.TransferInputs();
            Check(std::equal(before.begin(), before.end(), inputs.begin()));
            break;
        }
        case 1: {
            const uint32_t at = in.ConsumeIntegralInRange<uint32_t>(0, 16383);
            outputs[at] = in.ConsumeIntegral<uint8_t>();
            io.TransferOutputs();
            const int64_t k = int64_t{at} - r.outStart;
            if (k >= r.firstOutput && k < r.outputsEnd && module.OutputEnableEntries()[static_cast<size_t>(k)] != 0)
                Check(module.OutputBuffer(0)[static_cast<size_t>(k)] == outputs[at]);
            break;
        }
        case 2: {
            const uint32_t address = in.ConsumeIntegralInRange<uint32_t>(0, 33000);
            const uint32_t width = 1u << in.ConsumeIntegralInRange<int>(0, 2);
            const uint32_t value = in.ConsumeIntegral<uint32_t>() >> (32 - 8 * width);
            const FieldbusDevice* board = boardHolding(address, width, true);
            const bool held = board == nullptr && int64_t{address} >= r.outStart && int64_t{address} + width <= r.outEnd;
            const PeripheralOutcome written = peripherals.Write(address, width, value);
            Check((written == PeripheralOutcome::Done) == (held || board != nullptr));
            if (board != nullptr) {
                uint32_t back = 0;
                for (uint32_t i = 0; i < width; ++i)
                    back = back << 8 | board->outputArea[address - static_cast<uint32_t>(board->outStart) + i];
                Check(back == value);
            } else if (held) {
                const auto k = static_cast<size_t>(address - static_cast<uint32_t>(r.outStart));
                uint32_t back = 0;
                for (uint32_t i = 0; i < width; ++i) back = back << 8 | module.OutputBuffer(0)[k + i];
                Check(back == value);
            }
            break;
        }
        case 3: {
            const uint32_t address = in.ConsumeIntegralInRange<uint32_t>(0, 33000);
            const uint32_t width = 1u << in.ConsumeIntegralInRange<int>(0, 2);
            const bool held = boardHolding(address, width, false) != nullptr ||
                              (int64_t{address} >= r.inStart && int64_t{address} + width <= r.inEnd);
            const PeripheralRead read = peripherals.Read(address, width);
            Check((read.outcome == PeripheralOutcome::Done) == held);
            Check(read.value == 0);  // no input source, board inputs zero
            break;
        }
        case 6: {
            // Range accesses reach the boards alone.
            const uint32_t address = in.ConsumeIntegralInRange<uint32_t>(0, 33000);
            const uint32_t length = in.ConsumeIntegralInRange<uint32_t>(0, 4000);
            std::vector<uint8_t> bytes(length, 0x5C);
            const bool held = length > 0 && boardHolding(address, length, false) != nullptr;
            Check((peripherals.ReadRange(address, bytes) == PeripheralOutcome::Done) == held);
            const bool heldOut = length > 0 && boardHolding(address, length, true) != nullptr;
            Check((peripherals.WriteRange(address, bytes) == PeripheralOutcome::Done) == heldOut);
            break;
        }
        case 4:
            io.OutputsOff();
            break;
        default:
            io.ClearIoBuffers();
            break;
        }
    }
    for (const layout::Region c : {kBefore, kAfter})
        Check(std::all_of(base + c.offset, base + c.offset + c.size, [](uint8_t b) { return b == kCanary; }));
    Check(memories->GuardsIntact());
    return 0;
}
