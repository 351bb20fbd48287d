/*
 * Manages block memory inside one memory image. Blocks live in a code region and a heap region,
 * each filled upward from a next-free pointer kept in the image, and each directory entry holds a
 * block's header offset. Installs, removals and data-block creation allocate from those pointers
 * under the allocation mutex. Installs and removals first take the image locks and every enrolled
 * task lock, so no OB runs while they change blocks. Compaction resets both pointers to their
 * region starts, slides blocks down in address order, then raises each pointer above whatever was
 * left. Every change raises the block-change count, and every removal and each install other than
 * an SDB also pulses the change event.
 */
#include "runtime/blocks/block_store.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "runtime/base/globals.h"
#include "runtime/blocks/block_admission.h"
#include "runtime/blocks/builtin_blocks.h"
#include "runtime/image/conversions.h"
#include "runtime/image/image_holder.h"

namespace vanrix {
namespace {

using layout::Region;

// Where headers may lie: offset 0 means "not loaded", so code memory starts
// at kCodeStart.
constexpr Region kCodeRegion{layout::kCodeStart, layout::kCodeMemory.end() - layout::kCodeStart};
constexpr Region kHeapRegion = layout::kBlockHeap;

// The totals below count code-type blocks against code memory and data-type blocks against the
// heap, wherever each block actually lies.
constexpr std::array<uint8_t, 3> kCodeTypes{BLOCK_OB, BLOCK_FB, BLOCK_FC};
constexpr std::array<uint8_t, 2> kDataTypes{BLOCK_SDB, BLOCK_DB};

// The smallest block there can be: a header and a trailer, with empty code, interface and
// following parts.
constexpr uint32_t kMinBlockLength = layout::kHeaderSize + layout::kTrailerSize;
constexpr uint32_t kCodeMemorySize = layout::kCodeMemory.size;
constexpr uint32_t kHeapSize = layout::kBlockHeap.size;

// A data block the store creates: its interface and the trailer follow the
// data.
constexpr uint32_t kCreatedDbOverhead = 92;
// Copied unchanged after the interface of every created DB; the static_assert below ties both
// arrays and the header size to the 92-byte overhead.
constexpr std::array<uint8_t, 36> kCreatedDbTrailer{
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x21, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0,
};
static_assert(kCreatedDbOverhead == layout::kHeaderSize + kCreatedDbInterface.size() + kCreatedDbTrailer.size());

// The task locks that compression lets go between two blocks: the cyclic OBs.
constexpr bool IsCyclicOb(int ob) { return ob >= 30 && ob <= 38; }

// Code blocks get the even-length and local-data checks, and they are the blocks that Reorganise
// gathers into code memory.
bool IsCodeType(uint8_t type) { return type == BLOCK_OB || type == BLOCK_FC || type == BLOCK_FB; }

// An offset in neither region maps to the empty region {0, 0}, and callers read its size 0 as "no
// home".
Region RegionOf(uint32_t headerOffset) {
    if (kCodeRegion.Contains(headerOffset, 1)) return kCodeRegion;
    if (kHeapRegion.Contains(headerOffset, 1)) return kHeapRegion;
    return {0, 0};
}

// Any region whose offset is not the heap's is treated as code memory, so only the two regions
// above may be passed in.
layout::Word32 NextFreeOf(const Region& r) {
    return r.offset == kHeapRegion.offset ? layout::kHeapNextFree : layout::kCodeNextFree;
}

// A fresh working file holds 0: the region is empty.
uint32_t LoadNextFree(const MemoryImage& image, const Region& r) {
    const uint32_t p = image.Load(NextFreeOf(r));
    return p == 0 ? r.offset : p;
}

// Calls f(entry) for each entry of the directory whose words are not both
// zero. The words are read as plain bytes, which is quick but only right
// while no other thread changes entries: the checker, and compression while
// the store is busy.
template <typename F>
void ForEachUsedEntry(const MemoryImage& image, uint8_t type, F&& f) {
    // One group of entries is compared at a time; kGroup is how many entries fill these 64 bytes.
    static constexpr uint8_t kZeros[64] = {};
    constexpr uint32_t kGroup = sizeof kZeros / layout::kEntrySize;
    const layout::DirectoryInfo* d = layout::FindDirectory(type);
    const std::span<uint8_t> words = image.Bytes(d->region());
    // An empty span, as for an image with nothing mapped, means no entry is visited at all.
    if (words.empty()) return;
    static_assert(128 % kGroup == 0, "every directory is whole groups");
    for (uint32_t g = 0; g < d->count; g += kGroup) {
        // Directories are mostly empty: skip eight empty entries at a time.
        const uint8_t* group = words.data() + size_t{g} * layout::kEntrySize;
        if (std::memcmp(group, kZeros, sizeof kZeros) == 0) continue;
        // Inside a non-empty group, each entry is read as one little-endian 64-bit word and
        // visited only if that word is non-zero.
        for (uint32_t n = g; n < g + kGroup; ++n)
            if (load_le64(words.data() + size_t{n} * layout::kEntrySize) != 0) f(MemoryImage::Directory(type, n));
    }
}

// The checks a downloaded block must pass before anything changes. The
// stored lengths are then trustworthy for every later reader.
bool AcceptableBlock(uint8_t type, uint32_t number, std::span<const uint8_t> bytes) {
    // Both size bounds are tested before any header byte is read, and a block larger than the
    // whole heap could never be allocated.
    if (bytes.data() == nullptr || bytes.size() < kMinBlockLength || bytes.size() > kHeapSize) return false;
    const uint8_t* h = bytes.data();
    if (h[0] != layout::kSignatureByte || h[1] != layout::kSignatureByte) return false;
    if (h[layout::kHdrType] != layout::HeaderTypeFor(type)) return false;
    // The header number is a 16-bit field, so a requested number above 65535 never matches.
    if (load_be16(h + layout::kHdrNumber) != number) return false;
    if (load_be32(h + layout::kHdrTotalLength) != bytes.size()) return false;
    // Summed in 64 bits so that the lengths and constants cannot wrap. For example, a claimed code
    // length of 60000 in a 1000-byte download makes parts exceed the size, and the block is
    // refused.
    const uint64_t parts = uint64_t{layout::kHeaderSize} + load_be16(h + layout::kHdrBodyLength) +
                           load_be16(h + layout::kHdrInterfaceLength) +
                           load_be16(h + layout::kHdrFollowingLength) + layout::kTrailerSize;
    if (parts > bytes.size()) return false;
    if (IsCodeType(type)) {
        if (load_be16(h + layout::kHdrBodyLength) % 2 != 0) return false;
        // More local data than kMaxBlockLocalData (16384 bytes) would not fit the task's
        // local-data stack.
        if (load_be16(h + layout::kHdrLocalDataSize) > kMaxBlockLocalData) return false;
    }
    // Only DB 0 is refused here; number 0 of the other types passes this function.
    return !(type == BLOCK_DB && number == 0);
}

}  // namespace

// --- Construction ---------------------------------------------------------

BlockStore::BlockStore() : BlockStore(MemoryImage(ProcessWorkingAreaBase(), BuiltinImages())) {}

// A null tick or time source falls back to the runtime's own, chosen once here, whereas the locks
// in options_ are resolved again at each use.
BlockStore::BlockStore(MemoryImage image, BlockStoreOptions options)
    : image_(image),
      options_(std::move(options)),
      ticks_(options_.ticks ? options_.ticks : &RealTicks()),
      time_(options_.time ? options_.time : &DefaultPlcTime()) {}

BlockStore::~BlockStore() = default;

// Keeps the built-in table and takes the current working-area base. The block-change count rises
// so that contexts recheck what they checked of their open blocks.
int32_t BlockStore::Rebind() {
    image_ = MemoryImage(ProcessWorkingAreaBase(), image_.Builtins());
    NoteBlockChange();
    return 0;
}

bool BlockStore::PassesInstallChecks(uint8_t type, uint32_t number, std::span<const uint8_t> bytes) {
    return AcceptableBlock(type, number, bytes);
}

// --- Locks ----------------------------------------------------------------

Semaphore& BlockStore::Lock(Semaphore* injected, Semaphore& (*fallback)()) const {
    return injected ? *injected : fallback();
}

namespace {
Semaphore& GlobalDirectoryLock() { return GetGlobals().DirectoryLock; }
Semaphore& GlobalTickLock() { return GetGlobals().TickLock; }
Semaphore& GlobalDataLock() { return GetGlobals().DataLock; }
}  // namespace

Semaphore& BlockStore::DirectoryLock() const { return Lock(options_.locks.directory, GlobalDirectoryLock); }

// Takes the three image locks in the documented order, then pins the registry and waits on each
// enrolled task lock in OB-number order. The held_ snapshot is what ReleaseAll and
// PauseCyclicTasks later release.
void BlockStore::TakeAll() {
    Lock(options_.locks.directory, GlobalDirectoryLock).Wait(kInfinite);
    Lock(options_.locks.tick, GlobalTickLock).Wait(kInfinite);
    Lock(options_.locks.data, GlobalDataLock).Wait(kInfinite);
    {
        // The registry stays as it is until ReleaseAll, so no enrolled lock
        // is destroyed while the store holds or waits for it.
        std::unique_lock<std::mutex> lock(registryMutex_);
        // Only one holder pins the registry at a time. Enrolment and withdrawal wait on the same
        // condition, so taskLocks_ cannot change until ReleaseAll.
        registryIdle_.wait(lock, [this] { return !registryPinned_; });
        registryPinned_ = true;
        held_.clear();
        for (int ob = 0; ob < static_cast<int>(taskLocks_.size()); ++ob)
            if (taskLocks_[static_cast<size_t>(ob)]) held_.emplace_back(ob, taskLocks_[static_cast<size_t>(ob)]);
    }
    // Waited on after registryMutex_ has been let go, so registry callers block on the condition
    // variable and not behind a task lock.
    for (auto& [ob, lock] : held_) lock->Wait(kInfinite);
    // Set only once every task lock is held, so a true HoldsTaskLocks means no OB is running.
    holdsTaskLocks_.store(true, std::memory_order_release);
}

bool BlockStore::Held() const {
    // False for an unbound image; otherwise the state word is compared with STATE_HOLD.
    return image_.IsBound() && static_cast<int32_t>(image_.LoadStateWord()) == STATE_HOLD;
}

// Uses the same lock order as TakeAll but gives up on a breakpoint hold, because the held task
// keeps its task lock until a session continues it.
bool BlockStore::TakeAllUnlessHeld() {
    if (Held()) return false;
    Semaphore& directory = Lock(options_.locks.directory, GlobalDirectoryLock);
    Semaphore& tick = Lock(options_.locks.tick, GlobalTickLock);
    Semaphore& data = Lock(options_.locks.data, GlobalDataLock);
    directory.Wait(kInfinite);
    tick.Wait(kInfinite);
    data.Wait(kInfinite);
    {
        std::unique_lock<std::mutex> lock(registryMutex_);
        registryIdle_.wait(lock, [this] { return !registryPinned_; });
        registryPinned_ = true;
        held_.clear();
        for (int ob = 0; ob < static_cast<int>(taskLocks_.size()); ++ob)
            if (taskLocks_[static_cast<size_t>(ob)]) held_.emplace_back(ob, taskLocks_[static_cast<size_t>(ob)]);
    }
    // Waited for in slices, so a hold that begins meanwhile is seen.
    constexpr int32_t kHoldCheckMs = 5;
    // Each task lock is tried in 5 ms waits until it is taken or a hold is seen. Example: with the
    // locks of OB1, OB35 and OB80, a hold that arises while waiting for OB80 (taken 2) releases
    // OB35 and then OB1.
    for (size_t taken = 0; taken < held_.size(); ++taken) {
        bool got = false;
        while (!got && !Held()) got = held_[taken].second->Wait(kHoldCheckMs);
        if (got) continue;
        for (size_t i = taken; i-- > 0;) held_[i].second->Release();
        {
            std::lock_guard<std::mutex> lock(registryMutex_);
            held_.clear();
            registryPinned_ = false;
        }
        registryIdle_.notify_all();
        // The image locks go in the reverse of their taking order, so a refused attempt returns
        // with nothing held and the registry unpinned.
        data.Release();
        tick.Release();
        directory.Release();
        return false;
    }
    holdsTaskLocks_.store(true, std::memory_order_release);
    return true;
}

void BlockStore::ReleaseAll() {
    // Cleared before any task lock is released, so an OB that starts running never sees the store
    // still claiming to hold them.
    holdsTaskLocks_.store(false, std::memory_order_release);
    // Task locks are released in reverse OB order, then the registry is unpinned and its waiters
    // woken, then the image locks are released in reverse.
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) it->second->Release();
    {
        std::lock_guard<std::mutex> lock(registryMutex_);
        held_.clear();
        registryPinned_ = false;
    }
    registryIdle_.notify_all();
    Lock(options_.locks.data, GlobalDataLock).Release();
    Lock(options_.locks.tick, GlobalTickLock).Release();
    Lock(options_.locks.directory, GlobalDirectoryLock).Release();
}

