/*
 * Reads and writes PCI configuration space through configuration mechanism #1, and searches a
 * device table across buses. Every access goes through Select first, which writes the address
 * double word to the address port. The value then moves through the data port at an offset taken
 * from the register's low bits, always through the owned PortIoDriver. FindNextDevice keeps its
 * position in tableIndex_, bus_ and devfn_ between calls, so each call resumes after the previous
 * match, and passing restart resets that position.
 */
#include "runtime/fieldio/pci_config.h"

namespace vanrix {
namespace {

constexpr const char* kDeviceName = "PCIConf";
constexpr const char* kRegionName = "Main";
// Scans start at this value and step down by 8, so the function number stays 0.
constexpr int kLastDevfn = 0xF8;  // device 31, function 0

}  // namespace

PciConfig::PciConfig(const PciDeviceEntry* table, std::unique_ptr<PortIoDriver> driver)
    : table_(table), driver_(driver ? std::move(driver) : std::make_unique<DefaultPortIo>()) {}

int32_t PciConfig::Open() {
    if (const int32_t r = driver_->Open()) return r;
    return driver_->FinishOpen();
}

int32_t PciConfig::ClaimPorts() {
    if (const int32_t r = driver_->ClaimDevice(kDeviceName, 0, 0)) return r;
    if (const int32_t r = driver_->ClaimRegion(kRegionName, 0, kPciAddressPort, 8)) return r;
    return driver_->FinishOpen() != 0 ? 0 : 1;
}

void PciConfig::Select(int bus, int devfn, int reg) {
    // Bit 31 enables the access. The bus goes to bits 16 to 23, devfn to bits 8 to 15, and the
    // register with its low two bits cleared fills the rest. Example: bus 1, devfn 0xF8, reg 0x3E
    // gives 0x8001F83C.
    const uint32_t address = 0x80000000u | uint32_t(bus & 0xFF) << 16 | uint32_t(devfn & 0xFF) << 8 |
                             uint32_t(reg & 0xFC);
    driver_->WriteDword(kPciAddressPort, address);
}

int32_t PciConfig::ReadByte(int bus, int devfn, int reg, uint8_t& value) {
    Select(bus, devfn, reg);
    // The byte's place within the selected double word picks the data port. Example: reg 0x3E
    // gives reg & 3 = 2, so the byte is read at port 0xCFE.
    value = driver_->ReadByte(static_cast<uint16_t>(kPciDataPort + (reg & 3)));
    return 0;
}

int32_t PciConfig::ReadWord(int bus, int devfn, int reg, uint16_t& value) {
    Select(bus, devfn, reg);
    // reg & 2 picks the lower or upper half, so an odd register reads the word that starts one
    // byte below it.
    value = driver_->ReadWord(static_cast<uint16_t>(kPciDataPort + (reg & 2)));
    return 0;
}

int32_t PciConfig::ReadDword(int bus, int devfn, int reg, uint32_t& value) {
    Select(bus, devfn, reg);
    value = driver_->ReadDword(kPciDataPort);
    return 0;
}

int32_t PciConfig::WriteByte(int bus, int devfn, int reg, uint8_t value) {
    Select(bus, devfn, reg);
    driver_->WriteByte(static_cast<uint16_t>(kPciDataPort + (reg & 3)), value);
    return 0;
}

int32_t PciConfig::WriteWord(int bus, int devfn, int reg, uint16_t value) {
    Select(bus, devfn, reg);
    driver_->WriteWord(static_cast<uint16_t>(kPciDataPort + (reg & 2)), value);
    return 0;
}

int32_t PciConfig::WriteDword(int bus, int devfn, int reg, uint32_t value) {
    Select(bus, devfn, reg);
    driver_->WriteDword(kPciDataPort, value);
    return 0;
}

int32_t PciConfig::FindNextDevice(PciDeviceRecord& out, bool restart) {
    // Restart sets the position to the first entry, bus 0, device 31. Without restart the search
    // continues from wherever the previous call left the position.
    if (restart) tableIndex_ = 0, bus_ = 0, devfn_ = kLastDevfn;
    // A null table gives -1 before any port is touched.
    if (table_ == nullptr) return -1;
    for (; table_[tableIndex_].name != nullptr; ++tableIndex_, bus_ = 0, devfn_ = kLastDevfn) {
        const PciDeviceEntry& entry = table_[tableIndex_];
        for (; bus_ <= 255; ++bus_, devfn_ = kLastDevfn) {
            // Only function 0 of each device is probed. That is 32 probes per bus and 8192 per
            // table entry when nothing matches.
            for (; devfn_ >= 0; devfn_ -= 8) {
                uint16_t vendor = 0, device = 0;
                // Vendor (register 0) and device (register 2) lie in the same double word, which
                // is selected twice.
                ReadWord(bus_, devfn_, 0, vendor);
                ReadWord(bus_, devfn_, 2, device);
                if (vendor != entry.vendor || device != entry.device) continue;
                out.bus = static_cast<uint8_t>(bus_);
                out.devfn = static_cast<uint8_t>(devfn_);
                ReadByte(bus_, devfn_, 0x3C, out.interruptLine);
                for (int i = 0; i < 8; ++i) ReadDword(bus_, devfn_, 0x10 + 4 * i, out.registers[i]);
                // Continue after this device next time.
                const int32_t found = tableIndex_;
                // Example: a match at bus 3, devfn 0 leaves the position at bus 4, devfn 0xF8. A
                // match at bus 255, devfn 0 wraps to bus 0 of the next entry.
                devfn_ -= 8;
                if (devfn_ < 0) {
                    devfn_ = kLastDevfn;
                    if (++bus_ > 255) bus_ = 0, ++tableIndex_;
                }
                return found;
            }
        }
    }
    return -1;
}

int32_t PciConfig::EnableDevice(int bus, int devfn) {
    uint16_t command = 0;
    ReadWord(bus, devfn, 4, command);
    // Read-modify-write keeps the other command bits. The result is WriteWord's, which is always
    // 0.
    return WriteWord(bus, devfn, 4, static_cast<uint16_t>(command | 0x0005));
}

}  // namespace vanrix
