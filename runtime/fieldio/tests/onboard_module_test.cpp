// The onboard module: its windows and refresh ranges from the first
// partner-CPU record, the enable maps, the I/O module's byte order and
// window tests, Bind's and Stop's words, and the refresh through ImageUser.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/fieldio/onboard_module.h"
#include "runtime/image/image_holder.h"
#include "runtime/tasks/image_user.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using testing::ImageBuffer;

// The four windows ModuleRig copies into partner record 0, each a start and a length: input,
// output, then the input and output refresh ranges. The defaults give the "defaults" case below.
struct Record {
    IoWindow I{0, 512}, O{0, 512}, PII{0, 128}, PIO{0, 128};
};

// A module over a heap image and a lock of its own, with record 0 as given.
class ModuleRig {
public:
    // The config starts from StationConfig::Defaults(0), and Set puts the given record in before
    // the module exists, so the module's first look at its config already sees it.
    explicit ModuleRig(Record r = {}) : config(std::make_shared<StationConfig>(StationConfig::Defaults(0))) {
        Set(r);
        OnboardModuleSetup setup;
        // The lambda reads the config member at each call, so the module's next computation sees a
        // later Set without a new module.
        setup.config = [this] { return std::shared_ptr<const StationConfig>(config); };
        setup.log = [this](const std::string& line) { log.push_back(line); };
        setup.ioLock = &ioLock;
        setup.imageBase = buffer.base();
        module = std::make_unique<OnboardModule>(std::move(setup));
    }
    // A new parse: a new published record.
    void Set(Record r) {
        // Set copies the whole config into a new object instead of editing it, so a pointer taken
        // earlier keeps its old record. BadWindowsAreLoggedOncePerParse relies on each Set
        // counting as a new parse.
        config = std::make_shared<StationConfig>(*config);
        XxcpuRecord& x = config->xxcpu[0];
        x.I = r.I, x.O = r.O, x.PII = r.PII, x.PIO = r.PIO;
    }
    ImageUser Io() {
        ImageUserOptions o;
        o.onboard = module.get();
        o.ioLock = &ioLock;
        return ImageUser(buffer.image(), o);
    }
    std::span<uint8_t> Inputs() const { return buffer.image().Bytes(layout::kInputs); }
    std::span<uint8_t> Outputs() const { return buffer.image().Bytes(layout::kOutputs); }

    // Buffer, lock and log are declared before module, so they exist while the module is built
    // from their addresses and are destroyed after it.
    ImageBuffer buffer;
    Semaphore ioLock{1, 1};
    std::shared_ptr<StationConfig> config;
    std::vector<std::string> log;
    std::unique_ptr<OnboardModule> module;
};

using Ranges = OnboardModule::Ranges;

