#pragma once
// Peripheral devices for tests: each a window [start, start + size) of the
// P area over a byte buffer, taking an access only when the window holds
// its first and last byte, as the PeripheralIo contract says.
#include <cstdint>
#include <vector>

#include "runtime/instructions/common/peripheral_io.h"

namespace vanrix::testing {

class FakePeripherals final : public PeripheralIo {
public:
    struct Device {
        uint32_t start;
        std::vector<uint8_t> bytes;  // the window's size
    };

    // Returns the device's index.
    size_t Add(uint32_t start, std::vector<uint8_t> bytes) {
        devices.push_back({start, std::move(bytes)});
        return devices.size() - 1;
    }

    PeripheralRead Read(uint32_t address, PeripheralWidth width) override {
        ++reads;
        Device* d = Find(address, width);
        if (d == nullptr) return {};
        uint32_t value = 0;
        for (uint32_t i = 0; i < width; ++i) value = value << 8 | d->bytes[address - d->start + i];
        return {true, value};
    }
    bool Write(uint32_t address, PeripheralWidth width, uint32_t value) override {
        ++writes;
        Device* d = Find(address, width);
        if (d == nullptr) return false;
        for (uint32_t i = 0; i < width; ++i)
            d->bytes[address - d->start + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
        return true;
    }

    std::vector<Device> devices;
    int reads = 0, writes = 0;

private:
    Device* Find(uint32_t address, uint32_t width) {
        for (Device& d : devices)
            if (address >= d.start && uint64_t{address} + width <= uint64_t{d.start} + d.bytes.size()) return &d;
        return nullptr;
    }
};

}  // namespace vanrix::testing
