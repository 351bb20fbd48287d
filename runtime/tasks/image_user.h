#pragma once
// The PLC-memory services that the OB1 cycle, the STOP handling and the
// connections share: job data between a job's buffer and a PLC area, the job
// status word, the process-image refresh with the onboard I/O, the fieldbus
// boards and the partner CPUs, outputs off and the I/O buffers at a restart.
//
// The onboard system, the boards and the coupling connections are reached
// through the three seams below; a null seam is a runtime without them (no
// module, no board, no active partner).
#include <atomic>
#include <cstdint>
#include <span>

#include "platform/sync.h"
#include "runtime/image/job_record.h"
#include "runtime/image/memory_image.h"

namespace vanrix {

class ConnectionStateTable;
class ExecutionToken;
class Globals;
class SysParam;

// OB1's control point as a transfer waits for it (flag 0x10): the S7
// server's access gate in a runtime. Enter returns false (not inside) once
// `cancel` is true or the gate is shut; Interrupt makes waiters look.
class CycleGate {
public:
    virtual ~CycleGate() = default;
    virtual bool Enter(const std::atomic<bool>& cancel) = 0;
    virtual void Leave() = 0;
    virtual void Interrupt() = 0;
};

// One onboard transfer window: module-buffer offsets [first, last) go to
// and from process-image bytes start + offset where enable[offset] is set.
// As parsed; the refresh clips it to the image and to the buffers.
struct OnboardWindow {
    int32_t start = 0;
    int32_t first = 0;
    int32_t last = 0;
    std::span<const uint8_t> enable;
};

// The onboard I/O modules.
class OnboardIo {
public:
    virtual ~OnboardIo() = default;
    virtual int32_t ModuleCount() const = 0;
    // The windows and buffers are read with IoLock held by the caller.
    virtual OnboardWindow InputWindow() const = 0;
    virtual OnboardWindow OutputWindow() const = 0;
    // Module `module`'s whole buffers (0 to ModuleCount() - 1).
    virtual std::span<uint8_t> InputBuffer(int32_t module) = 0;
    virtual std::span<uint8_t> OutputBuffer(int32_t module) = 0;
    // Set while the onboard exchange reports; the refresh names the first
    // offset it moved while the flag was up.
    virtual bool ReportFlag() const = 0;
    virtual void SetOutputsLost(bool lost) = 0;
    virtual bool IsReady() const = 0;
    // The start-up and restart steps.
    virtual void ResetEnableMaps() = 0;
    virtual void ReloadEnableMaps() = 0;
    virtual void ComputeWindows() = 0;
    virtual void Prepare() = 0;
};

// The fieldbus boards.
class FieldbusIo {
public:
    virtual ~FieldbusIo() = default;
    virtual int32_t BoardCount() const = 0;
    // Exchanges the process images with every board; the AND of the boards'
    // results (-1 when every board was ready).
    virtual int32_t ExchangeAll(std::span<uint8_t> outputs, std::span<uint8_t> inputs) = 0;
    // Exchange suspended, every board's areas zeroed, the host watchdog of
    // boards without BF zeroed.
    virtual void OutputsOff() = 0;
    // Every board's areas zeroed, exchange suspended unless the run state
    // was set, the watchdog bytes copied.
    virtual void ClearIoBuffers() = 0;
    virtual void ClampIoWindows() = 0;
    // The restart's step after ClearIoBuffers, with neither the token nor a
    // board lock held: waits (up to 30 s) for the boards' run state and
    // suspends the exchange unless every board got ready.
    virtual void EnterRunState() {}
};

// The five partner-CPU coupling connections.
class PartnerIo {
public:
    static constexpr int kPartners = 5;
    virtual ~PartnerIo() = default;
    // The partner exists and is active (mode "A") or has its own exchange flag.
    virtual bool ExchangesOutputs(int partner) const = 0;
    virtual int32_t ExchangeOutputs(int partner) = 0;
    // A STOP's clear, before the images are zeroed: what the partner got
    // last stays with it.
    virtual void OutputsOff(int partner) = 0;
    virtual void Abort(int partner) = 0;
};

// What an ImageUser works with. Null locks and events are the runtime's own
// (GetGlobals, looked up at each use); null seams are absent parts.
struct ImageUserOptions {
    Semaphore* dataLock = nullptr;
    Semaphore* statusLock = nullptr;
    // Held around every copy and clear of the images and module buffers, as
    // the module's own accesses hold it.
    Semaphore* ioLock = nullptr;
    Event* blockReadEvent = nullptr;
    Event* blockWriteEvent = nullptr;
    Event* readPointEvent = nullptr;
    Event* writePointEvent = nullptr;
    // Flag 0x10 waits here when set, else for the point events above.
    CycleGate* gate = nullptr;
    // Taken after DataLock by every transfer, as a thread that is no OB;
    // null: none (never call a transfer with it from an OB's thread).
    ExecutionToken* token = nullptr;
    // The per-id transferred length and job flags; null: not kept.
    ConnectionStateTable* states = nullptr;
    // PII and PIO of the station configuration; null: the defaults.
    const SysParam* parameters = nullptr;
    OnboardIo* onboard = nullptr;
    FieldbusIo* fieldbus = nullptr;
    PartnerIo* partners = nullptr;
};

class ImageUser {
public:
    // Bound to the process's working area (ProcessWorkingAreaBase).
    explicit ImageUser(ImageUserOptions options = {});
    // Bound to `image` (tests: a heap buffer).
    ImageUser(MemoryImage image, ImageUserOptions options);
    virtual ~ImageUser() = default;

