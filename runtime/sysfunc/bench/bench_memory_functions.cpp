// The copy, fill and status-list SFCs as OB 1 calls them: ns per call of
// BLKMOVE of 8 bytes and of RDSYSST 16#0011 into an 84-byte DR (each over
// the same OB without the calls; compare bench_block_calls' SfcCall for the
// bare call), and the throughput of BLKMOVE and FILL on a 65,535-byte DB.
#include "runtime/sysfunc/registrar.h"
#include "testing/block_builder.h"
#include "testing/ob_bench.h"

namespace vanrix {
namespace {

using testing::CpuHarness;
using testing::Mc7Encoder;

constexpr uint8_t kM = 0x83, kV = 0x87, kDbArea = 0x84, kByte = 0x02;
constexpr uint16_t kLocal = 64;
constexpr int kCopies = 256;
constexpr uint16_t kLargest = 65535;

uint32_t P(uint8_t area, uint16_t byte, uint8_t bit = 0) { return Mc7Encoder::AreaPointer(area, byte, bit); }

void StoreAny(std::span<uint8_t> l, uint32_t at, uint16_t count, uint16_t db, uint32_t pointer) {
    l[at] = 0x10;
    l[at + 1] = kByte;
    store_be16(&l[at + 2], count);
    store_be16(&l[at + 4], db);
    store_be32(&l[at + 6], pointer);
}

// OB 1 with `copies` calls of SFC `n`; its local data hold ANY records at
// L 0 and L 10 and a POINTER record at L 20 at every start.
void Install(CpuHarness& h, uint16_t n, const Mc7Encoder::ParamList& params, int copies,
             std::function<void(std::span<uint8_t>)> records) {
    RegisterSystemFunctions(ProductionGroups(), h.functions);
    h.owner.onBlockEntry = [records](CpuContext& cpu) { records(cpu.LocalData()); };
    Mc7Encoder ob1;
    for (int i = 0; i < copies; ++i) ob1.CALL_SFC(n, params);
    ob1.BE();
    h.InstallCode(BLOCK_OB, 1, ob1, kLocal);
}

void Measure(benchmark::State& state, uint16_t n, const Mc7Encoder::ParamList& params, int copies,
             const std::function<void(CpuHarness&)>& prepare, std::function<void(std::span<uint8_t>)> records) {
    CpuHarness base(ProductionDispatchTable());
    CpuHarness measured(ProductionDispatchTable());
    prepare(base);
    prepare(measured);
    Install(base, n, params, 0, records);
    Install(measured, n, params, copies, records);
    testing::MeasurePerCopy(state, base, measured, copies, "ns_per_call", copies > 1 ? 20000 : 200);
}

const Mc7Encoder::ParamList kMoveParams = Mc7Encoder::ParamList().Pointer(P(kV, 0)).Pointer(P(kM, 30)).Pointer(P(kV, 10));

void BM_BlockMove8(benchmark::State& state) {
    Measure(state, 20, kMoveParams, kCopies, [](CpuHarness&) {}, [](std::span<uint8_t> l) {
        StoreAny(l, 0, 8, 0, P(kM, 100));
        StoreAny(l, 10, 8, 0, P(kM, 200));
    });
}
BENCHMARK(BM_BlockMove8);

void BM_ReadSystemStatus0011(benchmark::State& state) {
    const Mc7Encoder::ParamList params = Mc7Encoder::ParamList()
                                             .Pointer(P(kM, 20))
                                             .Pointer(P(kM, 22))
                                             .Pointer(P(kM, 24))
                                             .Pointer(P(kM, 30))
                                             .Pointer(P(kM, 40))
                                             .Pointer(P(kV, 20))
                                             .Pointer(P(kV, 0));
    auto prepare = [](CpuHarness& h) {
        h.image.Bytes(layout::kBitMemory)[20] = 1;
        store_be16(&h.image.Bytes(layout::kBitMemory)[22], 0x0011);
    };
    Measure(state, 51, params, kCopies, prepare, [](std::span<uint8_t> l) {
        StoreAny(l, 0, 84, 0, P(kM, 100));
        store_be16(&l[20], 0);
        store_be32(&l[22], P(kM, 44));
    });
}
BENCHMARK(BM_ReadSystemStatus0011);

// One call over DB 1 and DB 2 of 65,535 bytes each; bytes per second.
void Throughput(benchmark::State& state, uint16_t n, uint16_t patternLength) {
    auto prepare = [](CpuHarness& h) {
        h.Install(BLOCK_DB, 1, testing::DbBuilder(1).Data(std::vector<uint8_t>(kLargest, 0x11)).Build());
        h.Install(BLOCK_DB, 2, testing::DbBuilder(2).Data(std::vector<uint8_t>(kLargest, 0x22)).Build());
    };
    Measure(state, n, kMoveParams, 1, prepare, [patternLength](std::span<uint8_t> l) {
        StoreAny(l, 0, patternLength, 1, P(kDbArea, 0));
        StoreAny(l, 10, kLargest, 2, P(kDbArea, 0));
    });
    state.SetBytesProcessed(int64_t(state.iterations()) * kLargest);
}

void BM_BlockMove64KiB(benchmark::State& state) { Throughput(state, 20, kLargest); }
BENCHMARK(BM_BlockMove64KiB);

void BM_Fill64KiBWith1Byte(benchmark::State& state) { Throughput(state, 21, 1); }
BENCHMARK(BM_Fill64KiBWith1Byte);

void BM_Fill64KiBWith10Bytes(benchmark::State& state) { Throughput(state, 21, 10); }
BENCHMARK(BM_Fill64KiBWith10Bytes);

}  // namespace
}  // namespace vanrix
