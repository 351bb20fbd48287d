#pragma once
// The writer of the diagnostic buffer: 120 entries of 20 bytes in the image,
// newest first, with their count. Every writer of the process (one per
// execution context, one per S7 server engine) goes through one lock.
//
// Event ids are logical values at this interface (16#2522 is 0x2522); only
// the stored entry holds them big-endian.
#include <array>
#include <cstdint>
#include <span>

#include "runtime/image/memory_image.h"
#include "runtime/image/plc_time.h"

namespace vanrix {

// The fields of an entry before its time stamp.
struct DiagTemplate {
    uint16_t eventId;
    uint8_t priorityClass;
    uint8_t obNumber;
    uint16_t datId;
    uint16_t info1;
    uint16_t info2High;
    uint16_t info2Low;
};

// The prepared entries of AddEventById.
extern const std::array<DiagTemplate, 15> kDiagTemplates;

class DiagWriter {
public:
    // Unbound until Bind: entering changes nothing, GetCount is 0.
    explicit DiagWriter(PlcTimeSource& time = DefaultPlcTime());
    DiagWriter(MemoryImage image, PlcTimeSource& time = DefaultPlcTime());
    virtual ~DiagWriter() = default;

    // The process's working area (ProcessWorkingAreaBase). 0.
    int Bind();
    void Bind(MemoryImage image) { image_ = image; }
    void SetTimeSource(PlcTimeSource& time) { time_ = &time; }

    // Enters the template with this id, time-stamped; an unknown id enters
    // nothing. 0.
    int AddEventById(uint16_t eventId);
    // Enters an entry built from the arguments, time-stamped. 0.
    int AddEntry(uint16_t eventId, uint8_t priorityClass, uint8_t obNumber, uint16_t datId, uint16_t info1,
                 uint16_t info2High, uint16_t info2Low);
    // The stored count, clamped to 0..120 (the image is outside input).
    uint32_t GetCount() const;
    // Copies up to `count` entries from index `first` (0 = newest) into
    // `destination`, clamped to the stored entries and to whole entries of
    // the destination. Returns the number of entries copied.
    uint32_t ReadEntries(std::span<uint8_t> destination, uint32_t first, uint32_t count) const;

private:
    void Enter(const DiagTemplate& t);

    MemoryImage image_;
    PlcTimeSource* time_;
};

}  // namespace vanrix
