// A breakpoint on a real OB1 task: the held task serves another session's
// reads and writes through its gate, leaves HOLD only the ways it may, ends
// quickly at shut-down and finds its watchdog re-armed; and the memory
// erase of a running CPU at OB1's safe point.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/base/globals.h"
#include "runtime/image/image_holder.h"
#include "runtime/instructions/installers.h"
#include "runtime/s7server/engine/access_gate.h"
#include "runtime/image/memory_layout.h"
#include "runtime/s7server/engine/memory_access.h"
#include "runtime/s7server/tests/service_rig.h"
#include "runtime/tasks/cycle_watchdog.h"
#include "runtime/tasks/ob1_cycle.h"
#include "runtime/tasks/ob_task.h"
#include "runtime/tasks/task_table.h"
#include "testing/cycle_rig.h"

namespace vanrix {
namespace {

using testing::Be16;
using testing::Bytes;
using testing::Concat;
using testing::Mc7Encoder;
using namespace std::chrono_literals;

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The debugging session in slot 0, as the hub would show it to the kernel.
class DebuggerSessions final : public OnlineSessions {
public:
    void RunCycleJobs(int trigger) override {
        if (S7ServerEngine* e = debugger.load()) e->RunCycleJobs(trigger);
    }
    bool ActiveBreakpoint() override {
        S7ServerEngine* e = debugger.load();
        if (e == nullptr) return false;
        for (const BreakpointEntry& b : e->Debug().breakpoints)
            if (b.number.load() != 0 && b.armed.load() != 0) return true;
        return false;
    }
    DebugRecords* OnlineRecords(int slot) override {
        S7ServerEngine* e = debugger.load();
        return slot == 0 && e != nullptr ? &e->Debug() : nullptr;
    }
    void BreakpointReached(int slot, int entry) override {
        if (S7ServerEngine* e = debugger.load(); e != nullptr && slot == 0) e->NotifyBreakpoint(entry);
    }
    void Gate(TickSource& ticks, uint32_t pauseMs) override { gate.Open(ticks, pauseMs); }

    std::atomic<S7ServerEngine*> debugger{nullptr};
    AccessGate gate{GateLimits{200us, 2ms}};
};

// The runtime's host as far as HOLD reaches it: the sessions and a watchdog
// that the cycle arms and the hold switches off.
class HoldHost final : public testing::RecordingHost {
public:
    explicit HoldHost(TickSource& ticks) : watchdog(ticks, 100) {}
    OnlineSessions& Sessions() override { return online; }
    void RearmWatchdog() override { watchdog.Arm(); }
    void DisarmWatchdog() override { watchdog.Off(); }

    DebuggerSessions online;
    CycleWatchdog watchdog;
};

// OB1's real task over a heap image, the system timer's watchdog check on a
// thread of its own, a debugging engine and a second engine whose memory
// accesses wait at OB1's gate. OB1 counts its cycles in MW 20 after two
// one-word instructions, so a breakpoint at address 4 holds before the load.
class HeldTaskRig {
public:
    HeldTaskRig()
        : table_(ProductionDispatchTable()),
          h(table_, 121, testing::ImageBuffer::Backing::Heap, dir.path()),
          host(std::make_shared<HoldHost>(h.ticks)) {
        h.InstallCode(BLOCK_OB, 1, Mc7Encoder().INC(1).INC(1).L_MW(20).INC(1).T_MW(20).BE());
        ObTaskHooks hooks;
        hooks.deleteImage = [this] { return h.store.DeleteImageFile(); };
        hooks.restartImage = [this] { return h.store.RestartStation(StationIdentity{}); };
        tasks.Set(1, std::make_unique<ObTask>(ObTaskSetup{1, h.Setup(), std::move(hooks), host, &host->watchdog}));
        debugger = NewEngine(debuggerMail);
        reader = NewEngine(readerMail);
        host->online.debugger = debugger.get();
    }
    ~HeldTaskRig() {
        quit = true;
        if (timer.joinable()) timer.join();
        Ob1().Stop();
        GetGlobals().StartEvent.Reset();
        host->online.debugger = nullptr;
        host->online.gate.Shutdown();
        debugger->Stop();
        reader->Stop();
    }

