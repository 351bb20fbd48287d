// The operating state through ImageHolder and the guards of the exports.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

#include "runtime/system/exports.h"
#include "testing/free_port.h"
#include "testing/image_buffer.h"
#include "testing/runtime_doubles.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

// An ImageHolder bound to a heap image.
class HeldImage : public ImageHolder {
public:
    // Rebind takes its base from the process-wide working-area base, so the base is set only
    // around that call and then cleared, which leaves no process-wide pointer into this test's
    // buffer.
    explicit HeldImage(uint8_t* base) {
        SetProcessWorkingAreaBase(base);
        Rebind();
        SetProcessWorkingAreaBase(nullptr);
    }
};

TEST(ImageHolderTest, StoreOperatingStateKeepsNotRunOnlyForStartupAndHold) {
    struct Case {
        int32_t state;
        uint32_t flagsBefore;
        uint32_t flagsAfter;
    };
    // Only bit 0x8 of the flags changes: storing 4, 13 or 0 sets it, storing 8 clears it, and 6, 7
    // and 10 leave it alone; other bits stay as they were. For example, {8, 0xA, 0x2}: 0xA holds
    // 0x8 and 0x2, and storing 8 drops 0x8, which leaves 0x2.
    const Case cases[] = {
        {4, 0x00000002, 0x0000000A},  {4, 0x0000000A, 0x0000000A},  {8, 0x0000000A, 0x00000002},
        {8, 0x00000002, 0x00000002},  {6, 0x00000002, 0x00000002},  {6, 0x0000000A, 0x0000000A},
        {7, 0x00000000, 0x00000000},  {7, 0x00000008, 0x00000008},  {10, 0x00000008, 0x00000008},
        {10, 0x00000000, 0x00000000}, {13, 0x00000100, 0x00000108}, {0, 0x00000000, 0x00000008},
    };
    ImageBuffer buffer;
    HeldImage holder(buffer.base());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        buffer.image().StoreFlags(c.flagsBefore);
        holder.StoreOperatingState(c.state);
        EXPECT_EQ(buffer.image().LoadStateWord(), static_cast<uint32_t>(c.state));
        EXPECT_EQ(buffer.image().Flags(), c.flagsAfter);
    }
}

// Global because the listener is a plain function pointer taking only (from, to), with no context
// to hold a vector.
std::vector<std::pair<int32_t, int32_t>> gTold;
void RecordChange(int32_t from, int32_t to) { gTold.emplace_back(from, to); }

// A fresh start asks for RUN untold and passes START: told 4 -> 7 -> 8,
// never 4 -> 8 -> 7.
TEST(ImageHolderTest, ChangesAreToldAsOneChainWithoutTheUntoldRequest) {
    ImageBuffer buffer;
    const MemoryImage image = buffer.image();
    image.StoreStateWord(4);
    gTold.clear();
    SetStateChangeListener(&RecordChange);
    // The untold replace moves the word from 4 to 8 silently, so the next told change is reported
    // from 4, not from 8.
    EXPECT_TRUE(ReplaceOperatingStateUntold(image, 4, 8));
    EXPECT_TRUE(ReplaceOperatingState(image, 8, 7));
    // A replace whose expected state is not the stored one fails and tells nothing.
    EXPECT_FALSE(ReplaceOperatingState(image, 4, 8));  // not the stored state: nothing told
    EXPECT_TRUE(ReplaceOperatingState(image, 7, 8));
    // Storing the state already held tells nothing; the following store of 4 is told as 8 -> 4.
    StoreOperatingState(image, 8);  // no change
    StoreOperatingState(image, 4);
    SetStateChangeListener(nullptr);
    EXPECT_EQ(gTold, (std::vector<std::pair<int32_t, int32_t>>{{4, 7}, {7, 8}, {8, 4}}));
    EXPECT_EQ(image.LoadStateWord(), 4u);
}

// A start whose working file kept RUN from the last run: the CPU comes from
// STOP, not from RUN; a change told before the power-on stays as told.
TEST(ImageHolderTest, PowerOnTellsTheFirstChangeFromStop) {
    ImageBuffer buffer;
    const MemoryImage image = buffer.image();
    image.StoreStateWord(8);
    gTold.clear();
    SetStateChangeListener(&RecordChange);
    // The stored 8 is passed over: the next change is told as coming from 4, so 8 -> 7 is heard as
    // 4 -> 7.
    TellPowerOnFromStop();
    EXPECT_TRUE(ReplaceOperatingState(image, 8, 7));
    EXPECT_TRUE(ReplaceOperatingState(image, 7, 8));
    // Setting the same listener again keeps the told chain, so storing 4 is still heard as 8 -> 4.
    SetStateChangeListener(&RecordChange);
    StoreOperatingState(image, 4);
    TellPowerOnFromStop();
    // The last told state is already 4, so the second power-on call changes nothing and 4 -> 7 is
    // told as it is.
    StoreOperatingState(image, 7);
    SetStateChangeListener(nullptr);
    EXPECT_EQ(gTold, (std::vector<std::pair<int32_t, int32_t>>{{4, 7}, {7, 8}, {8, 4}, {4, 7}}));
}

TEST(ImageHolderTest, SetOperatingStateRequestsStopInEveryTaskForStopAndRestartsOnly) {
    struct Case {
        int32_t state;
        size_t requests;
        uint32_t stored;  // the state word afterwards, from 4 before
    };
    // Only 4, 6 and 7 are stored; each of them sends RequestStop to every one of the three tasks
    // and returns true. The other values store nothing, send no request and return false, so the
    // word stays 4.
    const Case cases[] = {{8, 0, 4}, {10, 0, 4}, {13, 0, 4}, {99, 0, 4}, {4, 3, 4}, {6, 3, 6}, {7, 3, 7}};
    ImageBuffer buffer;
    HeldImage holder(buffer.base());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        Plan plan;
        TaskTable tasks;
        // A fresh plan and table per case, so the request counts are per case.
        for (int ob : {1, 35, 90}) tasks.Set(ob, std::make_unique<ObTaskDouble>(plan, ob));
        buffer.image().StoreStateWord(4);
        EXPECT_EQ(holder.SetOperatingState(c.state, &tasks), c.requests != 0);
        EXPECT_EQ(plan.recorder.With("RequestStop").size(), c.requests);
        EXPECT_EQ(buffer.image().LoadStateWord(), c.stored);
    }
}

TEST(ImageHolderTest, SetOperatingStateUsesTheCurrentTaskTable) {
    ImageBuffer buffer;
    HeldImage holder(buffer.base());
    Plan plan;
    TaskTable tasks;
    tasks.Set(1, std::make_unique<ObTaskDouble>(plan, 1));
    // With no table passed, SetOperatingState uses the table registered here; it is cleared
    // afterwards because the table is local to this test.
    SetCurrentTaskTable(&tasks);
    holder.SetOperatingState(4);
    SetCurrentTaskTable(nullptr);
    EXPECT_EQ(plan.recorder.With("RequestStop"), std::vector<std::string>{"RequestStop ObTask 1"});
}

TEST(ObThreadTableTest, TwelveOwnThreadsAmongThePresentObs) {
    std::vector<int> present, own;
    for (int n = 0; n < 100; ++n) {
        // ObThreadTable is indexed by OB number for 0 to 99; an absent OB has obNumber 0, and a
        // present one carries its own index.
        const ObThreadEntry& e = ObThreadTable[static_cast<size_t>(n)];
        if (e.obNumber != 0) {
            EXPECT_EQ(e.obNumber, static_cast<uint32_t>(n));
            present.push_back(n);
        }
        if (e.ownThread) own.push_back(n);
    }
    // Every OB with its own thread is also among the present ones.
    EXPECT_EQ(own, (std::vector<int>{1, 30, 31, 32, 33, 34, 35, 36, 37, 38, 80, 90}));
    EXPECT_EQ(present, (std::vector<int>{1,  10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 23, 30, 31, 32, 33,
                                         34, 35, 36, 37, 38, 40, 41, 42, 43, 44, 45, 46, 47, 60, 80, 81, 82,
                                         83, 84, 85, 86, 87, 90}));
}

class ExportsTest : public ::testing::Test {
protected:
    RuntimeExports MakeExports() {
        // The factory builds fresh options at each Startup, so one exports object can start, stop
        // and start again with the same data directory.
        return RuntimeExports([this] {
            RuntimeOptions o;
            o.log = log.Sink();
            o.dataDir = dataDir;
            // An empty environment keeps the process's VANRIX_ variables out of these tests.
            o.environment = Environment({});
            // Reports the network as usable without opening a socket.
            o.networkStart = [] { return 1; };
            // Only task doubles: SetOperatingState reaches them.
            ServiceFactories f;
            // Every other factory slot stays empty: absent services are skipped, and the registry
            // and configuration object are the built-in ones.
            f.obTask = [this](RuntimeSystem&, int ob) -> std::unique_ptr<ObTask> {
                return std::make_unique<ObTaskDouble>(plan, ob);
            };
            o.factories = f;
            return o;
        });
    }
    size_t IgnoredLines() const {
        // Counts each log line that contains "ignored", the mark of a rejected SetSystemState.
        size_t n = 0;
        for (const auto& l : log.Lines()) n += l.find("ignored") != std::string::npos;
        return n;
    }

    TempDir dir;
    std::filesystem::path dataDir = dir.path() / "data";
    Plan plan;
    LogCapture log;
};

TEST_F(ExportsTest, StateIsFaultWithoutAWorkingArea) {
    RuntimeExports exports = MakeExports();
    // Before Startup and after Shutdown nothing is mapped, so 13 is reported whatever the file
    // holds.
    EXPECT_EQ(exports.GetSystemState(), 13);  // before start
    ASSERT_EQ(exports.Startup(), 0);
    // A newly created working file holds a state word of 0.
    EXPECT_EQ(exports.GetSystemState(), 0);  // a fresh image
    EXPECT_EQ(exports.Shutdown(), 0);
    EXPECT_EQ(exports.GetSystemState(), 13);  // after shut-down
}

TEST_F(ExportsTest, SetSystemStateStoresFourSixAndSeven) {
    RuntimeExports exports = MakeExports();
    ASSERT_EQ(exports.Startup(), 0);
    for (int state : {4, 6, 7}) {
        SCOPED_TRACE(state);
        plan.recorder.Clear();
        exports.SetSystemState(state);
        EXPECT_EQ(exports.GetSystemState(), state);
        // One RequestStop per OB task created; the factory made twelve of them here.
        EXPECT_EQ(plan.recorder.With("RequestStop").size(), 12u);
    }
    EXPECT_EQ(IgnoredLines(), 0u);
    exports.Shutdown();
}

TEST_F(ExportsTest, OtherValuesAreIgnoredWithALogLine) {
    RuntimeExports exports = MakeExports();
    ASSERT_EQ(exports.Startup(), 0);
    exports.SetSystemState(4);
    plan.recorder.Clear();
    // Each value is rejected with one log line and no stop request, and the word keeps the 4
    // stored before.
    const int ignored[] = {8, 13, 99, 0, -1, 10, 5};
    for (int state : ignored) exports.SetSystemState(state);
    EXPECT_EQ(exports.GetSystemState(), 4);
    EXPECT_TRUE(plan.recorder.With("RequestStop").empty());
    EXPECT_EQ(IgnoredLines(), std::size(ignored));
    exports.Shutdown();
}

TEST_F(ExportsTest, EveryChangeOfTheOperatingStateIsOneLogLine) {
    RuntimeExports exports = MakeExports();
    ASSERT_EQ(exports.Startup(), 0);
    // A repeated state and a warm after a cold restart change no name.
    for (int state : {4, 4, 6, 7, 4}) exports.SetSystemState(state);
    // Shut down before reading the log, so every line of the run is present.
    exports.Shutdown();
    std::vector<std::string> changes;
    for (const std::string& line : log.Lines())
        if (line.rfind("state ", 0) == 0) changes.push_back(line);
    // The repeated 4 adds no line, and 6 then 7 share the name START, so five calls give two
    // lines; the start-up adds the first.
    EXPECT_EQ(changes, (std::vector<std::string>{"state 0 -> STOP", "state STOP -> START", "state START -> STOP"}));
}

