// The IEC counters and timers, called as OB 1 calls them (OPN DI 40, UC
// SFB n) on the runtime's registry with a manual tick. Counters: one call
// from a literal instance to a literal instance. Timers: one call, and runs
// sampled every 10 ms from tick 0 and from 2^32 - 200 ms. The fill bytes
// and the unused bits of each instance are set and must stay.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/sysfunc/registrar.h"
#include "runtime/sysfunc/tests/sysfunc_rig.h"

namespace vanrix {
namespace {

using testing::Bytes;
using testing::FlowRig;
using testing::Mc7Encoder;
namespace op = testing::mc7;

constexpr uint16_t kDi = 40;

struct IecRig {
    IecRig() { r.h.functions = ProductionSystemFunctions(); }

    // DB 40 holds `db`; OB 1: [OPN DI 40, LAR2 P#DBX ar2.0,] CLR, UC SFB n,
    // A BR, = M 0.0. Returns BR.
    bool Call(uint16_t sfb, bool withDi = true, uint16_t ar2Byte = 0) {
        Mc7Encoder code;
        if (withDi) code.OPN_DI(kDi).LAR2_P(Mc7Encoder::AreaPointer(0x84, ar2Byte, 0));
        code.CLR().UC_SFB(sfb).A(Mc7Encoder::Condition::BR).ASSIGN(op::M(0, 0)).BE();
        r.Code(BLOCK_OB, 1, code, 20);
        r.h.RunOb(1);
        return (r.h.MW(0) & 0x0100) != 0;
    }
    Bytes Db() const {
        const std::optional<ConstBlockView> b = r.h.image.Block(r.DbEntry(kDi));
        if (!b) throw std::runtime_error("no DB 40");
        return Bytes(b->body.begin(), b->body.end());
    }
    void SetDb(const Bytes& bytes) const {
        const std::optional<BlockView> b = r.h.image.WritableBlock(r.DbEntry(kDi));
        if (!b || b->body.size() < bytes.size()) throw std::runtime_error("no room in DB 40");
        std::copy(bytes.begin(), bytes.end(), b->body.begin());
    }

    FlowRig r;
};

// A counter instance: inputs, PV, outputs, CV, edge bits; fill bytes 16#EE
// and the unused bits of the output and edge bytes set.
Bytes Ctr(uint8_t inputs, int16_t pv, uint8_t outputs, int16_t cv, uint8_t edges) {
    const auto p = static_cast<uint16_t>(pv), c = static_cast<uint16_t>(cv);
    return {inputs, 0xEE, static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), static_cast<uint8_t>(0xF0 | outputs),
            0xEE,   static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), static_cast<uint8_t>(0xF0 | edges), 0xEE};
}

