// The handling blocks SFC 244 to 249: S5-style jobs on interface 1000, the
// configured connections of the station (the job number is a registry id),
// and the mailbox path of every other interface number, where no mailbox is
// ever attached and every job ends with 16#71.
#include <algorithm>
#include <array>

#include "platform/byte_order.h"
#include "runtime/base/globals.h"
#include "runtime/image/job_record.h"
#include "runtime/sysfunc/job_posting.h"
#include "runtime/sysfunc/registrar.h"

namespace vanrix {
namespace {

constexpr int32_t kNoResultByte = -10;
constexpr int32_t kConnectionInterface = 1000;
constexpr int32_t kLastJobId = 256;
constexpr int32_t kLastResetId = 223;

constexpr uint8_t JOB_RESULT_OK = 0x00;
constexpr uint8_t JOB_RESULT_AREA_TYPE = 0x11;
constexpr uint8_t JOB_RESULT_STATUS_LOCATION = 0x51;
constexpr uint8_t JOB_RESULT_NO_INTERFACE = 0x71;
constexpr uint8_t JOB_RESULT_JOB0_NOT_ALLOWED = 0xB1;
constexpr uint8_t JOB_RESULT_BAD_PARAMETER = 0xF1;

constexpr uint8_t kCommandSend = 0x81;
constexpr uint8_t kCommandReceive = 0x82;
constexpr uint8_t kCommandFetch = 0x83;
constexpr uint8_t kStatePending = 2;
constexpr uint8_t kFlagsChecked = 0x10;
constexpr uint8_t kFlagsNoCheck = 0x80;

// The kinds each job reaches. A SEND/RECEIVE job never goes to a
// FETCH/WRITE line (its channel 10 sends frames, not areas), and fetch and
// write only to FETCH/WRITE lines and RK512.
constexpr int32_t kSendKinds[] = {
    CONN_TYPE_SOCKET_SEND_RECEIVE, CONN_TYPE_UDP_SEND_RECEIVE, CONN_TYPE_RFC_SEND_RECEIVE, CONN_TYPE_SER_ASCII,
    CONN_TYPE_SER_STX_ETX,         CONN_TYPE_SER_3964,         CONN_TYPE_SER_RK512,        CONN_TYPE_EMAIL};
constexpr int32_t kReceiveKinds[] = {CONN_TYPE_SOCKET_SEND_RECEIVE,
                                     CONN_TYPE_UDP_SEND_RECEIVE,
                                     CONN_TYPE_RFC_SEND_RECEIVE,
                                     CONN_TYPE_SER_ASCII,
                                     CONN_TYPE_SER_STX_ETX,
                                     CONN_TYPE_SER_3964,
                                     CONN_TYPE_EMAIL};
constexpr int32_t kFetchWriteKinds[] = {CONN_TYPE_SOCKET_FETCH_WRITE, CONN_TYPE_RFC_FETCH_WRITE, CONN_TYPE_SER_RK512};
constexpr int32_t kResetKinds[] = {
    CONN_TYPE_SOCKET_SEND_RECEIVE, CONN_TYPE_UDP_SEND_RECEIVE, CONN_TYPE_SOCKET_FETCH_WRITE,
    CONN_TYPE_RFC_SEND_RECEIVE,    CONN_TYPE_RFC_FETCH_WRITE,  CONN_TYPE_SER_ASCII,
    CONN_TYPE_SER_STX_ETX,         CONN_TYPE_SER_3964,         CONN_TYPE_SER_RK512};

template <size_t N>
bool Serves(const int32_t (&kinds)[N], int32_t code) {
    return std::find(std::begin(kinds), std::end(kinds), code) != std::end(kinds);
}

// Where each SFC keeps its parameters; -1: it has none of that kind.
struct Shape {
    int8_t letter;
    int8_t first;   // the data area (SR) or source area (RW)
    int8_t second;  // the destination area (RW)
    int8_t result;
    int8_t status;
};
constexpr Shape kSrShape{2, 3, -1, 4, 5};
constexpr Shape kRwShape{2, 3, 4, 5, 6};
constexpr Shape kControlShape{-1, -1, -1, 2, 3};
constexpr Shape kResetShape{-1, -1, -1, 2, -1};

// One handling-block call on interface 1000, after the entry steps.
class RegistryJob {
public:
    RegistryJob(SfcCall& call, const Shape& shape, const ConnectionJobs& jobs, PlcSpan result, int32_t job,
                uint8_t letter, bool start)
        : call_(call), shape_(shape), jobs_(jobs), result_(result), job_(job), letter_(letter), start_(start) {}

