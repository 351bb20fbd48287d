// The built library loaded into this process: rounds of start, shut-down,
// unload and load while another thread polls the state.
#include <atomic>
#include <gtest/gtest.h>
#include <shared_mutex>
#include <thread>

#include "platform/dynamic_library.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

TEST(LibraryReloadTest, StartShutdownAndReloadRoundsWithAPollingThread) {
    TempDir dir;
    ::setenv("VANRIX_DATA_DIR", dir.path().c_str(), 1);
    // The services stay off their default ports.
    for (const char* name : {"VANRIX_S7_PORT", "VANRIX_MAINT_PORT", "VANRIX_GATEWAY_PORT"})
        ::setenv(name, std::to_string(FreePort()).c_str(), 1);
    DynamicLibrary library;
    std::shared_mutex loaded;  // held alone while the library is unloaded and loaded again
    ASSERT_TRUE(library.Open(VANRIX_LIBRARY_PATH)) << library.Error();

    std::atomic<bool> done{false};
    std::atomic<int> polls{0};
    std::thread poller([&] {
        while (!done.load()) {
            std::shared_lock<std::shared_mutex> lock(loaded);
            auto state = reinterpret_cast<int (*)()>(library.Symbol("fncGetSystemState"));
            ASSERT_NE(state, nullptr);
            const int s = state();
            // Not mapped, a fresh file, or the CPU from STOP through its
            // power-on restart to RUN: never a value torn by the reload.
            EXPECT_TRUE(s == 13 || s == 0 || s == 4 || s == 6 || s == 7 || s == 8) << s;
            ++polls;
        }
    });
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        {
            std::shared_lock<std::shared_mutex> lock(loaded);
            auto startup = reinterpret_cast<int (*)(int, void*)>(library.Symbol("fncStartup"));
            auto set = reinterpret_cast<void (*)(int)>(library.Symbol("fncSetSystemState"));
            auto shutdown = reinterpret_cast<int (*)()>(library.Symbol("fncShutdown"));
            ASSERT_EQ(startup(0, nullptr), 0);
            set(4);
            EXPECT_EQ(shutdown(), 0);
            EXPECT_EQ(shutdown(), 0);
        }
        std::unique_lock<std::shared_mutex> lock(loaded);
        library.Close();
        ASSERT_TRUE(library.Open(VANRIX_LIBRARY_PATH)) << library.Error();
    }
    done.store(true);
    poller.join();
    EXPECT_GT(polls.load(), 0);
    library.Close();
    ::unsetenv("VANRIX_DATA_DIR");
    ::unsetenv("VANRIX_S7_PORT");
}

}  // namespace
}  // namespace vanrix::testing
