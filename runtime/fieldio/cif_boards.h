#pragma once
// The CIF fieldbus boards (the runtime's CifBoard): up to four boards opened
// through a CifDriver, each reached through its dual-port memory (DPM). The
// runtime writes outputs into one DPM area, reads inputs from another and
// coordinates each exchange with the board through the flag bytes of the
// control area (the last 1024 bytes):
//
//   DPM 2 KB: outputs at 0, inputs at 512 (512 bytes each), control at 1024
//   DPM 8 KB: outputs at 0, inputs at 3584 (3584 bytes each), control at 7168
//   (8 KB when DPM byte 8184 holds 8; a DPM shorter than 8192 is 2 KB)
//
//   control 1011 device watchdog, 1012 host watchdog, 1015 mode (upper
//   nibble), 1016 size in KB, 1022 device flags (board), 1023 host flags
//   (runtime). Flag bits: 0 receive mailbox, 1 send mailbox, 2 process
//   data, 6 run state; ready for process data when bits 5-7 (0xE0) are set.
//   Modes 1 and 2 go ahead when host bit 2 differs from device bit 2, 4 and
//   5 when they are equal, 3 without handshake, any other never.
//
// The board side may be another process: flag and watchdog bytes go
// through atomic_ref with acquire/release, the areas through memcpy.
//
// Locks: a board's lock guards the writes of its host flag byte, and now
// also the handshake's re-test and copy, so two threads never pass one
// handshake twice. Order: the execution token, then a board lock; no wait
// for the board is made with a board lock held.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/sync.h"
#include "platform/time_source.h"
#include "runtime/config/station_config.h"
#include "runtime/endpoints/service_seams.h"
#include "runtime/fieldio/cif_driver.h"
#include "runtime/fieldio/cif_messages.h"
#include "runtime/fieldio/field_device.h"
#include "runtime/fieldio/pci_config.h"
#include "runtime/tasks/image_user.h"

namespace vanrix {

namespace cif {
inline constexpr int32_t kMaxBoards = 4;
inline constexpr int32_t kSmallDpm = 2048;
inline constexpr int32_t kLargeDpm = 8192;
inline constexpr int32_t kSizeTestOffset = 8184;
inline constexpr int32_t kControlBytes = 1024;
// Offsets inside the control area.
inline constexpr int32_t kDeviceWatchdog = 1011;
inline constexpr int32_t kHostWatchdog = 1012;
inline constexpr int32_t kModeByte = 1015;
inline constexpr int32_t kSizeByte = 1016;
inline constexpr int32_t kDeviceFlags = 1022;
inline constexpr int32_t kHostFlags = 1023;
inline constexpr uint8_t kReceiveBit = 0x01;
inline constexpr uint8_t kSendBit = 0x02;
inline constexpr uint8_t kDataBit = 0x04;
inline constexpr uint8_t kRunBit = 0x40;
inline constexpr uint8_t kReadyMask = 0xE0;  // EXCHANGE_READY_MASK
// The peripheral area the windows lie in, and the process images.
inline constexpr int32_t kPeripheralBytes = 32768;
inline constexpr int32_t kImageBytes = 16384;

// Whether mode `mode` lets an exchange go ahead with these flags.
inline bool HandshakeOpen(uint32_t mode, uint8_t host, uint8_t device) {
    const bool differ = ((host ^ device) & kDataBit) != 0;
    return mode == 1 || mode == 2 ? differ : !differ;
}
}  // namespace cif

// One board (the Part's FieldbusDevice). Windows are peripheral byte
// addresses [start, end); exchange ranges are offsets from the window start.
struct FieldbusDevice {
    uint8_t* dpm = nullptr;
    uint32_t mode = 0;
    uint8_t bf = 0;
    int32_t dpmSize = 0;
    int32_t inStart = 0, inEnd = 0, outStart = 0, outEnd = 0;
    int32_t inBegin = 0, inFinish = 0, outBegin = 0, outFinish = 0;
    int32_t inputSize = 0, outputSize = 0;
    uint8_t* outputArea = nullptr;
    uint8_t* inputArea = nullptr;
    uint8_t* control = nullptr;
};

struct CifBoardsSetup {
    // Null: no boards.
    std::unique_ptr<CifDriver> driver;
    // The port driver of the boards' PCI configuration access; null: the
    // default one, which claims nothing.
    std::unique_ptr<PortIoDriver> portIo;
    // The published station configuration; null or empty: no board is present.
    std::function<std::shared_ptr<const StationConfig>()> config;
    std::function<void(const std::string&)> log;
    // The handshake's limit runs on these ticks; null: the real ones.
    TickSource* ticks = nullptr;
    uint32_t handshakeLimitMs = 100;
    // SetRunState polls at most this often, pausing between polls.
    uint32_t runStatePolls = 3000;
    uint32_t runStatePauseMs = 10;
};

class CifBoards final : public CifBoard, public FieldbusIo {
public:
    // Opens the PCI configuration access (its result unused: the driver
    // finds and maps the boards), then the boards (LoadDriver).
    explicit CifBoards(CifBoardsSetup setup);
    // Closes the boards, then the driver.
    ~CifBoards() override;
    CifBoards(const CifBoards&) = delete;
    CifBoards& operator=(const CifBoards&) = delete;