    void SendReceive();
    void FetchWrite();
    void Control();
    void Reset();
    void Synchron();

private:
    enum class Direction { kSend, kReceive };

    void Result(uint8_t code) const { WriteByte(call_, result_, code); }
    ConnectionStateTable& States() const { return *jobs_.states; }
    bool InRange() const { return job_ >= 0 && job_ <= kLastJobId; }
    // The status word's location and its 5-byte address; false: 16#51.
    bool TakeStatusWord();
    void RefreshStatus();
    void SetStatus(uint8_t code, uint8_t flags, bool withLength, uint16_t length);
    uint8_t CheckJob(const JobAddress& block);
    void ConnectionJob(Direction direction);
    void ConnectionFetchWrite(bool fetch);
    // MSG_ABORT to every registered id of the reset kinds; 16#B1 when an id
    // of another kind is registered (SYNCHRON).
    uint8_t AbortAll(bool otherKindsFail);
    void Pulse(Event* injected, Event Globals::*own) const {
        (injected != nullptr ? *injected : GetGlobals().*own).Pulse();
    }
    void SendPulse() const { Pulse(jobs_.sendPulse, &Globals::BlockReadEvent); }
    void ReceivePulse() const { Pulse(jobs_.receivePulse, &Globals::BlockWriteEvent); }

