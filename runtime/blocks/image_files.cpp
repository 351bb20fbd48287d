// The image file and the entry checks it shares with the start-up scan.
// Loads are validated in a scratch buffer first; saves copy the area under
// every lock and write outside them, through a temporary file, fsync and
// rename.
#include "runtime/blocks/image_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/working_file.h"
#include "runtime/base/globals.h"
#include "runtime/base/log.h"
#include "runtime/blocks/block_store.h"
#include "runtime/blocks/builtin_blocks.h"

namespace vanrix {
namespace {

using layout::Region;

// ValidateImage refuses an image whose saved stack depth word is above this value, so a depth of
// exactly 64 still passes.
constexpr uint32_t kMaxSavedDepth = 64;

// Reads the little-endian word at the field's offset without a bounds check. ValidateImage calls
// it only after it has confirmed that the image is exactly kImageSize bytes.
uint32_t Word(std::span<const uint8_t> image, layout::Word32 w) { return load_le32(image.data() + w.offset); }

// 0 counts as an empty region (a fresh working file holds 0).
bool NextFreeInside(uint32_t p, uint32_t start, uint32_t end) { return p == 0 || (p >= start && p <= end); }

// Uppercase hex with a 0x prefix, so 4096 gives "0x1000". Sixteen characters hold "0x", eight
// digits and the terminator.
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// Why the entry at `d`/`n` names no block, or empty when it names one (or
// is empty).
std::string EntryDamage(std::span<const uint8_t> image, const layout::DirectoryInfo& d, uint32_t n) {
    // An entry is a little-endian header word followed by a body word 4 bytes later. The header
    // word is the block's offset in the image.
    const uint8_t* entry = image.data() + d.offset + n * layout::kEntrySize;
    const uint32_t header = load_le32(entry);
    if (header == 0) {
        // Readers ignore the body word, but one without a header is the
        // trace of a block whose header word was lost.
        const uint32_t body = load_le32(entry + 4);
        return body == 0 ? std::string() : "header 0 beside body " + Hex(body);
    }
    // A region size of 0 marks a header address that lies in neither code memory nor the heap.
    const Region region = MemoryImage::HeaderRegion(header);
    if (region.size == 0) return "header " + Hex(header) + " outside code memory and heap";
    // This is the number of bytes from the header to the end of its region. For example, a region
    // ending at 0x2000 with a header at 0x1FF0 leaves 16.
    const uint32_t room = region.end() - header;
    if (room < layout::kHeaderSize) return "header " + Hex(header) + " runs past its region";
    // Inside the block the total length is big-endian, unlike the directory words. It is read only
    // after the check above has shown that the whole header fits in the region.
    const uint32_t total = load_be32(image.data() + header + layout::kHdrTotalLength);
    // Rejecting a total larger than the room keeps the subspan below inside the image.
    if (total > room) return "block at " + Hex(header) + " runs past its region";
    // The install checks see the directory type and the entry number as well as the block bytes.
    if (!BlockStore::PassesInstallChecks(d.type, n, image.subspan(header, total)))
        return "block at " + Hex(header) + " fails the install checks";
    return {};
}

// Reads from the start until `out` is full or the file ends: the count read.
size_t ReadFully(int fd, std::span<uint8_t> out) {
    // pread uses explicit offsets, so the descriptor's file position is never used or moved.
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        // An interrupted read is retried. End of file (0) or any other error ends the loop with
        // the count read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// A whole file of at most `limit` bytes (a longer one is not read).
enum class ReadResult { Read, Missing, Failed, TooLong };
ReadResult ReadFile(const std::filesystem::path& file, std::vector<uint8_t>& out, uint64_t limit) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a file that does not exist counts as Missing. Any other open failure is Failed.
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st {};
    // Directories, devices and other non-regular files are refused before any read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::Failed;
    }
    // The size is checked before reading, so an oversized file is never loaded. A size equal to
    // the limit passes.
    if (static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return ReadResult::TooLong;
    }
    out.resize(static_cast<size_t>(st.st_size));
    const size_t done = ReadFully(fd, out);
    ::close(fd);
    // This shrinks the buffer to the bytes actually read, yet still reports Read. A short read
    // therefore surfaces later as ValidateImage's size refusal.
    out.resize(done);
    return ReadResult::Read;
}

// These getters for the global semaphores are passed to Lock together with the store's configured
// semaphores.
Semaphore& GlobalDirectoryLock() { return GetGlobals().DirectoryLock; }
Semaphore& GlobalTickLock() { return GetGlobals().TickLock; }
Semaphore& GlobalDataLock() { return GetGlobals().DataLock; }

}  // namespace

