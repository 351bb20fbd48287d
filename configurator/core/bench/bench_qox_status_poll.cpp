// One connection-status poll as the window runs it every second: the reply
// of 256 records read from the socket, decoded and matched against tables of
// 256 rows. The window's part (writing the cells) is measured with the window.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "configurator/core/online_module.h"
#include "platform/byte_order.h"

namespace {

using namespace vanrix::qox;

constexpr int kRecords = 256;
constexpr int kRows = 256;

// Every callback except the error and status ones does nothing. ConnStatusReceived sets the same
// local ids for the TCP, serial and e-mail tables and then matches the records. That puts the
// matching cost inside each timed poll.
class MatchingView : public OnlineView {
public:
    void OnlineConnected() override {}
    void OnlineError(int) override { failed = true; }
    void ShowStationState(int) override {}
    void ShowIdent(const IdentInfo&) override {}
    void UploadReceived(std::span<const uint8_t>, int) override {}
    void DownloadDone(int) override {}
    void ClearDone(int) override {}
    void ConnStatusReceived(std::span<const ConnectionStatusRecord> records, int) override {
        for (ConnectionTable table : {ConnectionTable::Tcp, ConnectionTable::Serial, ConnectionTable::EMail}) {
            matcher.SetLocalIds(table, local_ids);
        }
        cells = matcher.Match(records);
    }

    std::vector<std::string> local_ids;
    StatusMatcher matcher;
    std::vector<StatusCell> cells;
    bool failed = false;
};

std::string StatusReply() {
    // The reply is a 10-byte header followed by 12-byte records: 10 + 12 × 256 = 3082 bytes. Byte
    // 0 is GROUP_QUERY, and bytes 6 to 9 hold the data length, 3072, in little-endian.
    std::string reply(10 + 12 * kRecords, '\0');
    auto* p = reinterpret_cast<uint8_t*>(reply.data());
    p[0] = GROUP_QUERY;
    p[1] = 0x01;
    p[2] = 0x01;
    vanrix::store_le32(p + 6, 12 * kRecords);
    const int32_t kinds[] = {10, 11, 13, 40, 50};
    for (int i = 0; i < kRecords; ++i) {
        uint8_t* record = p + 10 + 12 * i;
        vanrix::store_le32(record, static_cast<uint32_t>(kinds[i % 5]));
        // The second field runs from 256 down to 1, the same range as the view's local ids "1" to
        // "256". The third field, i % 3 - 1, cycles through -1, 0 and 1, and -1 is stored as
        // 0xFFFFFFFF.
        vanrix::store_le32(record + 4, static_cast<uint32_t>(kRows - i));
        vanrix::store_le32(record + 8, static_cast<uint32_t>(i % 3 - 1));
    }
    return reply;
}

void BM_StatusPoll(benchmark::State& state) {
    int pair[2];
    // The module talks over pair[0]. The benchmark plays the station on pair[1], writing replies
    // to it and reading requests from it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    MatchingView view;
    for (int row = 0; row < kRows; ++row) view.local_ids.push_back(std::to_string(row + 1));
    TOnlineModule module(view);
    module.AttachSocket(pair[0]);
    const std::string reply = StatusReply();
    char request[10];
    for (auto _ : state) {
        // The station's answer is waiting before the poll goes out.
        if (::send(pair[1], reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) break;
        if (module.RequestConnStatus(false) != 0) break;
        // Draining the 10-byte request on every iteration keeps the station side's receive buffer
        // from filling over many polls. MSG_WAITALL waits until all ten bytes have arrived.
        if (::recv(pair[1], request, sizeof request, MSG_WAITALL) != sizeof request) break;
        benchmark::DoNotOptimize(view.cells.data());
    }
    // After the last poll there must be one matched cell per record (256), and no error callback
    // may have fired.
    if (view.failed || view.cells.size() != kRecords) state.SkipWithError("poll failed");
    ::close(pair[1]);
}
BENCHMARK(BM_StatusPoll)->Unit(benchmark::kMicrosecond);

}  // namespace
