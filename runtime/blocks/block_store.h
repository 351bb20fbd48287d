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
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/time_source.h"
#include "runtime/blocks/image_files.h"
#include "runtime/image/memory_image.h"
#include "runtime/image/plc_time.h"

namespace vanrix {

class SysParam;
struct ParameterBlocks;
struct MillisAndDays;

// The three image locks. A null member means the runtime's own (GetGlobals),
// looked up at each use, so a store outlives a reset of the globals.
struct ImageLocks {
    Semaphore* directory = nullptr;
    Semaphore* tick = nullptr;
    Semaphore* data = nullptr;
};

// What locked compression and reorganisation do around their work; the
// runtime fills them, an empty one is skipped.
struct BlockStoreHooks {
    std::function<void()> haltClock;        // before taking the locks (MSG_HALT)
    std::function<void()> parseParameters;  // after releasing them
    std::function<void()> resumeClock;      // last (MSG_START)
    // After every parse has published its record, outside the image locks
    // (the network identity reads the parameter text's DHCP and DNS values).
    std::function<void()> parametersParsed{};
    // The image restore at start-up loads the plug-ins (ImageUser::LoadPlugins).
    std::function<void()> loadPlugins{};
};

struct BlockStoreOptions {
    ImageLocks locks;                      // default: the runtime's
    TickSource* ticks = nullptr;           // null: RealTicks()
    PlcTimeSource* time = nullptr;         // null: DefaultPlcTime()
    BlockStoreHooks hooks;
    // Where "IMAGE@ST.S7D" lives; empty: the current directory.
    std::filesystem::path dataDir{};
    // The configuration that ParseParameters fills; null: no parse.
    SysParam* parameters = nullptr;
};

// What a station restart writes into the identification area.
struct StationIdentity {
    std::array<uint8_t, 6> mac{};  // the adapter's MAC address
    bool onboardModules = false;   // "Altera:" and "Quick:" appear only with modules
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
    // CreateFirstFreeDb: every number of the range is loaded.
    static constexpr int32_t kNoFreeDb = -50;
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
    // Start-up (memory_reset.cpp): checks the image and prepares it for
    // the first cycle, logging every reset and every dropped block with its
    // reason. A damaged directory entry resets the area when a valid image
    // file can refill it, else only its block is dropped; after a memory
    // reset the image file is read back and flag-word bit 0x20 set. 0; -30
    // when the image file was refused (the area is then reset and valid,
    // the CPU stays in STOP).
    virtual int32_t InitWorkingArea();
    // Releases every enrolled task lock, DataLock, TickLock and
    // DirectoryLock, whoever holds them, so that shut-down never blocks.
    virtual void UnlockAll();

    const MemoryImage& Image() const { return image_; }
    // The directory lock this store takes first (the injected one or the
    // runtime's). A reader of several entries and their blocks holds it, so
    // no install, removal or compression changes them meanwhile.
    Semaphore& DirectoryLock() const;

    // --- Directory --------------------------------------------------------
    // The entry of (type, number); empty for an unknown type or a number
    // outside the directory. Read it with Image().Block(entry).
    EntryRef LookupBlock(uint8_t type, uint32_t number) const { return MemoryImage::Directory(type, number); }