    // Takes the process's working-area base again. 0.
    int Rebind();
    const MemoryImage& Image() const { return image_; }
    const ImageUserOptions& Options() const { return options_; }

    // Moves a job's data between its buffer and its PLC area under DataLock
    // and the execution token (after the consistency waits the flags ask
    // for) and writes the job status. An area that does not exist, a range
    // past the area's end or the buffer's capacity, a negative offset or
    // length and an unknown direction give result 6 and move nothing.
    // Timers move through the timer interface, word by word. The waits end
    // once `cancel` is true (its owner then calls InterruptWaits): a
    // transfer cut short that way, or by a closed token, moves nothing,
    // writes no status and gives kJobResultCutShort.
    void TransferJobData(JobRecord& record, int32_t direction, uint32_t flags,
                         const std::atomic<bool>* cancel = nullptr);
    // Sets bit `bit` (0-7) of bit-memory byte `byte` under DataLock and the
    // execution token, so no OB sees the byte half-changed. False when the
    // byte lies outside bit memory or the token was not held.
    bool SetBitMemoryBit(uint32_t byte, int bit);
    // Wakes every transfer waiting for an event or the gate to look at its
    // cancel flag.
    void InterruptWaits();
    // The id's transferred length and job flags := length and mark; the
    // status word (if the record names one that exists) gets the mark in
    // its byte 1's upper nibble and the length in bytes 2-3. Takes DataLock,
    // then StatusLock.
    void WriteJobStatus(JobRecord& record, uint32_t length, uint8_t mark);

    // Input refresh from the onboard modules. 0 when PII or the I/O-off bit
    // is set, -1 without modules, otherwise the first offset moved while
    // the report flag was up (or -1).
    int32_t TransferInputs();
    // Output refresh to the onboard modules, the boards and the partners;
    // the results ANDed, 0 when PIO or the I/O-off bit is set.
    int32_t TransferOutputs();
    // Both process images, module buffers, board areas and partners off.
    // The caller holds the execution token: an OB inside its execution
    // has it; an OB task outside one takes it as an OB (ObTokenHold), any
    // other thread as a thread (TokenHold). A take of the holder's own
    // would wait for itself, so the caller decides, not this call.
    void OutputsOff();
    // Module buffers and board areas cleared at start-up and restart;
    // partners aborted. The token as for OutputsOff.
    void ClearIoBuffers();

private:
    // WriteJobStatus with DataLock held.
    void WriteJobStatusLocked(JobRecord& record, uint32_t length, uint8_t mark);
    Semaphore& DataLock() const;
    Semaphore& StatusLock() const;
    Event& EventOf(Event* injected, Event Globals::*own) const;
    Semaphore& IoLock() const;

    MemoryImage image_;
    ImageUserOptions options_;
};

}  // namespace vanrix