// Expects held_ to hold every task lock. It releases only the cyclic OBs (30 to 38), sleeps 1 ms
// to give them a chance to run, then takes them back in ascending order; other OBs stay stopped.
void BlockStore::PauseCyclicTasks() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
        if (IsCyclicOb(it->first)) it->second->Release();
    ticks_->SleepMs(1);
    for (auto& [ob, lock] : held_)
        if (IsCyclicOb(ob)) lock->Wait(kInfinite);
}

// Releases every enrolled task lock and all three image locks without checking who holds them, and
// without consulting held_ or the registry pin.
void BlockStore::UnlockAll() {
    {
        std::lock_guard<std::mutex> lock(registryMutex_);
        for (Semaphore* s : taskLocks_)
            if (s) s->Release();
    }
    Lock(options_.locks.data, GlobalDataLock).Release();
    Lock(options_.locks.tick, GlobalTickLock).Release();
    Lock(options_.locks.directory, GlobalDirectoryLock).Release();
}

bool BlockStore::EnrolTaskLock(int obNumber, Semaphore& lock) {
    // A number outside 0 to 127 (the size of taskLocks_) is refused before any locking.
    if (obNumber < 0 || obNumber >= static_cast<int>(taskLocks_.size())) return false;
    std::unique_lock<std::mutex> guard(registryMutex_);
    // Waits while the store pins the registry, so no lock can enter or leave the registry while
    // held_ is in use.
    registryIdle_.wait(guard, [this] { return !registryPinned_; });
    Semaphore*& slot = taskLocks_[static_cast<size_t>(obNumber)];
    // A second enrolment under the same OB number is refused, and the first lock stays.
    if (slot != nullptr) return false;
    slot = &lock;
    return true;
}

