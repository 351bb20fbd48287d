// SysParam::Parse: the seven passes over PARAM_DB's text and over 64 KiB
// of text, from copies; and the whole parse through the block store (the
// search of the 8192 DB entries and the copies under the lock included).
#include <benchmark/benchmark.h>

#include <string>

#include "runtime/blocks/block_store.h"
#include "runtime/config/sysparam.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"
#include "testing/image_fixture.h"
#include "testing/param_db.h"

namespace vanrix::testing {
namespace {

// Number 10 and retentivity word 2 are fixed, so the runs differ only in their text.
ParameterBlocks Blocks(std::vector<uint8_t> text) {
    ParameterBlocks b;
    b.number = 10;
    b.retentivityWord = 2;
    b.text = std::move(text);
    return b;
}

// Sections of every pass, repeated up to 64 KiB, then "END".
std::vector<uint8_t> LargeText() {
    const std::vector<std::string> round{
        "SDP:",     "WD 200",       "MZ 10",       "TM 100",    "RT 10",      ";",        "ITP:",
        "INET 192.168.0.10",        "MASK 255.255.255.0",       "HOST PLC",   "DOM LOCAL", ";",
        "TFB:",     "OB<35>:",      "ZYK 100",     ";",         ";",          "ASC:",     "BDR 9600",
        "HD1 A HEADER LINE",        ";",           "CLP:",      "CLK DB5DBW10 STW MB20",  "SET 1 2 3 PM", ";",
        "XXCPU.1:", "INET 10.0.0.2", "I 0 64",     ";",         "Q3Y8<1>:",   "I 1 2 AIP3 B AIT 5", ";",
        "CIF<2>:",  "I 0 100",      ";",           "VRTMX<4>:", "CC 9",       ";",        "Q771<3>:",
        "I1 1F",    ";"};
    std::vector<std::string> lines{"SYSPARAM"};
    std::vector<uint8_t> text = ParameterText(lines);
    // Whole rounds are appended until the text reaches at least 64 KiB, so it can pass that by up
    // to one round before "END" is added.
    while (text.size() < 64 * 1024) {
        const std::vector<uint8_t> more = ParameterText(round);
        text.insert(text.end(), more.begin(), more.end());
    }
    const std::vector<uint8_t> end = ParameterText({"END"});
    text.insert(text.end(), end.begin(), end.end());
    return text;
}

void BM_ParseParamDb(benchmark::State& state) {
    SysParam parameters(2);
    const ParameterBlocks blocks = Blocks(ParamDbData());
    // Parses the same blocks on each iteration; DoNotOptimize keeps the result so the call is not
    // removed.
    for (auto _ : state) benchmark::DoNotOptimize(parameters.Parse(blocks));
}
BENCHMARK(BM_ParseParamDb)->Unit(benchmark::kMicrosecond);

void BM_Parse64KiB(benchmark::State& state) {
    SysParam parameters(2);
    const ParameterBlocks blocks = Blocks(LargeText());
    for (auto _ : state) benchmark::DoNotOptimize(parameters.Parse(blocks));
    // Bytes processed are iterations times the text size, so the report shows parse throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks.text.size()));
}
BENCHMARK(BM_Parse64KiB)->Unit(benchmark::kMillisecond);

void BM_ParseThroughTheStore(benchmark::State& state) {
    ImageBuffer buffer;
    Semaphore directory{1, 1}, tick{1, 1}, data{1, 1};
    SysParam parameters(2);
    BlockStoreOptions o;
    o.locks = {&directory, &tick, &data};
    o.parameters = &parameters;
    BlockStore store(buffer.image(), o);
    // Brings the fresh buffer to a valid area before PARAM_DB is installed into it.
    store.CheckValidity();
    // If PARAM_DB is refused, the run is marked skipped with an error, and the benchmark loop then
    // runs no iterations.
    if (!store.InstallBlock(BLOCK_DB, kParamDbNumber, ParamDbBlock())) state.SkipWithError("PARAM_DB refused");
    // Each iteration parses through the store, which searches the DB entries and copies under the
    // lock.
    for (auto _ : state) benchmark::DoNotOptimize(store.ParseParameters());
}
BENCHMARK(BM_ParseThroughTheStore)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vanrix::testing
