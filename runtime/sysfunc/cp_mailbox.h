#pragma once
// The shared job area of a partner processor that the mailbox path of the
// handling blocks would talk to: 1 KiB, 16-bit fields big-endian. The
// onboard system attaches none, so every mailbox-path job ends with 16#71;
// the layout stays here for the day a partner brings one.
#include <cstdint>

namespace vanrix {

// Offsets into the record.
struct CpMailbox {
    static constexpr uint32_t kSize = 1024;
    static constexpr uint32_t kData = 0x000;              // 768 bytes of job data
    static constexpr uint32_t kPartnerJobStatus = 0x300;  // 224 bytes, one per job number
    static constexpr uint32_t kPartnerReady = 0x3E4;      // bit 0 ready, bit 1 busy
    static constexpr uint32_t kPartnerState = 0x3E7;      // 1 request seen, 3 synchronised
    static constexpr uint32_t kPartnerHandshake = 0x3E8;  // 0 ack, 1 accepted, 4 area, 5 status, 6 no data
    static constexpr uint32_t kDataOffset = 0x3ED;
    static constexpr uint32_t kAreaRecord = 0x3F1;      // 6 bytes
    static constexpr uint32_t kStatusLocation = 0x3F7;  // 3 bytes
    static constexpr uint32_t kStepLength = 0x3FA;      // length of the data step minus 1
    static constexpr uint32_t kBlockSize = 0x3FC;
    static constexpr uint32_t kCpuSyncState = 0x3FD;  // 1 request, 3 synchronised, 0 after a time-out
    static constexpr uint32_t kJobOrError = 0x3FE;
    static constexpr uint32_t kCommand = 0x3FF;  // 0x81, 0x82, 0x83, 0x85; answer 0, 2, 3, 0x10
};

}  // namespace vanrix
