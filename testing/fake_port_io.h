/*
 * Emulates the two-port PCI configuration mechanism: a dword written to the address port selects
 * an enabled bus, device-and-function and aligned register, and accesses to the four data-port
 * lanes then read or write that register's bytes in the matching device space. The driver calls
 * only record their order in `calls` and return the configurable results. Each port access is
 * appended to `accesses` with the value returned or written, so a test can check both the data and
 * the exact port sequence.
 */
#pragma once
// A PCI configuration space behind the configuration ports, for the tests of
// PciConfig: devices are 256-byte spaces keyed by bus and device-and-
// function; an absent device reads all ones, as on a real bus. Every port
// access is recorded.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/fieldio/pci_config.h"

namespace vanrix::testing {

// Ports outside the address port and the data lanes read all ones and ignore writes.
class FakePortIo final : public PortIoDriver {
public:
    struct Access {
        char kind;      // 'r' read, 'w' write
        int width;      // 1, 2, 4
        uint16_t port;
        uint32_t value;
    };

    // A device with vendor and device id; the rest of its space zero.
    std::vector<uint8_t>& AddDevice(int bus, int devfn, uint16_t vendor, uint16_t device) {
        // Re-adding a device resets its whole space to zero before the ids are stored.
        std::vector<uint8_t>& s = spaces_[Key(bus, devfn)];
        s.assign(256, 0);
        // Ids are stored little-endian: vendor 0x1234 gives byte 0 = 0x34 and byte 1 = 0x12.
        s[0] = static_cast<uint8_t>(vendor), s[1] = static_cast<uint8_t>(vendor >> 8);
        s[2] = static_cast<uint8_t>(device), s[3] = static_cast<uint8_t>(device >> 8);
        return s;
    }
    std::vector<uint8_t>& Space(int bus, int devfn) { return spaces_[Key(bus, devfn)]; }

    std::vector<Access> accesses;
    // Each driver call returns its field unchanged, so a test can make any step fail.
    int32_t claimResult = 0, openResult = 0, regionResult = 0, finishResult = 0;
    // Entries look like "claim <name> <a> <b>", "open", "region <name> <a> <first> <count>" and
    // "finish", in call order.
    std::vector<std::string> calls;

    int32_t ClaimDevice(const char* name, int32_t a, int32_t b) override {
        calls.push_back("claim " + std::string(name) + " " + std::to_string(a) + " " + std::to_string(b));
        return claimResult;
    }
    int32_t Open() override {
        calls.push_back("open");
        return openResult;
    }
    int32_t ClaimRegion(const char* name, int32_t a, uint16_t first, uint16_t count) override {
        calls.push_back("region " + std::string(name) + " " + std::to_string(a) + " " + std::to_string(first) + " " +
                        std::to_string(count));
        return regionResult;
    }
    int32_t FinishOpen() override {
        calls.push_back("finish");
        return finishResult;
    }
    uint8_t ReadByte(uint16_t port) override { return static_cast<uint8_t>(Read(port, 1)); }
    uint16_t ReadWord(uint16_t port) override { return static_cast<uint16_t>(Read(port, 2)); }
    uint32_t ReadDword(uint16_t port) override { return Read(port, 4); }
    void WriteByte(uint16_t port, uint8_t value) override { Write(port, 1, value); }
    void WriteWord(uint16_t port, uint16_t value) override { Write(port, 2, value); }
    void WriteDword(uint16_t port, uint32_t value) override { Write(port, 4, value); }

    // The last dword written to the address port; only a 4-byte access to that port reads or
    // writes it.
    uint32_t address = 0;

private:
    // Matches bits 8..23 of the address: bus 1, devfn 0x08 gives key 0x0108, the same as address
    // 0x80010800 selects.
    static int Key(int bus, int devfn) { return (bus & 0xFF) << 8 | (devfn & 0xFF); }

    // The byte at the selected register plus the port's lane.
    uint8_t* Lane(uint16_t port) {
        // Without the enable bit 31, or off the data lanes, there is no byte and the access
        // behaves as for an absent device.
        if (!(address & 0x80000000u) || port < kPciDataPort || port > kPciDataPort + 3) return nullptr;
        auto it = spaces_.find(static_cast<int>((address >> 8) & 0xFFFF));
        if (it == spaces_.end()) return nullptr;
        // The register is dword-aligned by masking with 0xFC; with address 0x80010806 and the port
        // at data + 2 the byte is offset 6.
        return it->second.data() + (address & 0xFC) + (port - kPciDataPort);
    }

    uint32_t Read(uint16_t port, int width) {
        // All ones of the access width: width 2 gives 0xFFFFFFFF >> 16 = 0xFFFF.
        uint32_t v = 0xFFFFFFFFu >> (32 - 8 * width);
        if (port == kPciAddressPort && width == 4) {
            v = address;
        } else if (uint8_t* p = Lane(port); p != nullptr && (port - kPciDataPort) + width <= 4) {
            v = 0;
            for (int i = 0; i < width; ++i) v |= uint32_t{p[i]} << (8 * i);
        }
        accesses.push_back({'r', width, port, v});
        return v;
    }

    void Write(uint16_t port, int width, uint32_t value) {
        // Writes are logged before they take effect, so writes that change nothing are still
        // logged.
        accesses.push_back({'w', width, port, value});
        if (port == kPciAddressPort && width == 4) {
            address = value;
        } else if (uint8_t* p = Lane(port); p != nullptr && (port - kPciDataPort) + width <= 4) {
            for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }

    std::map<int, std::vector<uint8_t>> spaces_;
};

}  // namespace vanrix::testing
