// The communication blocks that hand jobs to the configured connections:
// SFB 8 USEND, 9 URCV, 12 BSEND, 13 BRCV, 14 GET, 15 PUT and 16 PRINT. Each
// call reads its instance, posts at most one job to the connection that
// `ID` names and reads the id's state byte on later calls; none of them
// waits for a connection. An instance reports the end of its own job only:
// the state byte is the id's, and a job another block posted on the same id
// (a GET beside a PUT) ends there too.
#include <algorithm>
#include <array>

#include "platform/byte_order.h"
#include "runtime/sysfunc/job_posting.h"
#include "runtime/sysfunc/registrar.h"

namespace vanrix {
namespace {

// STATUS values.
constexpr uint16_t kIdle = 0;
constexpr uint16_t kNoLink = 1;
constexpr uint16_t kFailed = 2;
constexpr uint16_t kParameter = 4;
constexpr uint16_t kPending = 11;
constexpr uint16_t kNoMessage = 20;
constexpr uint16_t kPosted = 25;
constexpr uint16_t kDone = 99;
constexpr uint16_t kKindNotServed = 177;

constexpr uint8_t kTagSend = 0x0C;
constexpr uint8_t kTagReceive = 0x0D;
constexpr uint8_t kCommandSend = 0x81;
constexpr uint8_t kCommandReceive = 0x82;
constexpr uint8_t kCommandFetch = 0x83;
constexpr uint8_t kStatePending = 2;
constexpr int32_t kLastId = 256;
constexpr uint16_t kToTheEnd = 0xFFFF;

constexpr int32_t kSendReceiveKinds[] = {CONN_TYPE_SOCKET_SEND_RECEIVE, CONN_TYPE_UDP_SEND_RECEIVE,
                                         CONN_TYPE_RFC_SEND_RECEIVE, CONN_TYPE_SER_ASCII, CONN_TYPE_SER_STX_ETX};
constexpr int32_t kPutGetKinds[] = {CONN_TYPE_SOCKET_PUT_GET, CONN_TYPE_RFC_PUT_GET};

// Where an instance keeps its fields.
struct Layout {
    uint32_t size;
    uint32_t flags;  // DONE or NDR at bit 0, ERROR at bit 1
    uint32_t status;
    uint32_t areas;    // the first local ANY (SD_1 or RD_1)
    uint32_t count;    // local ANYs
    uint32_t remote;   // GET and PUT: ADDR_1
    uint32_t staticWord;
    // A fill byte behind DONE and ERROR (URCV, BRCV, BSEND, GET, PUT):
    // what the instance's own job left on the id (kOwnJobOut, or the state
    // byte it ended with).
    uint32_t ownJob;
};
// The own-job byte: no job of this instance's own shows on the id, or its
// job is out. Any other value is the state byte its job ended with.
constexpr uint8_t kNoOwnJob = 0;
constexpr uint8_t kOwnJobOut = 2;
constexpr uint32_t kNone = 0xFFFF;
constexpr Layout kUsendLayout{54, 8, 10, 12, 4, kNone, 52, 9};  // USEND, URCV, PRINT
constexpr Layout kBsendLayout{26, 8, 10, 12, 1, kNone, kNone, 9};
constexpr uint32_t kBsendLen = 22;
constexpr Layout kGetLayout{90, 4, 6, 48, 4, 8, 88, 5};
constexpr uint32_t kReqOffset = 0;
constexpr uint32_t kIdOffset = 2;

using Record = std::array<uint8_t, kAnyRecordSize>;

// One call of a communication block: its instance copied at the start, and
// the outputs written back at the end.
class BlockCall {
public:
    BlockCall(SfbCall& call, const Layout& layout, const Resolved& instance)
        : call_(call), layout_(layout), instance_(instance.span) {
        const std::span<uint8_t> bytes = Bytes(call, instance_, layout.size);
        std::copy(bytes.begin(), bytes.end(), copy_.begin());
        jobs_ = JobsOf(call);
        if (layout.ownJob != kNone) ownJob_ = copy_[layout.ownJob];
    }