// An out-of-range number is ignored, and withdrawing an empty slot just sets it to null again.
void BlockStore::WithdrawTaskLock(int obNumber) {
    if (obNumber < 0 || obNumber >= static_cast<int>(taskLocks_.size())) return;
    std::unique_lock<std::mutex> guard(registryMutex_);
    registryIdle_.wait(guard, [this] { return !registryPinned_; });
    taskLocks_[static_cast<size_t>(obNumber)] = nullptr;
}

// --- Allocation -------------------------------------------------------------

uint32_t BlockStore::Allocate(Region region, layout::Word32 nextFree, uint32_t length) {
    // The region's next-free pointer is read from the image, and a stored 0 means the region
    // start.
    const uint32_t p = LoadNextFree(image_, region);
    // The pointer comes from the image: one outside its region allocates nothing.
    if (p < region.offset || p > region.end()) return 0;
    // The block must end strictly before the region's end. With a region ending at 10000 and p at
    // 9900, a length of 100 is refused, while 99 is accepted and moves next-free to 9999.
    if (uint64_t{p} + length >= region.end()) return 0;
    image_.Store(nextFree, p + length);
    return p;
}

// --- Install and remove -------------------------------------------------------

const uint8_t* BlockStore::InstallBlock(uint8_t type, uint32_t number, std::span<const uint8_t> bytes) {
    // An unknown type or an out-of-range number gives an empty entry, and nothing is installed
    // into an unbound image.
    const EntryRef e = LookupBlock(type, number);
    if (!e || !image_.IsBound()) return nullptr;

    if (layout::IsBuiltinDirectory(type)) {
        // Only the runtime's own images, so no entry can name a caller's buffer.
        const BuiltinTable builtins = image_.Builtins();
        for (size_t i = 0; i < builtins.size(); ++i) {
            const std::span<const uint8_t> b = builtins[i];
            // Matched by identity, meaning the same pointer and size as a table span, not merely
            // equal contents.
            if (b.data() != bytes.data() || b.size() != bytes.size() || b.size() < layout::kHeaderSize) continue;
            if (b[layout::kHdrType] != layout::HeaderTypeFor(type) || load_be16(&b[layout::kHdrNumber]) != number)
                return nullptr;
            // The entry records the built-in's index i in the table. No image lock is taken on
            // this path.
            image_.StoreBuiltinEntry(e, static_cast<uint32_t>(i));
            return b.data();
        }
        return nullptr;
    }

    // Checked before any lock is taken, so a refused block costs no waiting.
    if (!AcceptableBlock(type, number, bytes)) return nullptr;
    const auto length = static_cast<uint32_t>(bytes.size());

    if (!TakeAllUnlessHeld()) return nullptr;
    uint32_t header = 0;
    {
        std::lock_guard<std::mutex> alloc(allocation_);
        const std::optional<BlockView> old = image_.WritableBlock(e);
        // Reuse in place needs an old block in the heap at least as long as the new one. For
        // example, a 300-byte block replacing a 400-byte one reuses its offset, while one
        // replacing a 200-byte block is allocated afresh.
        if (old && old->offset >= kHeapRegion.offset && old->bytes.size() >= length) {
            // Written over the old block in place.
            header = old->offset;
        } else {
            // A superseded heap block is only dropped from its entry. Its bytes stay until a
            // compression packs the heap, because compaction scans entries, not bytes.
            header = Allocate(kHeapRegion, layout::kHeapNextFree, length);
            // A code-memory block is given up only once its successor has room.
            if (header != 0 && old && old->offset < kHeapRegion.offset)
                std::memset(old->header.data(), 0, layout::kHdrRemovedBytes);
        }
        if (header != 0) {
            // memmove also tolerates a source that overlaps the destination.
            std::memmove(image_.Base() + header, bytes.data(), length);
            image_.StoreEntry(e, header);
            NoteBlockChange();
        }
    }
    // Released on failure too, so a refusal because the heap is full leaves nothing held.
    ReleaseAll();

    if (header == 0) return nullptr;
    // SDB installs still raise the block-change count but do not pulse ChangeEvent, so waiting
    // cyclic tasks are not woken.
    if (type != BLOCK_SDB) PulseChange();
    return image_.Base() + header;
}

