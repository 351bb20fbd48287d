// The write side of the bit-operand layer, before any coil uses it: a
// closed DB or DI, then write protection (even for a byte beyond the
// block), then the bound; I, Q and M at 16,384 and beyond; L and V as the
// local-data error. No mask hides any of them, and the layer leaves the
// status bits to its caller.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/instructions/common/bit_operand.h"
#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

struct WriteCase {
    const char* name;
    Area area;
    BitAddress at;
    ReadError error;  // stop event 0: the write may go ahead
    int db = 8;       // DB 1's length; -1 none
    int di = 8;       // DB 2's length; -1 none
    bool protectedDb = false;
};

uint8_t* Writable(CpuContext& cpu, Area area, BitAddress a) {
    switch (area) {
    case Area::kI: return WritableBitByte<Area::kI>(cpu, a);
    case Area::kQ: return WritableBitByte<Area::kQ>(cpu, a);
    case Area::kM: return WritableBitByte<Area::kM>(cpu, a);
    case Area::kDb: return WritableBitByte<Area::kDb>(cpu, a);
    case Area::kDi: return WritableBitByte<Area::kDi>(cpu, a);
    case Area::kL: return WritableBitByte<Area::kL>(cpu, a);
    case Area::kV: return WritableBitByte<Area::kV>(cpu, a);
    case Area::kP: break;
    }
    return nullptr;
}

std::span<uint8_t> AreaBytes(ContactRig& r, Area area) {
    switch (area) {
    case Area::kI: return r.Inputs();
    case Area::kQ: return r.Outputs();
    case Area::kM: return r.Bits();
    case Area::kDb: return r.DbData(1);
    case Area::kDi: return r.DbData(2);
    case Area::kL: return r.cpu.LocalData();
    default: return {};
    }
}

constexpr ReadError Length(uint8_t areaWidth, uint32_t address) { return {0x2523, areaWidth, address, 0x4562}; }
constexpr ReadError kProtected{0x2530, 0x7A, 1, 0x4562};

const WriteCase kCases[] = {
    {"DBX 7.7 of 8 bytes", Area::kDb, {7, 7}, {}},
    {"DBX 8.0 of 8 bytes", Area::kDb, {8, 0}, Length(0x04, 8)},
    {"DBX 0.0 without a DB", Area::kDb, {0, 0}, Length(0x04, 0), -1},
    {"DBX 0.0 of 0 bytes", Area::kDb, {0, 0}, Length(0x04, 0), 0},
    {"DBX 3.1 of a write-protected DB", Area::kDb, {3, 1}, kProtected, 8, 8, true},
    {"DBX 9.0 of a write-protected DB of 8 bytes", Area::kDb, {9, 0}, kProtected, 8, 8, true},
    {"DBX 73727.7 of a write-protected DB", Area::kDb, {73727, 7}, kProtected, 8, 8, true},
    {"DIX 7.0 of 8 bytes", Area::kDi, {7, 0}, {}},
    {"DIX 8.0 of 8 bytes", Area::kDi, {8, 0}, Length(0x05, 8)},
    {"DIX 65536.0 without a DI", Area::kDi, {65536, 0}, Length(0x05, 65536), 8, -1},
    {"I 16383.7", Area::kI, {16383, 7}, {}},
    {"I 16384.0", Area::kI, {16384, 0}, Length(0x01, 16384)},
    {"Q 73727.7", Area::kQ, {73727, 7}, Length(0x02, 73727)},
    {"M 16383.0", Area::kM, {16383, 0}, {}},
    {"M 16384.0", Area::kM, {16384, 0}, Length(0x03, 16384)},
    {"L 15.7 of 16 bytes", Area::kL, {15, 7}, {}},
    {"L 16.0 of 16 bytes", Area::kL, {16, 0}, kLocalDataReadError},
    {"V 0.0 in an OB", Area::kV, {0, 0}, kLocalDataReadError},
};

TEST(BitOperandWrites, OpenThenProtectionThenTheBound) {
    for (const WriteCase& c : kCases) {
        for (const bool ob121 : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (ob121 ? ", OB 121 and every mask bit" : ", to STOP"));
            ContactRig r;
            if (ob121) r.WithOb121();
            if (c.protectedDb) r.ProtectedDb(1, Bytes(static_cast<size_t>(c.db)));
            else r.Blocks(c.db, -1);
            r.Blocks(-1, c.di);
            r.EnterAfterPrologue(Mc7Encoder().NOP0());
            r.Bits()[100] = 0;
            if (ob121) r.cpu.progErrorMask = 0xFFFFFFFF;
            // The layer looks at neither the RLO nor the MCR.
            for (const char* status : {"FC STA", "FC RLO STA OR"}) {
                r.cpu.status = Bits(status);
                uint8_t* const byte = Writable(r.cpu, c.area, c.at);
                EXPECT_EQ(r.cpu.status, Bits(status));
                if (c.error.stopEventId == 0) {
                    EXPECT_EQ(byte, AreaBytes(r, c.area).data() + c.at.byte);
                    ExpectNoError(r);
                } else {
                    EXPECT_EQ(byte, nullptr);
                    ExpectRecorded(r, c.error, r.cpu.ip, ob121);
                    break;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vanrix::testing
