/*
 * Writes time-stamped diagnostic entries into the image's buffer, newest first, and reads them
 * back. AddEventById picks a constant template and AddEntry builds one from its arguments; both go
 * through Enter, which shifts the stored entries down one slot, writes the new one at index 0 and
 * raises the count. Enter and ReadEntries share one process-wide mutex, and every read of the
 * stored count is clamped to the buffer's capacity.
 */
#include "runtime/image/diag_writer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/byte_order.h"
#include "runtime/image/image_holder.h"

namespace vanrix {

const std::array<DiagTemplate, 15> kDiagTemplates{{
    {0x494E, 0xFF, 0x8F, 0x0000, 0x0000, 0x0000, 0x0000},
    {0x4300, 0xFF, 0xF3, 0x00CE, 0x0000, 0x0001, 0x0000},
    {0x530D, 0xFF, 0x04, 0x77C7, 0x0000, 0x0810, 0x7710},
    {0x4301, 0xFF, 0x46, 0x72C7, 0x494E, 0x0810, 0x7710},
    {0x1382, 0xFE, 0x64, 0x72C7, 0x494E, 0x0810, 0x7710},
    {0x4302, 0xFF, 0x68, 0x00C7, 0x0000, 0x0810, 0x7710},
    {0x4304, 0xFF, 0x84, 0x0000, 0x4D00, 0x0000, 0x0000},
    {0x4307, 0xFF, 0x42, 0x00CE, 0x0000, 0x0000, 0x0200},
    {0x430E, 0xFF, 0x23, 0x00CE, 0x0000, 0x0000, 0x0200},
    {0x1381, 0xFE, 0x64, 0x72C7, 0x4307, 0x0804, 0x0704},
    // The cold-restart request: 16#1381's entry for OB102.
    {0x1380, 0xFE, 0x66, 0x72C7, 0x4307, 0x0804, 0x0704},
    {0x4303, 0xFF, 0x84, 0x0000, 0x0000, 0x0000, 0x0000},
    {0x4563, 0xFF, 0x84, 0x8C70, 0x0101, 0x0200, 0x0600},
    {0x253A, 0xFE, 0x79, 0x8C7A, 0x0081, 0x000B, 0x0028},
    {0x4562, 0xFF, 0x84, 0x8C70, 0x0101, 0x000B, 0x0028},
}};

namespace {

// One lock for every writer of the process: all write into the one buffer.
std::mutex& DiagLock() {
    static std::mutex lock;
    return lock;
}

uint32_t ClampedCount(const MemoryImage& image) {
    // The count word is image content, so a larger stored value reads as a full buffer.
    return std::min(image.Load(layout::kDiagCount), layout::kDiagEntryCount);
}

}  // namespace

DiagWriter::DiagWriter(PlcTimeSource& time) : time_(&time) {}

DiagWriter::DiagWriter(MemoryImage image, PlcTimeSource& time) : image_(image), time_(&time) {}

int DiagWriter::Bind() {
    // Keeps the current built-in table and only swaps in the process base, which is null while
    // nothing is mapped.
    image_ = MemoryImage(ProcessWorkingAreaBase(), image_.Builtins());
    return 0;
}

int DiagWriter::AddEventById(uint16_t eventId) {
    // Looking the id up needs no lock: the table is constant.
    for (const DiagTemplate& t : kDiagTemplates) {
        // The ids in the table are distinct, so at most one entry is entered; an unknown id still
        // returns 0.
        if (t.eventId == eventId) {
            Enter(t);
            break;
        }
    }
    return 0;
}

int DiagWriter::AddEntry(uint16_t eventId, uint8_t priorityClass, uint8_t obNumber, uint16_t datId,
                         uint16_t info1, uint16_t info2High, uint16_t info2Low) {
    Enter({eventId, priorityClass, obNumber, datId, info1, info2High, info2Low});
    return 0;
}

void DiagWriter::Enter(const DiagTemplate& t) {
    const std::span<uint8_t> entries = image_.Bytes(layout::kDiagEntries);
    // An unbound image has no entry bytes, so nothing is written.
    if (entries.empty()) return;

    // Bytes 0-11 hold the template fields big-endian; bytes 12 onward receive the time stamp's
    // DATE_AND_TIME bytes.
    uint8_t entry[layout::kDiagEntrySize];
    store_be16(entry + 0, t.eventId);
    entry[2] = t.priorityClass;
    entry[3] = t.obNumber;
    store_be16(entry + 4, t.datId);
    store_be16(entry + 6, t.info1);
    store_be16(entry + 8, t.info2High);
    store_be16(entry + 10, t.info2Low);

    std::lock_guard<std::mutex> lock(DiagLock());
    // Read under the lock, so time stamps grow towards the newest entry.
    const PlcTimeStamp now = time_->ReadTime();
    std::memcpy(entry + 12, now.dateAndTime.data(), now.dateAndTime.size());

    // e.g. 0 stored gives 1 and moves nothing; with a full buffer of 120 the count stays 120 and
    // 119 entries move, so the oldest falls off.
    const uint32_t count = std::min(ClampedCount(image_) + 1, layout::kDiagEntryCount);
    // memmove, because source and destination overlap by all but one entry.
    std::memmove(entries.data() + layout::kDiagEntrySize, entries.data(),
                 size_t{count - 1} * layout::kDiagEntrySize);
    std::memcpy(entries.data(), entry, sizeof entry);
    // The count is stored after the entries and still under the lock, so a reader never sees it
    // ahead of them.
    image_.Store(layout::kDiagCount, count);
}

uint32_t DiagWriter::GetCount() const { return ClampedCount(image_); }

uint32_t DiagWriter::ReadEntries(std::span<uint8_t> destination, uint32_t first, uint32_t count) const {
    const std::span<uint8_t> entries = image_.Bytes(layout::kDiagEntries);
    if (entries.empty()) return 0;
    std::lock_guard<std::mutex> lock(DiagLock());
    const uint32_t stored = ClampedCount(image_);
    if (first >= stored) return 0;
    // Only whole entries count: a 50-byte destination holds 2. E.g. 5 stored, first 3, count 10
    // copies min(10, 2, 2) = 2.
    const auto room = static_cast<uint32_t>(destination.size() / layout::kDiagEntrySize);
    const uint32_t n = std::min({count, stored - first, room});
    std::memcpy(destination.data(), entries.data() + size_t{first} * layout::kDiagEntrySize,
                size_t{n} * layout::kDiagEntrySize);
    return n;
}

}  // namespace vanrix
