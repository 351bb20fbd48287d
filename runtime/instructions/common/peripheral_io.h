#pragma once
// The peripheral area (P, addresses 0 to 32767) as the instructions see it:
// the devices behind it answer byte, word and double-word accesses. Boards
// and the onboard module plug in behind this seam (runtime/fieldio); a
// context without it has none, and every access is "not present". The system
// functions that move a whole range (DPRD_DAT, DPWR_DAT) reach the
// fieldbus boards alone, through the range accesses.
//
// Contract of every implementation:
//   - a device takes an access only when its window holds the access's
//     first and its last byte; otherwise the access is not present, so no
//     copy ever reaches outside a device's buffer;
//   - values are big-endian: the byte at `address` is the most significant;
//   - it may be called from every OB task's thread at once and keeps its
//     own locking short (the handlers take no lock of their own).
#include <cstdint>
#include <span>

namespace vanrix {

// A width of the peripheral accesses, in bytes: 1, 2 or 4.
using PeripheralWidth = uint32_t;

// How an access ended: no device's window holds the whole access; a device
// holds it but the exchange failed (a board not ready; the device's fault
// report stays set for the error path); or the bytes were exchanged.
enum class PeripheralOutcome : uint8_t { NotPresent, Failed, Done };

struct PeripheralRead {
    PeripheralOutcome outcome = PeripheralOutcome::NotPresent;
    uint32_t value = 0;  // zero-extended; 0 unless Done
};

class PeripheralIo {
public:
    virtual ~PeripheralIo() = default;
    virtual PeripheralRead Read(uint32_t address, PeripheralWidth width) = 0;
    // The low `width` bytes of `value`, most significant first.
    virtual PeripheralOutcome Write(uint32_t address, PeripheralWidth width, uint32_t value) = 0;

    // The fieldbus boards behind the area; 0 without any. The onboard
    // module is not counted.
    virtual uint32_t DeviceCount() const = 0;
    // The range [address, address + bytes.size()) of one board's input
    // (ReadRange) or output (WriteRange) window, in the process-image
    // address space. Only a board whose window holds the whole range takes
    // it, never the onboard module; `bytes` changes only with Done.
    virtual PeripheralOutcome ReadRange(uint32_t address, std::span<uint8_t> bytes) = 0;
    virtual PeripheralOutcome WriteRange(uint32_t address, std::span<const uint8_t> bytes) = 0;
};

// The devices of a context without field I/O (tests, tools): nothing is
// present, no board is counted.
PeripheralIo& NoPeripherals();

}  // namespace vanrix
