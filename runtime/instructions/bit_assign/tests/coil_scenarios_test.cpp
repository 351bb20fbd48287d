// Whole cycles of contacts and coils: the input image preset, the input
// refresh, OB 1 as the cycle starts it, the output refresh (no modules, so
// the images are what the program left). A latch, MCR zones flat and
// nested, a protected DB, a local-data bound, a coil through an area
// pointer and the MCR stack overflow.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/tasks/image_user.h"
#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

class ScenarioRig : public LoadTransferRig {
public:
    ScenarioRig() : io(h.image, ImageUserOptions{}) {}

    // One cycle with inputs I 0.0 to I 0.7 from `inputs`.
    void Cycle(uint8_t inputs) {
        Inputs()[0] = inputs;
        io.TransferInputs();
        ASSERT_EQ(Run(), 0);
        io.TransferOutputs();
        h.ticks.Advance(10);
    }
    uint8_t Q0() const { return Outputs()[0]; }

    ImageUser io;
};

// After OB 1 stopped on the error of its instruction at code byte `code`:
// the fault record, the STOP entry (which takes the STOP event id from the
// record), and before it the error's own entry (none for event 0).
void ExpectStopped(ScenarioRig& r, uint16_t eventId, uint32_t address, uint8_t areaWidth, uint16_t stopEvent,
                   uint16_t code) {
    EXPECT_TRUE(r.Stopped());
    EXPECT_EQ(r.Record().errorAddress, address);
    EXPECT_EQ(r.Record().areaWidth, areaWidth);
    ASSERT_EQ(r.h.DiagCount(), eventId != 0 ? 2u : 1u);
    EXPECT_EQ(r.Entry(0, 2), (Bytes{static_cast<uint8_t>(stopEvent >> 8), static_cast<uint8_t>(stopEvent)}));
    if (eventId != 0) {
        EXPECT_EQ(r.Entry(1), ErrorEntry(eventId, areaWidth, static_cast<uint16_t>(address), 1, code));
    }
}

TEST(CoilScenario, Latch) {
    Mc7Encoder ob1;
    ob1.A(I(0, 0)).S(M(0, 0)).A(I(0, 1)).R(M(0, 0)).A(M(0, 0)).ASSIGN(Q(0, 0)).BE();
    ASSERT_EQ(ob1.Code(), (Bytes{0xC0, 0x00, 0x90, 0x00, 0xC1, 0x00, 0xB0, 0x00, 0x80, 0x00, 0xD8, 0x80, 0x65, 0x00}));
    ScenarioRig r;
    r.Code(BLOCK_OB, 1, ob1);
    // {I 0.0 set, I 0.1 reset} per cycle, and Q 0.0 after it.
    const struct {
        uint8_t inputs, q;
    } cycles[] = {{0x01, 1}, {0x00, 1}, {0x02, 0}, {0x03, 0}};
    for (const auto& c : cycles) {
        r.Cycle(c.inputs);
        EXPECT_EQ(r.Q0(), c.q) << "inputs " << int{c.inputs};
    }
    EXPECT_FALSE(r.Stopped());
}

TEST(CoilScenario, McrZone) {
    Mc7Encoder ob1;
    ob1.MCRA().A(I(0, 0)).MCR_OPEN().A(I(0, 1)).ASSIGN(Q(0, 0)).L8(0xFF).T(MW(2)).MCR_CLOSE().MCRD().BE();
    ASSERT_EQ(ob1.Code(), (Bytes{0x68, 0x3A, 0xC0, 0x00, 0x68, 0x3C, 0xC1, 0x00, 0xD8, 0x80, 0x28, 0xFF, 0x13, 0x02,
                                 0x68, 0x3D, 0x68, 0x3B, 0x65, 0x00}));
    ScenarioRig r;
    r.Code(BLOCK_OB, 1, ob1);
    const struct {
        uint8_t inputs, q;
        uint16_t mw2;
    } cycles[] = {{0x00, 0, 0}, {0x02, 0, 0}, {0x01, 0, 255}, {0x03, 1, 255}, {0x02, 0, 0}};
    for (const auto& c : cycles) {
        r.h.SetMW(2, 0xAAAA);
        r.Cycle(c.inputs);
        EXPECT_EQ(r.Q0(), c.q) << "inputs " << int{c.inputs};
        EXPECT_EQ(r.h.MW(2), c.mw2) << "inputs " << int{c.inputs};
    }
}

