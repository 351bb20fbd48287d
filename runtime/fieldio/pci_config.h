#pragma once
// PCI configuration space through configuration mechanism #1: the address
// goes to port 0xCF8 as a double word, the data through ports 0xCFC to
// 0xCFF. Port input and output go through a PortIoDriver; the runtime's
// default driver claims nothing and reads 0, so the runtime never needs a
// privilege and never touches a port. Tests model a configuration space
// (testing/fake_port_io.h).
//
// The boards themselves are found and mapped by their driver; the search
// here serves tests and tools.
#include <cstdint>
#include <memory>

namespace vanrix {

inline constexpr uint16_t kPciAddressPort = 0xCF8;
inline constexpr uint16_t kPciDataPort = 0xCFC;

// The port accesses the configuration space needs.
class PortIoDriver {
public:
    virtual ~PortIoDriver() = default;
    virtual int32_t ClaimDevice(const char* name, int32_t a, int32_t b) = 0;
    virtual int32_t Open() = 0;
    virtual int32_t ClaimRegion(const char* name, int32_t a, uint16_t firstPort, uint16_t count) = 0;
    virtual int32_t FinishOpen() = 0;
    virtual uint8_t ReadByte(uint16_t port) = 0;
    virtual uint16_t ReadWord(uint16_t port) = 0;
    virtual uint32_t ReadDword(uint16_t port) = 0;
    virtual void WriteByte(uint16_t port, uint8_t value) = 0;
    virtual void WriteWord(uint16_t port, uint16_t value) = 0;
    virtual void WriteDword(uint16_t port, uint32_t value) = 0;
};

// The runtime's driver: claim, open and finish fail with -1, reads give 0,
// writes go nowhere.
class DefaultPortIo final : public PortIoDriver {
public:
    int32_t ClaimDevice(const char*, int32_t, int32_t) override { return -1; }
    int32_t Open() override { return -1; }
    int32_t ClaimRegion(const char*, int32_t, uint16_t, uint16_t) override { return -1; }
    int32_t FinishOpen() override { return -1; }
    uint8_t ReadByte(uint16_t) override { return 0; }
    uint16_t ReadWord(uint16_t) override { return 0; }
    uint32_t ReadDword(uint16_t) override { return 0; }
    void WriteByte(uint16_t, uint8_t) override {}
    void WriteWord(uint16_t, uint16_t) override {}
    void WriteDword(uint16_t, uint32_t) override {}
};

// One entry of a device table; a null name ends the table.
struct PciDeviceEntry {
    const char* name;
    uint16_t vendor;
    uint16_t device;
};

// The PCI bridges of the CIF boards.
inline constexpr PciDeviceEntry kCifPciBridges[] = {
    {"CIF-PCI Boards", 0x10B5, 0x9050},
    {"CIF-PCI Boards", 0x10B5, 0x9030},
    {nullptr, 0, 0},
};

// What FindNextDevice reports of a device found.
struct PciDeviceRecord {
    uint8_t bus = 0;
    uint8_t devfn = 0;
    uint8_t interruptLine = 0;      // register 0x3C
    uint32_t registers[8] = {};     // 0x10 to 0x2C: the base addresses and the two after
};

class PciConfig {
public:
    // `table` may be null (no search); null `driver`: the default driver.
    explicit PciConfig(const PciDeviceEntry* table = nullptr, std::unique_ptr<PortIoDriver> driver = nullptr);
    virtual ~PciConfig() = default;

    // The driver's open, or when that gave 0, its finish. -1 with the
    // default driver.
    int32_t Open();
    // Claims the device and the ports 0xCF8 to 0xCFF: the first non-zero
    // result of the claims, else 1 when the finish gave 0 and 0 when it did not.
    int32_t ClaimPorts();

    // Bus and device-and-function are taken modulo 256. 0.
    int32_t ReadByte(int bus, int devfn, int reg, uint8_t& value);
    int32_t ReadWord(int bus, int devfn, int reg, uint16_t& value);
    int32_t ReadDword(int bus, int devfn, int reg, uint32_t& value);
    int32_t WriteByte(int bus, int devfn, int reg, uint8_t value);
    int32_t WriteWord(int bus, int devfn, int reg, uint16_t value);
    int32_t WriteDword(int bus, int devfn, int reg, uint32_t value);

    // The next device of the table: entries in order, buses 0 to 255,
    // devices 31 down to 0 (function 0). The entry's index, or -1 once the
    // table is exhausted. `restart` begins again. Only reads.
    int32_t FindNextDevice(PciDeviceRecord& out, bool restart);
    // Sets the command register's I/O space and bus master bits.
    int32_t EnableDevice(int bus, int devfn);

    PortIoDriver& Driver() { return *driver_; }

private:
    void Select(int bus, int devfn, int reg);

    const PciDeviceEntry* table_;
    std::unique_ptr<PortIoDriver> driver_;
    int32_t tableIndex_ = 0;
    int32_t devfn_ = 0;
    int32_t bus_ = 0;
};

}  // namespace vanrix
