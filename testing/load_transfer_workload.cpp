/*
 * Sets up one benchmark program: DB 1 and a pointer in MD 4, then a set-up sequence that opens DB
 * 1 and loads a 32-bit constant, plus what each workload adds, such as a pointer in AR1, an MCR or
 * mask preset, or the onboard peripherals. The switch picks the single instruction that
 * InstallObWithCopies repeats `copies` times after the set-up. The preset is registered through
 * PresetAtObEntry before the block is installed.
 */
#include "testing/load_transfer_workload.h"

#include "runtime/fieldio/field_peripherals.h"
#include "runtime/fieldio/onboard_module.h"
#include "testing/block_builder.h"
#include "testing/cpu_presets.h"
#include "testing/mc7_encoder.h"
#include "testing/instruction_workload.h"

namespace vanrix::testing {
namespace {

// One onboard module with its default windows for every workload that
// reaches the peripheral area; it never changes after its set-up.
PeripheralIo& OnboardPeripherals() {
    // The semaphore is a function-local static, so the pointer kept in the set-up outlives the
    // module that holds it.
    static OnboardModule module([] {
        OnboardModuleSetup setup;
        static Semaphore ioLock(1, 1);
        setup.ioLock = &ioLock;
        return setup;
    }());
    // This is built on the first call, after `module`, so ResetEnableMaps runs once before the
    // module is wrapped; every later call returns the same object.
    static FieldPeripherals peripherals = [] {
        module.ResetEnableMaps();
        return FieldPeripherals({&module});
    }();
    return peripherals;
}

}  // namespace

void InstallLoadTransferWorkload(CpuHarness& h, LoadTransferWorkload workload, uint32_t copies) {
    using namespace mc7;
    using W = LoadTransferWorkload;
    // Sixteen zero bytes are enough for each DB operand used below: DBW 2, DBD 4 and DBX 2.0.
    h.Install(BLOCK_DB, 1, DbBuilder(1).Data(std::vector<uint8_t>(16, 0)).Build());
    // MD 4 points at byte 8.
    const std::span<uint8_t> m = h.image.Area(ImageArea::BitMemory);
    // AreaPointer(0x83, 8, 0) is 0x83 << 24 | 8 << 3 = 0x83000040, stored high byte first in M
    // bytes 4-7, which kLoadMwThroughMd reads through MD 4.
    store_be32(m.data() + 4, Mc7Encoder::AreaPointer(0x83, 8, 0));

    // The set-up runs once before the copies, so its cost cancels against the baseline block with
    // no copies.
    Mc7Encoder setUp;
    setUp.OPN_DB(1).L32(0x07, 0x12345678);
    CpuPreset preset;
    Mc7Encoder one;
    switch (workload) {
    case W::kLoadMw:
        one.L(MW(2));
        break;
    case W::kLoadDbw:
        one.L(DBW(2));
        break;
    case W::kLoadIwAr1:
        setUp.LAR1_P(Mc7Encoder::AreaPointer(0x81, 2, 0));
        one.L(IW.at(AR1, P(0, 0)));
        break;
    case W::kLoadMwThroughMd:
        one.L(MW.at(MD(4)));
        break;
    case W::kCrossingToM:
        // In the area-crossing form the area comes from AR1, here M byte 2.0; the DB cases use DBX
        // 2.0 of the DB 1 opened in the set-up.
        setUp.LAR1_P(Mc7Encoder::AreaPointer(0x83, 2, 0));
        one.L(B.at(AR1, P(0, 0)));
        break;
    case W::kCrossingToDb:
        setUp.LAR1_P(Mc7Encoder::AreaPointer(0x84, 2, 0));
        one.L(B.at(AR1, P(0, 0)));
        break;
    case W::kTransferMw:
        one.T(MW(2));
        break;
    case W::kTransferDbw:
        one.T(DBW(2));
        break;
    case W::kTransferDbd:
        one.T(DBD(4));
        break;
    case W::kTransferDbdGated:
        preset.mcr = kMcrGating;
        one.T(DBD(4));
        break;
    case W::kTar1Dbd:
        one.TAR1(DBD(4));
        break;
    case W::kTransferCrossingToM:
        setUp.LAR1_P(Mc7Encoder::AreaPointer(0x83, 2, 0));
        one.T(B.at(AR1, P(0, 0)));
        break;
    case W::kTransferCrossingToDb:
        setUp.LAR1_P(Mc7Encoder::AreaPointer(0x84, 2, 0));
        one.T(B.at(AR1, P(0, 0)));
        break;
    case W::kLoadTimer:
        one.L(T(5));
        break;
    case W::kMaskedError:
        preset.progErrorMask = 0x04;
        one.L(MW(16383));
        break;
    case W::kLoadPiwOnboard:
        // Only the onboard cases replace the harness's peripherals; the other workloads leave them
        // as they are.
        h.cpu.SetPeripherals(&OnboardPeripherals());
        one.L(PIW(2));
        break;
    case W::kTransferPqwOnboard:
        h.cpu.SetPeripherals(&OnboardPeripherals());
        one.T(PQW(2));
        break;
    case W::kLoadPidOnboard:
        h.cpu.SetPeripherals(&OnboardPeripherals());
        one.L(PID(4));
        break;
    }
    PresetAtObEntry(h.owner, preset);
    InstallObWithCopies(h, setUp, one, copies);
}

}  // namespace vanrix::testing