// --- Validation -----------------------------------------------------------------

std::string BlockText(uint8_t type, uint32_t number) {
    // Any type not listed prints as "block", so an unknown type 0x55 with number 3 gives "block
    // 3".
    const char* name = "block";
    switch (type) {
        case BLOCK_OB: name = "OB"; break;
        case BLOCK_DB: name = "DB"; break;
        case BLOCK_SDB: name = "SDB"; break;
        case BLOCK_FC: name = "FC"; break;
        case BLOCK_SFC: name = "SFC"; break;
        case BLOCK_FB: name = "FB"; break;
        case BLOCK_SFB: name = "SFB"; break;
        default: break;
    }
    return std::string(name) + " " + std::to_string(number);
}

std::vector<DamagedBlock> DamagedBlocks(std::span<const uint8_t> image, size_t limit) {
    std::vector<DamagedBlock> out;
    // A wrong-sized image yields an empty list, not an error. ValidateImage makes its own size
    // check first.
    if (image.size() != layout::kImageSize) return out;
    for (const uint8_t type : kImageTypes) {
        const layout::DirectoryInfo& d = *layout::FindDirectory(type);
        // The limit counts damage across all types. Once it is reached, each remaining directory's
        // loop ends at once, so a limit of 1 returns the first damaged entry in directory order.
        for (uint32_t n = 0; n < d.count && out.size() < limit; ++n) {
            std::string reason = EntryDamage(image, d, n);
            if (!reason.empty()) out.push_back({type, n, std::move(reason)});
        }
    }
    return out;
}

// The checks run in a fixed order, and the first failure is the reason returned. The cheap word
// checks run before the walk over every entry.
std::string ValidateImage(std::span<const uint8_t> image) {
    if (image.size() != layout::kImageSize)
        return "size " + std::to_string(image.size()) + " instead of " + std::to_string(layout::kImageSize);
    if (Word(image, layout::kValidityMark) != IMAGE_VALID_MAGIC) return "no validity mark";
    if (Word(image, layout::kStoredBase) != 0) return "stored base " + Hex(Word(image, layout::kStoredBase));
    if (Word(image, layout::kDiagCount) > layout::kDiagEntryCount)
        return "diagnostic count " + std::to_string(Word(image, layout::kDiagCount));
    if (Word(image, layout::kSavedStackDepth) > kMaxSavedDepth)
        return "saved depth " + std::to_string(Word(image, layout::kSavedStackDepth));
    // The upper bound is inclusive, so a next-free pointer equal to the region end passes. A 0
    // also passes.
    if (!NextFreeInside(Word(image, layout::kCodeNextFree), layout::kCodeStart, layout::kCodeMemory.end()))
        return "code next-free " + Hex(Word(image, layout::kCodeNextFree));
    if (!NextFreeInside(Word(image, layout::kHeapNextFree), layout::kBlockHeap.offset, layout::kBlockHeap.end()))
        return "heap next-free " + Hex(Word(image, layout::kHeapNextFree));
    // A limit of 1 stops the walk at the first damaged entry.
    const std::vector<DamagedBlock> damaged = DamagedBlocks(image, 1);
    if (!damaged.empty()) return BlockText(damaged[0].type, damaged[0].number) + ": " + damaged[0].reason;
    return {};
}

// --- Files ------------------------------------------------------------------------

int32_t DeleteRegionFile(const std::filesystem::path& file) {
    // A file that is already absent counts as deleted, so a second delete also returns 0.
    if (::unlink(file.c_str()) == 0 || errno == ENOENT) return 0;
    return -1;
}

// --- Block store: locks for image operations --------------------------------------

bool BlockStore::TryTakeAll(int ownOb) {
    // The three image semaphores are always taken in the order directory, tick, data, and only by
    // TryWait, so this method never blocks on them.
    Semaphore* image[3] = {&Lock(options_.locks.directory, GlobalDirectoryLock),
                           &Lock(options_.locks.tick, GlobalTickLock), &Lock(options_.locks.data, GlobalDataLock)};
    int taken = 0;
    while (taken < 3 && image[taken]->TryWait()) ++taken;
    // Releases in reverse order of taking.
    const auto releaseImage = [&] {
        while (taken > 0) image[--taken]->Release();
    };
    if (taken < 3) {
        releaseImage();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(registryMutex_);
        // Only one caller at a time may pin the task-lock list. A second caller backs out with
        // nothing held.
        if (registryPinned_) {
            releaseImage();
            return false;
        }
        registryPinned_ = true;
        held_.clear();
        // This snapshots every registered task lock except the one for `ownOb`. The pin stops the
        // list from being rebuilt meanwhile.
        for (int ob = 0; ob < static_cast<int>(taskLocks_.size()); ++ob)
            if (ob != ownOb && taskLocks_[static_cast<size_t>(ob)])
                held_.emplace_back(ob, taskLocks_[static_cast<size_t>(ob)]);
    }
    size_t got = 0;
    while (got < held_.size() && held_[got].second->TryWait()) ++got;
    if (got == held_.size()) {
        // The release store pairs with acquire loads of holdsTaskLocks_, so readers that see true
        // also see the filled held_.
        holdsTaskLocks_.store(true, std::memory_order_release);
        return true;
    }
    while (got > 0) held_[--got].second->Release();
    {
        std::lock_guard<std::mutex> lock(registryMutex_);
        held_.clear();
        registryPinned_ = false;
    }
    // Threads waiting on registryIdle_ are woken after the registry mutex has been released.
    registryIdle_.notify_all();
    releaseImage();
    return false;
}

void BlockStore::RegisterBuiltinsAfresh() {
    // This clears everything from the start of the SFC directory to the end of the SFB directory,
    // then re-registers the built-ins. This is why loaded SFC and SFB entries are never trusted.
    const std::span<uint8_t> builtins = image_.Bytes(layout::kSfcDirectory.offset,
                                                     layout::kSfbDirectory.end() - layout::kSfcDirectory.offset);
    std::memset(builtins.data(), 0, builtins.size());
    RegisterAllHeaderSets(*this);
}

// --- Block store: image file -------------------------------------------------------

std::filesystem::path BlockStore::ImageFilePath() const { return options_.dataDir / kImageFileName; }

int32_t BlockStore::CopyArea(std::vector<uint8_t>& out, int ownOb) {
    // The buffer is sized before any lock is taken, so the allocation never happens under the
    // locks.
    out.resize(layout::kImageSize);
    // A negative `ownOb` waits for every lock. Otherwise a single try that fails returns
    // kBlockStoreBusy without waiting.
    if (ownOb < 0) {
        TakeAll();
    } else if (!TryTakeAll(ownOb)) {
        return kBlockStoreBusy;
    }
    std::memcpy(out.data(), image_.Base(), out.size());
    // The locks are released right after the copy, so the slow file write below runs without
    // holding them.
    ReleaseAll();
    return 0;
}

