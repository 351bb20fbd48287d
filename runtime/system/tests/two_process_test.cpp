// A working file outlives its process: one process installs and creates
// blocks, a second maps the same file at another address and runs them.
// Each process is a child of the test; it reports by its exit code.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/working_file.h"
#include "runtime/blocks/block_store.h"
#include "runtime/blocks/builtin_blocks.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/system/runtime_system.h"
#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/standin_handlers.h"
#include "testing/temp_dir.h"

namespace vanrix {
namespace {

using testing::BlockBuilder;
using testing::DbBuilder;
using testing::Mc7Encoder;
using testing::TestCpuOwner;
namespace standin = testing::standin;

// Exit codes of the children: 0 for success, else the failed step.
enum Step : int { kOk = 0, kMap = 10, kSameAddress, kInstall, kCreate, kSfc46, kRun, kBlocks, kMemory };

// One child's own view of the working file. Each field is per process: the semaphores, a manually
// stepped tick source and a wall clock pinned to testing::kPinnedTime, which feed the BlockStore
// that Map builds over the mapped file.
struct Process {
    WorkingFile file;
    Semaphore directory{1, 1}, tick{1, 1}, data{1, 1};
    ManualTickSource ticks;
    ManualWallClock wall{testing::kPinnedTime};
    WallClockPlcTime time{wall};
    std::unique_ptr<BlockStore> store;

