// The station file reader and the maintenance service: a lookup in a large
// text, the connection lines as the TCP reader reads them, a status poll
// over loopback with a full registry, and the largest download with its
// store.
#include <benchmark/benchmark.h>

#include "runtime/maintenance/tests/maintenance_rig.h"

namespace vanrix {
namespace {

using testing::MaintenanceRig;
using testing::Request;
using testing::TestClient;

// A 64 KiB station file whose last section holds the key.
std::string LargeText() {
    std::string text = "[Identifikation]\r\nIdent=K2\r\n";
    for (int s = 0; text.size() < 65536 - 64; ++s) {
        text += "[Section" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 8 && text.size() < 65536 - 64; ++k)
            text += "Key" + std::to_string(k) + "=" + std::string(40, 'v') + "\r\n";
    }
    return text + "[Last]\r\nWanted=found\r\n";
}

void BM_GetValueIn64KiB(benchmark::State& state) {
    MaintenanceRig rig(LargeText());
    char out[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.profile->GetValue("[Last]", "Wanted", "", out, sizeof out));
    }
    if (std::string(out) != "found") state.SkipWithError("key not found");
}
BENCHMARK(BM_GetValueIn64KiB);

// AnzahlTcp and C1..C128 with 256-byte buffers, as the TCP reader reads them.
void BM_Read128TcpLines(benchmark::State& state) {
    std::string text = "[Identifikation]\r\nIdent=K2\r\n[TCP-Connections]\r\n";
    for (int i = 1; i <= 128; ++i) {
        text += "C" + std::to_string(i) +
                "=TCP\x7fName\x7f" + std::to_string(2 * i - 1) +
                "\x7fPassive\x7fSend/Receive\x7fSOCKET\x7f" "2000\x7f" "0\x7f" "0.0.0.0\x7f" "10\x7f" "0\x7f" "0\x7f"
                "30\x7f" "3\x7f" "10\x7f" "200\x7f" "0\x7f\r\n";
    }
    text += "[Lokal]\r\nAnzahlTcp=128\r\n";
    MaintenanceRig rig(text);
    char out[256];
    for (auto _ : state) {
        rig.profile->GetValue("[Identifikation]", "Ident", "", out, sizeof out);
        rig.profile->GetValue("[Lokal]", "AnzahlTcp", "0", out, sizeof out);
        for (int i = 1; i <= 128; ++i) {
            const std::string key = "C" + std::to_string(i);
            benchmark::DoNotOptimize(rig.profile->GetValue("[TCP-Connections]", key.c_str(), "", out, sizeof out));
        }
    }
}
BENCHMARK(BM_Read128TcpLines)->Unit(benchmark::kMicrosecond);

// 62 01 01 with every id of the registry's list taken (255 ids, each its
// own connection); the goal is below 1 ms per poll.
void BM_StatusPollWithFullRegistry(benchmark::State& state) {
    MaintenanceRig rig;
    for (int32_t id = 1; id <= 255; ++id) testing::RegisterFake(rig.registry, id, CONN_TYPE_SOCKET_SEND_RECEIVE, 0, false);
    TestClient c(rig.StartServer());
    c.Transact(Request("62 06 02"));
    const std::string poll = Request("62 01 01");
    for (auto _ : state) {
        const std::string reply = c.Transact(poll);
        if (reply.size() != 10 + 255 * 12) state.SkipWithError("short reply");
    }
}
BENCHMARK(BM_StatusPollWithFullRegistry)->Unit(benchmark::kMicrosecond);

// The largest download, received, stored (synced) and answered.
void BM_Download65525Bytes(benchmark::State& state) {
    MaintenanceRig rig;
    MaintenanceServerOptions o = rig.Options();
    o.connections = nullptr;
    rig.server = std::make_unique<TcpMaintenanceServer>(o);
    TestClient c(rig.StartServer());
    const std::string download = Request("61 01 02", "[Station]\r\nName=B\r\n" + std::string(65525 - 19, 'x'));
    for (auto _ : state) {
        const std::string reply = c.Transact(download);
        if (reply.size() != 10 || reply[4] != 0) state.SkipWithError("download refused");
    }
}
BENCHMARK(BM_Download65525Bytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanrix
