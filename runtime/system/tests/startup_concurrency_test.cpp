// Start-up and shut-down of the system object in-process, with a double in
// every slot. The doubles own threads that block the way the real objects'
// threads do, so these tests also run under ThreadSanitizer.
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "runtime/system/exports.h"
#include "testing/runtime_doubles.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

// Counts the process's threads as the entries of /proc/self/task, one per thread.
int ThreadCount() {
    // ThreadSanitizer starts a helper thread of its own with the first thread
    // a process creates; create one first so that every count includes it.
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    DIR* dir = ::opendir("/proc/self/task");
    int n = 0;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n;
}

// A joined thread can stay listed for a moment while the kernel releases it.
int SettledThreadCount(int expected) {
    // Polls up to 50 times at 10 ms, about half a second, stopping once the count is no longer
    // above the expected one; the last count is returned so a failing check shows what is left.
    int n = ThreadCount();
    for (int i = 0; i < 50 && n > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = ThreadCount();
    }
    return n;
}

// Each test builds its runtime from these members: doubles for the clock, ticks, network start and
// every service factory, and a log capture.
class StartupTest : public ::testing::Test {
protected:
    RuntimeOptions Options() {
        RuntimeOptions o;
        o.log = log.Sink();
        o.ticks = &ticks;
        o.wall = &wall;
        o.dataDir = dir.path();
        o.environment = Environment(env);
        // The lambda reads network when the runtime calls it, so a test's value set before Start
        // is the one used.
        o.networkStart = [this] { return network; };
        o.factories = DoubleFactories(plan);
        return o;
    }
    // A table row's own directory, log and plan.
    struct Row {
        TempDir dir;
        LogCapture log;
        Plan plan;
    };
    // Keeps the fixture's clocks, environment and network, and swaps in the row's own log,
    // directory and factories.
    RuntimeOptions OptionsFor(Row& row) {
        RuntimeOptions o = Options();
        o.log = row.log.Sink();
        o.dataDir = row.dir.path();
        o.factories = DoubleFactories(row.plan);
        return o;
    }
    std::string Dir() const { return dir.path().string(); }
    std::string LastStep() const {
        auto steps = log.Steps();
        // Empty when nothing was logged yet.
        return steps.empty() ? "" : steps.back();
    }

    TempDir dir;
    Plan plan;
    LogCapture log;
    // A fixed wall clock, so the start-up time line is the same on every run.
    ManualWallClock wall{CivilTime{2026, 3, 7, 9, 5, 3, 0, 6}};
    ManualTickSource ticks;
    std::map<std::string, std::string> env;
    // What networkStart reports; 1 is a working network, -1 a failed start.
    int network = 1;
};

TEST_F(StartupTest, GoldenLogWithEveryDoubleAndItsVariants) {
    struct Case {
        const char* name;
        int32_t modules;
        int32_t boards;
        std::vector<std::string> middle;  // the lines between the directory lines and "Startup Application"
    };
    const std::vector<Case> cases = {
        {"every slot",
         1,
         2,
         {">> Initialize Onboard System... ok", ">> Initialize Working Area...   ok",
          ">> Driver Hilscher CIFPCI...    ok, available 2"}},
        {"no onboard module",
         0,
         2,
         {">> Initialize Working Area...   ok", ">> Driver Hilscher CIFPCI...    ok, available 2"}},
        {"no board",
         1,
         0,
         {">> Initialize Onboard System... ok", ">> Initialize Working Area...   ok",
          ">> Driver Hilscher CIFPCI...    ok, available 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Row row;
        row.plan.onboardModules = c.modules;
        row.plan.boards = c.boards;
        RuntimeOptions o = OptionsFor(row);

        LogLoadLines(o.log, wall);
        {
            // The runtime is destroyed without StopAll before the log is compared, so the expected
            // list also shows that destruction adds no lines.
            RuntimeSystem rt(std::move(o));
            ASSERT_EQ(rt.Start(), 0);
        }
        std::vector<std::string> expected = {
            ">> Vanrix developers 2026  Tessaroviel  v1.6  (Build 0001)",
            ">> Startup Time...              09:05:03 03-07-2026",
            ">> Startup Operating System...  ok",
            ">> Get Current Directory...     " + row.dir.path().string(),
            ">> Set Current Directory...     " + row.dir.path().string(),
        };
        // The onboard line appears only with a module, and the board count printed follows
        // plan.boards.
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        for (const char* line : {">> Startup Application...       ok", ">> Startup TCP/IP Interface...  ok",
                                 ">> Initialize Threads...        ok", ">> Initialize TCP/IP VCs...     ok",
                                 ">> Initialize Serial VCs...     ok", ">> Initialize E-Mail VCs...     ok"})
            expected.push_back(line);
        EXPECT_EQ(row.log.Lines(), expected);
    }
}

TEST_F(StartupTest, DirectoryIsPrintedAsGivenThenAbsoluteAndCreated) {
    const std::filesystem::path given = dir.path() / "a" / ".." / "b" / "data";
    RuntimeOptions o = Options();
    o.dataDir = given;
    RuntimeSystem rt(std::move(o));
    ASSERT_EQ(rt.Start(), 0);
    const auto steps = log.Steps();
    ASSERT_GE(steps.size(), 3u);
    // The Get line echoes the path as given, ".." included, while the Set line shows it resolved
    // under the temporary directory.
    EXPECT_EQ(steps[1], ">> Get Current Directory...     " + given.string());
    EXPECT_EQ(steps[2], ">> Set Current Directory...     " + Dir() + "/b/data");
    // 14024704 bytes is 0xD60000, the same size the locked-file test passes to WorkingFile::Open.
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "b" / "data" / "WORK@ST.S7D"), 14024704u);
}

TEST_F(StartupTest, OrderOfCreationStartStopAndDestruction) {
    plan.blocking = Blocking::kRealistic;
    {
        RuntimeSystem rt(Options());
        ASSERT_EQ(rt.Start(), 0);
        // Twelve tasks, one for each OB in the list below.
        EXPECT_EQ(rt.Tasks().Count(), 12);
        rt.StopAll();
    }
    const std::vector<int> obs = {1, 30, 31, 32, 33, 34, 35, 36, 37, 38, 80, 90};
    std::vector<std::string> expected = {
        "create BlockStore",  "BlockStore::Rebind",         "create ProfileFile", "create ConnectionControl",
        "create OnboardSystem", "OnboardSystem::Bind",      "BlockStore::InitWorkingArea",
        "create CifBoard",    "start CifBoard",             "QueryAdapter",
    };
    for (int ob : obs) {
        expected.push_back("create ObTask " + std::to_string(ob));
        expected.push_back("start ObTask " + std::to_string(ob));
    }
    for (const char* e : {"create SystemTimer", "start SystemTimer", "create Clock", "start Clock",
                          "create S7ServerListener", "start S7ServerListener port 102 net 1"})
        expected.push_back(e);
    // Session k starts with id 225 + 2k: 225, 227, 229, 231 and 233, so session 4 is the "id 233"
    // step that the exception test throws at.
    for (int k = 0; k < 5; ++k) {
        expected.push_back("create S7ServerSession " + std::to_string(k));
        expected.push_back("start S7ServerSession " + std::to_string(k) + " id " + std::to_string(225 + 2 * k));
    }
    for (int k = 0; k < 5; ++k) {
        // Coupling k starts with id 235 + 2k, 235 to 243, and with partner k.
        expected.push_back("create CouplingConnection " + std::to_string(k));
        expected.push_back("start CouplingConnection " + std::to_string(k) + " id " + std::to_string(235 + 2 * k) +
                           " partner " + std::to_string(k));
    }
    for (const char* e : {"create MaintenanceServer", "start MaintenanceServer port 7777", "create GatewayServer",
                          "start GatewayServer port 1099", "ReadTcpConnections", "ReadSerialConnections",
                          "ConfigureMail",
                          // Shut-down: the gateway and the maintenance service stop before the connections.
                          "BlockStore::UnlockAll", "stop GatewayServer", "stop MaintenanceServer", "StopConnections"})
        expected.push_back(e);
    for (int k = 0; k < 5; ++k) expected.push_back("stop S7ServerSession " + std::to_string(k));
    expected.push_back("stop S7ServerListener");
    for (int ob : obs) expected.push_back("stop ObTask " + std::to_string(ob));
    for (const char* e : {"stop SystemTimer", "stop Clock", "stop CifBoard", "destroy GatewayServer",
                          "destroy MaintenanceServer"})
        expected.push_back(e);
    for (int k = 0; k < 5; ++k) expected.push_back("destroy S7ServerSession " + std::to_string(k));
    expected.push_back("destroy S7ServerListener");
    for (int ob : obs) expected.push_back("destroy ObTask " + std::to_string(ob));
    expected.push_back("destroy SystemTimer");
    for (int k = 0; k < 5; ++k) expected.push_back("destroy CouplingConnection " + std::to_string(k));
    for (const char* e : {"destroy Clock", "destroy CifBoard", "destroy OnboardSystem", "destroy ConnectionControl",
                          "destroy BlockStore", "destroy ProfileFile"})
        expected.push_back(e);
    // The whole event list is compared exactly, so any change in creation, start, stop or
    // destruction order fails here.
    EXPECT_EQ(plan.recorder.Events(), expected);
}

// Each object that cannot be created or started in turn: the threads line,
// and which objects exist afterwards. The connection readers run in every
// case.
TEST_F(StartupTest, EachThreadObjectFailingInTurn) {
    struct Case {
        const char* object;
        bool create;  // true: the factory returns null; false: Start fails
        const char* threadsLine;
        int tasks;
        bool timer, clock, listener;
        int sessions, couplings;
        bool maintenance, gateway;
    };
    // The codes follow the object: ObTask N not created gives -(1000 + N); session k gives -(110 +
    // k) not created and -(120 + k) not started; coupling k gives -(170 + k) and -(180 + k). A
    // failed creation leaves later objects uncreated, e.g. ObTask 30 leaves only OB1's task, while
    // a failed start keeps that object but creates nothing after it.
    const Case cases[] = {
        {"ObTask 30", true, "failed, errno: -1030", 1, false, false, false, 0, 0, false, false},
        {"ObTask 90", true, "failed, errno: -1090", 11, false, false, false, 0, 0, false, false},
        {"ObTask 35", false, "ok", 12, true, true, true, 5, 5, true, true},  // a task's start is not checked
        {"SystemTimer", true, "failed, errno: -30", 12, false, false, false, 0, 0, false, false},
        {"SystemTimer", false, "failed, errno: -31", 12, true, false, false, 0, 0, false, false},
        {"Clock", true, "failed, errno: -42", 12, true, false, false, 0, 0, false, false},
        {"Clock", false, "failed, errno: -43", 12, true, true, false, 0, 0, false, false},
        {"S7ServerListener", true, "failed, errno: -60", 12, true, true, false, 0, 0, false, false},
        {"S7ServerListener", false, "failed, errno: -61", 12, true, true, true, 0, 0, false, false},
        {"S7ServerSession 0", true, "failed, errno: -110", 12, true, true, true, 0, 0, false, false},
        {"S7ServerSession 2", false, "failed, errno: -122", 12, true, true, true, 3, 0, false, false},
        {"CouplingConnection 3", true, "failed, errno: -173", 12, true, true, true, 5, 3, false, false},
        {"CouplingConnection 4", false, "failed, errno: -184", 12, true, true, true, 5, 5, false, false},
        {"MaintenanceServer", true, "failed, errno: -150", 12, true, true, true, 5, 5, false, false},
        {"MaintenanceServer", false, "failed, errno: -151", 12, true, true, true, 5, 5, true, false},
        {"GatewayServer", true, "failed, errno: -160", 12, true, true, true, 5, 5, true, false},
        {"GatewayServer", false, "failed, errno: -161", 12, true, true, true, 5, 5, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.object) + (c.create ? " not created" : " not started"));
        Row row;
        (c.create ? row.plan.cannotCreate : row.plan.startFails).insert(c.object);
        RuntimeOptions o = OptionsFor(row);
        RuntimeSystem rt(std::move(o));
        ASSERT_EQ(rt.Start(), 0);
        const auto steps = row.log.Steps();
        EXPECT_NE(std::find(steps.begin(), steps.end(), std::string(">> Initialize Threads...        ") + c.threadsLine),
                  steps.end());
        EXPECT_EQ(rt.Tasks().Count(), c.tasks);
        EXPECT_EQ(rt.Timer() != nullptr, c.timer);
        EXPECT_EQ(rt.PlcClock() != nullptr, c.clock);
        EXPECT_EQ(rt.Listener() != nullptr, c.listener);
        int sessions = 0, couplings = 0;
        for (int k = 0; k < 5; ++k) {
            sessions += rt.Session(k) != nullptr;
            couplings += rt.Coupling(k) != nullptr;
        }
        EXPECT_EQ(sessions, c.sessions);
        EXPECT_EQ(couplings, c.couplings);
        EXPECT_EQ(rt.Maintenance() != nullptr, c.maintenance);
        EXPECT_EQ(rt.Gateway() != nullptr, c.gateway);
        // The connection readers still run after any thread failure.
        EXPECT_TRUE(row.plan.recorder.Has("ConfigureMail"));
        // State 0 is running.
        EXPECT_EQ(rt.GetSystemState(), 0);  // running on a fresh image
    }
}

TEST_F(StartupTest, AbsentSlotsAreCountedAsWarningNeverAsWorking) {
    struct Case {
        const char* name;
        std::function<void(ServiceFactories&)> clear;
        std::vector<std::string> lines;  // expected among the steps
        std::vector<std::string> missing;
    };
    // The number after errno counts the absent thread objects: none at all is 12 tasks + timer,
    // clock and listener + 5 sessions + 5 couplings + maintenance + gateway = 27; no OB tasks is
    // 12; no sessions and no gateway is 5 + 1 = 6.
    const std::vector<Case> cases = {
        {"nothing plugged in",
         [](ServiceFactories& f) { f = ServiceFactories{}; },
         {">> Initialize Working Area...   warning", ">> Driver Hilscher CIFPCI...    ok, available 0",
          ">> Initialize Threads...        warning, errno: 27", ">> Initialize TCP/IP VCs...     warning",
          ">> Initialize Serial VCs...     warning", ">> Initialize E-Mail VCs...     warning"},
         {">> Initialize Onboard System... ok"}},
        {"no OB tasks", [](ServiceFactories& f) { f.obTask = nullptr; },
         {">> Initialize Threads...        warning, errno: 12"}, {}},
        {"no sessions and no gateway",
         [](ServiceFactories& f) {
             f.s7Session = nullptr;
             f.gateway = nullptr;
         },
         {">> Initialize Threads...        warning, errno: 6"}, {}},
        {"no connection control", [](ServiceFactories& f) { f.connectionControl = nullptr; },
         {">> Initialize TCP/IP VCs...     warning", ">> Initialize Serial VCs...     warning",
          ">> Initialize E-Mail VCs...     warning"},
         {}},
        {"no block store", [](ServiceFactories& f) { f.blockStore = nullptr; },
         {">> Initialize Working Area...   warning", ">> Driver Hilscher CIFPCI...    ok, available 2"}, {}},
        {"no onboard system and no boards",
         [](ServiceFactories& f) {
             f.onboardSystem = nullptr;
             f.cifBoard = nullptr;
         },
         {">> Driver Hilscher CIFPCI...    ok, available 0"}, {">> Initialize Onboard System... ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Row row;
        RuntimeOptions o = OptionsFor(row);
        // Applied after OptionsFor, so the cleared slots replace the row's doubles.
        c.clear(o.factories);
        RuntimeSystem rt(std::move(o));
        ASSERT_EQ(rt.Start(), 0);
        const auto steps = row.log.Steps();
        for (const auto& line : c.lines) EXPECT_NE(std::find(steps.begin(), steps.end(), line), steps.end()) << line;
        for (const auto& line : c.missing) EXPECT_EQ(std::find(steps.begin(), steps.end(), line), steps.end()) << line;
        // Absent slots leave the runtime running.
        EXPECT_TRUE(rt.Running());
    }
}

TEST_F(StartupTest, ApplicationResultsThatAreNotFatal) {
    struct Case {
        const char* name;
        int32_t bind, init, cifStart;
        std::vector<std::string> lines;
        bool cifStarted;
    };
    // Each non-zero result only changes its own line, except that a failed working area also marks
    // the driver and the application failed and starts no board.
    const std::vector<Case> cases = {
        {"onboard bind fails", 5, 0, 0,
         {">> Initialize Onboard System... failed", ">> Initialize Working Area...   ok",
          ">> Driver Hilscher CIFPCI...    ok, available 2", ">> Startup Application...       ok"},
         true},
        // No I/O is started on an image that failed its initialisation.
        {"working area fails", 0, -7, 0,
         {">> Initialize Working Area...   failed", ">> Driver Hilscher CIFPCI...    failed",
          ">> Startup Application...       failed"},
         false},
        {"working-area initialisation not built yet", 0, BlockStore::kWorkingAreaAbsent, 0,
         {">> Initialize Working Area...   warning", ">> Driver Hilscher CIFPCI...    ok, available 2",
          ">> Startup Application...       ok"},
         true},
        {"boards fail", 0, 0, -12,
         {">> Driver Hilscher CIFPCI...    failed", ">> Startup Application...       failed"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Row row;
        row.plan.onboardBind = c.bind;
        row.plan.initWorkingArea = c.init;
        row.plan.cifStart = c.cifStart;
        RuntimeOptions o = OptionsFor(row);
        RuntimeSystem rt(std::move(o));
        EXPECT_EQ(rt.Start(), 0);  // printed only; start-up goes on
        const auto steps = row.log.Steps();
        for (const auto& line : c.lines) EXPECT_NE(std::find(steps.begin(), steps.end(), line), steps.end()) << line;
        // With boards failing, the board's start was still called; only its result made the line
        // "failed".
        EXPECT_EQ(row.plan.recorder.Has("start CifBoard"), c.cifStarted);
        // The last step is the e-mail line, so start-up ran to its end in every row.
        EXPECT_EQ(steps.back(), ">> Initialize E-Mail VCs...     ok");
        EXPECT_TRUE(rt.Running());
    }
}

TEST_F(StartupTest, FatalApplicationFailuresFaultAndDestroyEverything) {
    struct Case {
        const char* name;
        std::function<void(ServiceFactories&)> breakIt;
        int code;
    };
    const std::vector<Case> cases = {
        {"no registry", [](ServiceFactories& f) { f.registry = [](RuntimeSystem&) { return nullptr; }; }, -20},
        {"no configuration object", [](ServiceFactories& f) { f.sysParam = [](RuntimeSystem&) { return nullptr; }; },
         -21},
        {"no station file", [](ServiceFactories& f) { f.profileFile = [](RuntimeSystem&) { return nullptr; }; }, -30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Row row;
        row.plan.blocking = Blocking::kRealistic;
        RuntimeOptions o = OptionsFor(row);
        c.breakIt(o.factories);
        RuntimeSystem rt(std::move(o));
        // Each missing core object gives its own negative code: -20, -21 or -30.
        EXPECT_EQ(rt.Start(), c.code);
        EXPECT_EQ(row.log.Steps().back(), ">> Startup Application...       failed");
        // 13 is the fault state, also reported before the first start and after a shut-down.
        EXPECT_EQ(rt.GetSystemState(), 13);
        EXPECT_TRUE(rt.Faulted());
        EXPECT_FALSE(rt.Running());
        EXPECT_EQ(rt.Registry(), nullptr);
        EXPECT_EQ(rt.Blocks(), nullptr);
        // The process-wide working-area base is cleared along with the objects.
        EXPECT_EQ(ProcessWorkingAreaBase(), nullptr);
        for (const auto& e : row.plan.recorder.With("create "))
            EXPECT_TRUE(row.plan.recorder.Has("destroy " + e.substr(7))) << e;
        // The working file stays, and a second runtime can take it.
        EXPECT_EQ(std::filesystem::file_size(row.dir.path() / "WORK@ST.S7D"), 14024704u);
    }
}

TEST_F(StartupTest, LockedWorkingFileFaultsWithOpenFailure) {
    WorkingFile holder;
    // Holds the working file open and locked from this test, so the runtime's own open finds it
    // taken.
    ASSERT_EQ(holder.Open(dir.path() / "WORK@ST.S7D", 0xD60000, 0x100000, 0xC60000), 0);
    // The holder's save in progress.
    std::ofstream(dir.path() / "IMAGE@ST.S7D.tmp") << "half";
    RuntimeSystem rt(Options());
    // The lock failure is -10, logged just before the failed application line, and no block store
    // is created.
    EXPECT_EQ(rt.Start(), -10);
    const std::vector<std::string> lines = log.Lines();
    const auto failed = std::find(lines.begin(), lines.end(), ">> Startup Application...       failed");
    ASSERT_NE(failed, lines.end());
    EXPECT_EQ(*std::prev(failed), "Working file " + Dir() +
                                      "/WORK@ST.S7D: cannot lock: Resource temporarily unavailable (another "
                                      "runtime uses this data directory)");
    EXPECT_EQ(rt.GetSystemState(), 13);
    EXPECT_FALSE(plan.recorder.Has("create BlockStore"));
    // The leftover save file stays: removing leftovers happens only once the lock is won.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "IMAGE@ST.S7D.tmp")) << "not this runtime's directory";
}

TEST_F(StartupTest, TemporaryFilesOfKilledSavesAreRemovedBeforeTheFilesAreRead) {
    for (const char* name : {"IMAGE@ST.S7D.tmp", "STATION@ST.PRJ.tmp"})
        std::ofstream(dir.path() / name) << "cut off";
    std::ofstream(dir.path() / "OTHER.tmp") << "not ours";
    RuntimeSystem rt(Options());
    ASSERT_EQ(rt.Start(), 0);
    // Right after the directory lines: before the station file is loaded
    // and the working area (and with it the image file) is initialised.
    const std::vector<std::string> lines = log.Lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 5),
              (std::vector<std::string>{
                  "Start-up: removed " + Dir() + "/IMAGE@ST.S7D.tmp, left by a save that did not finish",
                  "Start-up: removed " + Dir() + "/STATION@ST.PRJ.tmp, left by a save that did not finish",
              }));
    EXPECT_EQ(lines[2], ">> Set Current Directory...     " + Dir());
    for (const char* name : {"IMAGE@ST.S7D.tmp", "STATION@ST.PRJ.tmp"})
        EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "OTHER.tmp"));
}

TEST_F(StartupTest, ConnectionControlResultsMapToTheirWords) {
    struct Case {
        int32_t tcp, serial, mail;
        const char* tcpLine;
        const char* serialLine;
        const char* mailLine;
    };
    // 0 maps to ok, any positive result to "no data" and any negative one to "failed", each result
    // for its own line only.
    const Case cases[] = {
        {0, 0, 0, "ok", "ok", "ok"},
        {1, 2, 7, "no data", "no data", "no data"},
        {-1, -5, -100, "failed", "failed", "failed"},
        {2, 0, -1, "no data", "ok", "failed"},
        // Every positive result is "no data", the largest too.
        {0, 0x7FFF'FFFF, 0x7FFF'FFFF, "ok", "no data", "no data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tcp) + "/" + std::to_string(c.serial) + "/" + std::to_string(c.mail));
        Row row;
        row.plan.tcpResult = c.tcp;
        row.plan.serialResult = c.serial;
        row.plan.mailResult = c.mail;
        RuntimeOptions o = OptionsFor(row);
        RuntimeSystem rt(std::move(o));
        ASSERT_EQ(rt.Start(), 0);
        const auto steps = row.log.Steps();
        ASSERT_GE(steps.size(), 3u);
        // The three connection lines are the last three steps, in the order TCP/IP, serial,
        // e-mail.
        EXPECT_EQ(steps[steps.size() - 3], std::string(">> Initialize TCP/IP VCs...     ") + c.tcpLine);
        EXPECT_EQ(steps[steps.size() - 2], std::string(">> Initialize Serial VCs...     ") + c.serialLine);
        EXPECT_EQ(steps[steps.size() - 1], std::string(">> Initialize E-Mail VCs...     ") + c.mailLine);
    }
}

TEST_F(StartupTest, ForcedNetworkFailureLeavesNetworkStateNegative) {
    // Set before Options, which the network lambda reads at start-up.
    network = -1;
    RuntimeSystem rt(Options());
    ASSERT_EQ(rt.Start(), 0);
    const auto steps = log.Steps();
    EXPECT_NE(std::find(steps.begin(), steps.end(), ">> Startup TCP/IP Interface...  failed"), steps.end());
    EXPECT_EQ(rt.NetworkState(), -1);
    // With the network down, the adapter is never queried and its address stays 0.
    EXPECT_FALSE(plan.recorder.Has("QueryAdapter"));
    // The listener is still started and sees the state, so it opens no port.
    EXPECT_TRUE(plan.recorder.Has("start S7ServerListener port 102 net -1"));
    EXPECT_EQ(rt.Adapter().address, 0u);
    EXPECT_EQ(steps.back(), ">> Initialize E-Mail VCs...     ok");
}

TEST_F(StartupTest, PortSettingsReachTheirListeners) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* s7;
        const char* maintenance;
        const char* gateway;
        size_t logLines;  // lines besides the start-up steps
    };
    // An invalid value falls back to the default and logs one extra line: "0", "65536" and "12x"
    // give three; an empty value falls back without a line, 65535 is accepted and "-5" logs one,
    // so two.
    const Case cases[] = {
        {{}, "102", "7777", "1099", 0},
        {{{"VANRIX_S7_PORT", "10102"}, {"VANRIX_MAINT_PORT", "17777"}, {"VANRIX_GATEWAY_PORT", "11099"}},
         "10102", "17777", "11099", 0},
        {{{"VANRIX_S7_PORT", "0"}, {"VANRIX_MAINT_PORT", "65536"}, {"VANRIX_GATEWAY_PORT", "12x"}},
         "102", "7777", "1099", 3},
        {{{"VANRIX_S7_PORT", ""}, {"VANRIX_MAINT_PORT", "65535"}, {"VANRIX_GATEWAY_PORT", "-5"}},
         "102", "65535", "1099", 2},
    };
    for (const Case& c : cases) {
        Row row;
        RuntimeOptions o = OptionsFor(row);
        o.environment = Environment(c.env);
        RuntimeSystem rt(std::move(o));
        ASSERT_EQ(rt.Start(), 0);
        EXPECT_TRUE(row.plan.recorder.Has(std::string("start S7ServerListener port ") + c.s7 + " net 1"));
        EXPECT_TRUE(row.plan.recorder.Has(std::string("start MaintenanceServer port ") + c.maintenance));
        EXPECT_TRUE(row.plan.recorder.Has(std::string("start GatewayServer port ") + c.gateway));
        EXPECT_EQ(row.log.Lines().size() - row.log.Steps().size(), c.logLines);
    }
}

TEST_F(StartupTest, ExceptionAtEachStepFaultsWithAllThreadsJoined) {
    struct Case {
        const char* throwAt;
        const char* lastStep;
    };
    const Case cases[] = {
        {"BlockStore::Rebind", ">> Startup Application...       failed"},
        {"create ProfileFile", ">> Startup Application...       failed"},
        {"OnboardSystem::Bind", ">> Startup Application...       failed"},
        {"BlockStore::InitWorkingArea", ">> Startup Application...       failed"},
        {"start CifBoard", ">> Startup Application...       failed"},
        {"QueryAdapter", ">> Startup TCP/IP Interface...  failed"},
        {"create ObTask 1", ">> Initialize Threads...        failed"},
        {"start ObTask 37", ">> Initialize Threads...        failed"},
        {"start Clock", ">> Initialize Threads...        failed"},
        {"start S7ServerSession 4 id 233", ">> Initialize Threads...        failed"},
        {"create GatewayServer", ">> Initialize Threads...        failed"},
        {"ReadTcpConnections", ">> Initialize TCP/IP VCs...     failed"},
        {"ReadSerialConnections", ">> Initialize Serial VCs...     failed"},
        {"ConfigureMail", ">> Initialize E-Mail VCs...     failed"},
    };
    // Counted once before the table, so every row must leave exactly this many threads behind.
    const int before = ThreadCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.throwAt);
        Row row;
        row.plan.blocking = Blocking::kRealistic;
        row.plan.throwAt = c.throwAt;
        RuntimeOptions o = OptionsFor(row);
        RuntimeSystem rt(std::move(o));
        // An exception at any step gives kStartException, and the last step is the line of the
        // phase it hit.
        EXPECT_EQ(rt.Start(), kStartException);
        EXPECT_EQ(row.log.Steps().back(), c.lastStep);
        EXPECT_EQ(rt.GetSystemState(), 13);
        // No task survives the fault.
        EXPECT_EQ(rt.Tasks().Count(), 0);
        EXPECT_EQ(SettledThreadCount(before), before);
        for (const auto& e : row.plan.recorder.With("create "))
            if (e != c.throwAt) { EXPECT_TRUE(row.plan.recorder.Has("destroy " + e.substr(7))) << e; }
        // The start event was never set: the waiting threads ended without work.
        EXPECT_FALSE(GetGlobals().StartEvent.IsSet());
    }
}

TEST_F(StartupTest, BlockedThreadsAllShutDownWithinTwoSeconds) {
    plan.blocking = Blocking::kRealistic;
    const int before = ThreadCount();
    RuntimeOptions o = Options();
    // Held by pointer so that destruction can be timed along with StopAll.
    auto rt = std::make_unique<RuntimeSystem>(std::move(o));
    ASSERT_EQ(rt->Start(), 0);
    // 12 tasks, timer, clock, listener, 5 sessions, 5 couplings, maintenance,
    // gateway and the board threads, each blocked in its own kind of wait.
    EXPECT_EQ(ThreadCount(), before + 28);
    const auto t0 = std::chrono::steady_clock::now();
    rt->StopAll();
    rt.reset();
    // The two-second limit covers both the stop and the destruction.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(SettledThreadCount(before), before);
}

TEST_F(StartupTest, BlockedThreadsEndAlsoWhenStartNeverCompleted) {
    // Threads waiting for the start event while start-up faults.
    plan.blocking = Blocking::kRealistic;
    plan.throwAt = "ConfigureMail";
    const int before = ThreadCount();
    {
        RuntimeSystem rt(Options());
        EXPECT_EQ(rt.Start(), kStartException);
    }
    // Destruction after a faulted start still joins every thread the doubles started.
    EXPECT_EQ(SettledThreadCount(before), before);
}

}  // namespace
}  // namespace vanrix::testing

