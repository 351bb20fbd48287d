/*
 * Moves bytes between a job's buffer and a PLC area, writes the job status word and refreshes the
 * process images with the onboard modules, fieldbus boards and partner CPUs. It also clears the
 * images and I/O buffers for outputs off and restart. Every method works on the one bound
 * MemoryImage and the injected options. Locks and events are resolved per call from the options
 * or, when null, from the globals. A job transfer first does its waits, then takes DataLock, then
 * the execution token, and finally StatusLock for the status word; the refreshes copy under
 * IoLock.
 */
#include "runtime/tasks/image_user.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/byte_order.h"
#include "runtime/base/globals.h"
#include "runtime/config/config_values.h"
#include "runtime/config/sysparam.h"
#include "runtime/endpoints/vc_registry.h"
#include "runtime/cpu/execution_token.h"
#include "runtime/image/conversions.h"
#include "runtime/image/image_holder.h"
#include "runtime/image/timer_interface.h"

namespace vanrix {
namespace {

// Byte 1 carries the mark in its upper nibble and bytes 2-3 carry the big-endian length.
constexpr uint32_t kStatusWordSize = 4;
// Set in the I/O flag word, this bit skips both the input and the output refresh.
constexpr uint32_t kIoOffBit = 0x01;

// A job on these areas counts 2-byte words, not bytes.
bool IsWordArea(uint8_t area) { return area == kS5AreaCounters || area == kS5AreaTimers; }

// The whole PLC area an S5 area code names; empty for an unknown code, a DB
// number without directory entry or a DB that is not loaded.
std::span<uint8_t> S5Area(const MemoryImage& image, uint8_t area, uint16_t dbNumber) {
    switch (area) {
    case kS5AreaDb:
    case kS5AreaDx: {
        // DB and DX both resolve through the DB directory entry for dbNumber.
        const std::optional<BlockView> db = image.WritableBlock(MemoryImage::Directory(BLOCK_DB, dbNumber));
        return db ? db->body : std::span<uint8_t>{};
    }
    case kS5AreaBitMemory:
        return image.Area(ImageArea::BitMemory);
    case kS5AreaInputs:
        return image.Area(ImageArea::Inputs);
    case kS5AreaOutputs:
        return image.Area(ImageArea::Outputs);
    case kS5AreaPeripheral:
        return image.Area(ImageArea::Peripheral);
    case kS5AreaCounters:
        return image.Area(ImageArea::CounterWords);
    case kS5AreaTimers:
        return image.Area(ImageArea::TimerWords);
    default:
        return {};
    }
}

// The module-buffer offsets [first, last) of a window that stay inside the
// process image, the buffer and the enable map. A window with a negative
// start or first offset moves nothing.
struct OffsetRange {
    int32_t first = 0;
    int32_t last = 0;
};

// For first=2, last=8, a buffer of 5 bytes, an enable map of 8 and a clip that keeps all 6 bytes,
// last = min(2+6, 5, 8) = 5, so offsets [2, 5) move.
OffsetRange TransferRange(const OnboardWindow& w, size_t bufferSize) {
    // The default {0, 0} makes the callers' loops run zero times.
    if (w.start < 0 || w.first < 0 || w.last <= w.first) return {};
    const int64_t imageStart = int64_t{w.start} + w.first;
    // The sum is formed in 64 bits so that a start plus first past INT32_MAX is refused instead of
    // wrapping.
    if (imageStart > INT32_MAX) return {};
    const IoWindow inImage =
        ClipWindow({static_cast<int32_t>(imageStart), w.last - w.first}, static_cast<int32_t>(layout::kInputs.size));
    const int64_t last = std::min<int64_t>({int64_t{w.first} + inImage.length, static_cast<int64_t>(bufferSize),
                                            static_cast<int64_t>(w.enable.size())});
    // last falls to first or below when the buffer or enable map ends before first.
    if (inImage.length == 0 || last <= w.first) return {};
    return {w.first, static_cast<int32_t>(last)};
}

void Zero(std::span<uint8_t> bytes) { std::fill(bytes.begin(), bytes.end(), uint8_t{0}); }

}  // namespace

ImageUser::ImageUser(ImageUserOptions options) : ImageUser(MemoryImage(ProcessWorkingAreaBase()), options) {}

ImageUser::ImageUser(MemoryImage image, ImageUserOptions options) : image_(image), options_(options) {}

int ImageUser::Rebind() {
    // Keeps the current image's builtins and only takes the base again; the result is always 0.
    image_ = MemoryImage(ProcessWorkingAreaBase(), image_.Builtins());
    return 0;
}

Semaphore& ImageUser::DataLock() const {
    return options_.dataLock ? *options_.dataLock : GetGlobals().DataLock;
}

Semaphore& ImageUser::StatusLock() const {
    return options_.statusLock ? *options_.statusLock : GetGlobals().StatusLock;
}

Semaphore& ImageUser::IoLock() const { return options_.ioLock ? *options_.ioLock : GetGlobals().IoLock; }

// --- Job data -------------------------------------------------------------------

void ImageUser::TransferJobData(JobRecord& record, int32_t direction, uint32_t flags,
                                const std::atomic<bool>* cancel) {
    // A direction that is neither read nor write skips the waits, fails the ok check and leaves
    // record.kind unchanged.
    const bool read = direction == JOB_DIR_READ;
    const bool write = direction == JOB_DIR_WRITE;
    // Used on cancel or on a refused token; it writes no status and moves nothing.
    const auto cutShort = [&] {
        record.subCode = kJobSubCode;
        record.result = kJobResultCutShort;
    };
    // When no cancel flag is given, this local false flag keeps the waits from ending by
    // cancellation.
    const std::atomic<bool> never{false};
    const std::atomic<bool>& stop = cancel ? *cancel : never;
    bool inGate = false;
    if (read || write) {
        if (flags & kJobWaitBlockEvent) {
            Event& e = read ? EventOf(options_.blockReadEvent, &Globals::BlockReadEvent)
                            : EventOf(options_.blockWriteEvent, &Globals::BlockWriteEvent);
            e.Wait(kInfinite, stop);
            // Wait can also return after Interrupt, so the flag decides whether the transfer is
            // cut short.
            if (stop.load(std::memory_order_acquire)) return cutShort();
        }
        // With a gate injected, the point-event flag waits on the gate instead of the point
        // events.
        if ((flags & kJobWaitPointEvent) && options_.gate) {
            if (!options_.gate->Enter(stop)) return cutShort();
            inGate = true;
        } else if (flags & kJobWaitPointEvent) {
            Event& e = read ? EventOf(options_.readPointEvent, &Globals::ReadPointEvent)
                            : EventOf(options_.writePointEvent, &Globals::WritePointEvent);
            e.Wait(kInfinite, stop);
            if (stop.load(std::memory_order_acquire)) return cutShort();
        }
    }
    // Leaves the gate on every return below, including the cut short after a refused token.
    struct GateExit {
        CycleGate* gate;
        ~GateExit() {
            if (gate) gate->Leave();
        }
    } gateExit{inGate ? options_.gate : nullptr};

    // Counters and timers move whole 2-byte words: the count is in words.
    const uint64_t unit = IsWordArea(record.area) ? 2 : 1;
    // A negative length gives count 0; an odd byte length on a word area rounds down, so a length
    // of 5 on counters gives count 2 and 4 bytes.
    const int64_t count = record.length >= 0 ? record.length / static_cast<int64_t>(unit) : 0;
    const uint64_t bytes = static_cast<uint64_t>(count) * unit;

    // DataLock comes before the token, the order the options declare for every transfer.
    SemaphoreGuard data(DataLock());
    std::optional<TokenHold> token;
    if (options_.token) {
        token.emplace(*options_.token);
        if (!token->Held()) return cutShort();
    }
    const std::span<uint8_t> area = S5Area(image_, record.area, record.dbNumber);
    // start is in the area's units: timer 3 begins at byte 6.
    const uint64_t from = uint64_t{record.start} * unit;
    // A null buffer counts as capacity 0, so only a zero-length job passes with it.
    const uint64_t capacity = record.data != nullptr ? record.capacity : 0;
    // The sums are unsigned 64-bit, so start, offset and length cannot wrap past the bounds
    // checks.
    const bool ok = (read || write) && !area.empty() && record.length >= 0 && record.offset >= 0 &&
                    from + bytes <= area.size() && static_cast<uint64_t>(record.offset) + bytes <= capacity;
    if (ok && bytes != 0 && record.area == kS5AreaTimers) {
        // The system timer counts the same words down: each word changes
        // with its run-down counter under the timer lock.
        const TimerInterface timers(image_);
        uint8_t* buffer = record.data + record.offset;
        for (int64_t i = 0; i < count; ++i) {
            const auto timer = static_cast<uint32_t>(record.start + i);
            if (read) {
                // The timer word is stored big-endian into the job buffer.
                store_be16(buffer + 2 * i, timers.LoadWord(timer));
                continue;
            }
            const uint16_t v = load_be16(buffer + 2 * i);
            timers.Modify(timer, [v](uint16_t& word, uint32_t& counter) {
                // Keeps bits 0xCC00 of the current word and takes bits 0x33FF from the job. The
                // counter is rebuilt from the low 10 bits times the factor of time base bits 12-13
                // plus one: v=0x2123 gives counter 0x123 * TimeBaseFactor(3).
                word = static_cast<uint16_t>((word & 0xCC00) | (v & 0x33FF));
                counter = static_cast<uint32_t>(word & 0x3FF) *
                          static_cast<uint32_t>(TimeBaseFactor(((word >> 12) & 3u) + 1));
            });
        }
    } else if (ok && bytes != 0) {
        uint8_t* buffer = record.data + record.offset;
        uint8_t* plc = area.data() + from;
        // memmove keeps the copy correct if the job buffer overlaps the PLC area.
        std::memmove(read ? buffer : plc, read ? plc : buffer, static_cast<size_t>(bytes));
    }
    if (read) record.kind = kJobKindRead;
    if (write) record.kind = kJobKindWrite;
    // A refused job clears the mark bits of the status.
    const uint8_t mark = !ok ? 0 : read ? kJobMarkRead : kJobMarkWritten;
    // After a refusal the status reports the length asked for (in words for
    // counters and timers).
    WriteJobStatusLocked(record, static_cast<uint32_t>(ok ? bytes : static_cast<uint64_t>(count)), mark);
    record.subCode = kJobSubCode;
    record.result = ok ? kJobResultDone : kJobResultAreaError;
}

bool ImageUser::SetBitMemoryBit(uint32_t byte, int bit) {
    // Uses the same lock order as TransferJobData.
    SemaphoreGuard data(DataLock());
    std::optional<TokenHold> token;
    if (options_.token) {
        token.emplace(*options_.token);
        if (!token->Held()) return false;
    }
    const std::span<uint8_t> m = image_.Area(ImageArea::BitMemory);
    if (byte >= m.size() || bit < 0 || bit > 7) return false;
    // OR changes only the one bit, and the locks keep the read-modify-write whole.
    m[byte] = static_cast<uint8_t>(m[byte] | 1u << bit);
    return true;
}

void ImageUser::InterruptWaits() {
    // All four events are interrupted, whichever a transfer is waiting on.
    EventOf(options_.blockReadEvent, &Globals::BlockReadEvent).Interrupt();
    EventOf(options_.blockWriteEvent, &Globals::BlockWriteEvent).Interrupt();
    EventOf(options_.readPointEvent, &Globals::ReadPointEvent).Interrupt();
    EventOf(options_.writePointEvent, &Globals::WritePointEvent).Interrupt();
    if (options_.gate) options_.gate->Interrupt();
}

Event& ImageUser::EventOf(Event* injected, Event Globals::*own) const {
    // The member pointer picks the matching event from the globals when none is injected.
    return injected ? *injected : GetGlobals().*own;
}

void ImageUser::WriteJobStatus(JobRecord& record, uint32_t length, uint8_t mark) {
    SemaphoreGuard data(DataLock());
    WriteJobStatusLocked(record, length, mark);
}

void ImageUser::WriteJobStatusLocked(JobRecord& record, uint32_t length, uint8_t mark) {
    if (options_.states) {
        // The table keeps only the low 16 bits of the length.
        options_.states->SetTransferredLength(record.id, static_cast<uint16_t>(length));
        options_.states->SetJobFlags(record.id, mark);
    }

    std::span<uint8_t> word;
    // Computed in 64 bits so that an address near UINT32_MAX cannot wrap below the DB size.
    const uint64_t end = uint64_t{record.statusAddress} + kStatusWordSize;
    if (record.statusKind == kStatusWordBitMemory) {
        word = image_.Area(ImageArea::BitMemory, record.statusAddress, kStatusWordSize);
    } else if (record.statusKind == kStatusWordDb) {
        const std::optional<BlockView> db = image_.WritableBlock(MemoryImage::Directory(BLOCK_DB, record.statusDb));
        if (db && end <= db->body.size()) word = db->body.subspan(record.statusAddress, kStatusWordSize);
    }
    // With no usable status word, only the state table is updated.
    if (word.empty()) return;

    // StatusLock is taken inside DataLock, and WriteJobStatus keeps the same order.
    SemaphoreGuard status(StatusLock());
    // The low nibble of byte 1 is kept and the mark is ORed in; byte 0 is untouched.
    word[1] = static_cast<uint8_t>((word[1] & 0x0F) | mark);
    // The length is truncated to 16 bits, stored big-endian.
    store_be16(word.data() + 2, static_cast<uint16_t>(length));
}

// --- Process images ------------------------------------------------------------------

namespace {

struct ImageFlags {
    bool skipInputs;
    bool skipOutputs;
};

ImageFlags SkippedTransfers(const MemoryImage& image, const SysParam* parameters) {
    // The I/O-off bit skips both directions, whatever the station parameters say.
    const bool ioOff = (image.Load(layout::kIoFlagWord) & kIoOffBit) != 0;
    ImageFlags f{ioOff, ioOff};
    if (parameters) {
        const std::shared_ptr<const StationConfig> config = parameters->Snapshot();
        // A nonzero PII or PIO adds its own skip on top of the I/O-off bit.
        f.skipInputs = f.skipInputs || config->sdp.PII != 0;
        f.skipOutputs = f.skipOutputs || config->sdp.PIO != 0;
    }
    return f;
}

}  // namespace

int32_t ImageUser::TransferInputs() {
    if (SkippedTransfers(image_, options_.parameters).skipInputs) return 0;
    OnboardIo* onboard = options_.onboard;
    // -1 here means there is nothing to report, not a fault offset.
    if (onboard == nullptr || onboard->ModuleCount() < 1) return -1;

    // The windows and buffers are read under IoLock, as OnboardIo requires.
    SemaphoreGuard lock(IoLock());
    const OnboardWindow w = onboard->InputWindow();
    const std::span<uint8_t> buffer = onboard->InputBuffer(0);
    const std::span<uint8_t> inputs = image_.Area(ImageArea::Inputs);
    const OffsetRange range = TransferRange(w, buffer.size());
    int32_t r = -1;
    for (int32_t k = range.first; k < range.last; ++k) {
        // A zero in the enable map leaves that image byte untouched.
        if (w.enable[static_cast<size_t>(k)] == 0) continue;
        inputs[static_cast<size_t>(w.start + k)] = buffer[static_cast<size_t>(k)];
        // Only the first offset moved while the report flag was up is kept; later ones still move.
        if (r == -1 && onboard->ReportFlag()) r = k;
    }
    return r;
}

int32_t ImageUser::TransferOutputs() {
    if (SkippedTransfers(image_, options_.parameters).skipOutputs) return 0;
    // Results are ANDed with -1 as the identity: -1 & 5 gives 5, and -1 stays only when every part
    // returns -1.
    int32_t r = -1;
    const std::span<uint8_t> outputs = image_.Area(ImageArea::Outputs);
    if (OnboardIo* onboard = options_.onboard; onboard != nullptr && onboard->ModuleCount() >= 1) {
        SemaphoreGuard lock(IoLock());
        const OnboardWindow w = onboard->OutputWindow();
        const std::span<uint8_t> buffer = onboard->OutputBuffer(0);
        const OffsetRange range = TransferRange(w, buffer.size());
        for (int32_t k = range.first; k < range.last; ++k) {
            if (w.enable[static_cast<size_t>(k)] == 0) continue;
            buffer[static_cast<size_t>(k)] = outputs[static_cast<size_t>(w.start + k)];
            if (r == -1 && onboard->ReportFlag()) r = k;
        }
    }
    if (FieldbusIo* boards = options_.fieldbus; boards != nullptr && boards->BoardCount() >= 1)
        r &= boards->ExchangeAll(outputs, image_.Area(ImageArea::Inputs));
    if (PartnerIo* partners = options_.partners) {
        // Partners that neither are active nor have their own exchange flag are left out of the
        // AND.
        for (int k = 0; k < PartnerIo::kPartners; ++k)
            if (partners->ExchangesOutputs(k)) r &= partners->ExchangeOutputs(k);
    }
    return r;
}

void ImageUser::OutputsOff() {
    // The partners first: they keep the outputs they got, and a coupling
    // switched off before the clear sends nothing it read after it.
    if (PartnerIo* partners = options_.partners) {
        for (int k = 0; k < PartnerIo::kPartners; ++k) partners->OutputsOff(k);
    }
    {
        SemaphoreGuard lock(IoLock());
        // Images are zeroed under IoLock so that no module copy runs half-way through.
        ZeroProcessImages(image_);
        if (OnboardIo* onboard = options_.onboard; onboard != nullptr && onboard->ModuleCount() >= 1) {
            // Outputs are marked lost before every module's buffers are zeroed, not only module
            // 0's.
            onboard->SetOutputsLost(true);
            for (int32_t m = 0; m < onboard->ModuleCount(); ++m) {
                Zero(onboard->OutputBuffer(m));
                Zero(onboard->InputBuffer(m));
            }
        }
    }
    // The boards are switched off after IoLock is released.
    if (FieldbusIo* boards = options_.fieldbus; boards != nullptr && boards->BoardCount() >= 1) boards->OutputsOff();
}

void ImageUser::ClearIoBuffers() {
    if (OnboardIo* onboard = options_.onboard; onboard != nullptr && onboard->ModuleCount() >= 1) {
        SemaphoreGuard lock(IoLock());
        for (int32_t m = 0; m < onboard->ModuleCount(); ++m) {
            Zero(onboard->OutputBuffer(m));
            Zero(onboard->InputBuffer(m));
        }
        // Outputs are reported lost only while the modules are not ready.
        onboard->SetOutputsLost(!onboard->IsReady());
    }
    if (FieldbusIo* boards = options_.fieldbus; boards != nullptr && boards->BoardCount() >= 1)
        boards->ClearIoBuffers();
    if (PartnerIo* partners = options_.partners) {
        // Every partner is aborted, whether it exchanges outputs or not.
        for (int k = 0; k < PartnerIo::kPartners; ++k) partners->Abort(k);
    }
}

}  // namespace vanrix
