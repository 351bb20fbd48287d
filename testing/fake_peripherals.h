#pragma once
// Peripheral devices for tests: each a window [start, start + size) of the
// P area over a byte buffer, taking an access only when the window holds
// its first and last byte, as the PeripheralIo contract says. A device is
// the onboard module or a fieldbus board; only boards are counted and take
// range accesses, and a board that is not ready fails them. A failing
// device fails every access it holds, as a board whose exchange breaks.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "runtime/image/io_fault.h"
#include "runtime/instructions/common/peripheral_io.h"

namespace vanrix::testing {

class FakePeripherals final : public PeripheralIo {
public:
    struct Device {
        uint32_t start;
        std::vector<uint8_t> bytes;  // the window's size
        bool board = false;
        bool ready = true;  // a board that is not ready fails its range accesses
        bool failing = false;  // fails byte, word and double-word accesses
    };

    // An onboard device; returns the device's index.
    size_t Add(uint32_t start, std::vector<uint8_t> bytes) {
        devices.push_back({start, std::move(bytes)});
        return devices.size() - 1;
    }
    // A fieldbus board; returns the device's index.
    size_t AddBoard(uint32_t start, std::vector<uint8_t> bytes, bool ready = true) {
        devices.push_back({start, std::move(bytes), true, ready});
        return devices.size() - 1;
    }

    // A device whose every access fails; returns the device's index.
    size_t AddFailing(uint32_t start, std::vector<uint8_t> bytes) {
        devices.push_back({start, std::move(bytes), false, true, true});
        return devices.size() - 1;
    }

    PeripheralRead Read(uint32_t address, PeripheralWidth width) override {
        ++reads;
        Device* d = Find(address, width, false);
        if (d == nullptr) return {};
        if (d->failing) return Fail();
        uint32_t value = 0;
        for (uint32_t i = 0; i < width; ++i) value = value << 8 | d->bytes[address - d->start + i];
        return {PeripheralOutcome::Done, value};
    }
    PeripheralOutcome Write(uint32_t address, PeripheralWidth width, uint32_t value) override {
        ++writes;
        Device* d = Find(address, width, false);
        if (d == nullptr) return PeripheralOutcome::NotPresent;
        if (d->failing) return Fail().outcome;
        for (uint32_t i = 0; i < width; ++i)
            d->bytes[address - d->start + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
        return PeripheralOutcome::Done;
    }
    uint32_t DeviceCount() const override {
        uint32_t n = 0;
        for (const Device& d : devices) n += d.board;
        return n;
    }
    PeripheralOutcome ReadRange(uint32_t address, std::span<uint8_t> bytes) override {
        ++rangeReads;
        Device* d = Find(address, bytes.size(), true);
        if (d == nullptr) return PeripheralOutcome::NotPresent;
        if (!d->ready) return PeripheralOutcome::Failed;
        if (!bytes.empty()) std::memcpy(bytes.data(), d->bytes.data() + (address - d->start), bytes.size());
        return PeripheralOutcome::Done;
    }
    PeripheralOutcome WriteRange(uint32_t address, std::span<const uint8_t> bytes) override {
        ++rangeWrites;
        Device* d = Find(address, bytes.size(), true);
        if (d == nullptr) return PeripheralOutcome::NotPresent;
        if (!d->ready) return PeripheralOutcome::Failed;
        if (!bytes.empty()) std::memcpy(d->bytes.data() + (address - d->start), bytes.data(), bytes.size());
        return PeripheralOutcome::Done;
    }

    std::vector<Device> devices;
    // Where a failing device leaves its fault report; null: nowhere.
    SimulatedIoFaults* faults = nullptr;
    int reads = 0, writes = 0, rangeReads = 0, rangeWrites = 0;

private:
    PeripheralRead Fail() {
        if (faults != nullptr) faults->RaiseFieldbus();
        return {PeripheralOutcome::Failed, 0};
    }
    Device* Find(uint32_t address, uint64_t width, bool boardsOnly) {
        for (Device& d : devices) {
            if (boardsOnly && !d.board) continue;
            if (address >= d.start && uint64_t{address} + width <= uint64_t{d.start} + d.bytes.size()) return &d;
        }
        return nullptr;
    }
};

}  // namespace vanrix::testing