namespace vanrix::testing {
namespace {

// The host may ask for the state from another thread while the runtime
// starts and shuts down; it never reads an unmapped image.
TEST(ExportsConcurrencyTest, StatePollingDuringStartAndShutdown) {
    TempDir dir;
    Plan plan;
    plan.blocking = Blocking::kRealistic;
    // The lambda holds dir and plan by reference, which is why both are declared before exports.
    RuntimeExports exports([&] {
        RuntimeOptions o;
        o.log = [](const std::string&) {};
        o.dataDir = dir.path();
        o.environment = Environment({});
        o.networkStart = [] { return 1; };
        o.factories = DoubleFactories(plan);
        return o;
    });
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    // Reads and writes the state from a second thread throughout; every value read must be the
    // fault 13, running 0, or 4, 6 or 7 as written by the two threads.
    std::thread poller([&] {
        while (!done.load()) {
            const int s = exports.GetSystemState();
            EXPECT_TRUE(s == 13 || s == 0 || s == 4 || s == 6 || s == 7) << s;
            // Alternates the writes: fetch_add returning 0 writes 4, returning 1 writes 6, and so
            // on.
            exports.SetSystemState(4 + (seen.fetch_add(1) % 2) * 2);
        }
    });
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(exports.Startup(), 0);
        // Written from the main thread before each shut-down, the third value the poller may read.
        exports.SetSystemState(7);
        EXPECT_EQ(exports.Shutdown(), 0);
    }
    done.store(true);
    poller.join();
    EXPECT_GT(seen.load(), 0);
    // After the last shut-down the state is back to the fault value 13.
    EXPECT_EQ(exports.GetSystemState(), 13);
}

}  // namespace
}  // namespace vanrix::testing

namespace vanrix::testing {
namespace {

TEST_F(StartupTest, AStopThatThrowsEndsOnlyItsOwnStep) {
    plan.blocking = Blocking::kRealistic;
    plan.throwAt = "stop GatewayServer";
    const int before = ThreadCount();
    {
        RuntimeSystem rt(Options());
        ASSERT_EQ(rt.Start(), 0);
        // The throwing stop ends only its own step, logged as a Shutdown line, and StopAll still
        // returns 0.
        EXPECT_EQ(rt.StopAll(), 0);
        EXPECT_EQ(rt.StopAll(), 0);  // once is enough
    }
    EXPECT_TRUE(plan.recorder.Has("stop MaintenanceServer"));
    EXPECT_TRUE(plan.recorder.Has("stop CifBoard"));
    // 23 stops: gateway, maintenance, 5 sessions, the listener, 12 OB tasks, timer, clock and the
    // board; the second StopAll adds none.
    EXPECT_EQ(plan.recorder.With("stop ").size(), 23u);
    const auto lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Shutdown: GatewayServer::Stop: exception: planned failure at stop GatewayServer"),
              lines.end());
    EXPECT_EQ(SettledThreadCount(before), before);
}

}  // namespace
}  // namespace vanrix::testing