// The inner zone opens with I 0.2 inside the zone of I 0.0: the outputs
// follow I 0.0 AND I 0.2 AND I 0.1, the transfer I 0.0 AND I 0.2.
TEST(CoilScenario, NestedMcrZones) {
    Mc7Encoder ob1;
    ob1.MCRA().A(I(0, 0)).MCR_OPEN().A(I(0, 2)).MCR_OPEN().A(I(0, 1)).ASSIGN(Q(0, 0)).L8(0xFF).T(MW(2));
    ob1.MCR_CLOSE().MCR_CLOSE().MCRD().BE();
    ASSERT_EQ(ob1.Code(), (Bytes{0x68, 0x3A, 0xC0, 0x00, 0x68, 0x3C, 0xC2, 0x00, 0x68, 0x3C, 0xC1, 0x00, 0xD8, 0x80,
                                 0x28, 0xFF, 0x13, 0x02, 0x68, 0x3D, 0x68, 0x3D, 0x68, 0x3B, 0x65, 0x00}));
    ScenarioRig r;
    r.Code(BLOCK_OB, 1, ob1);
    // inputs = I 0.2, I 0.1, I 0.0 as bits 2, 1, 0.
    const struct {
        uint8_t inputs, q;
        uint16_t mw2;
    } cycles[] = {{0, 0, 0},   {1, 0, 0}, {2, 0, 0},   {3, 0, 0},
                  {4, 0, 0},   {5, 0, 255}, {6, 0, 0}, {7, 1, 255}};
    for (const auto& c : cycles) {
        r.h.SetMW(2, 0xAAAA);
        r.Cycle(c.inputs);
        EXPECT_EQ(r.Q0(), c.q) << "inputs " << int{c.inputs};
        EXPECT_EQ(r.h.MW(2), c.mw2) << "inputs " << int{c.inputs};
    }
}

