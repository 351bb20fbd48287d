#pragma once
// The PLC clock: the one place where local time becomes the S7
// DATE_AND_TIME that diagnostic entries, OB start information, system
// functions and the S7 server read, and where a requested time is checked
// and set. Its thread serves, once a second, the clock command word and
// the clock data area that the CLK and STW operands of the parameter text
// bind in PLC memory.
//
// PLC time = local time + the PLC clock offset. The offset lives as long as
// the process (memory reset, image loads and restarts keep it; a new process
// starts at 0) and only SetTime changes it; the host clock is never set.
// It is the difference between two broken-down local times, so a
// daylight-saving change moves the PLC clock with the host.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time_source.h"
#include "runtime/base/mailbox.h"
#include "runtime/image/memory_image.h"
#include "runtime/image/plc_time.h"

namespace vanrix {

class SysParam;
class ExecutionToken;
class PlcTimeRelay;

// Results of Clock::SetTime, in the order of the checks.
inline constexpr int kClockBadYear = -10;
inline constexpr int kClockBadMonth = -11;
inline constexpr int kClockBadDay = -12;  // also a day the month does not have
inline constexpr int kClockBadHour = -13;
inline constexpr int kClockBadMinute = -14;
inline constexpr int kClockBadSecond = -15;
inline constexpr int kClockBadMillis = -16;
inline constexpr int kClockBadWeekday = -17;
inline constexpr int kClockBadMillisUnits = -18;

// Bits of the clock command word.
inline constexpr uint16_t kClkSetFailed = 0x0001;
inline constexpr uint16_t kClkSet = 0x0004;
inline constexpr uint16_t kClkNoRead = 0x0008;
inline constexpr uint16_t kClkReadInStop = 0x0010;
inline constexpr uint16_t kClkTimeStamp = 0x0020;
inline constexpr uint16_t kClkHoursFailed = 0x0100;
inline constexpr uint16_t kClkCountHours = 0x0200;
inline constexpr uint16_t kClkPresetHours = 0x0400;
inline constexpr uint16_t kClkAlarmFailed = 0x1000;
inline constexpr uint16_t kClkAlarmReached = 0x2000;
inline constexpr uint16_t kClkSetAlarm = 0x4000;

// Bytes of the clock data area that the clock reads or writes.
inline constexpr uint32_t kClockAreaSize = 44;

struct ClockSetup {
    MemoryImage image;
    WallClock& wall;
    TickSource& ticks;
    // The CLK, STW, OHE, STP, SAV values; null: the construction values.
    SysParam* parameters = nullptr;
    // Null: the runtime's (GetGlobals).
    Semaphore* tickLock = nullptr;
    Semaphore* clockLock = nullptr;
    // The clock writes PLC memory only while it holds the token, so no OB
    // deletes or creates the DB under it. Null: no token.
    ExecutionToken* token = nullptr;
    // The clock serves the runtime's PLC time while it exists.
    PlcTimeRelay* relay = nullptr;
};

class Clock : public PlcTimeSource {
public:
    static constexpr int kPriority = -1;

    explicit Clock(ClockSetup setup);
    // Detaches from the relay; stops and joins when Stop was not called.
    ~Clock() override;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    // Resumes the thread, which waits for the start event. 0.
    virtual int Start();
    // MSG_STOP to the front of the mailbox, then the join: returns at once
    // from every state. 0.
    virtual int Stop();

    // MSG_START (tick again, parameters read anew), MSG_HALT (idle, unbound),
    // MSG_STOP. kMailOk.
    int Post(int32_t value);
    // A request object; the clock posts it back to its reply mailbox.
    int Post(std::unique_ptr<Message> request);

    // The current time as a copy, read under ClockLock. Any thread.
    PlcTimeStamp ReadTime() override;
    // Sets the PLC time from a DATE_AND_TIME; 0xFF keeps a byte (0x0F for
    // byte 6, weekday nibble F). Checks nibbles and the calendar; a refused
    // set returns its code (kClockBad...) and changes nothing. Any thread.
    int SetTime(std::span<const uint8_t, 8> dateAndTime);