    // --- Start-up and shut-down (CifBoard) --------------------------------
    int32_t BoardCount() const override { return count_; }
    // The memory layouts, then the message interface: 0, or its -1 or -12.
    int32_t Start() override;
    // Ends every wait for a board with failure and stops the message
    // interface's threads.
    void Stop() override;
    // The message interface (the driver functions of the gateway); null
    // before Start.
    CifMessageService* Messages() { return messages_.get(); }

    // --- The cyclic exchange (FieldbusIo) ---------------------------------
    int32_t ExchangeAll(std::span<uint8_t> outputs, std::span<uint8_t> inputs) override;
    void OutputsOff() override;
    void ClearIoBuffers() override;
    void ClampIoWindows() override;
    // SetRunState(0x40); exchange suspended unless every board got ready;
    // the watchdog bytes copied. Called with no token held: it may wait 30 s.
    void EnterRunState() override;

    // --- The board operations -----------------------------------------------
    // True when every board became ready.
    bool SetRunState(uint8_t mask);
    // -1 when the exchange took place (or nothing was to be done), 0 when
    // not (fault := 1).
    int32_t ExchangeIo(int32_t board, uint8_t* destination, const uint8_t* source, uint32_t length);
    // Never waits: 0 when the board is not ready, -1 otherwise, also when
    // the handshake was not open and nothing was copied.
    int32_t ExchangeInOut(int32_t board, uint8_t* destination1, const uint8_t* source1, uint32_t length1,
                          uint8_t* destination2, const uint8_t* source2, uint32_t length2);
    // The first board whose input (output) window holds the whole range;
    // -1 done, 0 none or the exchange failed.
    int32_t ReadIoRange(uint8_t* destination, int32_t address, int32_t length);
    int32_t WriteIoRange(const uint8_t* source, int32_t address, int32_t length);
    // The same, telling "no board" from "failed"; `bytes` changes only
    // when Done.
    PeripheralOutcome ReadRange(int64_t address, std::span<uint8_t> bytes);
    PeripheralOutcome WriteRange(int64_t address, std::span<const uint8_t> bytes);

    // The system timer's 10 ms step: device watchdog into host watchdog
    // while the exchange is not suspended.
    void CopyWatchdogs();
    // Every board's fault byte, read and cleared; true when any was set.
    bool TakeFaults();

    // What the message interface shares: the board's control area (null
    // before Start) and the lock guarding its host flag writes.
    uint8_t* ControlArea(int32_t board) const { return records_[static_cast<size_t>(board)].control; }
    Semaphore& BoardLock(int32_t board) { return locks_[static_cast<size_t>(board)]; }

    // Board `board` as a device of the peripheral area.
    FieldDevice& Device(int32_t board) { return devices_[static_cast<size_t>(board)]; }

    // --- Inspection ------------------------------------------------------------
    FieldbusDevice Record(int32_t board) const;
    bool Fault(int32_t board) const { return faults_[static_cast<size_t>(board)].load() != 0; }
    bool Suspended() const { return suspended_.load(std::memory_order_acquire) != 0; }
    void SetSuspendedForTest(bool suspended) { suspended_.store(suspended ? 1 : 0); }

private:
    class BoardDevice final : public FieldDevice {
    public:
        PeripheralRead ReadInput(uint32_t address, PeripheralWidth width) override;
        PeripheralOutcome WriteOutput(uint32_t address, PeripheralWidth width, uint32_t value) override;
        CifBoards* owner = nullptr;
        int32_t board = 0;
    };

    void LoadDriver();
    // Whether the board is ready and its handshake open, with the mode.
    uint8_t DeviceFlags(int32_t board) const;
    uint8_t HostFlags(int32_t board) const;
    void ToggleHostFlags(int32_t board, uint8_t bits);
    void ZeroAreas(int32_t board);
    bool Stopping() const { return stopping_.load(std::memory_order_acquire); }
    static void Pause(uint32_t polls);
    int32_t Fail(int32_t board);

    CifBoardsSetup setup_;
    TickSource& ticks_;
    // Over the table of the boards' PCI bridges.
    PciConfig pci_;
    std::array<Semaphore, cif::kMaxBoards> locks_;
    // Windows and layouts; the exchanges read a copy taken under the mutex.
    mutable std::mutex recordsMutex_;
    std::array<FieldbusDevice, cif::kMaxBoards> records_{};
    std::array<uint16_t, cif::kMaxBoards> numbers_{};  // driver board numbers
    int32_t count_ = 0;
    std::array<std::atomic<uint32_t>, cif::kMaxBoards> modes_{};
    std::array<std::atomic<uint8_t>, cif::kMaxBoards> faults_{};
    std::atomic<uint8_t> suspended_{1};
    std::atomic<bool> stopping_{false};
    std::array<BoardDevice, cif::kMaxBoards> devices_{};
    std::shared_ptr<const StationConfig> logged_;
    // Last, so it stops before the mappings it reads go.
    std::unique_ptr<CifMessageService> messages_;
};

}  // namespace vanrix
