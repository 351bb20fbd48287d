/*
 * Builds the built-in defaults: Defaults starts from a value-initialised StationConfig and has one
 * helper per record group write the non-zero defaults, so any field no helper touches stays zero.
 */
#include "runtime/config/station_config.h"

namespace vanrix {
namespace {

// Only a word equal to kRetentivityKeep makes RT, RC and RF non-zero; any other value leaves no
// retentive timers, counters or bit memory.
void SetGeneralDefaults(StationConfig& config, uint32_t retentivity_word) {
    static constexpr int32_t kPeriods[kCyclicInterruptCount] = {5000, 2000, 1000, 500, 200, 100, 50, 20, 10};
    for (int i = 0; i < kCyclicInterruptCount; ++i) {
        // Priority rises by one as the period shrinks: OB30 gets 7 at 5000 ms, OB38 gets 15 at 10
        // ms.
        config.cyclic[i] = CyclicInterruptRecord{.present = 0, .PRIO = 7 + i, .ZYK = kPeriods[i], .PHASE = 0, .PAX = 0};
    }

    const bool retentive = retentivity_word == kRetentivityKeep;
    SdpRecord& sdp = config.sdp;
    // Resetting first zeroes the fields without a default, such as MZ, DB and present.
    sdp = SdpRecord{};
    sdp.WD = 500;
    sdp.ZK = 20;
    // -1 means no clock-memory byte.
    sdp.TM = -1;
    sdp.RT = retentive ? 512 : 0;
    sdp.RC = retentive ? 512 : 0;
    sdp.RF = retentive ? 8192 : 0;
    sdp.LCD = 10;
    sdp.PO = 'N';
    sdp.SW = 'K';
    sdp.RI = 100;
    sdp.INT = 'O';
    sdp.DX = 256;

    config.clp.OHE = 0;
    config.clp.STP = 1;
    config.clp.SAV = 1;
}

void SetXxcpuDefaults(StationConfig& config) {
    for (XxcpuRecord& cpu : config.xxcpu) {
        cpu = XxcpuRecord{};
        cpu.I = {0, 512};
        cpu.O = {0, 512};
        cpu.PII = {0, 128};
        cpu.PIO = {0, 128};
    }
}

void SetQ3Y8Defaults(StationConfig& config) {
    for (Q3Y8Record& board : config.q3y8) {
        board = Q3Y8Record{};
        for (Q3Y8AnalogInput& input : board.AI) input.AIP = 'U';
        board.AIT = 10;
        board.AOP.fill('U');
    }
}

void SetCifDefaults(StationConfig& config) {
    for (CifRecord& board : config.cif) {
        board = CifRecord{};
        board.BF = 1;
    }
}

void SetVrtmxDefaults(StationConfig& config) {
    for (int n = 0; n < kVrtmxCount; ++n) {
        config.vrtmx[n] = VrtmxRecord{};
        config.vrtmx[n].BF = 1;
        // Each board's CC is four above the previous one: board 0 gets 128, board 9 gets 164.
        config.vrtmx[n].CC = 128 + 4 * n;
    }
}

}  // namespace

StationConfig StationConfig::Defaults(uint32_t retentivity_word) {
    StationConfig config;
    SetGeneralDefaults(config, retentivity_word);
    // ITP and Q771 records default to zero throughout.
    SetXxcpuDefaults(config);
    SetQ3Y8Defaults(config);
    SetCifDefaults(config);
    SetVrtmxDefaults(config);
    return config;
}

}  // namespace vanrix
