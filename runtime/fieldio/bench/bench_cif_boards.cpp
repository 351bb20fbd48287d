// The fieldbus boards' costs: ExchangeAll per OB1 cycle (one and four
// boards, 2 KB and 8 KB, mode 3 and mode 1 against an instant board that
// answers each handshake at once), and L PIW, T PQW and L PID on a board's
// window as the cycle code runs them (1,024 copies minus a BE block, as
// bench_load_transfer's onboard rows).
#include <benchmark/benchmark.h>

#include <memory>
#include <span>
#include <vector>

#include "runtime/fieldio/cif_boards.h"
#include "runtime/fieldio/field_peripherals.h"
#include "testing/heap_cif_driver.h"
#include "testing/load_transfer_workload.h"
#include "testing/ob_bench.h"
#include "tools/cifsim/board_model.h"

namespace vanrix {
namespace {

using namespace cif;

// `count` boards of `size` bytes in `mode`, each with windows of its whole
// areas (inputs and outputs at 4096 x board) exchanged cyclically.
struct Boards {
    Boards(int count, size_t size, uint8_t mode) : memory(static_cast<size_t>(count), std::vector<uint8_t>(size, 0)) {
        std::vector<std::span<uint8_t>> dpms(memory.begin(), memory.end());
        auto driver = std::make_unique<testing::HeapCifDriver>(std::move(dpms));
        const int32_t area = size == 8192 ? 3584 : 512;
        auto config = std::make_shared<StationConfig>();
        for (int b = 0; b < count; ++b) {
            std::vector<uint8_t>& m = memory[static_cast<size_t>(b)];
            if (size == 8192) m[kSizeTestOffset] = 8;
            controls.push_back(m.data() + m.size() - kControlBytes);
            controls.back()[kModeByte] = static_cast<uint8_t>(mode << 4);
            controls.back()[kDeviceFlags] = static_cast<uint8_t>(kReadyMask | (mode == 1 ? kDataBit : 0));
            CifRecord& r = config->cif[static_cast<size_t>(b)];
            r.present = 1;
            r.I = r.O = r.PII = r.PIO = {4096 * b, area};
        }
        CifBoardsSetup setup;
        setup.driver = std::move(driver);
        setup.config = [config] { return config; };
        boards = std::make_unique<CifBoards>(std::move(setup));
        boards->Start();
        boards->ClampIoWindows();
        boards->EnterRunState();
    }
    // The instant board's turn: it answers the host's toggle at once.
    void Answer() {
        for (uint8_t* c : controls) c[kDeviceFlags] = static_cast<uint8_t>(c[kDeviceFlags] ^ kDataBit);
    }
    std::vector<std::vector<uint8_t>> memory;  // the boards' dual-port memory, outliving them
    std::vector<uint8_t*> controls;
    std::unique_ptr<CifBoards> boards;
};

void BM_ExchangeAll(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const size_t size = static_cast<size_t>(state.range(1));
    const auto mode = static_cast<uint8_t>(state.range(2));
    Boards rig(count, size, mode);
    std::vector<uint8_t> outputs(16384, 1), inputs(16384, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.boards->ExchangeAll(outputs, inputs));
        if (mode == 1) rig.Answer();
        benchmark::ClobberMemory();
    }
    state.counters["us_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExchangeAll)
    ->ArgNames({"boards", "dpm", "mode"})
    ->ArgsProduct({{1, 4}, {2048, 8192}, {3, 1}});

// The peripheral instructions on board 0's window [0, 512): mode 3 copies
// at once; mode 1 waits for a board model answering on its own thread.
struct PeripheralRig {
    explicit PeripheralRig(uint8_t mode) : rig(1, 2048, mode), area({&rig.boards->Device(0)}, rig.boards.get()) {
        if (mode == 1) {
            model = std::make_unique<cifsim::BoardModel>(std::span<uint8_t>(rig.controls[0] - 1024, 2048));
            thread = std::make_unique<cifsim::ModelThread>(*model, 0);
        }
    }
    Boards rig;
    FieldPeripherals area;
    std::unique_ptr<cifsim::BoardModel> model;
    std::unique_ptr<cifsim::ModelThread> thread;
};

PeripheralIo& BoardArea(uint8_t mode) {
    static PeripheralRig mode3(3);
    if (mode == 3) return mode3.area;
    static PeripheralRig mode1(1);
    return mode1.area;
}

void BM_BoardInstruction(benchmark::State& state, testing::LoadTransferWorkload workload, uint8_t mode) {
    PeripheralIo& area = BoardArea(mode);
    testing::MeasureWorkload(
        state, workload,
        [&area](testing::CpuHarness& h, testing::LoadTransferWorkload w, uint32_t copies) {
            testing::InstallLoadTransferWorkload(h, w, copies);
            h.cpu.SetPeripherals(&area);
        },
        testing::kLoadTransferCopies, "ns_per_instruction", mode == 1 ? 200 : 20000);
}

using W = testing::LoadTransferWorkload;
BENCHMARK_CAPTURE(BM_BoardInstruction, L_PIW_board_mode3, W::kLoadPiwOnboard, 3);
BENCHMARK_CAPTURE(BM_BoardInstruction, T_PQW_board_mode3, W::kTransferPqwOnboard, 3);
BENCHMARK_CAPTURE(BM_BoardInstruction, L_PID_board_mode3, W::kLoadPidOnboard, 3);
BENCHMARK_CAPTURE(BM_BoardInstruction, L_PIW_board_mode1, W::kLoadPiwOnboard, 1);
BENCHMARK_CAPTURE(BM_BoardInstruction, T_PQW_board_mode1, W::kTransferPqwOnboard, 1);
BENCHMARK_CAPTURE(BM_BoardInstruction, L_PID_board_mode1, W::kLoadPidOnboard, 1);

}  // namespace
}  // namespace vanrix
