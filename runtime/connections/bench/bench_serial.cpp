// Serial lines: a 10,000-byte RK512 SEND (79 telegrams, each with its
// reaction) between two Rk512Tasks over an in-memory line pair, with the
// time a telegram holds the line; the 3964R procedure's own cost for the
// same 79 telegrams between two LineProcedure engines; and the threads, RSS
// and wake-ups per second of 10 idle serial lines on open ptys (none
// expected: the channels wait on their mailboxes, the reader in poll
// without a deadline).
#include <benchmark/benchmark.h>

#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/blocks/block_store.h"
#include "runtime/connections/line_procedure.h"
#include "runtime/connections/serial_line_driver.h"
#include "runtime/connections/serial_task.h"
#include "testing/image_buffer.h"
#include "testing/process_counters.h"

namespace vanrix {
namespace {

using testing::StatusValue;
using testing::Switches;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// One end of an in-memory line: a telegram handed over arrives at the other
// end at once and is accepted.
class PairLine final : public SerialLineOps {
public:
    // Keeps the task's post callback; Arrive and Open call it to wake the task that owns this end.
    explicit PairLine(SerialPost post) : post_(std::move(post)) {}
    bool Start() override { return true; }
    void Stop() override {}
    bool IsOpen() const override { return true; }
    // Hands the telegram straight to the peer's queue, so the time held is just the peer's Arrive:
    // its lock, the push and its post. The second argument is ignored and every block is accepted.
    // The totals are updated under mutex_ because TakeHold reads them from the benchmark thread.
    int32_t SendBlock(std::span<const uint8_t> data, int32_t) override {
        const Clock::time_point begin = Clock::now();
        peer->Arrive(Bytes(data.begin(), data.end()));
        const auto held = Clock::now() - begin;
        std::lock_guard<std::mutex> lock(mutex_);
        heldNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(held).count();
        ++telegrams_;
        return kLineAccepted;
    }
    // Raw sends are never delivered: they always return kLineFailed.
    int32_t SendRaw(std::span<const uint8_t>) override { return kLineFailed; }
    void CancelSend() override {}
    // Returns telegrams in arrival order, or nullopt once the queue is empty.
    std::optional<Bytes> TakeReceived() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (received_.empty()) return std::nullopt;
        Bytes b = std::move(received_.front());
        received_.pop_front();
        return b;
    }
    // Runs on the sending end's thread. It queues under the lock, and only after the lock is
    // released does it post kStx on 11 to the receiving end's own task, so the post never runs
    // with mutex_ held.
    void Arrive(Bytes b) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(std::move(b));
        }
        post_(11, kStx);
    }
    // Posts MSG_START on both 10 and 11. Call it only after peer is set on both ends, since a send
    // before that would go through a null peer.
    void Open() {
        post_(10, MSG_START);
        post_(11, MSG_START);
    }
    // Returns the held nanoseconds and telegram count since the last call and resets both to zero,
    // so each call covers one job.
    std::pair<int64_t, int64_t> TakeHold() {
        std::lock_guard<std::mutex> lock(mutex_);
        return {std::exchange(heldNs_, 0), std::exchange(telegrams_, 0)};
    }

    // Not owned; the benchmark links the two ends after both stations exist.
    PairLine* peer = nullptr;

private:
    SerialPost post_;
    std::mutex mutex_;
    std::deque<Bytes> received_;
    int64_t heldNs_ = 0;
    int64_t telegrams_ = 0;
};

// One station: an image with its bit memory, an RK512 task on ids 1 and 2.
struct Station {
    testing::ImageBuffer buffer;
    Semaphore dataLock{1, 1}, statusLock{1, 1};
    VcRegistry registry;
    ConnectionStateTable states;
    std::shared_ptr<SerialTask> task;
    PairLine* line = nullptr;

    Station() {
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &statusLock;
        o.states = &states;
        SerialParameters p;
        p.baudRate = 9600;
        p.dataBitsCode = 3;
        p.dbl = 3;
        p.rkQvz = 5000;
        p.deviceId[0] = 0x03;
        auto record = std::make_shared<SerialConnectionRecord>(CONN_TYPE_SER_RK512, p);
        // Ids 1 and 2 share one record.
        registry.SetEntry(1, VcEntry{CONN_TYPE_SER_RK512, 0, record});
        registry.SetEntry(2, VcEntry{CONN_TYPE_SER_RK512, 0, record});
        SerialTaskSetup s;
        s.registry = &registry;
        s.states = &states;
        s.statusLock = &statusLock;
        s.image = std::make_shared<ImageUser>(buffer.image(), o);
        s.log = [](const std::string&) {};
        // The task receives the unique_ptr built here; line is a plain pointer into it and stays
        // null until makeLine runs.
        s.makeLine = [this](const SerialConnectionRecord&, SerialPost post) {
            auto l = std::make_unique<PairLine>(std::move(post));
            line = l.get();
            return l;
        };
        task = MakeSerialTask(CONN_TYPE_SER_RK512, s);
        task->Start(1);
    }
    // The task stops in the destructor body, before any member it was handed (registry, states,
    // locks, image buffer) is destroyed.
    ~Station() { task->Stop(); }
};