    // Installs a block. OB, FC, FB, DB, SDB: the bytes are checked (see the
    // design notes) and copied into the image under all locks; the result is
    // the block's header in the image. SFC, SFB: only the runtime's own
    // built-in images (the very spans of Image().Builtins()) are accepted;
    // their tag is stored and the result is the built-in header. Null when
    // refused (also when the CPU is or becomes held at a breakpoint while
    // the locks are taken); then nothing changed and a previous version stays.
    const uint8_t* InstallBlock(uint8_t type, uint32_t number, std::span<const uint8_t> bytes);
    // The checks InstallBlock applies to the bytes of an OB, FC, FB, DB or
    // SDB (image validation applies them to every block of an image file).
    static bool PassesInstallChecks(uint8_t type, uint32_t number, std::span<const uint8_t> bytes);
    // 0 removed (also when not loaded); -1 for SFC, SFB, unknown types, bad
    // numbers and a CPU held at a breakpoint.
    int32_t RemoveBlock(uint8_t type, uint32_t number);
    // Only the allocation lock: callable from inside an OB.
    // 0; kCreateDbExists; kDbBadNumber (DB 0 included); kDbZeroLength;
    // kDbHeapFull; kBlockStoreBusy.
    int32_t CreateDb(uint32_t number, uint32_t length);
    // 0; kDbBadNumber; kDbNotLoaded; kBlockStoreBusy.
    int32_t DeleteDb(uint32_t number);
    // The first DB from `low` to `high` (both included) that is not loaded,
    // created with `length` data bytes. Searched and created under one hold
    // of the allocation lock, so two tasks never create the same number;
    // callable from inside an OB. Result 0 with the number, else the
    // number 0 and kDbBadNumber (low 0, high beyond the directory, low
    // above high), kDbZeroLength, kNoFreeDb, kDbHeapFull or kBlockStoreBusy.
    struct CreatedDb {
        int32_t result;
        uint32_t number;
    };
    CreatedDb CreateFirstFreeDb(uint32_t low, uint32_t high, uint32_t length);
    // 0 or kCompressBadBlock. `lock`: take all locks and pause the cyclic
    // OBs' task locks 1 ms between blocks; without it the caller makes sure
    // no OB runs.
    int32_t CompressMemory(bool lock);
    // As CompressMemory, but every OB, FC and FB goes into code memory.
    int32_t Reorganise(bool lock);
    // Stored references are offsets: nothing to re-base. 0.
    int32_t Relocate() { return 0; }

    // Whether the caller already holds every image and task lock (a station
    // restart, a control-point operation); the operation then takes none.
    enum class LocksHeld { No, Yes };

    // --- Image file (image_files.cpp) --------------------------------------
    // Result of the file operations when the file cannot be used.
    static constexpr int32_t kImageFileFailed = -30;
    // "IMAGE@ST.S7D": the whole area (`length` must be layout::kImageSize),
    // copied under every lock and written to a temporary file, synced and
    // renamed, so a failed save keeps the old file. 0 or -30. Not from
    // inside an OB: use SaveImageFileFromOb.
    int32_t SaveImageFile(uint32_t length);
    // The same from inside an OB of the task enrolled as `ownOb`: every other
    // lock is only tried, and kBlockStoreBusy comes back when one is taken.
    int32_t SaveImageFileFromOb(int ownOb, uint32_t length);
    // The file is read back only by the start-up (InitWorkingArea) and the
    // station restart (RestartStation), which validate it first.
    //
    // Installs a validated image under every lock (or under the caller's):
    // the bytes replace the area, the built-ins are registered again and
    // each next-free pointer is raised above the blocks of its region. -30
    // (logged, nothing changed) when `image` fails validation.
    int32_t InstallImage(std::span<const uint8_t> image, LocksHeld held = LocksHeld::No);
    // 0 deleted or not there; -1 when the file exists and cannot be deleted.
    int32_t DeleteImageFile();
    std::filesystem::path ImageFilePath() const;

    // --- Memory reset and working area (memory_reset.cpp) --------------------
    // 0 for a valid image (transient areas cleared, system words reset); -1
    // after a memory reset (STOP, flag-word bit 0x10).
    int32_t CheckValidity();
    // Retentivity word, operating state, indicators, flag word; each
    // next-free pointer at the end of the highest block in its region. 0.
    int32_t ResetSystemWords();
    // Clears the timers, counters and bit memory outside the retentive
    // counts of the station configuration (clamped to their areas). 0.
    int32_t ClearNonRetentive();
    // The validity check of a restart; for a valid image also the
    // non-retentive clearing, Reorganise without locks and a parse. The
    // first non-zero result, or 0.
    int32_t InitWorkingAreaRestart(LocksHeld held = LocksHeld::No);
    // Start-up after a memory reset: the image file read back (validated).
    // 0, -30 when the file was refused (the area is then reset and valid),
    // or the compression's error.
    int32_t RestoreImage();

    // --- Station restart (ObTask::Restart; ObTask::EraseMemory deletes the
    // image file first) ------------------------------------------------------
    // Validates "IMAGE@ST.S7D" first: a refused file changes nothing (-30).
    // Then, under every lock: memory reset, compression, built-ins, the
    // file's bytes (none when missing: an empty valid image), validity mark,
    // parse, identification. 0, -30, or the compression's error. The clock
    // halt, the plug-ins and the watchdog's re-arm belong to the caller.
    int32_t RestartStation(const StationIdentity& identity);