int32_t BlockStore::RemoveBlock(uint8_t type, uint32_t number) {
    const EntryRef e = LookupBlock(type, number);
    if (!e || layout::IsBuiltinDirectory(type)) return -1;
    if (!TakeAllUnlessHeld()) return -1;
    {
        std::lock_guard<std::mutex> alloc(allocation_);
        // A block that is not loaded is no error: the entry is cleared anyway and 0 is returned.
        if (const std::optional<BlockView> old = image_.WritableBlock(e))
            std::memset(old->header.data(), 0, layout::kHdrRemovedBytes);
        image_.ClearEntry(e);
        NoteBlockChange();
    }
    ReleaseAll();
    // Pulsed for every removed type, SDB included, unlike InstallBlock.
    PulseChange();
    return 0;
}

// --- Data blocks of the running program ------------------------------------------

int32_t BlockStore::CreateDb(uint32_t number, uint32_t length) {
    const EntryRef e = LookupBlock(BLOCK_DB, number);
    // DB 0 is refused here, as well as by the install checks.
    if (!e || number == 0) return kDbBadNumber;
    // The body length is a 16-bit header field.
    if (length == 0 || length > 0xFFFF) return kDbZeroLength;

    // Read before the lock: the clock may take locks of its own.
    const MillisAndDays stamp = CreationStamp();
    std::lock_guard<std::mutex> alloc(allocation_);
    // The busy test is made under allocation_, which Compact also holds while raising busy_.
    if (Busy()) return kBlockStoreBusy;
    // An existing DB is never replaced; kCreateDbExists is positive, unlike the error results.
    if (image_.IsLoaded(e)) return kCreateDbExists;
    return CreateDbLocked(e, number, length, stamp);
}

BlockStore::CreatedDb BlockStore::CreateFirstFreeDb(uint32_t low, uint32_t high, uint32_t length) {
    // Checking high against the directory bounds every number in the loop. Example: low 5 and high
    // 7, with DB 5 and DB 6 loaded, creates DB 7 and returns {0, 7}.
    if (low == 0 || low > high || !LookupBlock(BLOCK_DB, high)) return {kDbBadNumber, 0};
    if (length == 0 || length > 0xFFFF) return {kDbZeroLength, 0};

    const MillisAndDays stamp = CreationStamp();
    // Searched and taken under one hold, so two tasks never pick one number.
    std::lock_guard<std::mutex> alloc(allocation_);
    if (Busy()) return {kBlockStoreBusy, 0};
    for (uint32_t number = low; number <= high; ++number) {
        const EntryRef e = LookupBlock(BLOCK_DB, number);
        if (image_.IsLoaded(e)) continue;
        // The first free number decides: a heap-full result comes back at once, without trying
        // higher numbers.
        const int32_t result = CreateDbLocked(e, number, length, stamp);
        return {result, result == 0 ? number : 0};
    }
    return {kNoFreeDb, 0};
}

// The time source's packed date and time become milliseconds and days, the form both header stamps
// use.
MillisAndDays BlockStore::CreationStamp() const {
    MillisAndDays stamp;
    DecodeDateAndTime(time_->ReadTime().dateAndTime, stamp);
    return stamp;
}