    SfcCall& call_;
    const Shape& shape_;
    const ConnectionJobs& jobs_;
    const PlcSpan result_;
    const int32_t job_;
    const uint8_t letter_;
    const bool start_;
    JobAddress send_{};
    JobAddress receive_{};
    PlcSpan status_;
    std::array<uint8_t, 5> statusAddress_{0, 0, 0, 0, 0};
};

bool RegistryJob::TakeStatusWord() {
    const AnyFields f = ReadAnyFields(call_, static_cast<uint32_t>(shape_.status));
    if (f.status != 0) return false;
    const AreaPointer p = DecodeAreaPointer(f.pointer);
    statusAddress_ = {0, static_cast<uint8_t>(f.db), static_cast<uint8_t>(f.db >> 8), static_cast<uint8_t>(p.byte),
                      static_cast<uint8_t>(p.byte >> 8)};
    if (f.type == kTypeNil) {
        // No status word: the record goes nowhere.
        status_ = {};
        return true;
    }
    if (p.area == kAreaM) statusAddress_[0] = kStatusWordBitMemory;
    if (p.area == kAreaDb || p.area == kAreaDi) statusAddress_[0] = kStatusWordDb;
    // The whole 4-byte record must lie in the area.
    status_ = BindArea(call_, p.area, f.db, p.byte, 0, 4, Fit::kWhole);
    return static_cast<bool>(status_);
}

void RegistryJob::RefreshStatus() {
    const uint8_t state = States().State(job_);
    WriteByte(call_, status_, static_cast<uint8_t>(state >> 4));
    WriteByte(call_, Field(status_, 1), static_cast<uint8_t>(States().JobFlags(job_) | (state & 0x0F)));
    WriteWord(call_, Field(status_, 2), States().TransferredLength(job_));
}

void RegistryJob::SetStatus(uint8_t code, uint8_t flags, bool withLength, uint16_t length) {
    const uint8_t held = ReadByte(call_, Field(status_, 1));
    flags = withLength ? static_cast<uint8_t>(flags | (held & kFlagsNoCheck))
                       : static_cast<uint8_t>((flags | kFlagsNoCheck) & held & 0xF0);
    // The flags carry the caller's bit 7 into the id: the next check of this
    // id sees it.
    States().SetJobFlags(job_, flags);
    WriteByte(call_, status_, static_cast<uint8_t>(code >> 4));
    WriteByte(call_, Field(status_, 1), static_cast<uint8_t>(flags | (code & 0x0F)));
    if (withLength) WriteWord(call_, Field(status_, 2), length);
}

uint8_t RegistryJob::CheckJob(const JobAddress& block) {
    const uint8_t state = States().State(job_);
    const uint8_t flags = States().JobFlags(job_);
    if ((flags & kFlagsNoCheck) != 0) {
        SetStatus(state, flags, false, 0);
        return JOB_RESULT_OK;
    }
    if (const uint8_t code = CheckJobArea(call_.Cpu().Image(), block, true); code != kAreaCheckOk) return code;
    SetStatus(state, kFlagsChecked, true, 0);
    return JOB_RESULT_OK;
}

void RegistryJob::ConnectionJob(Direction direction) {
    const bool send = direction == Direction::kSend;
    if (!InRange()) return Result(JOB_RESULT_JOB0_NOT_ALLOWED);
    RefreshStatus();
    const uint8_t state = States().State(job_);
    // Without a start condition, and while the id is busy or has nothing to
    // receive, the call only refreshed the status.
    if (!start_ || (send && (state & 0x02) != 0) || (!send && (state & 0x01) == 0)) return Result(JOB_RESULT_OK);
    States().SetJobFlags(job_, 0);
    States().SetTransferredLength(job_, 0);
    SetStatus(state, 0, true, 0);

    const JobTarget target = FindJobTarget(jobs_, job_);
    const bool served = send ? Serves(kSendKinds, target.typeCode) : Serves(kReceiveKinds, target.typeCode);
    if (!served || target.channels == nullptr) return Result(JOB_RESULT_JOB0_NOT_ALLOWED);
    // An RK512 line's even id is its passive side: it takes no jobs.
    if (target.typeCode == CONN_TYPE_SER_RK512 && (job_ & 1) == 0) return Result(JOB_RESULT_JOB0_NOT_ALLOWED);
    PoolMessage message(*target.channels, target.channels->TakeJobMessage());
    if (!message) return Result(JOB_RESULT_JOB0_NOT_ALLOWED);
    const JobAddress& block = send ? send_ : receive_;
    if (const uint8_t code = CheckJob(block); code != JOB_RESULT_OK) return Result(code);

    JobPost post;
    post.command = send ? kCommandSend : kCommandReceive;
    post.id = job_;
    post.addressBlock = AddressBlock(block);
    post.statusWord = statusAddress_;
    // 2 before the post: the channel may finish the job before this returns.
    States().SetState(job_, kStatePending);
    SetStatus(kStatePending, States().JobFlags(job_), false, 0);
    message.Post(post);
    Result(JOB_RESULT_OK);
}

void RegistryJob::ConnectionFetchWrite(bool fetch) {
    if (!InRange()) return Result(JOB_RESULT_JOB0_NOT_ALLOWED);
    RefreshStatus();
    const uint8_t state = States().State(job_);
    if (!start_ || (state & 0x02) != 0) return Result(JOB_RESULT_OK);
    States().SetJobFlags(job_, 0);
    States().SetTransferredLength(job_, 0);
    SetStatus(state, 0, true, 0);

    const JobTarget target = FindJobTarget(jobs_, job_);
    // Frames leave on channel 10 only, which serves a line's first id: an
    // even id has no requester, nor has the odd second id of a line with an
    // even Local ID, whose job would wait on channel 11 for ever.
    const bool secondId = target.endpoint && FindJobTarget(jobs_, job_ - 1).endpoint == target.endpoint;
    const bool served = Serves(kFetchWriteKinds, target.typeCode) && (job_ & 1) != 0 && !secondId;
    if (!served || target.channels == nullptr) return Result(JOB_RESULT_JOB0_NOT_ALLOWED);
    PoolMessage message(*target.channels, target.channels->TakeJobMessage());
    if (!message) return Result(JOB_RESULT_JOB0_NOT_ALLOWED);
    receive_.length = send_.length;
    const JobAddress& own = fetch ? receive_ : send_;
    if (const uint8_t code = CheckJob(own); code != JOB_RESULT_OK) return Result(code);

    JobPost post;
    post.command = fetch ? kCommandFetch : kCommandSend;
    post.id = job_;
    post.addressBlock = AddressBlock(own);
    post.statusWord = statusAddress_;
    const std::array<uint8_t, 8> source = AddressBlock(send_);
    const std::array<uint8_t, 8> destination = AddressBlock(receive_);
    std::copy(source.begin(), source.end(), post.data.begin());
    std::copy(destination.begin(), destination.end(), post.data.begin() + 8);
    post.dataLength = 16;
    States().SetState(job_, kStatePending);
    SetStatus(kStatePending, States().JobFlags(job_), false, 0);
    message.Post(post);
    Result(JOB_RESULT_OK);
}

void RegistryJob::SendReceive() {
    const bool send = letter_ == 'S' || letter_ == 's';
    const bool receive = letter_ == 'R' || letter_ == 'r';
    if (!send && !receive) return Result(JOB_RESULT_BAD_PARAMETER);
    if (job_ == 0) return send ? SendPulse() : ReceivePulse();
    if (AnyToAddressBlock(call_, static_cast<uint32_t>(shape_.first), send ? send_ : receive_) != 0) {
        return Result(JOB_RESULT_AREA_TYPE);
    }
    if (!TakeStatusWord()) return Result(JOB_RESULT_STATUS_LOCATION);
    ConnectionJob(send ? Direction::kSend : Direction::kReceive);
    if (send)
        SendPulse();
    else
        ReceivePulse();
}

void RegistryJob::FetchWrite() {
    const bool fetch = letter_ == 'F' || letter_ == 'f';
    const bool write = letter_ == 'W' || letter_ == 'w';
    if (!fetch && !write) return Result(JOB_RESULT_BAD_PARAMETER);
    if (AnyToAddressBlock(call_, static_cast<uint32_t>(shape_.first), send_) != 0 ||
        AnyToAddressBlock(call_, static_cast<uint32_t>(shape_.second), receive_) != 0) {
        return Result(JOB_RESULT_AREA_TYPE);
    }
    if (!TakeStatusWord()) return Result(JOB_RESULT_STATUS_LOCATION);
    ConnectionFetchWrite(fetch);
    if (fetch)
        ReceivePulse();
    else
        SendPulse();
}

void RegistryJob::Control() {
    if (!TakeStatusWord()) return Result(JOB_RESULT_STATUS_LOCATION);
    if (!InRange()) return Result(JOB_RESULT_JOB0_NOT_ALLOWED);
    RefreshStatus();
    Result(JOB_RESULT_OK);
}

uint8_t RegistryJob::AbortAll(bool otherKindsFail) {
    uint8_t result = JOB_RESULT_OK;
    for (int32_t id = 1; id <= kLastResetId; ++id) {
        const JobTarget target = FindJobTarget(jobs_, id);
        if (target.typeCode < 0) continue;
        if (!Serves(kResetKinds, target.typeCode)) {
            if (otherKindsFail) result = JOB_RESULT_JOB0_NOT_ALLOWED;
            continue;
        }
        if (target.channels != nullptr) target.channels->PostAbort(id);
        // Both ids of a line are reached through its odd one.
        if ((id & 1) != 0) ++id;
    }
    return result;
}

void RegistryJob::Reset() {
    if (!start_) return Result(JOB_RESULT_OK);
    if (job_ == 0) return Result(AbortAll(false));
    if (!InRange()) return Result(JOB_RESULT_JOB0_NOT_ALLOWED);
    const JobTarget target = FindJobTarget(jobs_, job_);
    if (!Serves(kResetKinds, target.typeCode) || target.channels == nullptr) {
        return Result(JOB_RESULT_JOB0_NOT_ALLOWED);
    }
    target.channels->PostAbort(job_);
    Result(JOB_RESULT_OK);
}

void RegistryJob::Synchron() { Result(AbortAll(true)); }

// --- The mailbox path
// -------------------------------------------------------------------

// Every other interface number names a partner processor's shared job area,
// which only the onboard system could attach, and it attaches none: the job
// ends with 16#71 and clears the onboard fault; no status word changes.
void MailboxJob(const ConnectionJobs& jobs, SfcCall& call, PlcSpan result) {
    if (jobs.onboardFaults != nullptr) jobs.onboardFaults->TakeOnboardFault();
    WriteByte(call, result, JOB_RESULT_NO_INTERFACE);
}

// --- The entry, common to SFC 244 to 249
// ----------------------------------------------------

enum class Operation { kSendReceive, kFetchWrite, kControl, kReset, kSynchron };

const ConnectionJobs& JobsOrNone(const SfcCall& call) {
    // A context without configured connections: nothing is registered.
    static ConnectionStateTable noStates;
    static const ConnectionJobs none{nullptr, &noStates};
    const ConnectionJobs* jobs = JobsOf(call);
    return jobs != nullptr ? *jobs : none;
}

int32_t Enter(SfcCall& call, const Shape& shape, Operation operation) {
    const Resolved result = ResolveAreaPointer(call, static_cast<uint32_t>(shape.result), 1);
    if (!result.ok()) return kNoResultByte;
    const Resolved interfaceNumber = ResolveAreaPointer(call, 0, 2);
    const Resolved job = ResolveAreaPointer(call, 1, 2);
    const Resolved letter =
        shape.letter >= 0 ? ResolveAreaPointer(call, static_cast<uint32_t>(shape.letter), 1) : Resolved{0, {}, 0};
    if (!interfaceNumber.ok() || !job.ok() || !letter.ok()) {
        WriteByte(call, result.span, JOB_RESULT_BAD_PARAMETER);
        return 0;
    }
    const auto number = static_cast<int16_t>(ReadWord(call, interfaceNumber.span));
    if (number != kConnectionInterface) {
        MailboxJob(JobsOrNone(call), call, result.span);
        return 0;
    }
    const ConnectionJobs& jobs = JobsOrNone(call);
    SemaphoreGuard lock(JobStatusLock(jobs));
    RegistryJob r(call, shape, jobs, result.span, static_cast<int16_t>(ReadWord(call, job.span)),
                  letter.span ? ReadByte(call, letter.span) : 0, call.Cpu().status[kRlo] == 1);
    try {
        switch (operation) {
            case Operation::kSendReceive:
                r.SendReceive();
                break;
            case Operation::kFetchWrite:
                r.FetchWrite();
                break;
            case Operation::kControl:
                r.Control();
                break;
            case Operation::kReset:
                r.Reset();
                break;
            case Operation::kSynchron:
                r.Synchron();
                break;
        }
    } catch (const std::exception&) {
        WriteByte(call, result.span, JOB_RESULT_BAD_PARAMETER);
    }
    return 0;
}

int32_t SendReceive(SfcCall& call) { return Enter(call, kSrShape, Operation::kSendReceive); }
int32_t FetchWrite(SfcCall& call) { return Enter(call, kRwShape, Operation::kFetchWrite); }
int32_t Control(SfcCall& call) { return Enter(call, kControlShape, Operation::kControl); }
int32_t Reset(SfcCall& call) { return Enter(call, kResetShape, Operation::kReset); }
int32_t Synchron(SfcCall& call) { return Enter(call, kResetShape, Operation::kSynchron); }

constexpr SfcRow kSfcs[] = {
    {244, SendReceive, "SR"}, {246, FetchWrite, "RW"},     {247, Control, "CONTROL"},
    {248, Reset, "RESET"},    {249, Synchron, "SYNCHRON"},
};

}  // namespace

constinit const SystemFunctionGroup kHandlingBlockGroup{"handling blocks", kSfcs, {}};

}  // namespace vanrix