int32_t BlockStore::SaveImage(uint32_t length, int ownOb) {
    // `length` must equal the area size exactly, and the image must be bound, before anything is
    // copied.
    if (length != layout::kImageSize || !image_.IsBound()) return kImageFileFailed;
    std::vector<uint8_t> copy;
    const int32_t r = CopyArea(copy, ownOb);
    if (r != 0) return r;
    if (WriteFileAtomic(ImageFilePath(), copy.data(), copy.size())) return 0;
    // errno is read immediately after the failed write, before any other call can change it.
    LogFormat("Image file %s not written: %s", kImageFileName, std::strerror(errno));
    return kImageFileFailed;
}

// Passing -1 selects the blocking path in CopyArea.
int32_t BlockStore::SaveImageFile(uint32_t length) { return SaveImage(length, -1); }

int32_t BlockStore::SaveImageFileFromOb(int ownOb, uint32_t length) {
    // A negative OB number is mapped to 0, so this entry point always uses the non-blocking
    // TryTakeAll. For example, -3 becomes TryTakeAll(0).
    return SaveImage(length, ownOb < 0 ? 0 : ownOb);
}

BlockStore::ImageFileStatus BlockStore::ReadImageFile(std::vector<uint8_t>& out) {
    // Setting the limit to the area size turns a longer file into TooLong. A shorter file reads
    // fine and is then refused by ValidateImage's size check.
    const ReadResult r = ReadFile(ImageFilePath(), out, layout::kImageSize);
    if (r == ReadResult::Missing) return ImageFileStatus::Missing;
    std::string refusal;
    if (r == ReadResult::Failed) {
        refusal = "unreadable";
    } else if (r == ReadResult::TooLong) {
        refusal = "longer than " + std::to_string(layout::kImageSize) + " bytes";
    } else {
        refusal = ValidateImage(out);
    }
    if (refusal.empty()) return ImageFileStatus::Valid;
    LogFormat("Image file %s refused: %s", kImageFileName, refusal.c_str());
    // On refusal the buffer is emptied, so the caller never holds bytes that were refused.
    out.clear();
    return ImageFileStatus::Refused;
}

void BlockStore::InstallValidated(std::span<const uint8_t> image, LocksHeld held) {
    if (held == LocksHeld::No) TakeAll();
    // The operating-state word goes in by one atomic store: the exports
    // may poll it meanwhile.
    const layout::Region state = layout::kOperatingState.region();
    // The copy is split around the operating-state word. The bytes before it are copied, then the
    // word is stored atomically, then the bytes after it are copied.
    std::memcpy(image_.Base(), image.data(), state.offset);
    image_.StoreStateWord(load_le32(image.data() + state.offset));
    std::memcpy(image_.Base() + state.end(), image.data() + state.end(), layout::kImageSize - state.end());
    // This must run after the copy so that it overwrites the SFC and SFB directories taken from
    // the file.
    RegisterBuiltinsAfresh();
    {
        std::lock_guard<std::mutex> alloc(allocation_);
        // RepairNextFree runs under allocation_, the same mutex that ResetSystemWords holds while
        // it rewrites the next-free words.
        RepairNextFree();
    }
    NoteBlockChange();
    if (held == LocksHeld::No) ReleaseAll();
    // PulseChange runs after the locks are released, and it also runs when the caller holds them.
    PulseChange();
}

int32_t BlockStore::InstallImage(std::span<const uint8_t> image, LocksHeld held) {
    if (!image_.IsBound()) return kImageFileFailed;
    // The image is validated in full before a single byte of the working area is touched. On
    // refusal the area stays as it was.
    const std::string refusal = ValidateImage(image);
    if (!refusal.empty()) {
        LogFormat("Image refused: %s", refusal.c_str());
        return kImageFileFailed;
    }
    InstallValidated(image, held);
    return 0;
}

int32_t BlockStore::DeleteImageFile() { return DeleteRegionFile(ImageFilePath()); }

}  // namespace vanrix