TEST(OnboardModule, WindowsAndRefreshRangesFollowTheFirstPartnerRecord) {
    struct Case {
        const char* name;
        Record record;
        Ranges ranges;  // windows, then the refresh ranges as window offsets
    };
    // Trace of "windows end at 32768": the input start 32700 plus 512 is cut to 32768. The input
    // range, 0 with length 32768, is cut to the window's 68 bytes. The output window 32760..32768
    // likewise allows only 8 bytes.
    const Case cases[] = {
        {"defaults", {}, {0, 512, 0, 512, 0, 128, 0, 128}},
        {"a length above 512 is 512", {{100, 600}, {0, 1000}, {0, 512}, {0, 512}}, {100, 612, 0, 512, 0, 512, 0, 512}},
        {"a length of 0 is no window", {{0, 0}, {0, 0}, {0, 128}, {0, 128}}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a range from the window's end moves nothing",
         {{0, 64}, {0, 64}, {64, 10}, {70, 10}},
         {0, 64, 0, 64, 64, 64, 70, 64}},
        {"a range before the window starts at it and keeps its length",
         {{100, 200}, {100, 200}, {50, 20}, {90, 30}},
         {100, 300, 100, 300, 0, 20, 0, 30}},
        {"a window at 16200", {{16200, 512}, {16200, 512}, {16200, 512}, {16200, 512}},
         {16200, 16712, 16200, 16712, 0, 512, 0, 512}},
        {"windows end at 32768", {{32700, 512}, {32760, 100}, {0, 32768}, {0, 32768}},
         {32700, 32768, 32760, 32768, 0, 68, 0, 8}},
        {"negative starts and lengths are empty", {{-1, 100}, {10, -5}, {-8, 600}, {0, -1}},
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a start of 0x7FFFFFFF is empty", {{0x7FFFFFFF, 512}, {0x7FFFFFFF, 16}, {0, 128}, {0, 128}},
         {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleRig r(c.record);
        // The reset enables every entry, so the ranges depend on the record alone.
        // WarmReloadFollowsTheBitMapsBelow256Only shows disabled entries moving them.
        r.module->ResetEnableMaps();
        EXPECT_EQ(r.module->ComputedRanges(), c.ranges);
    }
}

TEST(OnboardModule, BadWindowsAreLoggedOncePerParse) {
    ModuleRig r({{-8, 600}, {40000, 16}, {0, 128}, {0, 128}});
    r.module->ResetEnableMaps();
    r.module->ComputeWindows();
    r.module->ComputeWindows();
    // Two calls on one record give one line per bad window, not two.
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_NE(r.log[0].find("input window -8 600"), std::string::npos) << r.log[0];
    EXPECT_NE(r.log[1].find("output window 40000 16"), std::string::npos) << r.log[1];

    // A new record logs the same checks again, with start and length printed as stored, 0x7FFFFFFF
    // as 2147483647.
    r.Set({{0x7FFFFFFF, 16}, {0, -16}, {0, 128}, {0, 128}});
    r.module->ComputeWindows();
    r.module->ComputeWindows();
    ASSERT_EQ(r.log.size(), 4u);
    EXPECT_NE(r.log[2].find("input window 2147483647 16"), std::string::npos) << r.log[2];
    EXPECT_NE(r.log[3].find("output window 0 -16"), std::string::npos) << r.log[3];

    r.Set({{0, 0}, {0, 512}, {0, 128}, {0, 128}});
    r.module->ComputeWindows();
    EXPECT_EQ(r.log.size(), 4u) << "a window of length 0 asks for nothing";
}

TEST(OnboardModule, ColdResetSetsTheFirst256BitsAndEnablesEveryEntry) {
    ModuleRig r;
    const std::span<uint8_t> inBits = r.buffer.image().Bytes(layout::kInputEnableMap);
    const std::span<uint8_t> outBits = r.buffer.image().Bytes(layout::kOutputEnableMap);
    std::fill(inBits.begin(), inBits.end(), uint8_t{0x55});
    std::fill(outBits.begin(), outBits.end(), uint8_t{0x00});
    // The maps hold a pattern the reset must overwrite, and the reload and raised fault first put
    // non-reset state into the entries and the flag.
    r.module->ReloadEnableMaps();
    r.module->RaiseFaultForTest();

    r.module->ResetEnableMaps();
    // 256 bits are 32 bytes: bytes 0-31 become 0xFF and bytes 32-63 are cleared, whatever they
    // held.
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(inBits[i], i < 32 ? 0xFF : 0x00) << i;
        EXPECT_EQ(outBits[i], i < 32 ? 0xFF : 0x00) << i;
    }
    for (size_t i = 0; i < 512; ++i) {
        EXPECT_EQ(r.module->InputEnableEntries()[i], 1) << i;
        EXPECT_EQ(r.module->OutputEnableEntries()[i], 1) << i;
    }
    EXPECT_FALSE(r.module->ReportFlag()) << "the reset clears the fault flag";
    EXPECT_FALSE(r.module->TakeFault());
}

TEST(OnboardModule, WarmReloadFollowsTheBitMapsBelow256Only) {
    ModuleRig r({{0, 512}, {0, 512}, {0, 512}, {0, 512}});
    const std::span<uint8_t> outBits = r.buffer.image().Bytes(layout::kOutputEnableMap);
    std::fill(outBits.begin(), outBits.end(), uint8_t{0});
    outBits[1] = 0x81;  // entries 8 and 15
    // The reload takes bits low bit first within each byte, so 0x81 in byte 1 is entries 8 and 15.
    r.module->ReloadEnableMaps();
    r.module->ComputeWindows();
    const std::span<const uint8_t> out = r.module->OutputEnableEntries();
    EXPECT_EQ(out[7], 0);
    EXPECT_EQ(out[8], 1);
    EXPECT_EQ(out[15], 1);
    EXPECT_EQ(out[255], 0);
    EXPECT_EQ(out[256], 1) << "entries 256-511 are always on";
    EXPECT_EQ(out[511], 1);
    // With the output range 0..512, the first enabled entry is 8, and entries 256-511 keep the end
    // at 512.
    EXPECT_EQ(r.module->ComputedRanges().firstOutput, 8);
    EXPECT_EQ(r.module->ComputedRanges().outputsEnd, 512);

    // The downward search for the end runs below the range's start.
    r.Set({{0, 512}, {0, 512}, {0, 512}, {100, 20}});
    // There is no second reload, so the entries from the first stay and only the record changes.
    // Range 100..120 holds no enabled entry, since entries 16-255 are off.
    r.module->ComputeWindows();
    EXPECT_EQ(r.module->ComputedRanges().firstOutput, 100) << "none enabled inside: the start";
    EXPECT_EQ(r.module->ComputedRanges().outputsEnd, 16) << "one past entry 15";
}

TEST(OnboardModule, IoModuleOperationsAreBigEndianInsideTheWindows) {
    // Input window 16..48 and output window 100..116. Buffer offsets are addresses minus the
    // window start, so output address 112 is buffer byte 12.
    ModuleRig r({{16, 32}, {100, 16}, {0, 0}, {0, 0}});
    r.module->ResetEnableMaps();
    OnboardModule& m = *r.module;
    EXPECT_TRUE(m.ContainsOutput(100));
    EXPECT_TRUE(m.ContainsOutput(115));
    EXPECT_FALSE(m.ContainsOutput(116)) << "the end is outside";
    EXPECT_FALSE(m.ContainsOutput(99));
    EXPECT_TRUE(m.ContainsInput(16));
    EXPECT_FALSE(m.ContainsInput(48));

    m.WriteOutputWord(0x1234, 100);
    EXPECT_EQ(m.OutputBuffer(0)[0], 0x12);
    EXPECT_EQ(m.OutputBuffer(0)[1], 0x34);
    m.WriteOutputDword(0xA1B2C3D4, 112);
    EXPECT_EQ(m.OutputBuffer(0)[12], 0xA1);
    EXPECT_EQ(m.OutputBuffer(0)[15], 0xD4);
    m.WriteOutputByte(0x77, 101);
    EXPECT_EQ(m.OutputBuffer(0)[1], 0x77);

    const std::span<uint8_t> in = m.InputBuffer(0);
    in[4] = 0x01, in[5] = 0x02, in[6] = 0x03, in[7] = 0x04;
    EXPECT_EQ(m.ReadInputDword(20), 0x01020304u);
    EXPECT_EQ(m.ReadInputWord(21), 0x0203u);
    EXPECT_EQ(m.ReadInputByte(23), 0x04u);

    // The device answers only accesses whose first and last byte it holds.
    struct Case {
        uint32_t address, width;
        PeripheralOutcome outcome;
        uint32_t value;
    };
    // Address 46 with width 4 would end at 49, past the window's last byte 47, so it is refused
    // with value 0. Address 15 with width 2 fails on its first byte.
    const Case reads[] = {
        {20, 4, PeripheralOutcome::Done, 0x01020304}, {16, 1, PeripheralOutcome::Done, 0},
        {47, 1, PeripheralOutcome::Done, 0},          {46, 4, PeripheralOutcome::NotPresent, 0},
        {15, 2, PeripheralOutcome::NotPresent, 0},    {48, 1, PeripheralOutcome::NotPresent, 0},
    };
    for (const Case& c : reads) {
        const PeripheralRead read = m.ReadInput(c.address, c.width);
        EXPECT_EQ(read.outcome, c.outcome) << c.address << " width " << c.width;
        EXPECT_EQ(read.value, c.value) << c.address;
    }
    EXPECT_EQ(m.WriteOutput(114, 2, 0xBEEF), PeripheralOutcome::Done);
    // 115 plus 2 bytes ends at 116, outside the window. A refused write leaves bytes 14 and 15 as
    // the write at 114 set them.
    EXPECT_EQ(m.WriteOutput(115, 2, 0xBEEF), PeripheralOutcome::NotPresent);
    EXPECT_EQ(m.WriteOutput(99, 2, 0xBEEF), PeripheralOutcome::NotPresent);
    EXPECT_EQ(m.OutputBuffer(0)[14], 0xBE);
    EXPECT_EQ(m.OutputBuffer(0)[15], 0xEF);
}

TEST(OnboardModule, BindAndStopWriteTheModeWordsAndStopStops) {
    ModuleRig r;
    const MemoryImage& image = r.buffer.image();
    image.StoreFlags(0x0F);
    ASSERT_EQ(r.module->Bind(), 0);
    EXPECT_EQ(image.Load(layout::kModeWord), 1u);
    EXPECT_EQ(image.Load(layout::kRetentivityWord), 2u);
    EXPECT_EQ(image.Flags() & 0x0F, 0x0Eu) << "only bit 0x01 cleared";

    // Stop must overwrite a mode word other than 1, clear a set bit 0x01 and move RUN to STOP.
    image.Store(layout::kModeWord, 7);
    image.StoreFlags(0x01);
    StoreOperatingState(image, STATE_RUN);
    r.module->Stop();
    EXPECT_EQ(image.Load(layout::kModeWord), 1u);
    EXPECT_EQ(image.Flags() & 0x01, 0u);
    EXPECT_EQ(image.LoadStateWord(), STATE_STOP);
}

TEST(OnboardModule, TheOutputRefreshCopiesEnabledBytesAndTheInputRefreshNone) {
    // Window at 16,200: the refresh stops at the image's end, direct
    // accesses reach 16,711.
    ModuleRig r({{16200, 512}, {16200, 512}, {16200, 512}, {16200, 512}});
    r.module->ResetEnableMaps();
    ImageUser io = r.Io();
    // Bytes 16200 and 16383 are the first and last output-image bytes in the window. The image
    // ends at 16384, so buffer offsets 0 and 183 receive them and offsets from 184 stay 0.
    r.Outputs()[16200] = 0x11;
    r.Outputs()[16383] = 0x22;
    r.Inputs()[16200] = 0x33;  // an S7 client's or a board's input
    r.module->InputBuffer(0)[0] = 0x99;
    // Both refreshes return -1 here, against 0 once a fault is raised below.
    EXPECT_EQ(io.TransferOutputs(), -1);
    EXPECT_EQ(io.TransferInputs(), -1);
    EXPECT_EQ(r.module->OutputBuffer(0)[0], 0x11);
    EXPECT_EQ(r.module->OutputBuffer(0)[183], 0x22);
    EXPECT_EQ(r.module->OutputBuffer(0)[184], 0x00) << "beyond the image";
    EXPECT_EQ(r.Inputs()[16200], 0x33) << "the module has no input source";
    // Direct accesses use the full window 16200..16712, past the image: a double word at 16708
    // ends at 16711, its last byte.
    EXPECT_EQ(r.module->WriteOutput(16708, 4, 0x01020304), PeripheralOutcome::Done);
    EXPECT_EQ(r.module->ReadInput(16711, 1).outcome, PeripheralOutcome::Done);
    EXPECT_EQ(r.module->ReadInput(16712, 1).outcome, PeripheralOutcome::NotPresent);

    // The default record: bytes 0-127 of the outputs reach the module.
    ModuleRig d;
    d.module->ResetEnableMaps();
    ImageUser dio = d.Io();
    // The default output range is 128 bytes from offset 0, so byte 127 is copied and byte 128 is
    // not.
    d.Outputs()[127] = 0x5A;
    d.Outputs()[128] = 0xA5;
    d.Inputs()[3] = 0x42;
    dio.TransferInputs();
    dio.TransferOutputs();
    EXPECT_EQ(d.module->OutputBuffer(0)[127], 0x5A);
    EXPECT_EQ(d.module->OutputBuffer(0)[128], 0x00);
    EXPECT_EQ(d.Inputs()[3], 0x42);
    EXPECT_EQ(d.module->ReadInput(3, 1).value, 0u) << "direct loads read the empty input buffer";

    // A raised fault is the refresh's report and the fault source's, once.
    d.module->RaiseFaultForTest();
    EXPECT_EQ(dio.TransferOutputs(), 0) << "first offset moved while the report flag was up";
    EXPECT_TRUE(d.module->TakeFault());
    EXPECT_FALSE(d.module->TakeFault());

    // OutputsOff zeroes the module's output buffer and marks the outputs lost. Here only
    // ClearIoBuffers clears that mark.
    dio.OutputsOff();
    EXPECT_EQ(d.module->OutputBuffer(0)[127], 0x00);
    EXPECT_TRUE(d.module->OutputsLost());
    dio.ClearIoBuffers();
    EXPECT_FALSE(d.module->OutputsLost());
}

}  // namespace
}  // namespace vanrix
