#pragma once
// The configuration ports over Linux's sysfs: an address written to 0xCF8
// selects DEVICES/0000:BB:DD.F/config, and the data lanes read that file at
// the register plus the lane. Read-only and unprivileged: writes to the data
// ports go nowhere, and a device or byte the file does not give (absent, or
// past the 64 bytes an ordinary user may read) reads all ones, as an empty
// slot does on a real bus. For tests that compare with what the system
// reports; `devices` may be a tree a test builds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "runtime/fieldio/pci_config.h"

namespace vanrix::testing {

class SysfsPortIo final : public PortIoDriver {
public:
    explicit SysfsPortIo(std::filesystem::path devices = "/sys/bus/pci/devices") : devices_(std::move(devices)) {}

    int32_t ClaimDevice(const char*, int32_t, int32_t) override { return 0; }
    int32_t Open() override { return std::filesystem::is_directory(devices_) ? 0 : -1; }
    int32_t ClaimRegion(const char*, int32_t, uint16_t, uint16_t) override { return 0; }
    int32_t FinishOpen() override { return 0; }
    uint8_t ReadByte(uint16_t port) override { return static_cast<uint8_t>(Read(port, 1)); }
    uint16_t ReadWord(uint16_t port) override { return static_cast<uint16_t>(Read(port, 2)); }
    uint32_t ReadDword(uint16_t port) override { return Read(port, 4); }
    void WriteByte(uint16_t, uint8_t) override {}
    void WriteWord(uint16_t, uint16_t) override {}
    void WriteDword(uint16_t port, uint32_t value) override {
        if (port == kPciAddressPort) address_ = value;
    }

private:
    uint32_t Read(uint16_t port, int width) {
        const uint32_t ones = 0xFFFFFFFFu >> (32 - 8 * width);
        if (port == kPciAddressPort) return width == 4 ? address_ : ones;
        const int lane = port - kPciDataPort;
        if ((address_ & 0x80000000u) == 0 || lane < 0 || lane + width > 4) return ones;
        char name[64];
        std::snprintf(name, sizeof name, "0000:%02x:%02x.%x/config", (address_ >> 16) & 0xFF, (address_ >> 11) & 0x1F,
                      (address_ >> 8) & 0x7);
        const int fd = ::open((devices_ / name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return ones;
        uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        const ssize_t got = ::pread(fd, bytes, static_cast<size_t>(width), (address_ & 0xFC) + lane);
        ::close(fd);
        uint32_t value = 0;
        for (int i = width - 1; i >= 0; --i) value = value << 8 | (i < got ? bytes[i] : 0xFF);
        return value;
    }

    std::filesystem::path devices_;
    uint32_t address_ = 0;
};

}  // namespace vanrix::testing
