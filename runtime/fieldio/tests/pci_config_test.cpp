// PCI configuration access over a modelled configuration space: the address
// and data lanes of each access width, the search order of the device table
// and what the runtime's own driver does (nothing); then over sysfs, on a
// device tree of the test's own and on this machine's device 00:00.0.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/fieldio/pci_config.h"
#include "testing/fake_port_io.h"
#include "testing/sysfs_port_io.h"
#include "testing/temp_dir.h"

namespace vanrix {
namespace {

using testing::FakePortIo;

// Rig keeps a raw pointer to the FakePortIo that PciConfig owns, valid while pci lives, for
// inspecting accesses and setting results.
struct Rig {
    FakePortIo* io;
    std::unique_ptr<PciConfig> pci;
};

// The address is taken before the move, since the unique_ptr is empty after it.
Rig MakeRig(const PciDeviceEntry* table = nullptr) {
    auto io = std::make_unique<FakePortIo>();
    FakePortIo* raw = io.get();
    return {raw, std::make_unique<PciConfig>(table, std::move(io))};
}

// Each access writes the address as a double word to 0xCF8, then uses the
// data lane of its width.
TEST(PciConfig, AddressAndDataLanes) {
    struct Row {
        const char* name;
        int bus, devfn, reg, width;
        uint32_t address;
        uint16_t port;
        uint32_t value;
    };
    // The address is 0x80000000 with bus, devfn and the register rounded down to 4 at bits 16, 8
    // and 0: bus 1, devfn 0x08, register 0x3D gives 0x8001083C. The data port is 0xCFC plus the
    // register's low two bits for a byte, plus only bit 1 for a word, and 0xCFC for a double word.
    // So a word at 0x05 reads bytes 4 and 5 as 0x0504.
    const Row rows[] = {
        {"byte at 0x3D", 1, 0x08, 0x3D, 1, 0x8001083C, 0xCFD, 0x3D},
        {"byte at 0x3F", 1, 0x08, 0x3F, 1, 0x8001083C, 0xCFF, 0x3F},
        {"word at 0x02: the device id", 1, 0x08, 0x02, 2, 0x80010800, 0xCFE, 0x5678},
        {"word at 0x05", 1, 0x08, 0x05, 2, 0x80010804, 0xCFC, 0x0504},
        {"word at 0x06", 1, 0x08, 0x06, 2, 0x80010804, 0xCFE, 0x0706},
        {"double word at 0x13", 1, 0x08, 0x13, 4, 0x80010810, 0xCFC, 0x13121110},
        {"bus and devfn modulo 256", 257, 0x108, 0x3D, 1, 0x8001083C, 0xCFD, 0x3D},
        {"register modulo 256", 1, 0x08, 0x13D, 1, 0x8001083C, 0xCFD, 0x3D},
    };
    for (const Row& r : rows) {
        Rig rig = MakeRig();
        std::vector<uint8_t>& space = rig.io->AddDevice(1, 0x08, 0x1234, 0x5678);
        // Bytes from 4 up hold their own offset, so each value shows which bytes were read. Bytes
        // 0-3 keep the ids AddDevice wrote, as the word at 0x02 shows.
        for (int i = 4; i < 256; ++i) space[i] = static_cast<uint8_t>(i);
        uint32_t value = 0;
        if (r.width == 1) {
            uint8_t v = 0;
            EXPECT_EQ(rig.pci->ReadByte(r.bus, r.devfn, r.reg, v), 0);
            value = v;
        } else if (r.width == 2) {
            uint16_t v = 0;
            EXPECT_EQ(rig.pci->ReadWord(r.bus, r.devfn, r.reg, v), 0);
            value = v;
        } else {
            EXPECT_EQ(rig.pci->ReadDword(r.bus, r.devfn, r.reg, value), 0);
        }
        // Each read makes exactly two port accesses: the address write, then one data access of
        // the row's width.
        ASSERT_EQ(rig.io->accesses.size(), 2u) << r.name;
        EXPECT_EQ(rig.io->accesses[0].kind, 'w');
        EXPECT_EQ(rig.io->accesses[0].width, 4);
        EXPECT_EQ(rig.io->accesses[0].port, 0xCF8);
        EXPECT_EQ(rig.io->accesses[0].value, r.address) << r.name;
        EXPECT_EQ(rig.io->accesses[1].width, r.width) << r.name;
        EXPECT_EQ(rig.io->accesses[1].port, r.port) << r.name;
        EXPECT_EQ(value, r.value) << r.name;
    }
}

TEST(PciConfig, WritesUseTheSameLanes) {
    Rig rig = MakeRig();
    std::vector<uint8_t>& space = rig.io->AddDevice(0, 0x10, 0x1234, 0x5678);
    rig.pci->WriteByte(0, 0x10, 0x3D, 0xAB);
    rig.pci->WriteWord(0, 0x10, 0x06, 0xBEEF);
    rig.pci->WriteDword(0, 0x10, 0x10, 0x11223344);
    EXPECT_EQ(space[0x3D], 0xAB);
    // Data is stored little-endian: 0xBEEF at 0x06 puts 0xEF at 6 and 0xBE at 7.
    EXPECT_EQ(space[0x06], 0xEF);
    EXPECT_EQ(space[0x07], 0xBE);
    EXPECT_EQ(space[0x10], 0x44);
    EXPECT_EQ(space[0x13], 0x11);
    // Each write is two accesses, so index 1 is the byte write's data access and index 3 the word
    // write's.
    EXPECT_EQ(rig.io->accesses[1].port, 0xCFD);
    EXPECT_EQ(rig.io->accesses[1].width, 1);
    EXPECT_EQ(rig.io->accesses[3].port, 0xCFE);
}

// Entries in table order, buses ascending, devices 31 down to 0 with
// function 0 only; each call continues after the last find; the command
// register is left as it was.
TEST(PciConfig, FindNextDeviceOrder) {
    // The expected results have entry 0 of kCifPciBridges matching the 0x9050 devices three times,
    // and entry 1 matching the 0x9030 device once.
    Rig rig = MakeRig(kCifPciBridges);
    rig.io->AddDevice(0, 0x08, 0x10B5, 0x9050);   // device 1
    rig.io->AddDevice(0, 0xF0, 0x10B5, 0x9050);   // device 30: before device 1
    rig.io->AddDevice(2, 0x00, 0x10B5, 0x9050);   // bus 2, device 0
    // devfn 0xF9 is device 31, function 1, which is skipped because only function 0 of each device
    // is read.
    rig.io->AddDevice(0, 0xF9, 0x10B5, 0x9050);   // function 1: never looked at
    std::vector<uint8_t>& second = rig.io->AddDevice(1, 0x18, 0x10B5, 0x9030);  // the table's second entry
    rig.io->AddDevice(3, 0x20, 0x10B5, 0x9999);   // not in the table
    second[0x3C] = 11;
    // Registers 0x10-0x2F become the record's eight little-endian double words and 0x3C its
    // interrupt line. Only the last find's record is checked.
    for (int i = 0; i < 32; ++i) second[0x10 + i] = static_cast<uint8_t>(0xA0 + i);
    // The command register gets a known value, so the check at the end shows the search left it
    // alone.
    second[4] = 0x02;

    struct Found {
        int32_t index;
        uint8_t bus, devfn;
    };
    // Device 30 (devfn 0xF0) comes before device 1 on bus 0, then bus 2 follows. Entry 1's device
    // on bus 1 comes only after entry 0 has run through all buses.
    const Found expected[] = {{0, 0, 0xF0}, {0, 0, 0x08}, {0, 2, 0x00}, {1, 1, 0x18}};
    PciDeviceRecord record;
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(rig.pci->FindNextDevice(record, i == 0), expected[i].index) << i;
        EXPECT_EQ(record.bus, expected[i].bus) << i;
        EXPECT_EQ(record.devfn, expected[i].devfn) << i;
    }
    EXPECT_EQ(record.interruptLine, 11);
    EXPECT_EQ(record.registers[0], 0xA3A2A1A0u);
    EXPECT_EQ(record.registers[7], 0xBFBEBDBCu);
    // Once the search is exhausted, it keeps returning -1 until a call passes true.
    EXPECT_EQ(rig.pci->FindNextDevice(record, false), -1);
    EXPECT_EQ(rig.pci->FindNextDevice(record, false), -1);
    // Restart: from the beginning again.
    EXPECT_EQ(rig.pci->FindNextDevice(record, true), 0);
    EXPECT_EQ(record.devfn, 0xF0);
    for (const auto& a : rig.io->accesses) {
        if (a.kind == 'w') {
            EXPECT_EQ(a.port, 0xCF8) << "the search only reads";
        }
    }
    EXPECT_EQ(second[4], 0x02);
}

TEST(PciConfig, EnableDeviceSetsIoAndBusMaster) {
    Rig rig = MakeRig();
    std::vector<uint8_t>& space = rig.io->AddDevice(4, 0x28, 0x10B5, 0x9050);
    space[4] = 0x42, space[5] = 0x01;
    EXPECT_EQ(rig.pci->EnableDevice(4, 0x28), 0);
    // EnableDevice ORs 0x05 into the command byte, so 0x42 becomes 0x47, and the high byte 0x01 is
    // kept.
    EXPECT_EQ(space[4], 0x47);
    EXPECT_EQ(space[5], 0x01);
}

TEST(PciConfig, OpenAndClaimPorts) {
    struct Row {
        int32_t claim, open, region, finish;
        int32_t openResult, claimResult;
    };
    // Each row gives the fake's claim, open, region and finish results, then the expected Open and
    // ClaimPorts results. A failing claim or region result comes back as ClaimPorts' own.
    const Row rows[] = {
        {0, 0, 0, 0, 0, 1},
        {0, 0, 0, 5, 5, 0},
        {0, -3, 0, 0, -3, 1},
        {-7, 0, 0, 0, 0, -7},
        {0, 0, -9, 0, 0, -9},
    };
    for (const Row& r : rows) {
        Rig rig = MakeRig();
        rig.io->claimResult = r.claim, rig.io->openResult = r.open, rig.io->regionResult = r.region,
        rig.io->finishResult = r.finish;
        EXPECT_EQ(rig.pci->Open(), r.openResult);
        EXPECT_EQ(rig.pci->ClaimPorts(), r.claimResult);
    }
    Rig rig = MakeRig();
    rig.pci->ClaimPorts();
    // 3320 is 0xCF8, so the region covers the eight ports 0xCF8 to 0xCFF, claimed before and
    // finished after.
    EXPECT_EQ(rig.io->calls, (std::vector<std::string>{"claim PCIConf 0 0", "region Main 0 3320 8", "finish"}));
}

TEST(PciConfig, DefaultDriverFailsToOpenAndReadsZero) {
    // With no port driver, Open and ClaimPorts fail with -1, reads give 0 and return 0, writes
    // return 0 and the search finds nothing.
    PciConfig pci(kCifPciBridges);
    EXPECT_EQ(pci.Open(), -1);
    EXPECT_EQ(pci.ClaimPorts(), -1);
    uint32_t value = 0xFFFFFFFF;
    EXPECT_EQ(pci.ReadDword(0, 0, 0, value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(pci.WriteByte(0, 0, 0, 1), 0);
    PciDeviceRecord record;
    EXPECT_EQ(pci.FindNextDevice(record, true), -1);
}

// The configuration ports over a sysfs tree the test builds: a CIF bridge
// at bus 1, devfn 0x08, and device 00:00.0 with only the 64 bytes an
// ordinary user may read.
TEST(PciConfigSysfs, LanesAbsentBytesAndTheSearchOverADeviceTree) {
    testing::TempDir dir;
    const auto config = [&](const char* device, std::vector<uint8_t> bytes) {
        std::filesystem::create_directories(dir.path() / device);
        std::ofstream(dir.path() / device / "config", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    std::vector<uint8_t> bridge(256, 0);
    bridge[0] = 0xB5, bridge[1] = 0x10, bridge[2] = 0x50, bridge[3] = 0x90;
    bridge[0x10] = 0x01, bridge[0x11] = 0xE0;
    bridge[0x3C] = 0x0B, bridge[0x3D] = 0x01;
    // sysfs names a device by domain, bus, device and function. devfn 0x08 is device 1, function
    // 0, so the bridge on bus 1 is 0000:01:01.0.
    config("0000:01:01.0", bridge);
    // The file for 00:00.0 holds only 64 bytes, so reads from 0x40 on find no bytes.
    std::vector<uint8_t> host(64, 0);
    host[0] = 0x86, host[1] = 0x80, host[2] = 0x57, host[3] = 0x0D;
    config("0000:00:00.0", host);

    PciConfig pci(kCifPciBridges, std::make_unique<testing::SysfsPortIo>(dir.path()));
    EXPECT_EQ(pci.Open(), 0);
    struct Row {
        int bus, devfn, reg, width;
        uint32_t value;
    };
    // Reads use the same lanes as the port model: a word at 0x3C is 0x010B from bytes 0x3C and
    // 0x3D, and a double word at 0x11 reads from 0x10. Bytes past a short file and missing devices
    // (bus 2, devfn 0x09 as function 1, devfn 0x10 as device 2) read as all ones.
    const Row rows[] = {
        {1, 0x08, 0x00, 4, 0x905010B5}, {1, 0x08, 0x02, 2, 0x9050},     {1, 0x08, 0x3D, 1, 0x01},
        {1, 0x08, 0x3C, 2, 0x010B},     {1, 0x08, 0x11, 4, 0x0000E001}, {257, 0x108, 0x3D, 1, 0x01},
        {0, 0x00, 0x00, 4, 0x0D578086}, {0, 0x00, 0x40, 4, 0xFFFFFFFF}, {0, 0x00, 0x42, 2, 0xFFFF},
        {2, 0x00, 0x00, 4, 0xFFFFFFFF}, {1, 0x09, 0x00, 2, 0xFFFF},     {1, 0x10, 0x03, 1, 0xFF},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "bus " << r.bus << " devfn " << r.devfn << " reg " << r.reg);
        uint8_t b = 0;
        uint16_t w = 0;
        uint32_t d = 0;
        if (r.width == 1) {
            pci.ReadByte(r.bus, r.devfn, r.reg, b);
            d = b;
        } else if (r.width == 2) {
            pci.ReadWord(r.bus, r.devfn, r.reg, w);
            d = w;
        } else {
            pci.ReadDword(r.bus, r.devfn, r.reg, d);
        }
        EXPECT_EQ(d, r.value);
    }
    // Read-only: a write leaves the device as it was.
    EXPECT_EQ(pci.WriteByte(1, 0x08, 0x3C, 0x22), 0);
    // The write still returned 0, and reading the byte back shows whether it changed.
    uint8_t line = 0;
    pci.ReadByte(1, 0x08, 0x3C, line);
    EXPECT_EQ(line, 0x0B);

    PciDeviceRecord record;
    // Only the bridge matches the table, as entry 0. Its first register is the double word at
    // 0x10, 0xE001, and the search does not report the host device.
    EXPECT_EQ(pci.FindNextDevice(record, true), 0);
    EXPECT_EQ(record.bus, 1);
    EXPECT_EQ(record.devfn, 0x08);
    EXPECT_EQ(record.interruptLine, 0x0B);
    EXPECT_EQ(record.registers[0], 0x0000E001u);
    EXPECT_EQ(pci.FindNextDevice(record, false), -1);

    EXPECT_EQ(testing::SysfsPortIo(dir.path() / "missing").Open(), -1);
}

// This machine's device 00:00.0 through sysfs, as lspci (pciutils) shows it.
TEST(PciConfigSysfs, DeviceZeroAsLspciShowsIt) {
    std::string lspci;
    // Every path is tried, and the last executable one is kept.
    for (const char* path : {"/usr/bin/lspci", "/usr/sbin/lspci", "/bin/lspci", "/sbin/lspci"})
        if (::access(path, X_OK) == 0) lspci = path;
    if (lspci.empty()) GTEST_SKIP() << "lspci (pciutils) is not installed";
    if (!std::filesystem::exists("/sys/bus/pci/devices/0000:00:00.0/config")) GTEST_SKIP() << "no PCI device 00:00.0";
    FILE* out = ::popen((lspci + " -s 0000:00:00.0 -x 2>/dev/null").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char chunk[256];
    // Reads the whole output until fread returns 0.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
    ::pclose(out);
    // "00: 86 80 57 0d ...": the first four bytes of the space.
    const size_t row = text.find("\n00: ");
    ASSERT_NE(row, std::string::npos) << text;
    // The twelve characters after "00: " hold four two-digit hex bytes with their spaces.
    std::istringstream bytes(text.substr(row + 5, 12));
    uint32_t expected = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned byte = 0;
        ASSERT_TRUE(bytes >> std::hex >> byte) << text;
        // The first byte goes lowest, matching the little-endian value ReadDword returns.
        expected |= byte << (8 * i);
    }
    PciConfig pci(nullptr, std::make_unique<testing::SysfsPortIo>());
    uint32_t value = 0;
    EXPECT_EQ(pci.ReadDword(0, 0, 0, value), 0);
    EXPECT_EQ(value, expected) << text;
}

}  // namespace
}  // namespace vanrix
