// A partner's bytes and the time as they come: the receive side of the
// line procedures never overruns, never queues more than its depth, and
// every 3964R block it delivers came with its check character.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "runtime/connections/line_procedure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vanrix;
    if (size < 1) return 0;
    LineProcedureConfig config;
    const uint8_t mode = data[0];
    config.mode = (mode & 3) == 1 ? LineMode::kAscii : (mode & 3) == 2 ? LineMode::kStxEtx : LineMode::k3964;
    config.bcc = (mode & 4) != 0;
    config.parityMarks = (mode & 8) != 0;
    config.highPriority = (mode & 16) != 0;
    config.maxBlock = 64;
    config.queueDepth = 3;
    config.zvzMs = 20;
    config.qvzMs = 50;
    config.bwzMs = 100;
    config.startChars = {0x02};
    config.endChars = {0x10, 0x03};
    LineProcedure line(config);
    int64_t now = 0;
    // Everything the partner put on the line, to find each delivered block in.
    std::vector<uint8_t> fed;
    size_t i = 1;
    while (i < size) {
        const uint8_t op = data[i++];
        if (op & 0x80) {
            now += (op & 0x7F) * 5;
            line.Tick(now);
        } else if (op == 0x7F) {
            const uint8_t block[3] = {0x10, 0x02, 0x41};
            (void)line.StartSend(block, 2, now);
        } else {
            const size_t n = std::min<size_t>((op & 0x3F) + 1, size - i);
            line.Feed(std::span<const uint8_t>(data + i, n), now);
            fed.insert(fed.end(), data + i, data + i + n);
            i += n;
        }
        (void)line.TakeOutput();
        (void)line.TakeSendResult();
        if (line.ReceivedCount() > config.queueDepth) std::abort();
        while (std::optional<std::vector<uint8_t>> block = line.TakeReceived()) {
            if (block->size() > config.maxBlock) std::abort();
            if (config.mode == LineMode::k3964 && config.bcc && !config.parityMarks) {
                const std::vector<uint8_t> framed = EncodeBlock3964(*block, true);
                if (std::search(fed.begin(), fed.end(), framed.begin(), framed.end()) == fed.end()) std::abort();
            }
        }
        (void)line.TakeNotes();
    }
    return 0;
}
