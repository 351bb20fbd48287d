#pragma once
// The read measurement the S7 benchmarks share: pipelined reads of bit
// memory through one raw client, timed from each batch's send to each
// answer, and the percentiles of those times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/s7server/tests/raw_s7_client.h"

namespace vanrix::testing {

// A read job of `bytes` bytes from MB 0 with PDU reference `reference`.
inline std::vector<uint8_t> ReadPdu(uint16_t reference, uint16_t bytes) {
    return {0x32, 0x01, 0x00, 0x00, static_cast<uint8_t>(reference >> 8), static_cast<uint8_t>(reference),
            0x00, 0x0E, 0x00, 0x00, 0x04, 0x01, 0x12, 0x0A, 0x10, 0x02, static_cast<uint8_t>(bytes >> 8),
            static_cast<uint8_t>(bytes), 0x00, 0x00, 0x83, 0x00, 0x00, 0x00};
}

inline double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

// Each iteration sends `depth` reads of `bytes` bytes at once and waits for
// every answer; each answer's time since its batch went out, in ms, goes to
// `latencies`, and `reads` counts the reads answered. A send that fails
// ends the loop with an error; false when an answer did not come (the run
// is skipped with an error and has nothing to report).
inline bool TimePipelinedReads(benchmark::State& state, RawS7Client& client, int depth, uint16_t bytes,
                               std::vector<double>& latencies, int64_t& reads) {
    using Bytes = std::vector<uint8_t>;
    Bytes batch;
    for (int i = 0; i < depth; ++i) {
        const Bytes frame = RawS7Client::DataTpdu(ReadPdu(static_cast<uint16_t>(i + 1), bytes));
        batch.insert(batch.end(), frame.begin(), frame.end());
    }
    for (auto _ : state) {
        const auto sent = std::chrono::steady_clock::now();
        if (!client.SendRaw(batch)) {
            state.SkipWithError("send failed");
            break;
        }
        for (int i = 0; i < depth; ++i) {
            const std::optional<Bytes> a = client.ReceivePdu(5000);
            if (!a || a->size() != 18u + bytes) {
                state.SkipWithError("no answer");
                return false;
            }
            latencies.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        }
        reads += depth;
    }
    return true;
}

}  // namespace vanrix::testing
