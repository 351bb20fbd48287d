// Validity check and memory reset, retentive data, working-area
// initialisation at start-up, the station restart's image part, and the
// parameter parse over copies of the parameter blocks.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "runtime/base/globals.h"
#include "runtime/base/version.h"
#include "runtime/blocks/block_store.h"
#include "runtime/blocks/builtin_blocks.h"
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
    if (InitWorkingAreaRestart() == 0) return 0;
    if (!image_.AnyFlag(layout::kFlagImageUnusable)) return 0;
    const int32_t restored = RestoreImage();
    image_.StoreFlags(0);
    InitWorkingAreaRestart();
    // A refused image file leaves the reset area, valid and in STOP.
    if (restored != 0) return restored;
    image_.SetFlags(layout::kFlagResetAtStartup);
    return 0;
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
    if (file == ImageFileStatus::Valid) InstallValidated(scratch, LocksHeld::Yes);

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

// --- Station restart and erase --------------------------------------------------------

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

int32_t BlockStore::EraseStation(const StationIdentity& identity) {
    if (DeleteImageFile() != 0) return -1;
    return RestartStation(identity);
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
