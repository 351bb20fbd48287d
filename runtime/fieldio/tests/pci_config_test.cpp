// PCI configuration access over a modelled configuration space: the address
// and data lanes of each access width, the search order of the device table
// and what the runtime's own driver does (nothing).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "runtime/fieldio/pci_config.h"
#include "testing/fake_port_io.h"

namespace vanrix {
namespace {

using testing::FakePortIo;

struct Rig {
    FakePortIo* io;
    std::unique_ptr<PciConfig> pci;
};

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
    EXPECT_EQ(space[0x06], 0xEF);
    EXPECT_EQ(space[0x07], 0xBE);
    EXPECT_EQ(space[0x10], 0x44);
    EXPECT_EQ(space[0x13], 0x11);
    EXPECT_EQ(rig.io->accesses[1].port, 0xCFD);
    EXPECT_EQ(rig.io->accesses[1].width, 1);
    EXPECT_EQ(rig.io->accesses[3].port, 0xCFE);
}

// Entries in table order, buses ascending, devices 31 down to 0 with
// function 0 only; each call continues after the last find; the command
// register is left as it was.
TEST(PciConfig, FindNextDeviceOrder) {
    Rig rig = MakeRig(kCifPciBridges);
    rig.io->AddDevice(0, 0x08, 0x10B5, 0x9050);   // device 1
    rig.io->AddDevice(0, 0xF0, 0x10B5, 0x9050);   // device 30: before device 1
    rig.io->AddDevice(2, 0x00, 0x10B5, 0x9050);   // bus 2, device 0
    rig.io->AddDevice(0, 0xF9, 0x10B5, 0x9050);   // function 1: never looked at
    std::vector<uint8_t>& second = rig.io->AddDevice(1, 0x18, 0x10B5, 0x9030);  // the table's second entry
    rig.io->AddDevice(3, 0x20, 0x10B5, 0x9999);   // not in the table
    second[0x3C] = 11;
    for (int i = 0; i < 32; ++i) second[0x10 + i] = static_cast<uint8_t>(0xA0 + i);
    second[4] = 0x02;

    struct Found {
        int32_t index;
        uint8_t bus, devfn;
    };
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
    EXPECT_EQ(space[4], 0x47);
    EXPECT_EQ(space[5], 0x01);
}

TEST(PciConfig, OpenAndClaimPorts) {
    struct Row {
        int32_t claim, open, region, finish;
        int32_t openResult, claimResult;
    };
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
    EXPECT_EQ(rig.io->calls, (std::vector<std::string>{"claim PCIConf 0 0", "region Main 0 3320 8", "finish"}));
}

TEST(PciConfig, DefaultDriverFailsToOpenAndReadsZero) {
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

}  // namespace
}  // namespace vanrix