    // Returns kMap when the file cannot be opened and kSfc46 when built-in SFC 46 does not resolve
    // through the new store. Only then does the store count as usable for the caller.
    int Map(const std::filesystem::path& dir) {
        if (file.Open(dir / kWorkingFileName, kWorkingFileSize, kWorkingAreaOffset, kWorkingAreaSize) != 0) return kMap;
        store = std::make_unique<BlockStore>(MemoryImage(file.Base(), BuiltinImages()),
                                             BlockStoreOptions{{&directory, &tick, &data}, &ticks, &time, {}});
        RegisterAllHeaderSets(*store);
        const std::optional<ConstBlockView> sfc46 = store->Image().Block(store->LookupBlock(BLOCK_SFC, 46));
        return sfc46 && sfc46->Number() == 46 ? kOk : kSfc46;
    }
};

// Sends the mapping's base address up the pipe before installing anything. The parent blocks on
// that read and later hands the address to the second child, so a failed write ends this child
// with kMap.
int FirstProcess(const std::filesystem::path& dir, int pipeOut) {
    Process p;
    if (const int r = p.Map(dir); r != kOk) return r;
    const uintptr_t base = reinterpret_cast<uintptr_t>(p.file.Base());
    if (::write(pipeOut, &base, sizeof base) != sizeof base) return kMap;

    // Only a null result from InstallBlock counts as a failed install.
    auto install = [&](uint8_t type, uint16_t n, const std::vector<uint8_t>& bytes) {
        return p.store->InstallBlock(type, n, bytes) != nullptr;
    };
    if (!install(BLOCK_OB, 1, BlockBuilder(BLOCK_OB, 1).Body(Mc7Encoder().OPN_DB(6).UC_FC(1).raw(0xFF01).BE().Code()).Build()) ||
        !install(BLOCK_FC, 1,
                 BlockBuilder(BLOCK_FC, 1).Body(Mc7Encoder().raw({0x7E36, 10}).raw({0x7E36, 10}).BE().Code()).Build()) ||
        !install(BLOCK_DB, 5, DbBuilder(5).Data({1, 2, 3, 4}).Build()))
        return kInstall;
    // DB6 is created empty with eight bytes; the second process expects exactly that body size.
    if (p.store->CreateDb(6, 8) != 0) return kCreate;
    // Bit memory bytes 10 and 11 start at 5, big-endian. After OB1 runs, the second process
    // requires 7 there, so the run itself must change this word.
    store_be16(p.store->Image().Area(ImageArea::BitMemory, 10, 2).data(), 5);
    // Closes the working file before the child reports kOk.
    p.file.Close();
    return kOk;
}

// Maps the file left by the first process and runs OB1 from it. Success requires the mapping to
// sit at a different base, the installed and created blocks to be found intact, and the run to
// change the bit memory word.
int SecondProcess(const std::filesystem::path& dir, uintptr_t firstBase) {
    // Keep the first process's address taken, so the file maps elsewhere.
    if (::mmap(reinterpret_cast<void*>(firstBase), kWorkingAreaSize, PROT_NONE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) == MAP_FAILED)
        return kSameAddress;
    Process p;
    if (const int r = p.Map(dir); r != kOk) return r;
    // If the file still landed at the first base, relocation would go untested, so this counts as
    // a failure.
    if (reinterpret_cast<uintptr_t>(p.file.Base()) == firstBase) return kSameAddress;

    const MemoryImage& image = p.store->Image();
    const std::optional<ConstBlockView> db5 = image.Block(p.store->LookupBlock(BLOCK_DB, 5));
    const std::optional<ConstBlockView> db6 = image.Block(p.store->LookupBlock(BLOCK_DB, 6));
    // DB5 must keep its four bytes with a 4 in the last one, and DB6 its eight bytes.
    if (!db5 || db5->body.size() != 4 || db5->body[3] != 4 || !db6 || db6->body.size() != 8) return kBlocks;

    // This handler serves the 0xFF01 word that OB1 runs after FC1 returns. If the open DB is no
    // longer DB6, it stops the CPU, which makes the run check below fail.
    const auto table = standin::StandInTable({{DispatchIndex(0xFF, 0x01), [](CpuContext& cpu) {
                                                   // The DB opened by OB1, seen from FC1's caller.
                                                   if (cpu.DbRegister().number != 6) cpu.RequestStop();
                                                   cpu.ip += 1;
                                               }}});
    CpuRuntime runtime(p.ticks, p.time);
    SystemFunctions functions;
    TestCpuOwner owner(1);
    CpuContext cpu(owner, {runtime, *p.store, *table, functions});
    if (cpu.Initialize() != 0) return kRun;
    cpu.ResetRegisters();
    // A run counts as clean only with a zero result, no fault flags and a zero read at the
    // snapshot marker.
    if (cpu.ExecuteOb(p.store->LookupBlock(BLOCK_OB, 1)) != 0 || cpu.FaultFlags() != 0 ||
        image.Load(layout::kSnapshotMarker) != 0)
        return kRun;
    // The word was 5 when the first process wrote it; 7 here shows that OB1's call chain ran
    // against the relocated image.
    if (load_be16(image.Area(ImageArea::BitMemory, 10, 2).data()) != 7) return kMemory;
    return kOk;
}

// Returns the child's exit code. It returns -1 when waitpid fails or the child did not exit
// normally, for example when a signal killed it, and -1 never equals kOk.
int WaitFor(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(TwoProcesses, ASecondProcessRunsWhatTheFirstInstalled) {
    testing::TempDir dir;
    int fds[2];
    // The pipe carries the first child's base address one way, from child to parent.
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    // The child leaves through _exit with its step code, so the forked copy of the test process
    // runs no test teardown or exit handlers.
    if (first == 0) {
        ::close(fds[0]);
        ::_exit(FirstProcess(dir.path(), fds[1]));
    }
    ::close(fds[1]);
    uintptr_t firstBase = 0;
    // Blocks until the first child writes its base. A short read, for example when the child fails
    // before writing, fails the test here.
    ASSERT_EQ(::read(fds[0], &firstBase, sizeof firstBase), static_cast<ssize_t>(sizeof firstBase));
    ::close(fds[0]);
    // The first child must finish before the second forks, so everything it installed is in the
    // file before the second maps it.
    ASSERT_EQ(WaitFor(first), kOk);

    const pid_t second = ::fork();
    ASSERT_GE(second, 0);
    // The second child needs no pipe; it receives the first base as an argument.
    if (second == 0) ::_exit(SecondProcess(dir.path(), firstBase));
    EXPECT_EQ(WaitFor(second), kOk);
}

}  // namespace
}  // namespace vanrix