    ObTask& Ob1() { return *tasks.Get(1); }
    int32_t State() const { return static_cast<int32_t>(h.image.LoadStateWord()); }

    // OB1 in RUN and cycling; the timer checks the watchdog every ms, as the
    // system timer does, and notes every state it sees.
    void StartInRun() {
        h.image.StoreStateWord(STATE_RUN);
        h.runtime.RunEvent().Set();
        ASSERT_EQ(Ob1().Start(), 0);
        GetGlobals().StartEvent.Set();
        ASSERT_TRUE(Eventually([&] { return ReadMw(20) >= 3 && State() == STATE_RUN; }));
        timer = std::thread([this] {
            while (!quit.load()) {
                seen[static_cast<size_t>(State()) & 15] = true;
                if (host->watchdog.Remaining() == 0) Ob1().CycleTimeExceeded();
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    // Sets a breakpoint at OB1 address 4, arms it and waits for HOLD; the
    // push of the reached breakpoint.
    Bytes HoldAtAddress4() {
        EXPECT_EQ(Ask(*debugger, debuggerMail, SetBreakpoint()).size(), 26u);
        EXPECT_EQ(debugger->HandleRequest(Pairs(0x0E, {0x0A, 0x01})), 0);
        EXPECT_TRUE(Eventually([&] { return State() == STATE_HOLD; }));
        // OB1 may reach the breakpoint before the activation is answered:
        // the push (type 0x01) comes in either order with the answer (0x81).
        Bytes push;
        for (int i = 0; i < 2; ++i) {
            Bytes pdu = Next(debuggerMail, 20000);
            if (pdu.size() > 15 && pdu[15] == 0x01) push = std::move(pdu);
        }
        return push;
    }
    // MW `address` as the second session reads it: through OB1's gate, so
    // the test never reads what OB1 writes at the same time.
    uint16_t ReadMw(uint16_t address) {
        const Bytes read = Ask(*reader, readerMail, testing::ReadJob(2, {testing::Item(0x04, 1, 0, 0x83, address * 8u)}));
        EXPECT_GE(read.size(), 2u) << "a read got no answer";
        return read.size() < 2 ? 0xFFFF : load_be16(&read[read.size() - 2]);
    }
    Bytes Continue() { return Ask(*debugger, debuggerMail, testing::UserData(7, 0x01, 0x0B, 0, Bytes(28, 0))); }
    Bytes DeleteBreakpoint() { return Ask(*debugger, debuggerMail, Pairs(0x0D, {0x0A, 0x01})); }

    Bytes Ask(S7ServerEngine& engine, Mailbox& mail, const Bytes& pdu) {
        EXPECT_EQ(engine.HandleRequest(pdu), 0);
        return Next(mail, 20000);
    }
    // The newest diagnostic event ids, oldest first.
    std::vector<uint16_t> EventIds() const {
        std::vector<uint16_t> ids;
        for (uint32_t i = h.DiagCount(); i-- > 0;) ids.push_back(load_be16(h.DiagEntry(i).data()));
        return ids;
    }

    testing::TempDir dir;
    const DispatchTable& table_;
    testing::CpuHarness h;
    std::shared_ptr<HoldHost> host;
    TaskTable tasks;
    Mailbox debuggerMail, readerMail;
    std::unique_ptr<S7ServerEngine> debugger, reader;
    std::atomic<bool> quit{false};
    std::array<std::atomic<bool>, 16> seen{};
    std::thread timer;

private:
    std::unique_ptr<S7ServerEngine> NewEngine(Mailbox& mail) {
        S7EngineSetup s;
        s.base = h.image.Base();
        s.store = &h.store;
        s.tasks = &tasks;
        s.token = &h.runtime.Token();
        s.dataLock = &h.dataLock;
        s.gate = &host->online.gate;
        s.dataDir = dir.path();
        s.takesCycleJobs = true;
        s.debugActivity = &h.runtime.DebugActivity();
        s.log = [](const std::string&) {};
        auto e = std::make_unique<S7ServerEngine>(std::move(s));
        EXPECT_EQ(e->Start(kSessionMaxPdu, kSessionHeaderReserve, kWaitCycleGate, 1), 0);
        e->SetSendMailbox(&mail);
        EXPECT_EQ(Ask(*e, mail, testing::Job(1, Concat({{0xF0, 0x00, 0x00, 0x01, 0x00, 0x01}, Be16(480)}))).size(),
                  20u);
        return e;
    }
    static Bytes Next(Mailbox& mail, int32_t timeoutMs) {
        MailItem item;
        if (mail.Receive(item, timeoutMs) != kMailOk) return {};
        std::unique_ptr<PduBuffer> buffer = TakePduBuffer(item);
        if (!buffer) return {};
        Bytes out(buffer->Filled().begin(), buffer->Filled().end());
        PduBuffer::ReturnHome(std::move(buffer));
        return out;
    }
    static Bytes SetBreakpoint() {
        return testing::UserData(7, 0x01, 0x0A, 0, Concat({Bytes(28, 0), Be16(0x0038), Be16(1), Be16(4)}));
    }
    static Bytes Pairs(uint8_t subfunction, const Bytes& pairs) {
        Bytes p(28, 0);
        store_be16(&p[6], static_cast<uint16_t>(pairs.size()));
        return testing::UserData(7, 0x01, subfunction, 0, Concat({p, pairs}));
    }
};

// Error code of a user-data answer.
uint16_t ErrorOf(const Bytes& pdu) { return pdu.size() < 22 ? 0xFFFF : load_be16(&pdu[20]); }

TEST(HeldTask, AnotherSessionReadsAndWritesWhileHeldAndContinueResumesWithoutACycleTimeError) {
    HeldTaskRig rig;
    rig.StartInRun();
    const Bytes push = rig.HoldAtAddress4();
    // 46 bytes of payload; ACCU1 holds the two increments before the load.
    ASSERT_EQ(push.size(), 72u);
    EXPECT_EQ(load_be32(&push[50]), 2u);
    const uint16_t held = rig.ReadMw(20);

    // The hold outlasts the watchdog's 100 ms many times over.
    rig.h.ticks.Advance(5000);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.ReadMw(20), held);
        const auto value = static_cast<uint16_t>(0xBEE0 + i);
        const Bytes write =
            rig.Ask(*rig.reader, rig.readerMail,
                    testing::WriteJob(3, {testing::Item(0x04, 1, 0, 0x83, 30 * 8)},
                                      testing::DataItem(0x04, 16, Be16(value))));
        ASSERT_FALSE(write.empty()) << "the write got no answer in HOLD";
        EXPECT_EQ(write.back(), 0xFF);
        EXPECT_EQ(rig.ReadMw(30), value);
    }
    EXPECT_EQ(rig.State(), STATE_HOLD);
    EXPECT_EQ(rig.ReadMw(20), held);
    EXPECT_FALSE(rig.host->watchdog.Armed());

    EXPECT_EQ(ErrorOf(rig.DeleteBreakpoint()), 0);
    EXPECT_EQ(ErrorOf(rig.Continue()), 0);
    ASSERT_TRUE(Eventually([&] { return rig.ReadMw(20) >= held + 3; }));
    EXPECT_EQ(rig.State(), STATE_RUN);
    EXPECT_TRUE(rig.host->watchdog.Armed());
    std::this_thread::sleep_for(50ms);
    for (uint16_t id : rig.EventIds()) EXPECT_NE(id, kEventCycleTimeExceeded);
    EXPECT_FALSE(rig.seen[STATE_STOP].load());
}

TEST(HeldTask, HoldEndsInStopOnAStopRequestAndQuicklyAtShutDown) {
    enum class Exit { kStopRequest, kShutDown };
    for (Exit exit : {Exit::kStopRequest, Exit::kShutDown}) {
        SCOPED_TRACE(exit == Exit::kStopRequest ? "stop request" : "shut-down");
        HeldTaskRig rig;
        rig.StartInRun();
        ASSERT_EQ(rig.HoldAtAddress4().size(), 72u);
        rig.seen[STATE_RUN] = false;
        if (exit == Exit::kStopRequest) {
            ImageHolder(rig.h.image.Base()).SetOperatingState(STATE_STOP, &rig.tasks);
            ASSERT_TRUE(Eventually([&] { return rig.State() == STATE_STOP; }));
            // Continue finds no HOLD: the CPU stays in STOP.
            EXPECT_EQ(ErrorOf(rig.Continue()), 0);
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(rig.State(), STATE_STOP);
            EXPECT_FALSE(rig.seen[STATE_RUN].load()) << "HOLD became RUN on the way to STOP";
        } else {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(rig.Ob1().Stop(), 0);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        }
    }
}

TEST(HeldTask, TheLocalDataOfARealTaskAreCutToTheNegotiatedSize) {
    HeldTaskRig rig;
    // OB1 with 2,000 bytes of local data marks its first and last word,
    // then calls an FC that is not there: STOP with its block stack saved.
    rig.h.InstallCode(BLOCK_OB, 1,
                      Mc7Encoder()
                          .L32(0x06, 0x11223344)
                          .T(testing::mc7::LD(0))
                          .L32(0x06, 0x55667788)
                          .T(testing::mc7::LD(1996))
                          .UC_FC(99)
                          .BE(),
                      2000);
    rig.h.image.StoreStateWord(STATE_RUN);
    rig.h.runtime.RunEvent().Set();
    ASSERT_EQ(rig.Ob1().Start(), 0);
    GetGlobals().StartEvent.Set();
    ASSERT_TRUE(Eventually([&] { return rig.State() == STATE_STOP; }));
    ASSERT_EQ(rig.h.image.Load(layout::kSavedStackDepth), 1u);

    Bytes request(32, 0);
    request[9] = 1;  // level 1: OB1's frame
    const Bytes answer = rig.Ask(*rig.debugger, rig.debuggerMail, testing::UserData(7, 0x01, 0x05, 0, request));
    EXPECT_EQ(ErrorOf(answer), 0);
    // 480 bytes: OB 1, the call at byte 20, the first 426 local bytes and
    // the length saying so; the last word did not fit.
    ASSERT_EQ(answer.size(), 480u);
    EXPECT_EQ(Bytes(answer.begin() + 34, answer.begin() + 46),
              (Bytes{0x00, 0x08, 0x00, 0x01, 0x00, 0x14, 0x01, 0xAA, 0x11, 0x22, 0x33, 0x44}));
}

TEST(HeldTask, EraseOfARunningCpuStopsItErasesTheMemoryAndKeepsTheBuiltIns) {
    HeldTaskRig rig;
    rig.h.InstallCode(BLOCK_FC, 5, Mc7Encoder().BE());
    rig.StartInRun();
    const Bytes answer = rig.Ask(*rig.debugger, rig.debuggerMail, testing::UserData(7, 0x01, 0x0C, 0, Bytes(28, 0)));
    EXPECT_EQ(ErrorOf(answer), 0);
    EXPECT_EQ(rig.State(), STATE_STOP);
    EXPECT_FALSE(rig.h.image.IsLoaded(rig.h.store.LookupBlock(BLOCK_OB, 1)));
    EXPECT_FALSE(rig.h.image.IsLoaded(rig.h.store.LookupBlock(BLOCK_FC, 5)));
    EXPECT_EQ(rig.ReadMw(20), 0);
    // The station's built-ins are there after the reset.
    EXPECT_TRUE(rig.h.image.IsLoaded(rig.h.store.LookupBlock(BLOCK_SFC, 46)));
    const std::vector<uint16_t> ids = rig.EventIds();
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids[ids.size() - 2], 0x4307);
    EXPECT_EQ(ids.back(), 0x430E);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rig.State(), STATE_STOP);
}

}  // namespace
}  // namespace vanrix
