/*
 * Builds OB 1 for one bit-logic workload. First it installs DB 1 with 16 zero bytes and puts a
 * pointer in MD 4. The set-up opens DB 1 and, for the register cases, loads AR1. The chosen
 * CpuPreset is then applied through the OB-entry hook, and InstallObWithCopies places the set-up
 * and `copies` of the instruction.
 */
#include "testing/bit_logic_workload.h"

#include "testing/block_builder.h"
#include "testing/cpu_presets.h"
#include "testing/instruction_workload.h"
#include "testing/mc7_encoder.h"

namespace vanrix::testing {

void InstallBitLogicWorkload(CpuHarness& h, BitLogicWorkload workload, uint32_t copies) {
    using namespace mc7;
    using W = BitLogicWorkload;
    h.Install(BLOCK_DB, 1, DbBuilder(1).Data(std::vector<uint8_t>(16, 0)).Build());
    // MD 4 points at byte 8.
    const std::span<uint8_t> m = h.image.Area(ImageArea::BitMemory);
    // Stored big-endian in bytes 4-7 of bit memory, where the MD 4 indirect case reads it. The
    // 0x83 area byte is the one the kCrossingToM case uses for M.
    store_be32(m.data() + 4, Mc7Encoder::AreaPointer(0x83, 8, 0));

    Mc7Encoder setUp;
    setUp.OPN_DB(1);
    CpuPreset preset;
    Mc7Encoder one;
    switch (workload) {
    case W::kAIShort:
        one.A(I(0, 0));
        break;
    case W::kAMLong:
        one.A(M(10, 0).lng());
        break;
    case W::kADbxLong:
        one.A(DBX(2, 0));
        break;
    case W::kAIThroughMd:
        one.A(I.at(MD(4)));
        break;
    case W::kAIAr1:
        setUp.LAR1_P(Mc7Encoder::AreaPointer(0x81, 2, 0));
        one.A(I.at(AR1, P(0, 0)));
        break;
    case W::kCrossingToM:
        setUp.LAR1_P(Mc7Encoder::AreaPointer(0x83, 2, 0));
        one.A(X.at(AR1, P(0, 0)));
        break;
    case W::kCrossingToDb:
        setUp.LAR1_P(Mc7Encoder::AreaPointer(0x84, 2, 0));
        one.A(X.at(AR1, P(0, 0)));
        break;
    case W::kATimer:
        one.A(T(5));
        break;
    case W::kBracketPair:
        one.A_().Close();
        break;
    case W::kAw:
        one.AW();
        break;
    case W::kMaskedAreaError:
        // Mask bit 0x10 is set for this case, while AR1 below carries area byte 0.
        preset.progErrorMask = 0x10;
        setUp.LAR1_P(Mc7Encoder::AreaPointer(0x00, 2, 0));
        one.A(X.at(AR1, P(0, 0)));
        break;
    }
    PresetAtObEntry(h.owner, preset);
    InstallObWithCopies(h, setUp, one, copies);
}

}  // namespace vanrix::testing
