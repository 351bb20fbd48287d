// The direct peripheral loads and transfers: encoder anchors (literal bytes
// and what they do) over a board-like window [0, 64), then the edge cases
// of each direction as rows: window edges, the I/O access error with and
// without OB 122, a failing device, a fault unrelated to the access, and
// the byte services of the system functions.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "testing/cpu/rigs.h"
#include "testing/fake_peripherals.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

// OB 1 with 16 bytes of local data over a device [start, start + 64 - start)
// whose byte k holds 0x10 + k.
class FormsRig : public LoadTransferRig {
public:
    // Byte k of the window holds 0x10 + k, so a loaded value names its address: PIB 5 gives 0x15.
    // The devices share the harness's ioFaults, which the unrelated-fault rows raise.
    explicit FormsRig(uint32_t start = 0) {
        Bytes bytes;
        for (uint32_t k = start; k < 64; ++k) bytes.push_back(static_cast<uint8_t>(0x10 + k));
        devices.Add(start, bytes);
        devices.faults = &h.ioFaults;
        cpu.SetPeripherals(&devices);
    }
    // The preset accumulators and `prepare` run after Enter, so `prepare` can fill the entered
    // frame's local data or registers. The loop stops at the end of the code, at a STOP, or after
    // 16 steps, which bounds a run that never ends.
    void RunCode(const Mc7Encoder& code, const std::function<void(FormsRig&)>& prepare = nullptr) {
        Enter(code, 16);
        cpu.accu1 = 0x11223344;
        cpu.accu2 = 0x55667788;
        if (prepare) prepare(*this);
        const uint32_t words = cpu.CodeWords();
        for (int guard = 0; cpu.ip < words && guard < 16 && !Stopped(); ++guard) Step();
    }
    // `from` is a peripheral address. The device's start is subtracted, so `from` must not lie
    // below it.
    Bytes Device(uint32_t from, uint32_t n) const {
        const Bytes& b = devices.devices[0].bytes;
        const uint32_t start = devices.devices[0].start;
        return Bytes(b.begin() + (from - start), b.begin() + (from - start + n));
    }
    FakePeripherals devices;
};

// The I/O access error's entry: priority 0xFE, OB byte 122.
Bytes IoEntry(uint16_t eventId, uint8_t areaWidth, uint16_t address, uint16_t code) {
    Bytes e = ErrorEntry(eventId, areaWidth, address, 1, code);
    e[2] = 0xFE;
    e[3] = 122;
    return e;
}

struct Anchor {
    const char* name;
    Mc7Encoder code;
    Bytes bytes;
    std::function<void(FormsRig&)> prepare;
    std::function<void(FormsRig&)> check;
};