    bool Req() const { return (copy_[kReqOffset] & 1) != 0; }
    int32_t Id() const { return load_be16(&copy_[kIdOffset]); }
    uint16_t Word(uint32_t offset) const { return load_be16(&copy_[offset]); }
    Record Any(uint32_t offset) const {
        Record r;
        std::copy_n(copy_.begin() + offset, r.size(), r.begin());
        return r;
    }
    Record Local(uint32_t k) const { return Any(layout_.areas + k * kAnyRecordSize); }
    // 0 when every local ANY resolves (type 0: not in use).
    bool LocalAreasResolve(uint32_t count) const {
        for (uint32_t k = 0; k < count; ++k) {
            if (ResolveAnyArea(call_, Local(k)).status != 0) return false;
        }
        return true;
    }
    static bool InUse(const Record& r) { return r[1] != kTypeNil; }

    // The state byte of ID; no link (16#AA) for an id without one.
    uint8_t StateByte() const {
        const int32_t id = Id();
        if (jobs_ == nullptr || id <= 0 || id > kLastId) return ConnectionStateTable::kRunning;
        return jobs_->states->State(id);
    }
    JobState State() const { return ReadJobState(StateByte()); }
    // What a call without a job to post reports: the end of this
    // instance's own job while the id shows it, else nothing.
    uint16_t Report() const {
        const uint8_t s = StateByte();
        if (ownJob_ == kOwnJobOut) {
            const JobState state = ReadJobState(s);
            if (state == JobState::kPending) return kPending;
            // "Ready" left behind: the job went with a lost link.
            if (state == JobState::kReady) return Disown(kNoLink);
            ownJob_ = s;
        }
        // Another job (or a new link) shows on the id now.
        if (ownJob_ == kNoOwnJob || s != ownJob_) return Disown(kIdle);
        switch (ReadJobState(s)) {
            case JobState::kDone: return kDone;
            case JobState::kFailed: return kFailed;
            case JobState::kNoLink: return kNoLink;
            case JobState::kPending:
            case JobState::kReady: break;
        }
        return Disown(kIdle);
    }
    // A call with REQ 1 found the id pending: another's job, unless its own
    // is still out.
    uint16_t Pending() const {
        if (ownJob_ != kOwnJobOut) ownJob_ = kNoOwnJob;
        return kPending;
    }
    // `status`, with no job of this instance's own on the id.
    uint16_t Disown(uint16_t status) const {
        ownJob_ = kNoOwnJob;
        return status;
    }

    // Posts one job to ID: 25, or why not.
    template <size_t N>
    uint16_t Post(const int32_t (&kinds)[N], uint8_t command, const JobAddress& local,
                  const std::array<uint8_t, 16>* data) const {
        // Whatever this call posts or refuses, an earlier job's end is past.
        ownJob_ = kNoOwnJob;
        if (CheckJobArea(call_.Cpu().Image(), local, false) != kAreaCheckOk) return kParameter;
        if (jobs_ == nullptr) return kNoLink;
        const JobTarget target = FindJobTarget(*jobs_, Id());
        if (target.typeCode < 0 || target.channels == nullptr) return kNoLink;
        if (std::find(std::begin(kinds), std::end(kinds), target.typeCode) == std::end(kinds)) return kKindNotServed;
        PoolMessage message(*target.channels, target.channels->TakeJobMessage());
        if (!message) return kNoMessage;
        JobPost post;
        post.command = command;
        post.id = Id();
        post.addressBlock = AddressBlock(local);
        if (data != nullptr) {
            post.data = *data;
            post.dataLength = 16;
        }
        // 2 before the post: the channel may finish before this returns.
        jobs_->states->SetState(Id(), kStatePending);
        message.Post(post);
        ownJob_ = kOwnJobOut;
        return kPosted;
    }

    Semaphore& Lock() const {
        static const ConnectionJobs none{};
        return JobStatusLock(jobs_ != nullptr ? *jobs_ : none);
    }