    // --- Parameters (memory_reset.cpp) ----------------------------------------
    // Copies the parameter block and SDB 0 out of the image through checked
    // views, under DirectoryLock and the allocation lock unless the caller
    // holds every lock.
    void CopyParameterBlocks(ParameterBlocks& out, LocksHeld held = LocksHeld::No);
    // One SysParam::Parse over those copies; a damaged parameter block sets
    // flag-word bit 0x10. Then the parametersParsed hook (after the locks,
    // when the caller holds them: call NotifyParametersParsed itself). 0.
    int32_t ParseParameters(LocksHeld held = LocksHeld::No);
    void NotifyParametersParsed();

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
    // Counts those pulses, raised before each: a waiter that read it before
    // looking at its block waits only while it stays, so no pulse is lost.
    uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }
    // Counts every change that can move, replace or remove a block or its
    // header (install, removal, CreateDb, DeleteDb, each move of a
    // compression, an image installed or reset), raised after the change.
    // A context keeps what it checked of its open data blocks while this
    // stays as it was when it checked them.
    uint64_t BlockChanges() const { return blockChanges_.load(std::memory_order_acquire); }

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
    // TakeAll for a block change: false, with nothing held, when the CPU is
    // or becomes held at a breakpoint before the last task lock is taken
    // (the held OB1 keeps its task lock until a session continues it).
    bool TakeAllUnlessHeld();
    bool Held() const;
    // Takes every lock without waiting, skipping the task lock of `ownOb`
    // (held by the caller); false, with nothing held, when one is taken.
    bool TryTakeAll(int ownOb);
    void ReleaseAll();
    // Clears the SFC and SFB directories and registers the built-ins.
    void RegisterBuiltinsAfresh();
    // Copies the whole area into `out` under every lock (only tried when
    // `ownOb` >= 0: kBlockStoreBusy).
    int32_t CopyArea(std::vector<uint8_t>& out, int ownOb);
    int32_t SaveImage(uint32_t length, int ownOb);
    enum class ImageFileStatus { Valid, Missing, Refused };
    // Reads and validates the image file; a refusal is logged.
    ImageFileStatus ReadImageFile(std::vector<uint8_t>& out);
    void InstallValidated(std::span<const uint8_t> image, LocksHeld held);
    // Start-up with a valid mark: logs each damaged entry; when a valid
    // image file can refill the area, clears the mark (the memory reset
    // follows) and returns the damaged blocks, else drops only them.
    std::vector<DamagedBlock> DropOrRefill();
    // The identification area; with a station also the MAC address and the
    // onboard texts.
    void WriteIdentification(const StationIdentity* station);
    void PauseCyclicTasks();
    int32_t Compact(bool lock, bool reorganise);
    int32_t MovePass(bool lock, Pass pass, bool reorganise);
    void Pause(bool lock);
    // Allocates `length` bytes at the region's next-free pointer; 0 when the
    // block would not end before the region's end. Under the allocation lock.
    uint32_t Allocate(layout::Region region, layout::Word32 nextFree, uint32_t length);
    // The creation stamp of a new DB, read before the allocation lock.
    MillisAndDays CreationStamp() const;
    // A new DB at entry `e` in the heap; under the allocation lock.
    int32_t CreateDbLocked(EntryRef e, uint32_t number, uint32_t length, const MillisAndDays& stamp);
    uint32_t SumTotals(std::span<const uint8_t> types, bool pause);
    void RepairNextFree();
    void NoteBlockChange() { blockChanges_.fetch_add(1, std::memory_order_acq_rel); }

    MemoryImage image_;
    BlockStoreOptions options_;
    TickSource* ticks_;
    PlcTimeSource* time_;
    Event changeEvent_{true, false};
    std::atomic<uint64_t> changes_{0};
    void PulseChange() {
        changes_.fetch_add(1, std::memory_order_acq_rel);
        changeEvent_.Pulse();
    }

    // Task-lock registry; never held while waiting on a task lock.
    std::mutex registryMutex_;
    std::condition_variable registryIdle_;
    std::array<Semaphore*, 128> taskLocks_{};
    bool registryPinned_ = false;
    std::vector<std::pair<int, Semaphore*>> held_;  // taken task locks, OB order

    std::mutex allocation_;
    std::atomic<int> busy_{0};  // compressions running
    std::atomic<bool> holdsTaskLocks_{false};
    std::atomic<uint64_t> blockChanges_{0};
};

}  // namespace vanrix