int32_t BlockStore::CreateDbLocked(EntryRef e, uint32_t number, uint32_t length, const MillisAndDays& stamp) {
    // The layout is header, `length` data bytes, the 20-byte interface, then the 36-byte trailer.
    // The static_assert makes kHeaderSize 36, so length 100 gives a total of 192 with the
    // interface 136 bytes into the block.
    const uint32_t total = length + kCreatedDbOverhead;
    const uint32_t header = Allocate(kHeapRegion, layout::kHeapNextFree, total);
    if (header == 0) return kDbHeapFull;

    uint8_t* h = image_.Base() + header;
    // Only the header is zeroed before its fields are set; the interface and trailer are copied in
    // whole below.
    std::memset(h, 0, layout::kHeaderSize);
    h[0] = layout::kSignatureByte;
    h[1] = layout::kSignatureByte;
    h[2] = 0x00;
    h[3] = 0x01;
    h[4] = 0x08;
    h[layout::kHdrType] = 0x0A;
    store_be16(h + layout::kHdrNumber, static_cast<uint16_t>(number));
    store_be32(h + layout::kHdrTotalLength, total);
    // The code stamp and the interface stamp get the same creation time.
    for (uint32_t at : {layout::kHdrCodeStamp, layout::kHdrInterfaceStamp}) {
        store_be32(h + at, stamp.milliseconds);
        store_be16(h + at + 4, stamp.days);
    }
    // 20 is the size of kCreatedDbInterface, the interface written after the data.
    store_be16(h + layout::kHdrInterfaceLength, 20);
    store_be16(h + layout::kHdrBodyLength, static_cast<uint16_t>(length));

    uint8_t* tail = h + layout::kHeaderSize + length;
    std::memcpy(tail, kCreatedDbInterface.data(), kCreatedDbInterface.size());
    std::memcpy(tail + kCreatedDbInterface.size(), kCreatedDbTrailer.data(), kCreatedDbTrailer.size());
    // Patches the copied interface template with this DB's number and data length, in the byte
    // orders that kCreatedDbInterface describes.
    store_le16(tail + 1, static_cast<uint16_t>(number));
    store_be16(tail + 14, static_cast<uint16_t>(length));

    // The entry is stored last, once the whole block is in the image.
    image_.StoreEntry(e, header);
    NoteBlockChange();
    return 0;
}

int32_t BlockStore::DeleteDb(uint32_t number) {
    const EntryRef e = LookupBlock(BLOCK_DB, number);
    if (!e || number == 0) return kDbBadNumber;
    std::lock_guard<std::mutex> alloc(allocation_);
    if (Busy()) return kBlockStoreBusy;
    // Only an entry that names a writable block counts as loaded.
    const std::optional<BlockView> old = image_.WritableBlock(e);
    if (!old) return kDbNotLoaded;
    // The heap space is not given back: next-free stays where it is until a compression.
    std::memset(old->header.data(), 0, layout::kHdrRemovedBytes);
    image_.ClearEntry(e);
    NoteBlockChange();
    return 0;
}

// --- Compression and reorganisation ------------------------------------------

int32_t BlockStore::CompressMemory(bool lock) { return Compact(lock, false); }

int32_t BlockStore::Reorganise(bool lock) { return Compact(lock, true); }

// busy_ is a count, so Busy stays true until every running compaction has ended.
int32_t BlockStore::Compact(bool lock, bool reorganise) {
    {
        // Marked under the allocation lock: a CreateDb already inside ends
        // first, every later one sees the mark.
        std::lock_guard<std::mutex> alloc(allocation_);
        busy_.fetch_add(1, std::memory_order_acq_rel);
    }
    // The halt hook runs before the locks are taken; the parse and resume hooks run only after the
    // locks are released.
    if (lock) {
        if (options_.hooks.haltClock) options_.hooks.haltClock();
        TakeAll();
    }
    {
        std::lock_guard<std::mutex> alloc(allocation_);
        // Resetting both pointers lets each pass refill its region from the bottom, and
        // RepairNextFree later covers any block that was not moved.
        image_.Store(layout::kCodeNextFree, kCodeRegion.offset);
        image_.Store(layout::kHeapNextFree, kHeapRegion.offset);
    }
    int32_t result = MovePass(lock, Pass::Code, reorganise);
    if (result == 0) result = MovePass(lock, Pass::Heap, reorganise);
    // A failing code pass skips the heap pass. Either failure marks the image unusable, though
    // blocks already moved stay where they went.
    if (result != 0) image_.SetFlags(layout::kFlagImageUnusable);
    {
        std::lock_guard<std::mutex> alloc(allocation_);
        // Runs after a failure too, so later allocations start above every block still in place.
        RepairNextFree();
    }
    if (lock) {
        ReleaseAll();
        if (options_.hooks.parseParameters) options_.hooks.parseParameters();
        if (options_.hooks.resumeClock) options_.hooks.resumeClock();
    }
    busy_.fetch_sub(1, std::memory_order_acq_rel);
    return result;
}

namespace {

// A block found by the scan: its header offset at scan time, and the entry that named it.
struct Candidate {
    uint32_t header;
    EntryRef entry;
};

}  // namespace

