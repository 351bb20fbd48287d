// Listing a project folder of 1000 files, as selecting the folder in the tree
// does: 900 stations of a few kilobytes and 100 other files.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "configurator/core/project_folder.h"
#include "testing/temp_dir.h"

namespace {

using namespace vanrix::qox;

// Builds its fixture once, outside the timed loop: 900 station files and 100 other files. Only the
// ListProjectFolder call inside the loop is timed.
void BM_ScanThousandFiles(benchmark::State& state) {
    vanrix::testing::TempDir dir;
    WriteMarkerFile(dir.path());
    // The station text has a [TCP-Connections] section with 40 lines, C1 to C40. Each line's
    // fields are separated by the \x7F byte, which brings every station file to a few kilobytes.
    std::string station = "[Identifikation]\r\nIdent=K2\r\n[Station]\r\nName=Halle\r\n[TCP-Connections]\r\n";
    for (int i = 1; i <= 40; ++i) {
        station += "C" + std::to_string(i) +
                   "=TCP\x7FName\x7F" "5\x7FPassive\x7FSend/Receive\x7FSOCKET\x7F" "0\x7F" "0\x7F" "0.0.0.0\x7F"
                   "10\x7F" "0\x7F" "0\x7F" "30\x7F" "3\x7F" "10\x7F" "200\x7F" "0\x7F\r\n";
    }
    for (int i = 0; i < 1000; ++i) {
        std::ofstream file(dir.path() / ("s" + std::to_string(i) + ".prj"), std::ios::binary);
        // Every tenth file (i = 0, 10, …, 990) gets plain text instead. That makes 100 files that
        // are not stations and 900 that are.
        file << (i % 10 == 0 ? std::string("not a station, some text\r\n") : station);
    }
    size_t listed = 0;
    for (auto _ : state) {
        listed = ListProjectFolder(dir.path()).size();
        benchmark::DoNotOptimize(listed);
    }
    // Only the count from the last iteration is checked. Any listing other than the 900 station
    // files fails the run.
    if (listed != 900) state.SkipWithError("wrong listing");
}
BENCHMARK(BM_ScanThousandFiles)->Unit(benchmark::kMillisecond);

}  // namespace
