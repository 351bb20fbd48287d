// Validity check and memory reset, retentive data, working-area
// initialisation at start-up, the station restart's image part, and the
// parameter parse over copies of the parameter blocks.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/base/globals.h"
#include "runtime/base/log.h"
#include "runtime/base/version.h"
#include "runtime/blocks/block_store.h"
#include "runtime/blocks/builtin_blocks.h"
#include "runtime/blocks/image_files.h"
#include "runtime/config/sysparam.h"
#include "runtime/image/image_holder.h"

namespace vanrix {
namespace {

using layout::Region;

// Flag-word bit cleared with 0x10 when a station restart loads the image.
constexpr uint32_t kFlagRestartCleared = 0x40;

// The operating-state word is read by any thread at any time (the exports
// poll it), so a cleared area around it leaves it to one atomic store.
void Clear(const MemoryImage& image, Region r) {
    const std::span<uint8_t> bytes = image.Bytes(r);
    const Region state = layout::kOperatingState.region();
    if (bytes.empty() || !r.Contains(state.offset, state.size)) {
        std::memset(bytes.data(), 0, bytes.size());
        return;
    }
    const uint32_t before = state.offset - r.offset;
    std::memset(bytes.data(), 0, before);
    image.StoreStateWord(0);
    std::memset(bytes.data() + before + state.size, 0, bytes.size() - before - state.size);
}

// Keeps "not in RUN" in step with the state, as every kernel transition does.
void StoreStop(const MemoryImage& image) {
    image.StoreStateWord(STATE_STOP);
    image.SetFlags(layout::kFlagNotRun);
}

// A zero-padded text field.
void PutText(const MemoryImage& image, Region field, std::string_view text) {
    const std::span<uint8_t> bytes = image.Bytes(field);
    std::memset(bytes.data(), 0, bytes.size());
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), bytes.size() - 1));
}

// Clears words or bytes [keep, count) of an area of `width`-byte items.
void ClearFrom(const MemoryImage& image, Region area, uint32_t width, int32_t keep) {
    const auto count = static_cast<int32_t>(area.size / width);
    const auto first = static_cast<uint32_t>(std::clamp(keep, 0, count));
    Clear(image, {area.offset + first * width, area.size - first * width});
}

// The OB, FC, FB, DB and SDB entries that hold anything, as "OB 1, DB 10"
// (at most eight names, then the count of the rest).
std::string HeldBlocks(const MemoryImage& image) {
    constexpr size_t kNamed = 8;
    std::string names;
    size_t count = 0;
    for (const uint8_t type : kImageTypes) {
        const layout::DirectoryInfo& d = *layout::FindDirectory(type);
        const std::span<const uint8_t> words = image.Bytes(d.region());
        for (uint32_t n = 0; n < d.count && !words.empty(); ++n) {
            if (load_le64(words.data() + size_t{n} * layout::kEntrySize) == 0) continue;
            if (++count <= kNamed) names += (names.empty() ? "" : ", ") + BlockText(type, n);
        }
    }
    if (count > kNamed) names += " and " + std::to_string(count - kNamed) + " more";
    return names;
}

}  // namespace

// --- Validity check and memory reset ------------------------------------------------

int32_t BlockStore::CheckValidity() {
    if (image_.Load(layout::kValidityMark) == IMAGE_VALID_MAGIC) {
        for (const Region& r : layout::kTransientAreas) Clear(image_, r);
        ResetSystemWords();
        image_.ClearFlags(layout::kFlagImageUnusable);
        return 0;
    }
    for (const Region& r : layout::kMemoryResetAreas) Clear(image_, r);
    NoteBlockChange();
    for (const Region& r : layout::kTransientAreas) Clear(image_, r);
    ResetSystemWords();
    image_.SetFlags(layout::kFlagImageUnusable);
    image_.Store(layout::kRetentivityWord, 2);
    image_.ClearFlags(layout::kFlagRetentive);
    StoreStop(image_);
    // References are offsets, valid at any base.
    image_.Store(layout::kStoredBase, 0);
    return -1;
}