    // DONE or NDR, ERROR and STATUS; `sendRule`: USEND and PRINT, whose
    // DONE means STATUS 0.
    void Finish(uint16_t status, bool sendRule) const {
        const bool done = sendRule ? status == kIdle : status == kDone;
        const bool error = status != kIdle && status != kPending && status != kPosted && (sendRule || status != kDone);
        WriteBit(call_, Field(instance_, layout_.flags, 0), done);
        WriteBit(call_, Field(instance_, layout_.flags, 1), error);
        WriteWord(call_, Field(instance_, layout_.status), status);
    }
    void SetStatic(uint16_t value) const { WriteWord(call_, Field(instance_, layout_.staticWord), value); }
    // URCV, BRCV, BSEND, GET and PUT: whether a job of this instance's own is out.
    void KeepOwnJob() const { WriteByte(call_, Field(instance_, layout_.ownJob), ownJob_); }

private:
    SfbCall& call_;
    const Layout& layout_;
    PlcSpan instance_;
    std::array<uint8_t, 90> copy_{};
    const ConnectionJobs* jobs_ = nullptr;
    // The own-job byte as this call leaves it.
    mutable uint8_t ownJob_ = kNoOwnJob;
};

// --- USEND and PRINT -----------------------------------------------------------------------

// One area per call: the static word holds the area (1 to 4) whose job is
// pending; once the state byte shows it done, the next area in use is
// posted, and after the last DONE rises with STATUS 0.
uint16_t SendAreas(const BlockCall& b, uint16_t& pending) {
    const auto postFrom = [&](uint32_t first) -> uint16_t {
        for (uint32_t k = first; k < 4; ++k) {
            const Record r = b.Local(k);
            if (!BlockCall::InUse(r)) continue;
            JobAddress a{kTagSend};
            const uint16_t result =
                DecodeAnyPointer(r, a) != 0 ? kParameter : b.Post(kSendReceiveKinds, kCommandSend, a, nullptr);
            pending = result == kPosted ? static_cast<uint16_t>(k + 1) : 0;
            return result;
        }
        pending = 0;
        return kIdle;
    };
    if (pending >= 1 && pending <= 4) {
        const JobState s = b.State();
        if (s == JobState::kPending) return kPending;
        if (s == JobState::kDone) return postFrom(pending);
        pending = 0;
        // Anything but a failure means the job went with the link.
        return s == JobState::kFailed ? kFailed : kNoLink;
    }
    pending = 0;
    bool any = false;
    for (uint32_t k = 0; k < 4; ++k) any = any || BlockCall::InUse(b.Local(k));
    if (!any) return kIdle;
    const JobState s = b.State();
    if (s == JobState::kNoLink) return kNoLink;
    if (s == JobState::kPending) return kPending;
    if (!b.Req()) return kIdle;
    return postFrom(0);
}

int32_t SendBlock(SfbCall& call) {
    const Resolved instance = ResolveInstance(call, kUsendLayout.size);
    if (!instance.ok()) return instance.status;
    const BlockCall b(call, kUsendLayout, instance);
    uint16_t pending = b.Word(kUsendLayout.staticWord);
    uint16_t status = kParameter;
    if (b.LocalAreasResolve(4)) {
        SemaphoreGuard lock(b.Lock());
        status = SendAreas(b, pending);
        b.SetStatic(pending);
    }
    b.Finish(status, true);
    return 0;
}

// --- URCV, BRCV and BSEND ------------------------------------------------------------------

uint16_t PostedJob(const BlockCall& b, uint8_t tag, uint8_t command, const Record& area) {
    if (!b.Req()) return b.Report();
    const JobState s = b.State();
    if (s == JobState::kNoLink) return b.Disown(kNoLink);
    if (s == JobState::kPending) return b.Pending();
    JobAddress a{tag};
    if (DecodeAnyPointer(area, a) != 0) return kParameter;
    return b.Post(kSendReceiveKinds, command, a, nullptr);
}

template <uint8_t kTag, uint8_t kCommand>
int32_t ReceiveBlock(SfbCall& call) {
    const Resolved instance = ResolveInstance(call, kUsendLayout.size);
    if (!instance.ok()) return instance.status;
    const BlockCall b(call, kUsendLayout, instance);
    uint16_t status = kParameter;
    if (b.LocalAreasResolve(4)) {
        SemaphoreGuard lock(b.Lock());
        status = PostedJob(b, kTag, kCommand, b.Local(0));
    }
    b.Finish(status, false);
    b.KeepOwnJob();
    return 0;
}

template <uint8_t kTag, uint8_t kCommand>
int32_t BlockTransfer(SfbCall& call) {
    const Resolved instance = ResolveInstance(call, kBsendLayout.size);
    if (!instance.ok()) return instance.status;
    const BlockCall b(call, kBsendLayout, instance);
    uint16_t status = kParameter;
    if (b.LocalAreasResolve(1) && b.Word(kBsendLen) != 0) {
        SemaphoreGuard lock(b.Lock());
        status = PostedJob(b, kTag, kCommand, b.Local(0));
    }
    b.Finish(status, false);
    b.KeepOwnJob();
    return 0;
}

// --- GET and PUT ---------------------------------------------------------------------------

// The job in the FETCH/WRITE layout: source block, destination block; the
// message's own block is the local area. The partner's area binds nothing
// here, so a partner DB this station lacks is reachable.
uint16_t RemoteJob(const BlockCall& b, bool get) {
    if (!b.Req()) return b.Report();
    const JobState s = b.State();
    if (s == JobState::kNoLink) return b.Disown(kNoLink);
    if (s == JobState::kPending) return b.Pending();
    const uint16_t k = b.Word(kGetLayout.staticWord);
    if (k < 1 || k > 4) return kParameter;
    JobAddress remote{0};
    JobAddress local{get ? kTagReceive : kTagSend};
    const Record addr = b.Any(kGetLayout.remote + (k - 1) * kAnyRecordSize);
    if (!BlockCall::InUse(addr) || DecodeAnyPointer(addr, remote) != 0) return kParameter;
    if (DecodeAnyPointer(b.Local(k - 1), local) != 0) return kParameter;
    if (remote.length == kToTheEnd || remote.length != local.length) return kParameter;
    const std::array<uint8_t, 8> source = AddressBlock(get ? remote : local);
    const std::array<uint8_t, 8> destination = AddressBlock(get ? local : remote);
    std::array<uint8_t, 16> data{};
    std::copy(source.begin(), source.end(), data.begin());
    std::copy(destination.begin(), destination.end(), data.begin() + 8);
    return b.Post(kPutGetKinds, get ? kCommandFetch : kCommandSend, local, &data);
}

template <bool kGet>
int32_t RemoteBlock(SfbCall& call) {
    const Resolved instance = ResolveInstance(call, kGetLayout.size);
    if (!instance.ok()) return instance.status;
    const BlockCall b(call, kGetLayout, instance);
    uint16_t status = kParameter;
    if (b.LocalAreasResolve(4)) {
        SemaphoreGuard lock(b.Lock());
        status = RemoteJob(b, kGet);
    }
    b.Finish(status, false);
    b.KeepOwnJob();
    return 0;
}

constexpr SfbRow kSfbs[] = {
    {8, SendBlock, "USEND"},
    {9, ReceiveBlock<kTagReceive, kCommandReceive>, "URCV"},
    {12, BlockTransfer<kTagSend, kCommandSend>, "BSEND"},
    {13, BlockTransfer<kTagReceive, kCommandReceive>, "BRCV"},
    {14, RemoteBlock<true>, "GET"},
    {15, RemoteBlock<false>, "PUT"},
    {16, SendBlock, "PRINT"},
};

}  // namespace

constinit const SystemFunctionGroup kConnectionBlockGroup{"connection blocks", {}, kSfbs};

}  // namespace vanrix