TEST(IecCounters, OneCallFromInstanceToInstance) {
    struct Case {
        const char* name;
        uint16_t sfb;
        Bytes before, after;
    };
    // CTU: CU 0.0, R 0.1; CTD: CD 0.0, LOAD 0.1; CTUD: CU 0.0, CD 0.1, R 0.2,
    // LOAD 0.3; outputs Q (QU 4.0, QD 4.1); edges 8.0 (CTUD's CD: 8.1).
    const Case cases[] = {
        {"CTU rising CU reaches PV", 0, Ctr(1, 3, 0, 2, 0), Ctr(1, 3, 1, 3, 1)},
        {"CTU CU held counts nothing", 0, Ctr(1, 3, 1, 3, 1), Ctr(1, 3, 1, 3, 1)},
        {"CTU PV raised above CV clears Q", 0, Ctr(1, 5, 1, 3, 1), Ctr(1, 5, 0, 3, 1)},
        {"CTU PV lowered to CV sets Q", 0, Ctr(0, 2, 0, 2, 0), Ctr(0, 2, 1, 2, 0)},
        {"CTU CU low clears the edge", 0, Ctr(0, 3, 0, 1, 1), Ctr(0, 3, 0, 1, 0)},
        {"CTU R with CU held", 0, Ctr(3, 3, 1, 3, 1), Ctr(3, 3, 0, 0, 0)},
        {"CTU after R, CU still 1 counts", 0, Ctr(1, 3, 0, 0, 0), Ctr(1, 3, 0, 1, 1)},
        {"CTU R with PV 0 gives Q 1", 0, Ctr(2, 0, 0, 5, 0), Ctr(2, 0, 1, 0, 0)},
        {"CTU at 32767 stays", 0, Ctr(1, 3, 1, 32767, 0), Ctr(1, 3, 1, 32767, 1)},
        {"CTU inputs' other bits are no input", 0, Ctr(0xFC, 3, 0, 1, 0), Ctr(0xFC, 3, 0, 1, 0)},
        {"CTD LOAD with PV 0 gives Q 1", 1, Ctr(2, 0, 0, 7, 1), Ctr(2, 0, 1, 0, 0)},
        {"CTD rising CD below 0", 1, Ctr(1, 0, 1, 0, 0), Ctr(1, 0, 1, -1, 1)},
        {"CTD rising CD reaches 0", 1, Ctr(1, 5, 0, 1, 0), Ctr(1, 5, 1, 0, 1)},
        {"CTD CD held", 1, Ctr(1, 5, 0, 3, 1), Ctr(1, 5, 0, 3, 1)},
        {"CTD at -32768 stays", 1, Ctr(1, 0, 1, -32768, 0), Ctr(1, 0, 1, -32768, 1)},
        {"CTD LOAD over CD", 1, Ctr(3, 4, 1, -2, 0), Ctr(3, 4, 0, 4, 0)},
        {"CTUD rising CU", 2, Ctr(1, 2, 0, 1, 0), Ctr(1, 2, 1, 2, 1)},
        {"CTUD rising CD", 2, Ctr(2, 2, 1, 1, 0), Ctr(2, 2, 2, 0, 2)},
        {"CTUD both rising leave CV", 2, Ctr(3, 5, 0, 4, 0), Ctr(3, 5, 0, 4, 3)},
        {"CTUD both rising at 32767", 2, Ctr(3, 5, 1, 32767, 0), Ctr(3, 5, 1, 32767, 3)},
        {"CTUD both rising at -32768", 2, Ctr(3, 5, 2, -32768, 0), Ctr(3, 5, 2, -32768, 3)},
        {"CTUD CU held, CD rising", 2, Ctr(3, 5, 0, 2, 1), Ctr(3, 5, 0, 1, 3)},
        {"CTUD R keeps the CD edge, QD from CV", 2, Ctr(5, 3, 1, 3, 3), Ctr(5, 3, 2, 0, 2)},
        {"CTUD LOAD keeps the CU edge", 2, Ctr(8, 3, 2, 0, 3), Ctr(8, 3, 1, 3, 1)},
        {"CTUD R over LOAD", 2, Ctr(12, 3, 1, 5, 0), Ctr(12, 3, 2, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IecRig rig;
        rig.r.Db(kDi, c.before);
        EXPECT_TRUE(rig.Call(c.sfb));
        EXPECT_EQ(rig.Db(), c.after);
    }
}

// A timer instance: IN, PT, Q, ET, the state byte, end and start time;
// fill bytes 16#EE, IN's and Q's other bits set.
Bytes Tmr(bool in, uint32_t pt, bool q, uint32_t et, uint8_t state, uint32_t end, uint32_t start) {
    Bytes b(22, 0xEE);
    auto put = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    b[0] = static_cast<uint8_t>(0xF0 | in);
    put(2, pt);
    b[6] = static_cast<uint8_t>(0xF0 | q);
    put(8, et);
    b[12] = static_cast<uint8_t>(0xF0 | state);
    put(14, end);
    put(18, start);
    return b;
}

constexpr uint32_t kLate = 0xFFFFFF38;  // 2^32 - 200 ms

TEST(IecTimers, OneCallFromInstanceToInstance) {
    struct Case {
        const char* name;
        uint16_t sfb;
        uint32_t now;
        Bytes before, after;
    };
    // State bits: 0 active, 1 TOF's IN at the last call, 2 run out.
    const Case cases[] = {
        {"TON starts", 4, 1000, Tmr(1, 500, 0, 0, 0, 0, 0), Tmr(1, 500, 0, 0, 1, 1500, 1000)},
        {"TON 1 ms before PT", 4, 1499, Tmr(1, 500, 0, 0, 1, 1500, 1000), Tmr(1, 500, 0, 499, 1, 1500, 1000)},
        {"TON at PT", 4, 1500, Tmr(1, 500, 0, 499, 1, 1500, 1000), Tmr(1, 500, 1, 500, 5, 1500, 1000)},
        {"TON IN 0 resets", 4, 1600, Tmr(0, 500, 1, 500, 5, 1500, 1000), Tmr(0, 500, 0, 0, 0, 0, 0)},
        {"TON PT 0: Q follows IN", 4, 1600, Tmr(1, 0, 0, 7, 1, 9, 9), Tmr(1, 0, 1, 0, 0, 0, 0)},
        {"TON started late, end time wraps", 4, kLate, Tmr(1, 500, 0, 0, 0, 0, 0),
         Tmr(1, 500, 0, 0, 1, 300, kLate)},
        {"TON started late runs", 4, 299, Tmr(1, 500, 0, 0, 1, 300, kLate), Tmr(1, 500, 0, 499, 1, 300, kLate)},
        {"TON started late runs out", 4, 300, Tmr(1, 500, 0, 499, 1, 300, kLate),
         Tmr(1, 500, 1, 500, 5, 300, kLate)},
        {"TON run out stays past 2^32 ms", 4, 1100, Tmr(1, 500, 1, 500, 5, 1500, 1000),
         Tmr(1, 500, 1, 500, 5, 1500, 1000)},
        {"TP starts", 3, 50, Tmr(1, 1000, 0, 0, 0, 0, 0), Tmr(1, 1000, 1, 0, 1, 1050, 50)},
        {"TP runs on without IN", 3, 999, Tmr(0, 1000, 1, 0, 1, 1000, 0), Tmr(0, 1000, 1, 999, 1, 1000, 0)},
        {"TP is over without IN", 3, 1000, Tmr(0, 1000, 1, 999, 1, 1000, 0), Tmr(0, 1000, 0, 0, 0, 1000, 0)},
        {"TP is over with IN", 3, 1000, Tmr(1, 1000, 1, 999, 1, 1000, 0), Tmr(1, 1000, 0, 1000, 5, 1000, 0)},
        {"TP run out stays past 2^32 ms", 3, 10, Tmr(1, 1000, 0, 1000, 5, 1000, 0),
         Tmr(1, 1000, 0, 1000, 5, 1000, 0)},
        {"TP PT 0 keeps Q 0", 3, 10, Tmr(1, 0, 1, 5, 1, 9, 9), Tmr(1, 0, 0, 0, 0, 0, 0)},
        {"TOF IN 1", 5, 10, Tmr(1, 2000, 0, 5, 0, 9, 9), Tmr(1, 2000, 1, 0, 3, 9, 9)},
        {"TOF IN falls", 5, 100, Tmr(0, 2000, 1, 0, 3, 9, 9), Tmr(0, 2000, 1, 0, 1, 2100, 100)},
        {"TOF delay runs", 5, 2099, Tmr(0, 2000, 1, 0, 1, 2100, 100), Tmr(0, 2000, 1, 1999, 1, 2100, 100)},
        {"TOF delay over", 5, 2100, Tmr(0, 2000, 1, 1999, 1, 2100, 100), Tmr(0, 2000, 0, 2000, 0, 2100, 100)},
        {"TOF IN 0 from the start", 5, 7, Tmr(0, 2000, 0, 0, 0, 0, 0), Tmr(0, 2000, 0, 2000, 0, 0, 0)},
        {"TOF PT 0: Q follows IN", 5, 7, Tmr(1, 0, 0, 3, 3, 9, 9), Tmr(1, 0, 1, 0, 0, 0, 0)},
        {"TOF PT 0, IN 0", 5, 7, Tmr(0, 0, 1, 3, 3, 9, 9), Tmr(0, 0, 0, 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IecRig rig;
        rig.r.Db(kDi, c.before);
        rig.r.h.ticks.Set(c.now);
        EXPECT_TRUE(rig.Call(c.sfb));
        EXPECT_EQ(rig.Db(), c.after);
    }
}

// A timer run sampled every 10 ms: IN follows `in` (IN is 1 from each
// listed time to the next); the expected Q and ET follow `phases`, each
// from its time on: ET is `et`, or the time since `since` when that is set.
struct Phase {
    uint32_t from;
    bool q;
    uint32_t et = 0;
    int64_t since = -1;
};
struct TimerRun {
    const char* name;
    uint16_t sfb;
    uint32_t pt;
    std::vector<std::pair<uint32_t, bool>> in;
    uint32_t until;
    std::vector<Phase> phases;
};

void Sample(const TimerRun& run, uint32_t t0) {
    IecRig rig;
    rig.r.Db(kDi, Tmr(0, run.pt, 0, 0, 0, 0, 0));
    for (uint32_t t = 0; t <= run.until; t += 10) {
        bool in = false;
        for (const auto& [from, value] : run.in)
            if (t >= from) in = value;
        const Phase* phase = &run.phases.front();
        for (const Phase& p : run.phases)
            if (t >= p.from) phase = &p;
        Bytes db = rig.Db();
        db[0] = static_cast<uint8_t>((db[0] & 0xFE) | in);
        rig.SetDb(db);
        rig.r.h.ticks.Set(t0 + t);
        ASSERT_TRUE(rig.Call(run.sfb));
        db = rig.Db();
        const uint32_t et = phase->since >= 0 ? t - static_cast<uint32_t>(phase->since) : phase->et;
        ASSERT_EQ(db[6] & 1, phase->q) << "Q at " << t << " ms";
        ASSERT_EQ(load_be32(&db[8]), et) << "ET at " << t << " ms";
    }
}

std::vector<TimerRun> Runs() {
    return {
        {"TON 500 ms", 4, 500, {{0, true}, {800, false}}, 1000, {{0, false, 0, 0}, {500, true, 500}, {800, false, 0}}},
        {"TON IN late", 4, 500, {{0, false}, {100, true}}, 700, {{0, false, 0}, {100, false, 0, 100}, {600, true, 500}}},
        {"TON PT 0", 4, 0, {{0, false}, {100, true}, {300, false}}, 400, {{0, false}, {100, true}, {300, false}}},
        {"TP 1 s, a 200 ms pulse", 3, 1000, {{0, true}, {200, false}}, 1500, {{0, true, 0, 0}, {1000, false, 0}}},
        {"TP 1 s, IN held 3 s", 3, 1000, {{0, true}, {3000, false}}, 3200,
         {{0, true, 0, 0}, {1000, false, 1000}, {3000, false, 0}}},
        {"TP 1 s, a rising IN during the pulse", 3, 1000, {{0, true}, {100, false}, {500, true}, {1200, false},
                                                            {1300, true}},
         1500, {{0, true, 0, 0}, {1000, false, 1000}, {1200, false, 0}, {1300, true, 0, 1300}}},
        {"TP PT 0", 3, 0, {{0, true}, {100, false}}, 200, {{0, false}}},
        {"TOF 2 s", 5, 2000, {{0, true}, {100, false}}, 2500, {{0, true}, {100, true, 0, 100}, {2100, false, 2000}}},
        {"TOF 2 s, IN again during the delay", 5, 2000, {{0, true}, {100, false}, {600, true}, {700, false}}, 2800,
         {{0, true}, {100, true, 0, 100}, {600, true, 0}, {700, true, 0, 700}, {2700, false, 2000}}},
        {"TOF PT 0", 5, 0, {{0, true}, {100, false}}, 200, {{0, true}, {100, false}}},
    };
}

TEST(IecTimers, SampledEveryTenMilliseconds) {
    for (const TimerRun& run : Runs()) {
        SCOPED_TRACE(run.name);
        Sample(run, 0);
    }
}

TEST(IecTimers, SampledEveryTenMillisecondsFromJustBeforeTheTickWraps) {
    for (const TimerRun& run : Runs()) {
        SCOPED_TRACE(run.name);
        Sample(run, kLate);
    }
}

// IN held for longer than 2^32 ms: the timers stay run out.
TEST(IecTimers, InHeldAcrossTwoToTheThirtyTwoMilliseconds) {
    struct Case {
        const char* name;
        uint16_t sfb;
        uint32_t pt;
        bool q;
        uint32_t et;
    };
    const Case cases[] = {{"TON", 4, 500, true, 500}, {"TP", 3, 1000, false, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IecRig rig;
        rig.r.Db(kDi, Tmr(1, c.pt, 0, 0, 0, 0, 0));
        for (uint64_t t : {0ull, 2000ull, 0x80000000ull, 0xFFFFFFFFull, 0x100000000ull, 0x100000000ull + 100}) {
            rig.r.h.ticks.Set(static_cast<uint32_t>(t));
            rig.Call(c.sfb);
            if (t == 0) continue;
            const Bytes db = rig.Db();
            EXPECT_EQ(db[6] & 1, c.q) << t;
            EXPECT_EQ(load_be32(&db[8]), c.et) << t;
        }
    }
}

// Where the instance lies: DI and AR2 name it, and all of it lies in the DI
// block, else -10 and nothing written.
TEST(IecBlocks, TheInstanceLiesInsideItsDiBlock) {
    struct Case {
        const char* name;
        uint16_t sfb;
        uint32_t dbSize;
        uint16_t ar2;
        bool withDi;
        bool br;
    };
    const Case cases[] = {
        {"CTU without DI", 0, 30, 20, false, false},
        {"CTU at P#DBX 20.0, ending at the DB's end", 0, 30, 20, true, true},
        {"CTU one byte short", 0, 29, 20, true, false},
        {"TON without DI", 4, 42, 20, false, false},
        {"TON at P#DBX 20.0, ending at the DB's end", 4, 42, 20, true, true},
        {"TON one byte short", 4, 41, 20, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IecRig rig;
        // The instance at byte 20: CU 1 and PV 1, or IN 1 and PT 0.
        Bytes db(c.dbSize, 0);
        db[20] = 1;
        if (c.sfb == 0) db[23] = 1;
        rig.r.Db(kDi, db);
        EXPECT_EQ(rig.Call(c.sfb, c.withDi, c.ar2), c.br);
        Bytes expected = db;
        if (c.br) expected[c.sfb == 0 ? 24 : 26] = 1;  // Q
        if (c.br && c.sfb == 0) expected[27] = 1, expected[28] = 1;  // CV 1, the edge
        EXPECT_EQ(rig.Db(), expected);
    }
}

}  // namespace
}  // namespace vanrix