    // --- The thread's work, public for tests ------------------------------------
    // Reads CLK and STW (and OHE, STP, SAV) of the published record. An
    // operand that is neither "DB n..." nor "MB n" keeps its binding. 0.
    int ParseConfig();
    // One second of the loop: under TickLock, binds by DB number, serves the
    // command word and writes the data area.
    void Tick();
    // Forgets both bindings (MSG_HALT, the end of the thread).
    void Unbind();
    // The operating-hours counter: seconds, minutes, hours % 100, hundreds
    // % 100, ten-thousands % 100.
    std::array<uint8_t, 5> OperatingHours() const;

    // The process's PLC clock offset in ms; what a new process starts with
    // is 0, and ForgetOffset goes back to it.
    static int64_t OffsetMs();
    static void ForgetOffset();

protected:
    // A clock without thread or image, for doubles.
    Clock();

private:
    class Worker;
    // How an operand of the parameter text was read.
    struct Binding {
        enum class Mode : uint8_t { kNone, kDataBlock, kBitMemory } mode = Mode::kNone;
        uint32_t db = 0;
        uint32_t number = 0;
    };

    int32_t Run();
    int32_t TickLoop();
    // A message object goes back to its reply mailbox, else it is dropped.
    static void Answer(MailItem& item);
    static void ParseOperand(const char* text, size_t size, Binding& binding);
    // The bytes a binding names, or empty when they do not all lie inside
    // the loaded DB's data or bit memory. Under TickLock.
    std::span<uint8_t> Resolve(const Binding& b, uint32_t size) const;
    Semaphore& TickLock() const;
    Semaphore& ClockLockRef() const;

    PlcTimeStamp ReadTimeLocked();
    int SetAlarm(std::span<const uint8_t> area);
    int SetOperatingHours(std::span<const uint8_t> area);
    int CompareAlarm() const;
    void CountOperatingHours(std::span<uint8_t> area);
    void TakeTimeStamp(std::span<uint8_t> area);

    MemoryImage image_;
    WallClock* wall_;
    TickSource* ticks_;
    SysParam* parameters_ = nullptr;
    Semaphore* tickLock_ = nullptr;
    Semaphore* clockLock_ = nullptr;
    ExecutionToken* token_ = nullptr;
    PlcTimeRelay* relay_ = nullptr;

    std::atomic<bool> stop_{false};
    Mailbox mailbox_;

    // Fields of the clock thread.
    uint8_t ohe_ = 0, stp_ = 1, sav_ = 1;
    int32_t cf_ = 0;
    Binding data_;
    Binding command_;
    std::array<uint8_t, 5> hoursCounter_{};
    std::array<uint8_t, 8> alarm_{};
    std::array<uint8_t, 8> timeStamp_{};

    // Under ClockLock.
    PlcTimeStamp current_;
    std::array<uint8_t, 8> setTime_{};

    std::unique_ptr<Worker> thread_;
};

// The PLC time of the runtime for everyone who stamps times: the clock while
// it exists; before and after it, local time plus the clock's offset,
// computed the same way. Attach and detach only while no other thread reads.
class PlcTimeRelay final : public PlcTimeSource {
public:
    explicit PlcTimeRelay(WallClock& wall, Semaphore* clockLock = nullptr) : wall_(wall), clockLock_(clockLock) {}
    PlcTimeStamp ReadTime() override;
    void Attach(Clock* clock) { clock_.store(clock, std::memory_order_release); }
    Clock* Attached() const { return clock_.load(std::memory_order_acquire); }

private:
    WallClock& wall_;
    Semaphore* clockLock_;
    std::atomic<Clock*> clock_{nullptr};
};

// Local time plus `offsetMs`, as broken-down time with its weekday.
CivilTime AddToCivil(const CivilTime& t, int64_t offsetMs);
// Milliseconds between two broken-down times, each read as it stands.
int64_t CivilDifferenceMs(const CivilTime& a, const CivilTime& b);

}  // namespace vanrix