void BM_Rk512Transfer10000Bytes(benchmark::State& state) {
    Station a;
    Station b;
    // The ends are cross-linked before either is opened, so no telegram can reach a null peer.
    a.line->peer = b.line;
    b.line->peer = a.line;
    a.line->Open();
    b.line->Open();
    while (a.states.State(1) != kSerialSending || b.states.State(2) != kRk512Passive) std::this_thread::yield();
    JobPost post;
    post.command = 0x81;
    post.id = 1;
    // M 0, 10,000 bytes, into the partner's M 0.
    post.addressBlock = {0, 2, 0, 0, 0x00, 0x00, 0x27, 0x10};
    int64_t heldNs = 0;
    int64_t telegrams = 0;
    for (auto _ : state) {
        // Spins until the task gives out a job message.
        std::unique_ptr<Message> m;
        while (!(m = a.task->TakeJobMessage())) std::this_thread::yield();
        // The state is set to 2 before the post, so the wait below cannot see a state left from
        // the previous job; the wait ends when the task moves the state off 2.
        a.states.SetState(1, 2);
        a.task->PostJob(std::move(m), post);
        while (a.states.State(1) == 2) std::this_thread::yield();
        if (a.states.State(1) != kSerialSent) state.SkipWithError("the transfer failed");
        // Only a's end is read. b's reaction telegrams count on b.line, which is never collected,
        // so the hold time covers a's telegrams alone.
        const auto [ns, n] = a.line->TakeHold();
        heldNs += ns;
        telegrams += n;
    }
    // Mean number of telegrams per job across all iterations.
    state.counters["telegrams_per_job"] = static_cast<double>(telegrams) / static_cast<double>(state.iterations());
    state.counters["hold_us_per_telegram"] =
        telegrams ? static_cast<double>(heldNs) / 1000.0 / static_cast<double>(telegrams) : 0.0;
    // 10,000 bytes per job gives the bytes-per-second rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 10000);
}
BENCHMARK(BM_Rk512Transfer10000Bytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 3964R procedure alone: the 79 telegrams of a 10,000-byte SEND from
// one engine to the other, bytes handed across in memory, time standing.
void BM_Line3964RTelegrams(benchmark::State& state) {
    // The two configurations differ only in highPriority; both use a BCC.
    LineProcedureConfig high;
    high.bcc = true;
    high.highPriority = true;
    LineProcedureConfig low = high;
    low.highPriority = false;
    std::vector<Bytes> telegrams;
    // Splits 10,000 bytes into kRk512Piece chunks, the last one shorter. The first telegram
    // carries the command header and the others the continuation header. The filler byte at index
    // i is (i * 13 + done) truncated to 8 bits.
    for (int32_t done = 0; done < 10000; done += kRk512Piece) {
        const int32_t piece = std::min(kRk512Piece, 10000 - done);
        Bytes t(static_cast<size_t>((done == 0 ? kRk512CommandHeader : kRk512ContinuationHeader) + piece));
        for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(i * 13 + done);
        telegrams.push_back(std::move(t));
    }
    int64_t onLine = 0;
    for (auto _ : state) {
        // Fresh engines are built each iteration, so no state carries over; the telegrams are
        // built once, outside the loop.
        LineProcedure a(high);
        LineProcedure b(low);
        for (const Bytes& t : telegrams) {
            a.StartSend(t, 1, 0);
            std::optional<bool> result;
            // Lock-step exchange: a's output goes to b and b's reply goes back to a, until a
            // reports a send result.
            while (!result) {
                // Counts the steps in which a has a block on the line; the total is divided below
                // by iterations times telegrams.
                onLine += a.BlockOnLine() ? 1 : 0;
                const Bytes out = a.TakeOutput();
                b.Feed(out, 0);
                const Bytes back = b.TakeOutput();
                a.Feed(back, 0);
                result = a.TakeSendResult();
                // If nothing moved either way and no result came, another round would change
                // nothing, so the run stops.
                if (out.empty() && back.empty() && !result) {
                    state.SkipWithError("the engines stalled");
                    return;
                }
            }
            // A failed send, or nothing received at b, stops the run before the counters are set.
            if (!*result || !b.TakeReceived()) {
                state.SkipWithError("a telegram was lost");
                return;
            }
        }
    }
    state.counters["telegrams"] = static_cast<double>(telegrams.size());
    state.counters["steps_on_line_per_telegram"] =
        static_cast<double>(onLine) / static_cast<double>(state.iterations() * telegrams.size());
}
BENCHMARK(BM_Line3964RTelegrams)->Unit(benchmark::kMicrosecond);

// Opens count ptys and starts one serial task per pty. Once the tasks idle, it measures the
// threads and RSS in kB they added and the process's context switches over one second.
void BM_IdleSerialLines(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    // The far ends stay open so the lines are not lost.
    std::vector<int> masters;
    std::vector<std::string> devices;
    for (int i = 0; i < count; ++i) {
        int master = -1;
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            state.SkipWithError("no pty");
            return;
        }
        ::close(slave);
        masters.push_back(master);
        devices.emplace_back(name);
    }
    testing::ImageBuffer buffer;
    VcRegistry registry;
    ConnectionStateTable states;
    Semaphore statusLock{1, 1};
    Semaphore dataLock{1, 1};
    ImageUserOptions o;
    o.dataLock = &dataLock;
    o.statusLock = &statusLock;
    // One image is shared by every task.
    auto image = std::make_shared<ImageUser>(buffer.image(), o);
    // These hold the last iteration's values; Iterations(1) below makes that the only iteration.
    double threads = 0, rssKb = 0, wakeups = 0;
    for (auto _ : state) {
        // Thread count and RSS are taken before any task starts, so the differences cover the
        // lines alone.
        const int64_t threads0 = StatusValue("/proc/self/status", "Threads:");
        const int64_t rss0 = StatusValue("/proc/self/status", "VmRSS:");
        std::vector<std::shared_ptr<SerialTask>> tasks;
        for (int i = 0; i < count; ++i) {
            SerialParameters p;
            p.baudRate = 9600;
            p.dataBitsCode = 3;
            // portIndex i is paired with the pty stored at key i + 1 of s.ports.
            p.portIndex = i;
            // Even i gives a 3964 line and odd i an RK512 line, so 10 lines make five of each.
            const int32_t code = i % 2 ? CONN_TYPE_SER_RK512 : CONN_TYPE_SER_3964;
            auto record = std::make_shared<SerialConnectionRecord>(code, p);
            // Line i takes ids 2i+1 and 2i+2, both on one record: i = 4 gets 9 and 10.
            const int32_t id = 1 + 2 * i;
            registry.SetEntry(id, VcEntry{code, 0, record});
            registry.SetEntry(id + 1, VcEntry{code, 0, record});
            SerialTaskSetup s;
            s.registry = &registry;
            s.states = &states;
            s.statusLock = &statusLock;
            s.image = image;
            s.ports[i + 1] = devices[static_cast<size_t>(i)];
            s.log = [](const std::string&) {};
            tasks.push_back(MakeSerialTask(code, s));
            tasks.back()->Start(id);
        }
        // Every line open and both channels serving.
        const auto limit = Clock::now() + std::chrono::seconds(10);
        // Waits up to 10 s for every line's first id to reach kSerialSending. After the limit, the
        // measurement goes on whether or not every line got there.
        while (Clock::now() < limit) {
            bool all = true;
            for (int i = 0; i < count; ++i) all = all && states.State(1 + 2 * i) == kSerialSending;
            if (all) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A 200 ms pause lets start-up settle before threads and RSS are read.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        threads = static_cast<double>(StatusValue("/proc/self/status", "Threads:") - threads0);
        rssKb = static_cast<double>(StatusValue("/proc/self/status", "VmRSS:") - rss0);
        // The main thread's own sleep counts one switch.
        const int64_t before = Switches();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        wakeups = static_cast<double>(Switches() - before - 1);
        // Each iteration's tasks are stopped inside that iteration; the pty masters are closed
        // only after the loop.
        for (auto& t : tasks) t->Stop();
    }
    for (int m : masters) ::close(m);
    state.counters["threads"] = threads;
    state.counters["rss_kb"] = rssKb;
    state.counters["wakeups_per_s"] = wakeups;
}
// Ten lines, one iteration, in milliseconds.
BENCHMARK(BM_IdleSerialLines)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace vanrix
