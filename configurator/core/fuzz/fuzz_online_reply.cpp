// Reply bytes from a hostile station through Transact over a socketpair: the
// module must never read past its buffer or dispatch an incomplete reply.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "configurator/core/online_module.h"

namespace {

using namespace vanrix::qox;

class RecordingView : public OnlineView {
public:
    void OnlineConnected() override {}
    void OnlineError(int code) override { errors += code != 0; }
    void OnlineUnreachable(int code) override { unreachable += code != 0; }
    void ShowStationState(int state) override { last = static_cast<uint32_t>(state); }
    void ShowIdent(const IdentInfo& ident) override { last = static_cast<uint32_t>(ident.name.size() + ident.mac.size()); }
    void UploadReceived(std::span<const uint8_t> data, int result) override {
        // Touch every byte, so a span past the buffer shows.
        for (uint8_t byte : data) last += byte;
        last += static_cast<uint32_t>(result);
    }
    void DownloadDone(int result) override { last = static_cast<uint32_t>(result); }
    void ClearDone(int result) override { last = static_cast<uint32_t>(result); }
    void ConnStatusReceived(std::span<const ConnectionStatusRecord> records, int result) override {
        for (const auto& record : records) {
            last += static_cast<uint32_t>(record.kind) + static_cast<uint32_t>(record.id) +
                    static_cast<uint32_t>(record.status);
        }
        last += static_cast<uint32_t>(result);
    }

    int errors = 0;
    int unreachable = 0;
    uint32_t last = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 70000) return 0;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    const int buffer = 256 * 1024;
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);

    // The whole reply waits in the socket, then the peer is gone: every read
    // ends at once and no time-out is waited for.
    size_t written = 0;
    while (written < size - 1) {
        const ssize_t n = ::send(pair[1], data + 1 + written, size - 1 - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    ::shutdown(pair[1], SHUT_WR);

    RecordingView view;
    TOnlineModule module(view, kMaintenancePort,
                         OnlineTimeouts{std::chrono::milliseconds(10), std::chrono::milliseconds(10),
                                        std::chrono::milliseconds(50)});
    module.AttachSocket(pair[0]);
    int result = 0;
    switch (data[0] % 8) {
    case 0: result = module.RequestState(); break;
    case 1: result = module.RequestIdent(); break;
    case 2: result = module.RequestIdentCheck("Pr\xC3\xBC" "fstand"); break;
    case 3: result = module.RequestUpload(); break;
    case 4: result = module.RequestDownload(std::span<const uint8_t>(data, size).first(std::min<size_t>(size, 100))); break;
    case 5: result = module.RequestClear(); break;
    case 6: result = module.RequestConnStatus(true); break;
    default: result = module.RequestConnStatus(false); break;
    }
    // A failed transaction is reported once and ends the connection; a
    // reply may still carry any result, 10060 included. A peer gone before
    // any reply byte cannot be connected to anew over a socketpair.
    if (view.errors + view.unreachable > 1 || (view.errors == 1 && (result != 10060 || module.Connected())) ||
        (view.unreachable == 1 && (result != 10057 || module.Connected()))) {
        std::abort();
    }
    ::close(pair[1]);
    return 0;
}