// OPN DB 7, A I 0.0, = DBX 0.0 on a write-protected DB 7: 16#2530 with
// the DB number, whatever the RLO.
TEST(CoilScenario, ProtectedDb) {
    Mc7Encoder ob1;
    ob1.OPN_DB(7).A(I(0, 0)).ASSIGN(DBX(0, 0)).BE();
    ASSERT_EQ(ob1.Code(), (Bytes{0x20, 0x07, 0xC0, 0x00, 0x41, 0x40, 0x00, 0x00, 0x65, 0x00}));
    for (const uint8_t inputs : {uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(::testing::Message() << "I 0.0 = " << int{inputs});
        ScenarioRig r;
        r.ProtectedDb(7, Bytes(4));
        r.Code(BLOCK_OB, 1, ob1);
        r.Cycle(inputs);
        EXPECT_TRUE(r.Stopped());
        EXPECT_EQ(r.Q0(), 0);
        EXPECT_EQ(r.Snapshot(), kFaultProgramming);
        ExpectStopped(r, 0x2530, 7, 0x7A, 0x4562, 4);
        EXPECT_EQ(r.DbData(7)[0], 0);
    }
    // With OB 121 the CPU stays in RUN and the coil's error status follows
    // the restored registers: STA, /FC and OR 0, RLO as it was.
    ScenarioRig r;
    r.ProtectedDb(7, Bytes(4));
    r.WithOb121();
    r.Enter(ob1);
    r.Inputs()[0] = 0x01;
    for (int i = 0; i < 3; ++i) r.Step();
    EXPECT_FALSE(r.Stopped());
    EXPECT_TRUE(r.Ob121Ran());
    EXPECT_EQ(r.cpu.status, Bits("RLO"));
    EXPECT_EQ(r.cpu.ip, 4u);
}

// FC 1 with two bytes of local data: A I 0.0, = L 2.0.
TEST(CoilScenario, LocalDataBound) {
    Mc7Encoder fc1;
    fc1.A(I(0, 0)).ASSIGN(L(2, 0)).BE();
    ASSERT_EQ(fc1.Code(), (Bytes{0xC0, 0x00, 0x41, 0x60, 0x00, 0x02, 0x65, 0x00}));
    for (const bool withOb121 : {false, true}) {
        SCOPED_TRACE(withOb121 ? "OB 121" : "no OB 121");
        ScenarioRig r;
        if (withOb121) r.WithOb121();
        r.Code(BLOCK_FC, 1, fc1, 2);
        r.Code(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).BE(), 20);
        r.Cycle(0x01);
        EXPECT_EQ(r.Stopped(), !withOb121);
        EXPECT_EQ(r.Ob121Ran(), withOb121);
        if (!withOb121) {
            EXPECT_EQ(r.Snapshot(), kFaultProgramming);
            ExpectStopped(r, 0, 0, 0, 0x4576, 2);
        } else {
            EXPECT_EQ(r.Record(), (Recorded{0, 0, 0x4576}));
            EXPECT_EQ(r.h.DiagCount(), 0u);
        }
    }
}

// LAR1 P#Q 4.0, A I 0.0, = [AR1,P#0.3]: Q 4.3 follows I 0.0; through P#P
// 4.0 the coil is refused.
TEST(CoilScenario, AreaCrossingCoil) {
    Mc7Encoder ob1;
    ob1.LAR1_P(0x82000020).A(I(0, 0)).ASSIGN(X.at(AR1, P(0, 3))).BE();
    ASSERT_EQ(ob1.Code(),
              (Bytes{0xFE, 0x03, 0x82, 0x00, 0x00, 0x20, 0xC0, 0x00, 0xFB, 0x22, 0x00, 0x03, 0x65, 0x00}));
    ScenarioRig r;
    r.Code(BLOCK_OB, 1, ob1);
    for (const uint8_t inputs : {uint8_t{1}, uint8_t{0}, uint8_t{1}}) {
        r.Cycle(inputs);
        EXPECT_EQ(r.Outputs()[4], inputs << 3);
    }
    Mc7Encoder onP;
    onP.LAR1_P(0x80000020).A(I(0, 0)).ASSIGN(X.at(AR1, P(0, 3))).BE();
    ScenarioRig p;
    p.Code(BLOCK_OB, 1, onP);
    p.Cycle(0x01);
    ExpectStopped(p, 0x2525, 0x80, 0x50, 0x4562, 8);
}

// Nine MCR( in a row: STOP with fault flag 0x100 and STOP event 16#FFFF,
// no entry of the instruction's own, OB 121 not run though loaded.
TEST(CoilScenario, McrStackOverflow) {
    Mc7Encoder ob1;
    for (int i = 0; i < 9; ++i) ob1.MCR_OPEN();
    ob1.SET().ASSIGN(Q(0, 1)).BE();
    ScenarioRig r;
    r.WithOb121();
    r.Code(BLOCK_OB, 1, ob1);
    r.Cycle(0x00);
    EXPECT_TRUE(r.Stopped());
    EXPECT_FALSE(r.Ob121Ran());
    EXPECT_EQ(r.Snapshot(), kFaultMcrStack);
    ExpectStopped(r, 0, 0, 0, 0xFFFF, 16);
    EXPECT_EQ(r.Q0(), 0);
}

}  // namespace
}  // namespace vanrix::testing