int32_t BlockStore::MovePass(bool lock, Pass pass, bool reorganise) {
    const Region target = pass == Pass::Code ? kCodeRegion : kHeapRegion;
    const layout::Word32 nextFree = NextFreeOf(target);
    // Pass 1 takes code blocks (from code memory; when reorganising, from
    // anywhere). Pass 2 takes every block in the heap, so a code block that
    // did not fit into code memory is compacted there, never lost.
    auto wanted = [&](uint8_t type, uint32_t header) {
        // The heap pass takes every block lying in the heap, whatever its type.
        if (pass == Pass::Heap) return kHeapRegion.Contains(header, 1);
        if (!IsCodeType(type)) return false;
        // Reorganise takes code blocks from either region (a RegionOf size that is not zero).
        // Compression takes only those already in code memory, leaving heap code blocks for the
        // heap pass.
        return reorganise ? RegionOf(header).size != 0 : kCodeRegion.Contains(header, 1);
    };

    // Blocks move in address order and only down, so none overwrites one not
    // yet moved. The entries change only here while the store is busy, so
    // one scan orders the whole pass.
    std::vector<Candidate> blocks;
    // The code pass scans only the OB, FB and FC directories; the heap pass scans every image
    // type.
    for (uint8_t type : pass == Pass::Code ? std::span<const uint8_t>(kCodeTypes) : std::span<const uint8_t>(kImageTypes)) {
        ForEachUsedEntry(image_, type, [&](EntryRef e) {
            const uint32_t h = image_.LoadEntry(e).header;
            if (h != 0 && wanted(type, h)) blocks.push_back({h, e});
        });
    }
    std::sort(blocks.begin(), blocks.end(), [](const Candidate& a, const Candidate& b) { return a.header < b.header; });

    // cursor is the original end of the last block taken, so a candidate starting below it lies
    // inside a block already handled.
    uint32_t cursor = pass == Pass::Code ? kCodeRegion.offset : kHeapRegion.offset;
    bool first = true;
    for (const Candidate& next : blocks) {
        // An entry sharing its block with an earlier one stays where it is.
        if (next.header < cursor || image_.LoadEntry(next.entry).header != next.header) continue;
        // Cyclic OBs get a 1 ms window between blocks, never before the first one.
        if (lock && !first) PauseCyclicTasks();
        first = false;

        // A header that cannot be a block of its directory stops the
        // operation before anything moves: its length cannot be trusted.
        const Region home = RegionOf(next.header);
        // room runs from the header to the end of its home region, so the total-length read stays
        // inside that region.
        const std::span<uint8_t> room = image_.Bytes(next.header, home.end() - next.header);
        const std::optional<BlockView> block = image_.WritableBlock(next.entry);
        if (room.size() < layout::kHeaderSize || room[0] != layout::kSignatureByte ||
            room[1] != layout::kSignatureByte || load_be32(&room[layout::kHdrTotalLength]) < kMinBlockLength ||
            !block || room[layout::kHdrType] != layout::HeaderTypeFor(next.entry.type))
            return kCompressBadBlock;

        // The length comes from the block view and is used only after the checks above.
        const auto length = static_cast<uint32_t>(block->bytes.size());
        cursor = next.header + length;
        std::lock_guard<std::mutex> alloc(allocation_);
        // p is the target's next free byte; for the first block of a pass it is the region start
        // that Compact set.
        const uint32_t p = LoadNextFree(image_, target);
        // Moving down inside one region always fits; into code memory from
        // the heap it must end before the region's end, or it stays.
        if (target.offset != home.offset && uint64_t{p} + length >= target.end()) continue;
        // Next-free advances even when the block stays put, so it always ends past every block
        // placed so far.
        image_.Store(nextFree, p + length);
        if (p == next.header) continue;
        // Source and destination overlap when a block slides down by less than its own length,
        // which memmove handles.
        std::memmove(image_.Base() + p, image_.Base() + next.header, length);
        image_.StoreEntry(next.entry, p);
        NoteBlockChange();
        if (pass == Pass::Code) image_.Store(layout::kMovedFlag, 1);
    }
    return 0;
}

void BlockStore::RepairNextFree() {
    // Every next-free pointer at or above the end of each block left in its
    // region, so no later allocation overwrites a block that was not moved.
    for (const Region& r : {kCodeRegion, kHeapRegion}) {
        // Starts from the pointer the passes left, or from the region start when that pointer is
        // out of range.
        uint32_t end = LoadNextFree(image_, r);
        if (end < r.offset || end > r.end()) end = r.offset;
        for (uint8_t type : kImageTypes) {
            ForEachUsedEntry(image_, type, [&](EntryRef e) {
                const uint32_t h = image_.LoadEntry(e).header;
                if (!r.Contains(h, 1)) return;
                const std::span<uint8_t> room = image_.Bytes(h, r.end() - h);
                // A total that is too small, or that runs past the region, is clamped. A header at
                // 5000 claiming 0 counts kHeaderSize bytes, and one claiming more than room counts
                // only up to the region's end.
                uint64_t total = room.size() >= layout::kHeaderSize ? load_be32(&room[layout::kHdrTotalLength]) : 0;
                total = std::clamp<uint64_t>(total, layout::kHeaderSize, room.size());
                end = std::max(end, static_cast<uint32_t>(h + total));
            });
        }
        image_.Store(NextFreeOf(r), end);
    }
}

// --- Totals ------------------------------------------------------------------