// Each anchor checks the encoder's bytes and then runs the code alone. In the indirect rows the
// pointer's area byte varies (0x80, 0x81, 0x83, 0x86), yet each access lands on the peripheral
// byte its address names. PIB [MD 16] with P#20.7 reads byte 20 (0x24), and [AR2,P#1.0] with AR2
// at byte 2 reads byte 3 (0x13). Transfers take ACCU1's low bytes: PQB gets 0x44, PQW gets 33 44.
TEST(PeripheralForms, AnchorsEmitTheirBytesAndDoWhatTheySay) {
    const Anchor anchors[] = {
        {"L PIB 5", Mc7Encoder().L(PIB(5)), {0x72, 0x05}, nullptr,
         [](FormsRig& r) {
             EXPECT_EQ(r.cpu.accu1, 0x15u);
             EXPECT_EQ(r.cpu.accu2, 0x11223344u);
         }},
        {"L PIW 10", Mc7Encoder().L(PIW(10)), {0x7A, 0x0A}, nullptr,
         [](FormsRig& r) { EXPECT_EQ(r.cpu.accu1, 0x1A1Bu); }},
        {"L PIB [MD 16]", Mc7Encoder().L(PIB.at(MD(16))), {0xBA, 0x30, 0x00, 0x10},
         [](FormsRig& r) { store_be32(r.Bits().data() + 16, Mc7Encoder::AreaPointer(0x83, 20, 7)); },
         [](FormsRig& r) { EXPECT_EQ(r.cpu.accu1, 0x24u); }},
        {"L PID [LD 4]", Mc7Encoder().L(PID.at(LD(4))), {0xBB, 0x68, 0x00, 0x04},
         [](FormsRig& r) { store_be32(r.Local().data() + 4, Mc7Encoder::AreaPointer(0x86, 8, 0)); },
         [](FormsRig& r) { EXPECT_EQ(r.cpu.accu1, 0x18191A1Bu); }},
        {"L PIB [AR2,P#1.0]", Mc7Encoder().L(PIB.at(AR2, P(1, 0))), {0xBE, 0x09, 0x00, 0x08},
         [](FormsRig& r) { r.cpu.ar2 = Mc7Encoder::AreaPointer(0x81, 2, 0); },
         [](FormsRig& r) { EXPECT_EQ(r.cpu.accu1, 0x13u); }},
        {"T PQB 5", Mc7Encoder().T(PQB(5)), {0x73, 0x05}, nullptr,
         [](FormsRig& r) {
             EXPECT_EQ(r.Device(5, 1), (Bytes{0x44}));
             EXPECT_EQ(r.Outputs()[5], 0x44);
         }},
        {"T PQW 62", Mc7Encoder().T(PQW(62)), {0x7B, 0x3E}, nullptr,
         [](FormsRig& r) {
             EXPECT_EQ(r.Device(62, 2), (Bytes{0x33, 0x44}));
             EXPECT_EQ(At(r.Outputs(), 62, 2), (Bytes{0x33, 0x44}));
         }},
        {"T PQB [MD 16]", Mc7Encoder().T(PQB.at(MD(16))), {0xBA, 0xB0, 0x00, 0x10},
         [](FormsRig& r) { store_be32(r.Bits().data() + 16, Mc7Encoder::AreaPointer(0x83, 20, 0)); },
         [](FormsRig& r) { EXPECT_EQ(r.Device(20, 1), (Bytes{0x44})); }},
        {"T PQD [LD 4]", Mc7Encoder().T(PQD.at(LD(4))), {0xBB, 0xE8, 0x00, 0x04},
         [](FormsRig& r) { store_be32(r.Local().data() + 4, Mc7Encoder::AreaPointer(0x86, 8, 0)); },
         [](FormsRig& r) { EXPECT_EQ(r.Device(8, 4), (Bytes{0x11, 0x22, 0x33, 0x44})); }},
        {"T PQD [AR2,P#0.0]", Mc7Encoder().T(PQD.at(AR2, P(0, 0))), {0xBE, 0x0F, 0x00, 0x00},
         [](FormsRig& r) { r.cpu.ar2 = Mc7Encoder::AreaPointer(0x80, 40, 0); },
         [](FormsRig& r) {
             EXPECT_EQ(r.Device(40, 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
             EXPECT_EQ(At(r.Outputs(), 40, 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
         }},
    };
    for (const Anchor& a : anchors) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(a.code.Code(), a.bytes);
        FormsRig r;
        r.RunCode(a.code, a.prepare);
        a.check(r);
        EXPECT_EQ(r.h.DiagCount(), 0u);
        EXPECT_FALSE(r.Stopped());
    }
}

// PID and PQD at 32765 end at 32768, past the bound. The long 7E form carries the 16-bit address.
// The area error goes to OB 121 before any device access, so both accumulators and the image are
// untouched, and the code offset is 0 because the faulting instruction is first.
TEST(PeripheralForms, BeyondTheAreaTheLengthErrorTouchesNothing) {
    struct Case {
        const char* name;
        Mc7Encoder code;
        Bytes bytes;
        uint16_t eventId;
    };
    const Case cases[] = {
        {"L PID 32765", Mc7Encoder().L(PID(32765)), {0x7E, 0x03, 0x7F, 0xFD}, 0x2522},
        {"T PQD 32765", Mc7Encoder().T(PQD(32765)), {0x7E, 0x07, 0x7F, 0xFD}, 0x2523},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code.Code(), c.bytes);
        FormsRig r;
        r.WithOb121();
        r.RunCode(c.code);
        EXPECT_TRUE(r.Ob121Ran());
        EXPECT_EQ(r.cpu.accu1, 0x11223344u);
        EXPECT_EQ(r.cpu.accu2, 0x55667788u);
        EXPECT_EQ(r.Entry(0), ErrorEntry(c.eventId, 0x30, 32765, 1, 0));
        EXPECT_EQ(r.devices.reads + r.devices.writes, 0);
        EXPECT_EQ(At(r.Outputs(), 0, 4), Bytes(4, 0));
    }
}

// One access at the window's edges or against a fault: what the device,
// the image and ACCU1 hold afterwards, and the I/O access error's entry.
struct EdgeCase {
    // Used to build the FormsRig, so the device covers [windowStart, 64).
    const char* name;
    Mc7Encoder code;
    uint32_t windowStart;  // of the device, up to 64
    bool ob122;            // loaded
    std::function<void(FormsRig&)> prepare;
    uint32_t accu1;
    Bytes device;  // at `at`, when not empty
    Bytes image;   // output image at `at`
    uint32_t at;
    uint16_t eventId;  // 0: no access error
    uint8_t areaWidth;
    uint16_t address;
};

// Both optional byte checks are keyed on `at`. On an access error, a STOP adds its own entry, so
// the expected I/O entry is searched among all entries rather than at a fixed index. The record's
// third field is 0x4563 only when no OB 122 was loaded.
void RunEdge(const EdgeCase& c) {
    SCOPED_TRACE(c.name);
    FormsRig r(c.windowStart);
    if (c.ob122) MarkingOb(r, 122, 122);
    r.RunCode(c.code, c.prepare);
    EXPECT_EQ(r.cpu.accu1, c.accu1);
    if (!c.device.empty()) { EXPECT_EQ(r.Device(c.at, static_cast<uint32_t>(c.device.size())), c.device); }
    if (!c.image.empty()) { EXPECT_EQ(At(r.Outputs(), c.at, static_cast<uint32_t>(c.image.size())), c.image); }
    if (c.eventId == 0) {
        EXPECT_EQ(r.h.DiagCount(), 0u);
        EXPECT_FALSE(r.Stopped());
        return;
    }
    EXPECT_EQ(r.Bits()[122], c.ob122 ? 1 : 0);
    EXPECT_EQ(r.Stopped(), !c.ob122);
    EXPECT_EQ(r.Record(), (Recorded{c.address, c.areaWidth, static_cast<uint16_t>(c.ob122 ? 0 : 0x4563)}));
    bool entered = false;
    for (uint32_t i = 0; i < r.h.DiagCount(); ++i) entered |= r.Entry(i) == IoEntry(c.eventId, c.areaWidth, c.address, 0);
    EXPECT_TRUE(entered);
}

// PIW 62 reads 0x4E 0x4F, the last two window bytes. PIW 63 needs byte 64, PIB 300 lies in no
// window, and PIW 9 starts one byte before a window at 10. In the last row the byte 0x14 is loaded
// and ACCU1 keeps it, yet the pending onboard fault is recorded as an access error naming this
// load.
TEST(PeripheralForms, LoadEdgeCases) {
    const auto failing = [](FormsRig& r) { r.devices.devices[0].failing = true; };
    const EdgeCase cases[] = {
        {"L PIW 62 reads 62 and 63", Mc7Encoder().L(PIW(62)), 0, false, nullptr, 0x4E4F, {}, {}, 0, 0, 0, 0},
        {"L PIW 63 reaches past the window", Mc7Encoder().L(PIW(63)), 0, true, nullptr, 0, {}, {}, 0, 0x2942, 0x20,
         63},
        {"... without OB 122", Mc7Encoder().L(PIW(63)), 0, false, nullptr, 0, {}, {}, 0, 0x2942, 0x20, 63},
        {"L PIB 300 in no window", Mc7Encoder().L(PIB(300)), 0, true, nullptr, 0, {}, {}, 0, 0x2942, 0x10, 300},
        {"L PIW 9 before a window at 10", Mc7Encoder().L(PIW(9)), 10, true, nullptr, 0, {}, {}, 0, 0x2942, 0x20, 9},
        {"L PIW 10 at its start", Mc7Encoder().L(PIW(10)), 10, false, nullptr, 0x1A1B, {}, {}, 0, 0, 0, 0},
        {"a failing device", Mc7Encoder().L(PID(4)), 0, true, failing, 0, {}, {}, 0, 0x2942, 0x30, 4},
        {"a fault unrelated to the load", Mc7Encoder().L(PIB(4)), 0, true,
         [](FormsRig& r) { r.h.ioFaults.RaiseOnboard(); }, 0x14, {}, {}, 0, 0x2942, 0x10, 4},
    };
    for (const EdgeCase& c : cases) RunEdge(c);
}

// The long form of PQW 63 fails without writing: device byte 63 keeps its initial 0x4F and image
// bytes 63 and 64 stay 0. A failing device keeps 14 to 17 and the image stays zero, so the image
// follows only a transfer that the device took.
TEST(PeripheralForms, TransferEdgeCases) {
    const auto failing = [](FormsRig& r) { r.devices.devices[0].failing = true; };
    const EdgeCase cases[] = {
        {"T PQW 62 writes 62 and 63", Mc7Encoder().T(PQW(62)), 0, false, nullptr, 0x11223344, {0x33, 0x44},
         {0x33, 0x44}, 62, 0, 0, 0},
        {"T PQW 63 reaches past the window", Mc7Encoder().T(PQW(63).lng()), 0, true, nullptr, 0x11223344, {0x4F},
         {0, 0}, 63, 0x2943, 0x20, 63},
        {"... without OB 122", Mc7Encoder().T(PQW(63).lng()), 0, false, nullptr, 0x11223344, {0x4F}, {}, 63, 0x2943,
         0x20, 63},
        {"T PQW 9 before a window at 10", Mc7Encoder().T(PQW(9)), 10, true, nullptr, 0x11223344, {}, {0, 0}, 9,
         0x2943, 0x20, 9},
        {"a failing device", Mc7Encoder().T(PQD(4)), 0, true, failing, 0x11223344, {0x14, 0x15, 0x16, 0x17},
         Bytes(4, 0), 4, 0x2943, 0x30, 4},
        // The device took the value, so the image follows it; the pending
        // fault still names this access.
        {"a fault unrelated to the transfer", Mc7Encoder().T(PQB(5)), 0, true,
         [](FormsRig& r) { r.h.ioFaults.RaiseOnboard(); }, 0x11223344, {0x44}, {0x44}, 5, 0x2943, 0x10, 5},
        {"gated by the MCR", Mc7Encoder().T(PQW(10)), 0, false,
         [](FormsRig& r) {
             CpuPreset gating;
             gating.mcr = kMcrGating;
             ApplyPreset(r.cpu, gating);
             r.Outputs()[10] = 0xEE;
         },
         0x11223344, {0, 0}, {0, 0}, 10, 0, 0, 0},
    };
    for (const EdgeCase& c : cases) RunEdge(c);
}

// The system functions' byte services run a byte load's or transfer's
// steps; a byte that was not read is 0 in the caller's variable.
TEST(PeripheralForms, ByteServices) {
    {
        // The window at 10 makes address 12 read 0x1C. Each failing call sets the caller's byte to
        // 0, not just the one with no device. The miss at 9 runs OB 122 and the failing device
        // adds a second entry. I/O off also fails but leaves the count at 2.
        FormsRig r(10);
        MarkingOb(r, 122, 122);
        r.Enter(Mc7Encoder().BE(), 16);
        uint8_t value = 0xEE;
        EXPECT_TRUE(r.cpu.ReadPeripheralByte(12, value));
        EXPECT_EQ(value, 0x1C);
        value = 0xEE;
        EXPECT_FALSE(r.cpu.ReadPeripheralByte(9, value));
        EXPECT_EQ(value, 0) << "not found";
        EXPECT_EQ(r.Bits()[122], 1);
        EXPECT_EQ(r.Entry(0), IoEntry(0x2942, 0x10, 9, 0));
        value = 0xEE;
        r.devices.devices[0].failing = true;
        EXPECT_FALSE(r.cpu.ReadPeripheralByte(12, value));
        EXPECT_EQ(value, 0) << "failed";
        r.devices.devices[0].failing = false;
        SetIoOff(r, true);
        value = 0xEE;
        EXPECT_FALSE(r.cpu.ReadPeripheralByte(12, value));
        EXPECT_EQ(value, 0) << "I/O off";
        EXPECT_EQ(r.h.DiagCount(), 2u) << "I/O off is no error";
    }
    {
        // Address 40000 is past the 32768 bound, so both services raise the area errors 0x2522 and
        // 0x2523 through OB 121 without touching a device. A write inside the window succeeds and
        // is mirrored into the output image.
        FormsRig r;
        r.WithOb121();
        r.Enter(Mc7Encoder().BE(), 16);
        uint8_t value = 0xEE;
        EXPECT_FALSE(r.cpu.ReadPeripheralByte(40000, value));
        EXPECT_EQ(value, 0);
        EXPECT_FALSE(r.cpu.WritePeripheralByte(40000, 7));
        EXPECT_EQ(r.h.DiagCount(), 2u);
        EXPECT_EQ(r.Entry(1, 6), (Bytes{0x25, 0x22, 0x01, 0x79, 0x88, 0x10}));
        EXPECT_EQ(r.Entry(0, 6), (Bytes{0x25, 0x23, 0x01, 0x79, 0x88, 0x10}));
        EXPECT_EQ(r.devices.reads + r.devices.writes, 0);

        EXPECT_TRUE(r.cpu.WritePeripheralByte(5, 7));
        EXPECT_EQ(r.Device(5, 1), (Bytes{7}));
        EXPECT_EQ(r.Outputs()[5], 7);
    }
}

}  // namespace
}  // namespace vanrix::testing
