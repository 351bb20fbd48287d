// A client never reads half of one OB1 cycle's writes: the whole runtime in
// process (real OB tasks and S7 server), OB1 writes MW 0 and MW 100 with the
// same counter each cycle, far apart in its program, and 10,000 reads of
// both words in one request (8 in flight) always see them equal, with and
// without a minimum cycle time.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>

#include "runtime/s7server/tests/engine_rig.h"
#include "runtime/s7server/tests/raw_s7_client.h"
#include "runtime/system/runtime_system.h"
#include "testing/free_port.h"
#include "testing/image_fixture.h"
#include "testing/mc7_encoder.h"
#include "testing/runtime_doubles.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;

// L MW0, INC 1, T MW0, then 500 pairs L MW0 / T MW2 (OB1 spends its time
// between the two writes), then L MW0, T MW100.
std::vector<uint8_t> CounterPairOb1() {
    Mc7Encoder e;
    e.L_MW(0).INC(1).T_MW(0);
    for (int k = 0; k < 500; ++k) e.L_MW(0).T_MW(2);
    e.L_MW(0).T_MW(100).BE();
    return e.Code();
}

class CounterRuntime {
public:
    explicit CounterRuntime(int mz) : port_(static_cast<uint16_t>(FreePort())) {
        ImageFixture fixture;
        fixture.ob1Code = CounterPairOb1();
        // No clock memory: its byte (TM 100) would be MB 100, which the
        // system timer toggles outside the cycle.
        std::erase(fixture.parameterLines, std::string("TM 100"));
        for (std::string& line : fixture.parameterLines)
            if (line == "MZ 10") line = "MZ " + std::to_string(mz);
        WriteImageFile(dir_.path(), fixture);
        RuntimeOptions o;
        o.log = [](const std::string&) {};
        o.dataDir = dir_.path();
        o.environment = Environment({{"VANRIX_S7_PORT", std::to_string(port_)},
                                     {"VANRIX_MAINT_PORT", std::to_string(FreePort())},
                                     {"VANRIX_GATEWAY_PORT", std::to_string(FreePort())}});
        o.factories = DefaultServiceFactories();
        rt_ = std::make_unique<RuntimeSystem>(std::move(o));
        started_ = rt_->Start() == 0;
    }
    ~CounterRuntime() {
        if (rt_) rt_->StopAll();
    }
    bool Started() const { return started_; }
    uint16_t Port() const { return port_; }
    int32_t State() { return rt_->GetSystemState(); }

private:
    TempDir dir_;
    uint16_t port_;
    std::unique_ptr<RuntimeSystem> rt_;
    bool started_ = false;
};

// One read job of MW0 and MW100 (two items of 2 bytes).
Bytes PairRead(uint16_t reference) {
    const auto item = [](uint16_t byte) {
        const uint32_t bits = uint32_t{byte} * 8;
        return Bytes{0x12, 0x0A, 0x10, 0x02, 0x00, 0x02, 0x00, 0x00, 0x83, static_cast<uint8_t>(bits >> 16),
                     static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    };
    Bytes pdu{0x32, 0x01, 0x00, 0x00, static_cast<uint8_t>(reference >> 8), static_cast<uint8_t>(reference),
              0x00, 26,   0x00, 0x00, 0x04, 0x02};
    for (uint16_t byte : {0, 100}) {
        const Bytes i = item(byte);
        pdu.insert(pdu.end(), i.begin(), i.end());
    }
    return pdu;
}

TEST(S7ReadConsistency, BothWordsOfOneCycleOrNeither) {
    for (int mz : {0, 5}) {
        SCOPED_TRACE("MZ " + std::to_string(mz));
        CounterRuntime rt(mz);
        ASSERT_TRUE(rt.Started());
        ASSERT_TRUE(Eventually([&] { return rt.State() == 8; }, 10s));
        std::unique_ptr<RawS7Client> session;
        ASSERT_TRUE(Eventually(
            [&] {
                session = std::make_unique<RawS7Client>();
                return session->Open(rt.Port());
            },
            10s));
        RawS7Client& client = *session;

        constexpr int kReads = 10000;
        constexpr int kDepth = 8;
        Bytes batch;
        for (int k = 0; k < kDepth; ++k) {
            const Bytes frame = RawS7Client::DataTpdu(PairRead(static_cast<uint16_t>(k + 1)));
            batch.insert(batch.end(), frame.begin(), frame.end());
        }
        int torn = 0;
        std::set<uint16_t> seen;
        for (int done = 0; done < kReads; done += kDepth) {
            ASSERT_TRUE(client.SendRaw(batch));
            for (int k = 0; k < kDepth; ++k) {
                const std::optional<Bytes> a = client.ReceivePdu(10000);
                ASSERT_TRUE(a.has_value()) << done;
                // Header, 04 02, then per item FF 04 00 10 and the word.
                ASSERT_EQ(a->size(), 26u) << done;
                ASSERT_EQ((*a)[14], 0xFF);
                ASSERT_EQ((*a)[20], 0xFF);
                const uint16_t mw0 = static_cast<uint16_t>((*a)[18] << 8 | (*a)[19]);
                const uint16_t mw100 = static_cast<uint16_t>((*a)[24] << 8 | (*a)[25]);
                if (mw0 != mw100) ++torn;
                seen.insert(mw0);
            }
        }
        EXPECT_EQ(torn, 0);
        // OB1 ran between the reads.
        EXPECT_GE(seen.size(), 2u);
    }
}

}  // namespace
}  // namespace vanrix::testing
