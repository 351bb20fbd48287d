#pragma once
// The one manager of block memory: directories, installing and removing
// blocks, creating and deleting data blocks, compression and reorganisation,
// memory totals.
//
// Lock order, outermost first: DirectoryLock, TickLock, DataLock, then the
// task lock of every enrolled context in OB-number order, then the store's
// allocation lock (an internal mutex held only while a next-free pointer and
// an entry change). Code running inside an OB never waits on the first
// three: CreateDb and DeleteDb take only the allocation lock, and answer
// kBlockStoreBusy while a locked compression or reorganisation runs.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/time_source.h"
#include "runtime/kernel/memory_image.h"
#include "runtime/kernel/plc_time.h"

namespace vanrix {

// The three image locks. A null member means the runtime's own (GetGlobals),
// looked up at each use, so a store outlives a reset of the globals.
struct ImageLocks {
    Semaphore* directory = nullptr;
    Semaphore* tick = nullptr;
    Semaphore* data = nullptr;
};

// What locked compression and reorganisation do around their work; empty
// until the clock and the parameter parser exist.
struct BlockStoreHooks {
    std::function<void()> haltClock;        // before taking the locks (MSG_HALT)
    std::function<void()> parseParameters;  // after releasing them
    std::function<void()> resumeClock;      // last (MSG_START)
};

struct BlockStoreOptions {
    ImageLocks locks;                      // default: the runtime's
    TickSource* ticks = nullptr;           // null: RealTicks()
    PlcTimeSource* time = nullptr;         // null: DefaultPlcTime()
    BlockStoreHooks hooks;
};

class BlockStore {
public:
    // Results of CreateDb and DeleteDb besides 0.
    static constexpr int32_t kCreateDbExists = 10;
    static constexpr int32_t kDbBadNumber = -10;
    static constexpr int32_t kDbZeroLength = -20;  // CreateDb
    static constexpr int32_t kDbNotLoaded = -20;   // DeleteDb
    static constexpr int32_t kDbHeapFull = -30;
    // A locked compression or reorganisation is running; nothing changed.
    static constexpr int32_t kBlockStoreBusy = -40;
    // CompressMemory, Reorganise: a block that cannot be moved safely
    // stopped the operation; flag-word bit 0x10 is set.
    static constexpr int32_t kCompressBadBlock = -3;
    // Results of InitWorkingArea.
    static constexpr int32_t kWorkingAreaAbsent = 1;  // not built yet: start-up logs "warning"

    // Bound to the process's working area (ProcessWorkingAreaBase) with the
    // runtime's built-in images; Rebind after the mapping.
    BlockStore();
    // Bound to `image` (tests: a heap or shared buffer). The built-in table
    // is the image's.
    explicit BlockStore(MemoryImage image, BlockStoreOptions options = {});
    virtual ~BlockStore();
    BlockStore(const BlockStore&) = delete;
    BlockStore& operator=(const BlockStore&) = delete;

    // Takes the process's working-area base again. 0.
    virtual int32_t Rebind();
    // Checks the image and prepares it for the first cycle. Not built yet:
    // returns kWorkingAreaAbsent and changes nothing.
    virtual int32_t InitWorkingArea();
    // Releases every enrolled task lock, DataLock, TickLock and
    // DirectoryLock, whoever holds them, so that shut-down never blocks.
    virtual void UnlockAll();

    const MemoryImage& Image() const { return image_; }

    // --- Directory --------------------------------------------------------
    // The entry of (type, number); empty for an unknown type or a number
    // outside the directory. Read it with Image().Block(entry).
    EntryRef LookupBlock(uint8_t type, uint32_t number) const { return MemoryImage::Directory(type, number); }

