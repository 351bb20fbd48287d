/*
 * Keeps the PLC time as host local time plus one process-wide millisecond offset, using calendar
 * arithmetic that turns broken-down times into milliseconds and back. The Worker thread runs
 * Clock::Run. Run idles on the mailbox until MSG_START, reads the CLK and STW operands into
 * bindings, and then TickLoop calls Tick once a second until a stop or another control value
 * arrives. Each Tick resolves the bound command word and the 44-byte data area again, and serves
 * the command bits: set time, set alarm, preset and count operating hours, read time and time
 * stamp. current_ and setTime_ are shared with other threads under ClockLock, and PlcTimeRelay
 * computes the same time when no clock is attached.
 */
#include "runtime/tasks/plc_clock.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

#include "runtime/base/globals.h"
#include "runtime/config/sysparam.h"
#include "runtime/cpu/execution_token.h"
#include "runtime/image/conversions.h"
#include "runtime/image/image_holder.h"
#include "runtime/tasks/system_timer.h"

namespace vanrix {
namespace {

// Written only by SetTime and ForgetOffset, and read by every Clock and by PlcTimeRelay; it is
// static, so it outlives any single Clock object.
std::atomic<int64_t> gOffsetMs{0};

constexpr int64_t kMsPerDay = 86400000;
// The alarm's weekday comes last among its checks.
constexpr int kAlarmBadWeekday = -16;

// The date of a day counted from 1970-01-01 (DaysFromCivil's inverse).
void CivilFromDays(int64_t z, CivilTime& t) {
    // Moves day 0 to a 1 March so the leap day falls at the end of the shifted year, then splits
    // the count into 400-year eras of 146097 days; the era division rounds toward minus infinity
    // for days before that origin.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    t.year = static_cast<int>(yoe + era * 400 + (m <= 2));
    t.month = static_cast<int>(m);
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
}

int64_t CivilMs(const CivilTime& t) {
    // The sum is a plain count with no range check, so a field such as hour 25 just adds more
    // milliseconds; AddToCivil relies on this to carry an offset across days, months and years.
    return DaysFromCivil(t.year, t.month, t.day) * kMsPerDay + int64_t{t.hour} * 3600000 + int64_t{t.minute} * 60000 +
           int64_t{t.second} * 1000 + t.millisecond;
}

// A BCD byte within [lo, hi], or nullopt (a nibble above 9 included).
std::optional<int> Bcd(uint8_t b, int lo, int hi) {
    const int32_t v = BcdByteToBin(b);
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

// Saturating decimal value of a digit run.
uint32_t DigitsValue(const char* p, size_t n) {
    uint64_t v = 0;
    // The min is applied at every step, so the value stays capped and never overflows; eleven
    // nines give 0xFFFFFFFF. Callers pass only digit runs found by ParseOperand.
    for (size_t i = 0; i < n; ++i) v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(p[i] - '0'), 0xFFFFFFFFu);
    return static_cast<uint32_t>(v);
}

}  // namespace

CivilTime AddToCivil(const CivilTime& t, int64_t offsetMs) {
    const int64_t ms = CivilMs(t) + offsetMs;
    // The division is floored: -1 ms gives days -1 and rest 86399999, which is 1969-12-31
    // 23:59:59.999. For weekdays, days 0 gives (0+11)%7 = 4, and the +11 keeps the sum
    // non-negative down to days%7 = -6.
    int64_t days = ms / kMsPerDay;
    int64_t rest = ms % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    CivilTime out;
    CivilFromDays(days, out);
    out.hour = static_cast<int>(rest / 3600000);
    out.minute = static_cast<int>(rest / 60000 % 60);
    out.second = static_cast<int>(rest / 1000 % 60);
    out.millisecond = static_cast<int>(rest % 1000);
    // 1970-01-01 was a Thursday.
    out.weekday = static_cast<int>(((days % 7) + 11) % 7);
    return out;
}

int64_t CivilDifferenceMs(const CivilTime& a, const CivilTime& b) { return CivilMs(a) - CivilMs(b); }

// --- Thread ---------------------------------------------------------------------

class Clock::Worker final : public Thread {
public:
    // The destructor joins, so destroying the Worker waits for Run to return.
    explicit Worker(Clock& owner) : Thread("Clock", 512, kPriority), owner_(owner) {}
    ~Worker() override { Join(); }
    int32_t Run() override { return owner_.Run(); }

private:
    Clock& owner_;
};

// Used by test doubles: thread_ stays null, so Start does nothing and the destructor skips Stop.
Clock::Clock() : wall_(&RealWall()), ticks_(&RealTicks()) {}

Clock::Clock(ClockSetup setup)
    : image_(setup.image),
      wall_(&setup.wall),
      ticks_(&setup.ticks),
      parameters_(setup.parameters),
      tickLock_(setup.tickLock),
      clockLock_(setup.clockLock),
      token_(setup.token),
      relay_(setup.relay),
      thread_(std::make_unique<Worker>(*this)) {
    // While attached, the relay forwards ReadTime to this clock.
    if (relay_ != nullptr) relay_->Attach(this);
}

Clock::~Clock() {
    if (thread_) Stop();
    // Another clock attached to the relay since then stays attached.
    if (relay_ != nullptr && relay_->Attached() == this) relay_->Attach(nullptr);
}

int Clock::Start() {
    if (!thread_) return 0;
    thread_->SetAffinity(FirstCpuMask());
    thread_->Resume();
    return 0;
}

int Clock::Stop() {
    // stop_ is set before the wake-ups, so whichever wait the thread is in (WaitForStart, the idle
    // receive or the tick wait) ends and then sees the flag.
    stop_.store(true, std::memory_order_release);
    WakeStartWaiters();
    mailbox_.SendUrgent(MSG_STOP);
    if (thread_) thread_->Join();
    return 0;
}

int Clock::Post(int32_t value) { return mailbox_.Send(value); }

int Clock::Post(std::unique_ptr<Message> request) { return mailbox_.Send(std::move(request)); }

void Clock::Answer(MailItem& item) {
    if (!item.IsMessage()) return;
    Mailbox* reply = item.message->replyMailbox;
    // A message with no reply mailbox is dropped together with the item.
    if (reply != nullptr) reply->Send(std::move(item.message));
}

int32_t Clock::Run() {
    // The first ReadTime fills current_, and TakeTimeStamp with an empty area copies it into
    // timeStamp_ only, so both hold a time before the first tick.
    if (!WaitForStart(stop_)) return 1;
    ReadTime();
    TakeTimeStamp({});
    while (!stop_.load(std::memory_order_acquire)) {
        // Idle until MSG_START.
        MailItem item;
        if (mailbox_.Receive(item, kInfinite) != kMailOk) break;
        if (item.IsMessage()) {
            Answer(item);
            continue;
        }
        if (item.value == MSG_STOP) break;
        // Other values, MSG_HALT included, are ignored while idle.
        if (item.value != MSG_START) continue;
        ParseConfig();
        // What queued up meanwhile: requests are answered, a stop ends.
        bool stop = false;
        // Receive with timeout 0 only drains what is already queued.
        while (!stop && mailbox_.Receive(item, 0) == kMailOk) {
            if (item.IsMessage()) {
                Answer(item);
            } else {
                stop = item.value == MSG_STOP;
            }
        }
        // Any other value below -999 from TickLoop ends ticking; the bindings are dropped and the
        // thread idles until the next MSG_START.
        if (stop || TickLoop() == MSG_STOP) break;
        Unbind();
    }
    Unbind();
    return 1;
}

int32_t Clock::TickLoop() {
    // next moves in exact 1000 ms steps from the first reading, so Tick's own run time never adds
    // drift; after a late tick the wait is at or below zero and the next tick follows at once.
    uint32_t next = ticks_->NowMs();
    while (!stop_.load(std::memory_order_acquire)) {
        next += 1000;
        // The wait is a receive, so a control value ends it at once.
        for (int32_t wait; (wait = static_cast<int32_t>(next - ticks_->NowMs())) > 0;) {
            MailItem item;
            // The wait is the unsigned difference read as signed, so a tick counter wrap still
            // works: next 5 and now 0xFFFFFFFE give a wait of 7.
            if (mailbox_.Receive(item, wait) != kMailOk) continue;
            if (item.IsMessage()) {
                Answer(item);
            } else if (item.value < -999) {
                return item.value;
            }
        }
        if (stop_.load(std::memory_order_acquire)) break;
        Tick();
    }
    return MSG_STOP;
}

// --- Time -------------------------------------------------------------------------

int64_t Clock::OffsetMs() { return gOffsetMs.load(std::memory_order_relaxed); }

void Clock::ForgetOffset() { gOffsetMs.store(0, std::memory_order_relaxed); }

Semaphore& Clock::TickLock() const { return tickLock_ != nullptr ? *tickLock_ : GetGlobals().TickLock; }

Semaphore& Clock::ClockLockRef() const { return clockLock_ != nullptr ? *clockLock_ : GetGlobals().ClockLock; }

PlcTimeStamp Clock::ReadTime() {
    SemaphoreGuard guard(ClockLockRef());
    return ReadTimeLocked();
}

PlcTimeStamp Clock::ReadTimeLocked() {
    // Caller holds ClockLock, because current_ is written here.
    const CivilTime plc = AddToCivil(wall_->LocalNow(), OffsetMs());
    current_.dateAndTime = EncodeDateAndTime(plc);
    current_.century = CenturyByte(current_.dateAndTime[0], current_.century);
    return current_;
}

int Clock::SetTime(std::span<const uint8_t, 8> t) {
    SemaphoreGuard guard(ClockLockRef());
    // setTime_ receives the request before any check, and Tick reads it for the kClkSet command.
    std::copy(t.begin(), t.end(), setTime_.begin());
    const CivilTime local = wall_->LocalNow();
    // Fields marked 0xFF keep their value from the current PLC time, not from local time.
    CivilTime target = AddToCivil(local, OffsetMs());
    const auto keep = [](uint8_t b) { return b == 0xFF; };

    if (!keep(t[0])) {
        const auto y = Bcd(t[0], 0, 99);
        if (!y) return kClockBadYear;
        // The two-digit year pivots at 70: 0x69 gives 2069 and 0x70 gives 1970.
        target.year = *y + (*y < 70 ? 2000 : 1900);
    }
    struct Field {
        int index, lo, hi, code;
        int CivilTime::*member;
    };
    static constexpr Field kFields[] = {
        {1, 1, 12, kClockBadMonth, &CivilTime::month}, {2, 1, 31, kClockBadDay, &CivilTime::day},
        {3, 0, 23, kClockBadHour, &CivilTime::hour},   {4, 0, 59, kClockBadMinute, &CivilTime::minute},
        {5, 0, 59, kClockBadSecond, &CivilTime::second},
    };
    for (const Field& f : kFields) {
        if (keep(t[f.index])) continue;
        const auto v = Bcd(t[f.index], f.lo, f.hi);
        if (!v) return f.code;
        target.*f.member = *v;
    }
    // Byte 6 holds hundreds and tens of milliseconds as BCD, and byte 7 holds the units in its
    // high nibble and the weekday in its low nibble: 0x12 and 0x34 give 123 ms and weekday 4.
    const bool keepMillis = t[6] == 0x0F;
    const auto hundredsTens = keepMillis ? std::optional<int>(target.millisecond / 10) : Bcd(t[6], 0, 99);
    if (!hundredsTens) return kClockBadMillis;
    const int weekday = t[7] & 0x0F;
    if (weekday != 0x0F && (weekday < 1 || weekday > 7)) return kClockBadWeekday;
    const int units = t[7] >> 4;
    if (units > 9) return kClockBadMillisUnits;
    // The calendar check comes after all fields are in, so a kept month still counts: day 0x30
    // with month 0x02 is refused.
    if (target.day > DaysInMonth(target.year, target.month)) return kClockBadDay;
    // The weekday was checked but is not stored. The offset is target minus local time, both
    // broken down, and ReadTimeLocked then refreshes current_ with the new time.
    target.millisecond = *hundredsTens * 10 + units;

    // The weekday follows from the date; the host clock stays as it is.
    gOffsetMs.store(CivilDifferenceMs(target, local), std::memory_order_relaxed);
    ReadTimeLocked();
    return 0;
}

PlcTimeStamp PlcTimeRelay::ReadTime() {
    if (Clock* clock = Attached()) return clock->ReadTime();
    // With no clock attached the same sum is computed here; the century starts from 0 because
    // there is no previous stamp.
    SemaphoreGuard guard(clockLock_ != nullptr ? *clockLock_ : GetGlobals().ClockLock);
    PlcTimeStamp t;
    t.dateAndTime = EncodeDateAndTime(AddToCivil(wall_.LocalNow(), Clock::OffsetMs()));
    t.century = CenturyByte(t.dateAndTime[0], 0);
    return t;
}

// --- Parameters and bindings --------------------------------------------------------

void Clock::ParseOperand(const char* text, size_t size, Binding& binding) {
    // strnlen keeps the scan inside a fixed-size field that has no terminator.
    const size_t n = strnlen(text, size);
    // Four runs: letters, digits, letters, digits; each may be empty.
    size_t pos = 0;
    std::array<std::pair<size_t, size_t>, 4> runs{};
    // A run stops at the first character of the wrong class: "DB10DBB4" gives DB, 10, DBB, 4,
    // while "DB10.DBB4" stops at the dot, so both later runs are empty.
    for (size_t r = 0; r < runs.size(); ++r) {
        const bool letters = r % 2 == 0;
        const size_t start = pos;
        while (pos < n && (letters ? std::isalpha(static_cast<unsigned char>(text[pos]))
                                   : std::isdigit(static_cast<unsigned char>(text[pos]))) != 0)
            ++pos;
        runs[r] = {start, pos - start};
    }
    const std::string_view head(text + runs[0].first, runs[0].second);
    const uint32_t first = DigitsValue(text + runs[1].first, runs[1].second);
    // An empty digit run counts as 0: "MB20" binds bit memory at 20, and "DB10" binds DB 10 with
    // number 0.
    if (head == "DB") {
        binding = {Binding::Mode::kDataBlock, first, DigitsValue(text + runs[3].first, runs[3].second)};
    } else if (head == "MB") {
        binding = {Binding::Mode::kBitMemory, 0, first};
    }
}

int Clock::ParseConfig() {
    // Without parameters or a snapshot, every value keeps what it had, at first the member
    // defaults (STP and SAV on).
    if (parameters_ == nullptr) return 0;
    // The shared_ptr keeps the record alive while it is read, even if a new one is published
    // meanwhile.
    const std::shared_ptr<const StationConfig> config = parameters_->Snapshot();
    if (!config) return 0;
    const ClpRecord& clp = config->clp;
    ParseOperand(clp.CLK.data(), clp.CLK.size(), data_);
    ParseOperand(clp.STW.data(), clp.STW.size(), command_);
    ohe_ = clp.OHE;
    stp_ = clp.STP;
    sav_ = clp.SAV;
    cf_ = clp.CF;
    return 0;
}

void Clock::Unbind() {
    // kNone makes Resolve return an empty span, so Tick writes no PLC memory.
    data_ = Binding{};
    command_ = Binding{};
}

std::span<uint8_t> Clock::Resolve(const Binding& b, uint32_t size) const {
    switch (b.mode) {
        case Binding::Mode::kNone:
            return {};
        case Binding::Mode::kDataBlock: {
            // Looked up by number each second: a DB deleted or loaded anew
            // since the last second is never written through an old place.
            if (b.db >= 8192) return {};
            // The block is looked up anew on every call; a DB that is not loaded gives nullopt,
            // and so no span.
            const std::optional<BlockView> db = image_.WritableBlock(MemoryImage::Directory(BLOCK_DB, b.db));
            // number counts two-byte steps: number 3 with size 44 needs body bytes 6 to 49. The
            // 64-bit sum cannot overflow.
            const uint64_t offset = 2 * uint64_t{b.number};
            if (!db || offset + size > db->body.size()) return {};
            return db->body.subspan(static_cast<size_t>(offset), size);
        }
        case Binding::Mode::kBitMemory:
            // For bit memory, number is the byte offset itself.
            if (uint64_t{b.number} + size > layout::kBitMemory.size) return {};
            return image_.Area(ImageArea::BitMemory, b.number, size);
    }
    return {};
}

// --- One second -----------------------------------------------------------------------

void Clock::Tick() {
    // TickLock is held for the whole second's work, so Resolve's spans stay valid until the
    // command word is stored back.
    SemaphoreGuard tickLock(TickLock());
    // PLC memory is written only while no OB runs, so none deletes or
    // creates the DB under the clock.
    std::optional<TokenHold> hold;
    const bool bound = data_.mode != Binding::Mode::kNone || command_.mode != Binding::Mode::kNone;
    // The token is taken only when something is bound; an unbound clock never waits for it.
    if (token_ != nullptr && bound) hold.emplace(*token_);
    // Without the token, area and word stay empty and cmd is 0, but current_ and the counters
    // still advance.
    const bool writable = !hold || hold->Held();
    const std::span<uint8_t> area = writable ? Resolve(data_, kClockAreaSize) : std::span<uint8_t>{};
    const std::span<uint8_t> word = writable ? Resolve(command_, 2) : std::span<uint8_t>{};
    // The command word is big-endian in PLC memory.
    uint16_t cmd = word.empty() ? 0 : load_be16(word.data());

    const auto readTime = [&] {
        const PlcTimeStamp t = ReadTime();
        if (!area.empty()) std::copy(t.dateAndTime.begin(), t.dateAndTime.end(), area.begin() + 2);
    };
    // Outside RUN, only a read is served: on the kClkReadInStop bit or when STP is set.
    if (image_.LoadStateWord() != STATE_RUN) {
        if ((cmd & kClkReadInStop) != 0 || stp_ != 0) readTime();
    } else {
        if ((cmd & kClkSet) != 0) {
            std::array<uint8_t, 8> request;
            {
                // setTime_ is copied under ClockLock and the lock is released before SetTime,
                // which takes ClockLock itself.
                SemaphoreGuard guard(ClockLockRef());
                request = setTime_;
            }
            if (SetTime(request) != 0) cmd |= kClkSetFailed;
            // Request bits are cleared after they are served, so each request runs once; the
            // failure bits are only set here, never cleared.
            cmd &= static_cast<uint16_t>(~kClkSet);
        }
        if ((cmd & kClkSetAlarm) != 0) {
            if (SetAlarm(area) != 0) cmd |= kClkAlarmFailed;
            cmd &= static_cast<uint16_t>(~kClkSetAlarm);
        }
        if ((cmd & kClkPresetHours) != 0) {
            if (SetOperatingHours(area) != 0) cmd |= kClkHoursFailed;
            cmd &= static_cast<uint16_t>(~kClkPresetHours);
        }
        // The read comes after a set, so the area shows the new time in the same second, and it
        // refreshes current_ for CompareAlarm.
        if ((cmd & kClkNoRead) == 0) readTime();
        if ((cmd & kClkCountHours) != 0 || ohe_ != 0) CountOperatingHours(area);
        if ((cmd & kClkTimeStamp) != 0 || sav_ != 0) TakeTimeStamp(area);
        // A kClkNoRead tick compares the last time read, not a fresh one.
        if (CompareAlarm() == 0) cmd |= kClkAlarmReached;
    }
    // Written back only when the command word resolved this second.
    if (!word.empty()) store_be16(word.data(), cmd);
}

int Clock::SetAlarm(std::span<const uint8_t> area) {
    // An unbound area makes an alarm request fail with kClockBadMonth.
    if (area.size() < kClockAreaSize) return kClockBadMonth;
    // p[1] to p[5] are area bytes 19 to 23, and p[7] is byte 25.
    const uint8_t* p = area.data() + 18;
    // Bytes 19 to 23: month, day, hour, minute, second; 0xFF keeps.
    static constexpr int kLimits[5][3] = {{1, 12, kClockBadMonth}, {1, 31, kClockBadDay}, {0, 23, kClockBadHour},
                                          {0, 59, kClockBadMinute}, {0, 59, kClockBadSecond}};
    for (int i = 0; i < 5; ++i) {
        const uint8_t b = p[1 + i];
        // Every byte is checked before any is stored, so a refused alarm leaves alarm_ as it was.
        if (b != 0xFF && !Bcd(b, kLimits[i][0], kLimits[i][1])) return kLimits[i][2];
    }
    const int weekday = p[7] & 0x0F;
    // The weekday has no keep value and must be 1 to 7.
    if (weekday < 1 || weekday > 7) return kAlarmBadWeekday;
    for (int i = 1; i <= 5; ++i)
        if (p[i] != 0xFF) alarm_[static_cast<size_t>(i)] = p[i];
    // Only the low nibble is replaced; the high nibble stays as it was.
    alarm_[7] = static_cast<uint8_t>((alarm_[7] & 0xF0) | weekday);
    return 0;
}

int Clock::CompareAlarm() const {
    std::array<uint8_t, 8> now;
    {
        SemaphoreGuard guard(ClockLockRef());
        now = current_.dateAndTime;
    }
    // Raw BCD bytes are compared, so a field kept at set time compares its old stored value (0 at
    // first). The first mismatch gives its code, and 0 means every field matched this second.
    if (alarm_[1] != now[1]) return -11;
    if (alarm_[2] != now[2]) return -12;
    if ((alarm_[7] & 0x0F) != (now[7] & 0x0F)) return -13;
    if (alarm_[3] != now[3]) return -14;
    if (alarm_[4] != now[4]) return -15;
    if (alarm_[5] != now[5]) return -16;
    return 0;
}

int Clock::SetOperatingHours(std::span<const uint8_t> area) {
    if (area.size() < kClockAreaSize) return -10;
    // p[0] to p[4] are area bytes 31 to 35: seconds, minutes and the three hour bytes.
    const uint8_t* p = area.data() + 31;
    // Seconds and minutes up to 59; the hours' three bytes are BCD unless
    // all three keep.
    const bool keepHours = p[2] == 0xFF && p[3] == 0xFF && p[4] == 0xFF;
    for (int i = 0; i < 5; ++i) {
        // Seconds and minutes keep one at a time; the hour bytes keep only together. If any hour
        // byte is set, all three must be valid BCD.
        if (p[i] == 0xFF && (i < 2 || keepHours)) continue;
        if (!Bcd(p[i], 0, i < 2 ? 59 : 99)) return -10;
    }
    // Values are stored in binary, and 0xFF bytes keep the counter's digit.
    for (size_t i = 0; i < hoursCounter_.size(); ++i)
        if (p[i] != 0xFF) hoursCounter_[i] = static_cast<uint8_t>(BcdByteToBin(p[i]));
    return 0;
}

void Clock::CountOperatingHours(std::span<uint8_t> area) {
    // Adds one second with carry: {59, 59, 99, 0, 0} becomes {0, 0, 0, 1, 0}, which is 100 hours.
    // Past the top digit the whole counter wraps to zero.
    static constexpr uint8_t kWrap[] = {60, 60, 100, 100, 100};
    for (size_t i = 0; i < hoursCounter_.size(); ++i) {
        if (++hoursCounter_[i] < kWrap[i]) break;
        hoursCounter_[i] = 0;
    }
    if (area.size() < kClockAreaSize) return;
    // The counter advances even with no area; bytes 26 to 30 receive it as BCD.
    for (size_t i = 0; i < hoursCounter_.size(); ++i) area[26 + i] = BinToBcdByte(hoursCounter_[i]);
}

std::array<uint8_t, 5> Clock::OperatingHours() const { return hoursCounter_; }

void Clock::TakeTimeStamp(std::span<uint8_t> area) {
    {
        SemaphoreGuard guard(ClockLockRef());
        // timeStamp_ gets the time of the last read, not a fresh reading.
        timeStamp_ = current_.dateAndTime;
    }
    // Bytes 36 to 43 are the last eight bytes of the 44-byte area.
    if (area.size() >= kClockAreaSize) std::copy(timeStamp_.begin(), timeStamp_.end(), area.begin() + 36);
}

}  // namespace vanrix