uint32_t BlockStore::SumTotals(std::span<const uint8_t> types, bool pause) {
    // Sums over every entry of each listed type, wherever the block lies, and caps the result at
    // UINT32_MAX.
    uint64_t sum = 0;
    for (uint8_t type : types) {
        // With `pause`, 1 ms is slept before each directory is walked.
        if (pause) ticks_->SleepMs(1);
        const layout::DirectoryInfo* d = layout::FindDirectory(type);
        for (uint32_t n = 0; n < d->count; ++n)
            if (const auto b = image_.Block(MemoryImage::Directory(type, n))) sum += b->bytes.size();
    }
    return static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
}

uint32_t BlockStore::FreeCodeMemory() {
    const uint32_t used = SumTotals(kCodeTypes, true);
    // Usage beyond the region gives 0 instead of a wrapped value, and code blocks that sit in the
    // heap also count here.
    return used > kCodeMemorySize ? 0 : kCodeMemorySize - used;
}

uint32_t BlockStore::FreeDataMemory() {
    const uint32_t used = SumTotals(kDataTypes, true);
    return used > kHeapSize ? 0 : kHeapSize - used;
}

uint32_t BlockStore::FreeMemory() { return FreeCodeMemory() + FreeDataMemory(); }

// Each Free call walks the directories again, so this makes two full scans, each with its 1 ms
// pauses.
uint32_t BlockStore::UsedMemory() {
    return (kCodeMemorySize - FreeCodeMemory()) + (kHeapSize - FreeDataMemory());
}

uint32_t BlockStore::FreeHeap() const {
    // Computed from the next-free pointer, not from block totals, so deleted or superseded blocks
    // count as used until a compression. A pointer below the heap start wraps the subtraction and
    // gives 0.
    const uint32_t used = LoadNextFree(image_, kHeapRegion) - kHeapRegion.offset;
    return used > kHeapSize ? 0 : kHeapSize - used;
}

// --- Invariants ----------------------------------------------------------------

std::string BlockStore::CheckInvariants() const {
    // Only the first failing entry is recorded; later entries are still visited but ignored.
    if (!image_.IsBound()) return "image not bound";
    struct Extent {
        uint32_t start, end;
        EntryRef entry;
    };
    std::vector<Extent> extents;
    auto name = [](EntryRef e) {
        return "entry " + std::to_string(e.type) + "/" + std::to_string(e.number);
    };
    std::string breach;
    for (uint8_t type : kImageTypes) {
        ForEachUsedEntry(image_, type, [&](EntryRef e) {
            if (!breach.empty()) return;
            // The body word must sit exactly one header size past the header word.
            const EntryWords w = image_.LoadEntry(e);
            const std::optional<ConstBlockView> b = image_.Block(e);
            if (!b) breach = name(e) + ": names no block";
            else if (w.body != w.header + layout::kHeaderSize) breach = name(e) + ": body word";
            else if (b->header[0] != layout::kSignatureByte || b->header[1] != layout::kSignatureByte)
                breach = name(e) + ": signature";
            else if (b->Type() != layout::HeaderTypeFor(type)) breach = name(e) + ": type byte";
            else if (b->Number() != e.number) breach = name(e) + ": number";
            else if (b->bytes.size() < kMinBlockLength) breach = name(e) + ": total";
            else extents.push_back({w.header, w.header + static_cast<uint32_t>(b->bytes.size()), e});
        });
    }
    // A built-in entry needs only a block whose type and number match its directory and entry.
    for (uint8_t type : {BLOCK_SFC, BLOCK_SFB}) {
        ForEachUsedEntry(image_, type, [&](EntryRef e) {
            const std::optional<ConstBlockView> b = image_.Block(e);
            if (breach.empty() && (!b || b->Type() != layout::HeaderTypeFor(type) || b->Number() != e.number))
                breach = name(e) + ": built-in tag";
        });
    }
    if (!breach.empty()) return breach;
    // Once the extents are sorted by start, checking each against its predecessor's end finds any
    // overlap.
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.start < b.start; });
    for (size_t i = 1; i < extents.size(); ++i)
        if (extents[i].start < extents[i - 1].end)
            return name(extents[i - 1].entry) + " overlaps " + name(extents[i].entry);
    // A next-free pointer out of range, or below a block of its region, would let a later
    // allocation overwrite that block.
    for (const Region& r : {kCodeRegion, kHeapRegion}) {
        const uint32_t next = LoadNextFree(image_, r);
        if (next < r.offset || next > r.end()) return "next-free outside its region";
        for (const Extent& x : extents)
            if (r.Contains(x.start, 1) && x.end > next) return "next-free below the end of " + name(x.entry);
    }
    return {};
}

}  // namespace vanrix