int32_t BlockStore::ResetSystemWords() {
    uint32_t retentivity = image_.Load(layout::kRetentivityWord);
    if (retentivity != 1 && retentivity != 2) {
        retentivity = 2;
        image_.Store(layout::kRetentivityWord, retentivity);
    }
    const uint32_t state = image_.LoadStateWord();
    if (state != STATE_RUN && state != 3 && state != STATE_STOP) StoreStop(image_);
    for (const uint32_t i : {layout::kIndicatorSF, layout::kIndicatorINTF, layout::kIndicatorEXTF,
                             layout::kIndicatorFRCE, layout::kIndicatorBATF})
        image_.Store(layout::Word8{layout::kIndicators.offset + i}, 0);
    image_.SetFlags(layout::kFlagStarted);
    if (retentivity == 1) {
        image_.SetFlags(layout::kFlagRetentive);
    } else {
        image_.ClearFlags(layout::kFlagRetentive);
    }
    {
        // From the region starts up past every live block, so a failed
        // reorganisation never lets a new block overwrite one.
        std::lock_guard<std::mutex> alloc(allocation_);
        image_.Store(layout::kCodeNextFree, layout::kCodeStart);
        image_.Store(layout::kHeapNextFree, layout::kBlockHeap.offset);
        RepairNextFree();
    }
    image_.Store(layout::kMovedFlag, 0);
    return 0;
}

int32_t BlockStore::ClearNonRetentive() {
    int32_t t = 0, c = 0, f = 0;
    if (image_.Load(layout::kRetentivityWord) == kRetentivityKeep) {
        const std::shared_ptr<const StationConfig> config =
            options_.parameters ? options_.parameters->Snapshot() : nullptr;
        const SdpRecord sdp = config ? config->sdp : StationConfig::Defaults(kRetentivityKeep).sdp;
        t = sdp.RT;
        c = sdp.RC;
        f = sdp.RF;
    }
    ClearFrom(image_, layout::kTimerWords, 2, t);
    ClearFrom(image_, layout::kCounterWords, 2, c);
    ClearFrom(image_, layout::kBitMemory, 1, f);
    return 0;
}

// --- Working area -------------------------------------------------------------------

int32_t BlockStore::InitWorkingAreaRestart(LocksHeld held) {
    int32_t r = CheckValidity();
    if (r < 0) return r;
    r = ClearNonRetentive();
    if (r == 0) r = Relocate();
    if (r == 0) r = Reorganise(false);
    ParseParameters(held);
    return r;
}

int32_t BlockStore::InitWorkingArea() {
    if (!image_.IsBound()) return kImageFileFailed;
    std::vector<DamagedBlock> refill;
    if (image_.Load(layout::kValidityMark) == IMAGE_VALID_MAGIC) {
        refill = DropOrRefill();
    } else {
        const std::string held = HeldBlocks(image_);
        LogLine(held.empty() ? "Working area: no validity mark and no blocks (a new working file): memory reset"
                             : "Working area: no validity mark: memory reset, dropping " + held);
    }
    const int32_t checked = InitWorkingAreaRestart();
    if (checked == 0) return 0;
    if (!image_.AnyFlag(layout::kFlagImageUnusable)) return 0;
    if (checked == kCompressBadBlock)
        LogLine("Working area: the start-up compression met a block it cannot move: memory reset, dropping " +
                HeldBlocks(image_));
    const int32_t restored = RestoreImage();
    image_.StoreFlags(0);
    InitWorkingAreaRestart();
    for (const DamagedBlock& d : refill) {
        const std::string name = BlockText(d.type, d.number);
        LogLine(image_.IsLoaded(MemoryImage::Directory(d.type, d.number))
                    ? "Working area: " + name + " restored from " + kImageFileName
                    : "Working area: " + name + " lost: " + kImageFileName + " does not hold it");
    }
    // A refused image file leaves the reset area, valid and in STOP.
    if (restored != 0) return restored;
    image_.SetFlags(layout::kFlagResetAtStartup);
    return 0;
}

std::vector<DamagedBlock> BlockStore::DropOrRefill() {
    const std::vector<DamagedBlock> damaged = DamagedBlocks(image_.Bytes(0, layout::kImageSize));
    if (damaged.empty()) return {};
    for (const DamagedBlock& d : damaged)
        LogFormat("Working area: %s damaged: %s", BlockText(d.type, d.number).c_str(), d.reason.c_str());
    std::vector<uint8_t> scratch;
    if (ReadImageFile(scratch) == ImageFileStatus::Valid) {
        // As a block the start-up compression cannot move: the memory reset
        // and the image file's program and data in place of the area's.
        LogFormat("Working area: memory reset, dropping %s, to load %s", HeldBlocks(image_).c_str(), kImageFileName);
        image_.Store(layout::kValidityMark, 0);
        return damaged;
    }
    // Nothing to refill from: a reset would lose every sound block too.
    for (const DamagedBlock& d : damaged) {
        image_.ClearEntry(MemoryImage::Directory(d.type, d.number));
        LogFormat("Working area: %s dropped; no valid %s holds a copy", BlockText(d.type, d.number).c_str(),
                  kImageFileName);
    }
    NoteBlockChange();
    return {};
}