    // Installs a block. OB, FC, FB, DB, SDB: the bytes are checked (see the
    // design notes) and copied into the image under all locks; the result is
    // the block's header in the image. SFC, SFB: only the runtime's own
    // built-in images (the very spans of Image().Builtins()) are accepted;
    // their tag is stored and the result is the built-in header. Null when
    // refused; then nothing changed and a previous version stays.
    const uint8_t* InstallBlock(uint8_t type, uint32_t number, std::span<const uint8_t> bytes);
    // 0 removed (also when not loaded); -1 for SFC, SFB, unknown types and
    // bad numbers.
    int32_t RemoveBlock(uint8_t type, uint32_t number);
    // Only the allocation lock: callable from inside an OB.
    // 0; kCreateDbExists; kDbBadNumber (DB 0 included); kDbZeroLength;
    // kDbHeapFull; kBlockStoreBusy.
    int32_t CreateDb(uint32_t number, uint32_t length);
    // 0; kDbBadNumber; kDbNotLoaded; kBlockStoreBusy.
    int32_t DeleteDb(uint32_t number);
    // 0 or kCompressBadBlock. `lock`: take all locks and pause the cyclic
    // OBs' task locks 1 ms between blocks; without it the caller makes sure
    // no OB runs.
    int32_t CompressMemory(bool lock);
    // As CompressMemory, but every OB, FC and FB goes into code memory.
    int32_t Reorganise(bool lock);
    // Stored references are offsets: nothing to re-base. 0.
    int32_t Relocate() { return 0; }

    // --- Memory totals (bytes) ----------------------------------------------
    uint32_t FreeCodeMemory();
    uint32_t FreeDataMemory();
    uint32_t FreeMemory();
    uint32_t UsedMemory();
    uint32_t FreeHeap() const;

    // --- Task locks -------------------------------------------------------
    // Each context enrols its task lock under its OB number (0 to 127)
    // before its first OB runs, and withdraws it before the lock is
    // destroyed. False when the number is out of range or already taken.
    // Neither is called while the caller holds its task lock.
    bool EnrolTaskLock(int obNumber, Semaphore& lock);
    void WithdrawTaskLock(int obNumber);
    // True while the store holds the task locks (no OB runs); the cycle
    // suspends its watchdog meanwhile.
    bool HoldsTaskLocks() const { return holdsTaskLocks_.load(std::memory_order_acquire); }
    // True while a compression or reorganisation runs.
    bool Busy() const { return busy_.load(std::memory_order_acquire) != 0; }

    // Manual reset; pulsed after every install or removal of an OB, FC, FB
    // or DB. Cyclic tasks wait on it for their OB.
    Event& ChangeEvent() { return changeEvent_; }

    // --- Checks -----------------------------------------------------------
    // Every loaded OB, FC, FB, DB and SDB entry names a block inside its
    // region with signature, matching type and number and a consistent
    // total; no two blocks overlap; each next-free pointer lies inside its
    // region at or above the end of every block there. Empty when all hold,
    // else a description of the first breach. Call it while nothing changes
    // the store.
    std::string CheckInvariants() const;

private:
    class AllLocks;
    enum class Pass { Code, Heap };

    Semaphore& Lock(Semaphore* injected, Semaphore& (*fallback)()) const;
    void TakeAll();
    void ReleaseAll();
    void PauseCyclicTasks();
    int32_t Compact(bool lock, bool reorganise);
    int32_t MovePass(bool lock, Pass pass, bool reorganise);
    void Pause(bool lock);
    // Allocates `length` bytes at the region's next-free pointer; 0 when the
    // block would not end before the region's end. Under the allocation lock.
    uint32_t Allocate(layout::Region region, layout::Word32 nextFree, uint32_t length);
    uint32_t SumTotals(std::span<const uint8_t> types, bool pause);
    void RepairNextFree();

    MemoryImage image_;
    BlockStoreOptions options_;
    TickSource* ticks_;
    PlcTimeSource* time_;
    Event changeEvent_{true, false};

    // Task-lock registry; never held while waiting on a task lock.
    std::mutex registryMutex_;
    std::condition_variable registryIdle_;
    std::array<Semaphore*, 128> taskLocks_{};
    bool registryPinned_ = false;
    std::vector<std::pair<int, Semaphore*>> held_;  // taken task locks, OB order

    std::mutex allocation_;
    std::atomic<int> busy_{0};  // compressions running
    std::atomic<bool> holdsTaskLocks_{false};
};

}  // namespace vanrix