TEST_F(ExportsTest, SecondStartRepeatedShutdownAndStartAfterShutdown) {
    RuntimeExports exports = MakeExports();
    // Shutdown with nothing started still returns 0.
    EXPECT_EQ(exports.Shutdown(), 0);  // nothing started
    ASSERT_EQ(exports.Startup(), 0);
    // kStartAgain: a runtime already exists.
    EXPECT_EQ(exports.Startup(), -1);
    exports.SetSystemState(7);
    EXPECT_EQ(exports.Shutdown(), 0);
    EXPECT_EQ(exports.Shutdown(), 0);
    // After shut-down nothing runs, so the request is ignored and the state is 13 again.
    exports.SetSystemState(4);  // ignored: nothing runs
    EXPECT_EQ(exports.GetSystemState(), 13);
    // The working file keeps the stored state across the restart.
    ASSERT_EQ(exports.Startup(), 0);
    // The 7 stored before the shut-down is read back from the working file in the same data
    // directory.
    EXPECT_EQ(exports.GetSystemState(), 7);
    EXPECT_EQ(exports.Shutdown(), 0);
}

TEST_F(ExportsTest, FaultedStartReportsThirteenUntilShutdown) {
    // A regular file where the data directory should be makes opening the working file fail.
    std::ofstream(dataDir) << "a regular file where the data directory should be";
    RuntimeExports exports = MakeExports();
    // kStartOpenFailed; the faulted system object remains until Shutdown.
    EXPECT_EQ(exports.Startup(), -10);
    EXPECT_EQ(exports.GetSystemState(), 13);
    exports.SetSystemState(4);
    EXPECT_EQ(exports.GetSystemState(), 13);
    // The faulted runtime still counts as existing, so a new start is refused with kStartAgain.
    EXPECT_EQ(exports.Startup(), -1);  // still the faulted runtime
    EXPECT_EQ(exports.Shutdown(), 0);
    std::filesystem::remove(dataDir);
    // With the blocking file gone and the old object destroyed by Shutdown, a start succeeds.
    EXPECT_EQ(exports.Startup(), 0);
    EXPECT_EQ(exports.Shutdown(), 0);
}

TEST_F(ExportsTest, MapFailureFaultsWithMinusEleven) {
    // A file size limit below the working file's size makes the extension fail.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ turns an oversize write into an error return instead of ending the process.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // A 1 MiB limit lies below the working file's 14024704 bytes (kWorkingFileSize, 0xD60000).
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    RuntimeExports exports = MakeExports();
    const int r = exports.Startup();
    // The limit and the signal are restored before any expectation, so a failed check cannot leave
    // them set for later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(r, -11);
    EXPECT_EQ(exports.GetSystemState(), 13);
    const std::vector<std::string> lines = log.Lines();
    // The log names the file and the size it could not reach.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Working file " + dataDir.string() +
                            "/WORK@ST.S7D: cannot extend to 14024704 bytes: File too large"),
              lines.end());
    EXPECT_EQ(exports.Shutdown(), 0);
}

TEST(ProcessExportsTest, ExportedFunctionsAroundOneStart) {
    TempDir dir;
    ::setenv("VANRIX_DATA_DIR", dir.path().c_str(), 1);
    // The services stay off their default ports.
    for (const char* name : {"VANRIX_S7_PORT", "VANRIX_MAINT_PORT", "VANRIX_GATEWAY_PORT"})
        ::setenv(name, std::to_string(FreePort()).c_str(), 1);
    EXPECT_STREQ(fncGetVersion(), "Vanrix developers 2026  Tessaroviel  v1.6  (Build 0001)");
    // Before any start the state is 13, and a shut-down with nothing to stop returns 0.
    EXPECT_EQ(fncGetSystemState(), 13);
    EXPECT_EQ(fncShutdown(), 0);
    EXPECT_EQ(fncStartup(0, nullptr), 0);
    EXPECT_EQ(fncStartup(0, nullptr), -1);
    fncSetSystemState(6);
    EXPECT_EQ(fncGetSystemState(), 6);
    EXPECT_EQ(fncShutdown(), 0);
    EXPECT_EQ(fncGetSystemState(), 13);
    // The working file is extended to kWorkingFileSize on start and keeps that size after
    // shut-down.
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "WORK@ST.S7D"), 14024704u);
    ::unsetenv("VANRIX_DATA_DIR");
    ::unsetenv("VANRIX_S7_PORT");
}

