// SZL answers in process: one engine over a heap image with a full
// diagnostic buffer, PDU 480. Answers per second and p50/p99 per request
// for 16#0424 (one record) and the whole of 16#00A0 (120 entries in 6
// parts, each follow-up counted as an answer).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/sync.h"
#include "platform/time_source.h"
#include "runtime/blocks/block_store.h"
#include "runtime/blocks/builtin_blocks.h"
#include "runtime/image/diag_writer.h"
#include "runtime/s7server/engine/engine.h"
#include "testing/image_buffer.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using Steady = std::chrono::steady_clock;

class SzlBench {
public:
    // Members are built in declaration order, not in the order of this list: store_ and engine_
    // come after every member that Options() and Setup() read, so both helpers see members that
    // already exist.
    SzlBench() : store_(MemoryImage(buffer_.base(), BuiltinImages()), Options()), engine_(Setup()) {
        engine_.Start(kSessionMaxPdu, kSessionHeaderReserve, 0, 1);
        engine_.SetSendMailbox(&send_);
        // This request is served and drained before the diagnostic entries are written, and Ask
        // throws its answer away.
        Ask({0x32, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01,
             0xE0});
        DiagWriter diag(buffer_.image());
        // Writes 120 entries with consecutive event ids from 0x1000, so reading the whole buffer
        // takes several answers.
        for (int k = 0; k < 120; ++k) diag.AddEntry(static_cast<uint16_t>(0x1000 + k), 1, 1, 0, 0, 0, 0);
    }
    // Stops the engine while the mailbox and store it was given still exist, because members are
    // destroyed only after this body runs.
    ~SzlBench() { engine_.Stop(); }

    // Serves one request; the answer's last-data-unit flag (byte 19).
    uint8_t Ask(const Bytes& pdu) {
        engine_.HandleRequest(pdu);
        uint8_t more = 0;
        MailItem item;
        // The zero timeout means only answers HandleRequest has already posted are taken. Every
        // buffer goes back through ReturnHome. When several answers arrive, the last one longer
        // than 19 bytes sets the flag, and no answer gives 0, which ends a follow-up loop.
        while (send_.Receive(item, 0) == kMailOk) {
            if (std::unique_ptr<PduBuffer> b = TakePduBuffer(item)) {
                if (b->Filled().size() > 19) more = b->Filled()[19];
                PduBuffer::ReturnHome(std::move(b));
            }
        }
        return more;
    }
    // A first request and a follow-up differ only in the sequence byte and one marker byte; Run
    // always asks for index 0.
    static Bytes Request(uint16_t id, uint16_t index, bool first, uint8_t sequence = 0) {
        return {0x32, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x08, 0x00, 0x01, 0x12, 0x04, 0x11, 0x44,
                0x01, sequence, static_cast<uint8_t>(first ? 0xFF : 0x0A), 0x09, 0x00, 0x04,
                static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), static_cast<uint8_t>(index >> 8),
                static_cast<uint8_t>(index)};
    }

private:
    BlockStoreOptions Options() {
        BlockStoreOptions o;
        o.locks = {&directory_, &tick_, &data_};
        o.ticks = &ticks_;
        o.dataDir = dir_.path();
        return o;
    }
    S7EngineSetup Setup() {
        S7EngineSetup s;
        s.base = buffer_.base();
        s.store = &store_;
        s.dataLock = &data_;
        s.ticks = &ticks_;
        s.dataDir = dir_.path();
        s.log = [](const std::string&) {};
        return s;
    }

    TempDir dir_;
    ImageBuffer buffer_;
    ManualTickSource ticks_{0, ManualTickSource::Mode::kAutoAdvance};
    Semaphore directory_{1, 1}, tick_{1, 1}, data_{1, 1};
    BlockStore store_;
    Mailbox send_;
    S7ServerEngine engine_;
};

// k is p times (size − 1), truncated: with 100 samples, p 0.99 gives index 98 and p 0.50 gives 49.
// nth_element reorders the vector in place, and an empty vector reports 0.
double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    const auto k = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(k), v.end());
    return v[k];
}

void Run(benchmark::State& state, uint16_t id) {
    // A fresh engine for each benchmark run. Each iteration times one request together with all
    // its follow-ups, so one latency sample covers the whole answer.
    SzlBench bench;
    std::vector<double> latencies;
    int64_t answers = 0;
    for (auto _ : state) {
        const auto start = Steady::now();
        uint8_t more = bench.Ask(SzlBench::Request(id, 0, true));
        ++answers;
        // Sequence numbers start at 1 and rise with each follow-up, and the loop step counts every
        // follow-up answer.
        for (uint8_t sequence = 1; more != 0; ++answers) more = bench.Ask(SzlBench::Request(id, 0, false, sequence));
        latencies.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
    }
    // kIsRate divides the answer count by the run's elapsed time; the percentile counters are
    // plain values in microseconds.
    state.counters["answers_per_s"] = benchmark::Counter(static_cast<double>(answers), benchmark::Counter::kIsRate);
    state.counters["p50_us"] = Percentile(latencies, 0.50);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
}

void BM_SzlOperatingState(benchmark::State& state) { Run(state, 0x0424); }
void BM_SzlWholeDiagnosticBuffer(benchmark::State& state) { Run(state, 0x00A0); }

BENCHMARK(BM_SzlOperatingState)->UseRealTime();
BENCHMARK(BM_SzlWholeDiagnosticBuffer)->UseRealTime();

}  // namespace
}  // namespace vanrix::testing
