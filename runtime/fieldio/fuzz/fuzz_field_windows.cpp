// The onboard module's windows from a hostile first partner-CPU record and
// enable bit maps: the cold reset or the warm reload, then refreshes and
// peripheral accesses of every width in any order. The accesses must be
// done exactly when the computed window holds them and read back what was
// written; the refresh must never touch image bytes outside the process
// images, and the windows stay inside the area and the buffers.
//
// Input: 4 windows (I, O, PII, PIO) as two 32-bit values each, a cold-reset
// byte, the two 64-byte enable bit maps, then operations.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "runtime/base/log.h"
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

    FieldPeripherals peripherals({&module});
    ImageUserOptions options;
    options.onboard = &module;
    options.ioLock = &ioLock;
    ImageUser io(image, options);
    const std::span<uint8_t> inputs = image.Bytes(layout::kInputs);
    const std::span<uint8_t> outputs = image.Bytes(layout::kOutputs);

    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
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
            const bool held = int64_t{address} >= r.outStart && int64_t{address} + width <= r.outEnd;
            const PeripheralOutcome written = peripherals.Write(address, width, value);
            Check((written == PeripheralOutcome::Done) == held);
            if (held) {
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
            const bool held = int64_t{address} >= r.inStart && int64_t{address} + width <= r.inEnd;
            const PeripheralRead read = peripherals.Read(address, width);
            Check((read.outcome == PeripheralOutcome::Done) == held);
            Check(read.value == 0);  // no input source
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
    return 0;
}
