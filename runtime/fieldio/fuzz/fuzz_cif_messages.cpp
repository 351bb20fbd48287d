// The message interface against a hostile board and hostile callers. The
// input is a list of steps: a board message with fuzzed length and routing
// bytes put into a receive mailbox, or a driver call on a block of exactly
// its size with fuzzed contents (waits cut to a few ms). After every step
// the receive queues keep their bounds; at the end every buffer is in the
// pool or in a queue.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/fieldio/tests/cif_message_rig.h"

namespace {

using namespace vanrix;

void Check(bool condition) {
    if (!condition) std::abort();
}

// Waits of the fuzzed calls end quickly.
void CapWait(uint8_t* block, size_t offset) {
    if (load_le32(block + offset) > 5) store_le32(block + offset, load_le32(block + offset) % 6);
}

bool Settled(CifMessageService& service) {
    return service.FreeBuffers() + service.QueuedMessages() == kCifPoolSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A board message waits for the receive thread's 10 ms poll: a short
    // list keeps an input well within the fuzzer's time-out.
    if (size > 512) return 0;
    testing::CifMessageRig rig(2);
    CifMessageService service(rig.Setup());
    Check(service.Start() == 0);
    rig.Command(0, "msg silent");
    rig.Command(1, "msg silent");
    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        const int board = op & 1;
        if ((op & 0x80) == 0) {
            // A board message: length, bytes 4, 6 and 8, then data.
            if (size - at < 4) break;
            uint8_t* control = rig.Control(board);
            // Wait until the receive thread freed the mailbox.
            for (int i = 0; i < 200 && ((rig.HostFlags(board) ^ rig.DeviceFlags(board)) & 1); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if ((rig.HostFlags(board) ^ rig.DeviceFlags(board)) & 1) break;
            uint8_t* m = control + kCifReceiveMailbox;
            std::memset(m, 0, 263);
            m[2] = data[at], m[4] = data[at + 1], m[6] = data[at + 2], m[8] = data[at + 3];
            at += 4;
            const size_t extra = std::min<size_t>(size - at, size_t{m[2]} > 1 ? m[2] - 1 : 0);
            std::memcpy(m + 9, data + at, extra);
            at += extra;
            std::atomic_ref<uint8_t>(control[kCifDeviceFlags]).fetch_xor(1, std::memory_order_acq_rel);
        } else {
            static const int kFunctions[] = {3, 4, 7, 8, 13, 20, 28, 29, 30, 17};
            const int function = kFunctions[(op >> 1) % std::size(kFunctions)];
            const size_t length = function == 3 ? kCifDriverInfoSize : function == 20 ? 16 + 2 * kCifExtendedEntry
                                                                                      : kCifCallBlockSize;
            std::unique_ptr<uint8_t[]> block(new uint8_t[length]);
            std::memset(block.get(), 0, length);
            const size_t n = std::min(size - at, length);
            std::memcpy(block.get(), data + at, n);
            at += n;
            if (function == 7 || function == 28) CapWait(block.get(), kCallSendTimeout);
            if (function == 8 || function == 29 || function == 30) CapWait(block.get(), kCallReceiveTimeout);
            const int32_t r = service.DriverCall(function, block.get());
            Check(r == 0 || r == -1 || r == -11 || r == -16 || r == -18);
        }
        // The boards take what was sent to them.
        rig.Model(0).Step({rig.Control(0), kCifControlSize});
        rig.Model(1).Step({rig.Control(1), kCifControlSize});
        Check(service.QueuedMessages() <= kCifQueuedTotal);
        for (int q = 0; q < kCifQueuesPerSet; ++q)
            Check(service.QueueLength(false, static_cast<uint8_t>(q)) <= kCifQueueDepth &&
                  service.QueueLength(true, static_cast<uint8_t>(q)) <= kCifQueueDepth);
    }
    // Posts still on their way reach their board; then every buffer is home.
    for (int i = 0; i < 2000 && !Settled(service); ++i) {
        rig.Model(0).Step({rig.Control(0), kCifControlSize});
        rig.Model(1).Step({rig.Control(1), kCifControlSize});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Check(Settled(service));
    service.Stop();
    return 0;
}
