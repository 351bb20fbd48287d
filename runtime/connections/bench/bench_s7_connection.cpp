// An HMI's reads through a configured RFC 1006 S7 connection beside the
// same reads through a server session: the whole runtime in process (real
// OB tasks, an empty OB1, MZ 0), one raw client on loopback. Reads per
// second, p50/p99 latency and context switches per read at pipelining
// depths 1 and 8 for 2-byte and 462-byte reads. The goal: the line within
// about 10% of the session.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/config/profile_file.h"
#include "runtime/s7server/bench/s7_read_bench.h"
#include "runtime/s7server/tests/raw_s7_client.h"
#include "runtime/system/runtime_system.h"
#include "testing/free_port.h"
#include "testing/image_fixture.h"
#include "testing/process_counters.h"
#include "testing/runtime_doubles.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// The line's TSAPs: the client calls from 0100 and asks for 0301.
const Bytes kLineTsap{0x03, 0x01};

// One runtime for every run: the default program with MZ 0 and a station
// file of one passive RFC 1006 S7 line.
class LineRuntime {
public:
    static LineRuntime& Get() {
        static LineRuntime runtime;
        return runtime;
    }

    LineRuntime() : port_(static_cast<uint16_t>(FreePort())) {
        ImageFixture fixture;
        for (std::string& line : fixture.parameterLines) {
            const size_t at = line.find("MZ 10");
            if (at != std::string::npos) line.replace(at, 5, "MZ 0");
        }
        WriteImageFile(dir_.path(), fixture);
        std::string line;
        for (const char* field : {"TCP", "HMI", "1", "P", "S7 Verbindung", "RFC1006", "x0301", "x0100", "127.0.0.1"}) {
            line += std::string(field) + '\x7F';
        }
        std::ofstream(dir_.path() / kStationFileName, std::ios::binary)
            << "[Identifikation]\r\nIdent=K2\r\n[Lokal]\r\nAnzahlTcp=1\r\n[TCP-Connections]\r\nC1=" << line << "\r\n";
        RuntimeOptions o;
        o.log = [](const std::string&) {};
        o.dataDir = dir_.path();
        o.environment = Environment({{"VANRIX_S7_PORT", std::to_string(port_)},
                                     {"VANRIX_MAINT_PORT", std::to_string(FreePort())},
                                     {"VANRIX_GATEWAY_PORT", std::to_string(FreePort())}});
        o.factories = DefaultServiceFactories();
        rt_ = std::make_unique<RuntimeSystem>(std::move(o));
        ok_ = rt_->Start() == 0;
        for (int i = 0; ok_ && i < 500; ++i) {
            RawS7Client probe;
            if (probe.Open(port_) && rt_->GetSystemState() == 8) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ok_ = false;
    }
    ~LineRuntime() {
        if (rt_) rt_->StopAll();
    }

    bool Ok() const { return ok_; }
    uint16_t Port() const { return port_; }

private:
    uint16_t port_;
    TempDir dir_;
    std::unique_ptr<RuntimeSystem> rt_;
    bool ok_ = false;
};

// Through the line or a session; the line takes its next partner, and the
// sessions see their clients leave, a moment after the last run's client went.
bool Open(RawS7Client& client, uint16_t port, bool line) {
    for (int attempt = 0; attempt < 60; ++attempt) {
        if (client.Connect(port) && client.Handshake(0x0A, line ? kLineTsap : Bytes{0x01, 0x02}) &&
            client.Setup(480) != 0)
            return true;
        client.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Arguments: through the line (1) or a session (0), depth, bytes per read.
void BM_LineOrSessionReads(benchmark::State& state) {
    const bool line = state.range(0) != 0;
    const int depth = static_cast<int>(state.range(1));
    const auto bytes = static_cast<uint16_t>(state.range(2));
    LineRuntime& rt = LineRuntime::Get();
    if (!rt.Ok()) {
        state.SkipWithError("the runtime did not start with the S7 server");
        return;
    }
    RawS7Client client;
    if (!Open(client, rt.Port(), line)) {
        state.SkipWithError(line ? "the line took no partner" : "no session");
        return;
    }
    std::vector<double> latencies;
    int64_t reads = 0;
    const int64_t switches0 = Switches();
    if (!TimePipelinedReads(state, client, depth, bytes, latencies, reads)) return;
    // Every thread's context switches, the runtime's own beside the
    // client's: a count the machine's load barely moves, unlike the rates.
    const int64_t switches = Switches() - switches0;
    state.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kIsRate);
    state.counters["switches_per_read"] = reads > 0 ? static_cast<double>(switches) / static_cast<double>(reads) : 0;
    state.counters["p50_ms"] = Percentile(latencies, 0.50);
    state.counters["p99_ms"] = Percentile(latencies, 0.99);
}
BENCHMARK(BM_LineOrSessionReads)
    ->ArgNames({"line", "depth", "bytes"})
    ->ArgsProduct({{0, 1}, {1, 8}, {2, 462}})
    ->UseRealTime();

}  // namespace
}  // namespace vanrix::testing