int32_t BlockStore::RestoreImage() {
    image_.Store(layout::kValidityMark, 0);
    CheckValidity();  // a memory reset: the mark is gone
    ParseParameters();
    const int32_t compressed = CompressMemory(false);
    if (compressed != 0) return compressed;
    if (options_.hooks.loadPlugins) options_.hooks.loadPlugins();
    RegisterAllHeaderSets(*this);

    // Start-up: no OB task exists yet, so nothing else touches the area.
    std::vector<uint8_t> scratch;
    const ImageFileStatus file = ReadImageFile(scratch);
    if (file == ImageFileStatus::Valid) {
        InstallValidated(scratch, LocksHeld::Yes);
        const std::string held = HeldBlocks(image_);
        LogFormat("Working area: loaded from %s: %s", kImageFileName, held.empty() ? "no blocks" : held.c_str());
    } else if (file == ImageFileStatus::Missing) {
        LogFormat("Working area: no %s to load; the CPU starts with an empty program", kImageFileName);
    } else {
        LogLine("Working area: left empty; the CPU waits in STOP");
    }

    image_.ClearFlags(layout::kFlagImageUnusable);
    image_.Store(layout::kValidityMark, IMAGE_VALID_MAGIC);
    WriteIdentification(nullptr);
    ParseParameters();
    return file == ImageFileStatus::Refused ? kImageFileFailed : 0;
}

void BlockStore::WriteIdentification(const StationIdentity* station) {
    const bool modules = station != nullptr && station->onboardModules;
    PutText(image_, layout::kIdentVersion, kVersionText);
    PutText(image_, layout::kIdentIdent, "Ident:");
    PutText(image_, layout::kIdentIpAddr, "IpAdr:");
    PutText(image_, layout::kIdentAltera, modules ? "Altera:" : "");
    PutText(image_, layout::kIdentQuick, modules ? "Quick:" : "");
    if (station != nullptr) {
        const std::span<uint8_t> mac = image_.Bytes(layout::kIdentMac);
        std::memset(mac.data(), 0, mac.size());
        std::memcpy(mac.data(), station->mac.data(), station->mac.size());
    }
}

// --- Station restart ----------------------------------------------------------------

int32_t BlockStore::RestartStation(const StationIdentity& identity) {
    if (!image_.IsBound()) return kImageFileFailed;
    // Judged before anything changes: a refused file leaves the CPU as it is.
    std::vector<uint8_t> scratch;
    const ImageFileStatus file = ReadImageFile(scratch);
    if (file == ImageFileStatus::Refused) return kImageFileFailed;

    TakeAll();
    image_.Store(layout::kValidityMark, 0);
    InitWorkingAreaRestart(LocksHeld::Yes);
    const int32_t r = CompressMemory(false);
    if (r == 0) {
        RegisterAllHeaderSets(*this);
        if (file == ImageFileStatus::Valid) InstallValidated(scratch, LocksHeld::Yes);
        image_.ClearFlags(layout::kFlagImageUnusable | kFlagRestartCleared);
        image_.Store(layout::kValidityMark, IMAGE_VALID_MAGIC);
        ParseParameters(LocksHeld::Yes);
        WriteIdentification(&identity);
    }
    ReleaseAll();
    NotifyParametersParsed();
    return r;
}

// --- Parameters ------------------------------------------------------------------------

void BlockStore::CopyParameterBlocks(ParameterBlocks& out, LocksHeld held) {
    Semaphore& directory =
        Lock(options_.locks.directory, +[]() -> Semaphore& { return GetGlobals().DirectoryLock; });
    if (held == LocksHeld::No) directory.Wait(kInfinite);
    {
        // Also keeps out CreateDb and DeleteDb, which run inside OBs.
        std::lock_guard<std::mutex> alloc(allocation_);
        FindParameterBlocks(image_, out);
    }
    if (held == LocksHeld::No) directory.Release();
}

int32_t BlockStore::ParseParameters(LocksHeld held) {
    if (options_.parameters == nullptr || !image_.IsBound()) return 0;
    ParameterBlocks blocks;
    CopyParameterBlocks(blocks, held);
    if (options_.parameters->Parse(blocks).fault) image_.SetFlags(layout::kFlagImageUnusable);
    if (held == LocksHeld::No) NotifyParametersParsed();
    return 0;
}

void BlockStore::NotifyParametersParsed() {
    if (options_.parameters != nullptr && options_.hooks.parametersParsed) options_.hooks.parametersParsed();
}

}  // namespace vanrix