// The lines a host's receiver heard.
struct Heard {
    // A C-style callback: the context pointer given in VanrixLogReceiver is cast back to the Heard
    // that owns it.
    static void Line(void* context, const char* text) { static_cast<Heard*>(context)->lines.emplace_back(text); }
    bool Has(const std::string& prefix) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    }
    std::vector<std::string> lines;
};

TEST(ProcessExportsTest, AReceiverGivenToStartupHearsTheLogUntilShutdown) {
    TempDir dir;
    ::setenv("VANRIX_DATA_DIR", dir.path().c_str(), 1);
    for (const char* name : {"VANRIX_S7_PORT", "VANRIX_MAINT_PORT", "VANRIX_GATEWAY_PORT"})
        ::setenv(name, std::to_string(FreePort()).c_str(), 1);
    // The first round hands the receiver over; the second passes kind 0 with the same receiver,
    // which must then hear nothing.
    for (const int kind : {kStartupWithLogReceiver, 0}) {
        SCOPED_TRACE(kind);
        Heard heard;
        VanrixLogReceiver receiver{&heard, &Heard::Line};
        ASSERT_EQ(fncStartup(kind, &receiver), 0);
        fncSetSystemState(99);
        EXPECT_EQ(fncShutdown(), 0);
        // Sent after Shutdown, so the receiver must no longer hear it.
        fncSetSystemState(98);
        if (kind == kStartupWithLogReceiver) {
            EXPECT_TRUE(heard.Has(">> Initialize Threads...        ")) << heard.lines.size();
            EXPECT_TRUE(heard.Has("fncSetSystemState(99) ignored"));
            EXPECT_TRUE(heard.Has("Shutdown: done in ")) << "no line ends the shut-down";
            EXPECT_FALSE(heard.Has("fncSetSystemState(98) ignored")) << "heard after the shut-down";
        } else {
            // Without kStartupWithLogReceiver the receiver is not used, and lines go to the
            // process log instead.
            EXPECT_EQ(heard.lines, std::vector<std::string>{});
        }
    }
    for (const char* name : {"VANRIX_DATA_DIR", "VANRIX_S7_PORT", "VANRIX_MAINT_PORT", "VANRIX_GATEWAY_PORT"})
        ::unsetenv(name);
}

// A start that makes no runtime still hands its line over, and the
// shut-down after it gives the log back to standard output.
TEST(ProcessExportsTest, AReceiverOfAStartWithoutRuntimeHearsNothingAfterShutdown) {
    // The options factory throws, so no system object is made and each Startup returns
    // kStartNoSystemObject.
    RuntimeExports exports([]() -> RuntimeOptions { throw std::runtime_error("no options"); });
    Heard first, second;
    VanrixLogReceiver one{&first, &Heard::Line}, two{&second, &Heard::Line};
    EXPECT_EQ(exports.Startup(&one), kStartNoSystemObject);
    EXPECT_EQ(exports.Startup(&two), kStartNoSystemObject);
    // Each start hands the failure line to the receiver it was given, even though no runtime
    // exists.
    EXPECT_EQ(first.lines, std::vector<std::string>{"Start-up: no system object: no options"});
    EXPECT_EQ(second.lines, std::vector<std::string>{"Start-up: no system object: no options"});
    EXPECT_EQ(exports.Shutdown(), 0);
    // After Shutdown the log goes to standard output, so neither receiver gets this line.
    LogLine("after the shut-down");
    EXPECT_EQ(first.lines.size(), 1u);
    EXPECT_EQ(second.lines.size(), 1u);
}

}  // namespace
}  // namespace vanrix::testing
