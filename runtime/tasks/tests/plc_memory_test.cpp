// PLC-memory services: operating-state requests, job data and job status,
// the process-image refreshes with their clipping, outputs off and the I/O
// buffers of a restart.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <numeric>
#include <thread>
#include <vector>

#include "runtime/blocks/block_store.h"
#include "runtime/config/sysparam.h"
#include "runtime/cpu/execution_token.h"
#include "runtime/endpoints/vc_registry.h"
#include "runtime/image/image_holder.h"
#include "runtime/tasks/image_user.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"
#include "testing/runtime_doubles.h"

namespace vanrix::testing {
namespace {

// --- Operating-state requests ----------------------------------------------------------

TEST(PlcMemoryTest, OnlyStopAndRestartRequestsAreStoredInStopAndRun) {
    // Each row stores a state, requests another and checks what is kept. Requests 4, 6 and 7 are
    // stored from either start, and each asks all three OB tasks to stop once; any other request
    // leaves the state. A stored 4 sets the not-in-RUN flag. 6 and 7 leave the flag as it was, so
    // it stays set when starting from 4.
    struct Case {
        uint32_t before;  // 4 with "not in RUN", or 8 without
        int32_t request;
        uint32_t after;
        bool notRun;
        size_t stopRequests;
    };
    const Case cases[] = {
        {4, 4, 4, true, 3},   {4, 6, 6, true, 3},   {4, 7, 7, true, 3},   {4, 8, 4, true, 0},
        {4, 10, 4, true, 0},  {4, 13, 4, true, 0},  {4, 99, 4, true, 0},  {8, 4, 4, true, 3},
        {8, 6, 6, false, 3},  {8, 7, 7, false, 3},  {8, 8, 8, false, 0},  {8, 10, 8, false, 0},
        {8, 13, 8, false, 0}, {8, 99, 8, false, 0},
    };
    // One image serves all rows: StoreOperatingState resets the state word for each row, and the
    // holder is made only once.
    ImageBuffer buffer;
    ImageHolder holder(buffer.base());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.before << " <- " << c.request);
        StoreOperatingState(buffer.image(), static_cast<int32_t>(c.before));
        Plan plan;
        TaskTable tasks;
        // Each ObTaskDouble records into the row's own plan, so the RequestStop entries count this
        // row's stop requests only.
        for (int ob : {1, 35, 80}) tasks.Set(ob, std::make_unique<ObTaskDouble>(plan, ob));
        EXPECT_EQ(holder.SetOperatingState(c.request, &tasks), c.stopRequests != 0);
        EXPECT_EQ(buffer.image().LoadStateWord(), c.after);
        EXPECT_EQ(buffer.image().AnyFlag(layout::kFlagNotRun), c.notRun);
        EXPECT_EQ(plan.recorder.With("RequestStop").size(), c.stopRequests);
    }
}

// ReplaceOperatingState writes the new state only when the stored state equals the expected one,
// and returns whether it did. A state stored in between therefore stays. Replacing with 4 sets the
// not-in-RUN flag, and a refused replace leaves both state and flag alone.
TEST(PlcMemoryTest, KernelTransitionsYieldToRequests) {
    struct Case {
        uint32_t stored;
        int32_t expected, state;
        bool replaced;
        uint32_t after;
        bool notRun;
    };
    const Case cases[] = {
        {8, 8, 4, true, 4, true},   {7, 8, 4, false, 7, false}, {4, 8, 4, false, 4, true},
        {7, 7, 8, true, 8, false},  {4, 7, 8, false, 4, true},  {8, 8, 7, true, 7, false},
        {6, 8, 7, false, 6, false},
    };
    ImageBuffer buffer;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.stored << ": " << c.expected << " -> " << c.state);
        StoreOperatingState(buffer.image(), static_cast<int32_t>(c.stored));
        // Only rows stored as 4 start with the not-in-RUN flag; the others clear it.
        if (c.stored != 4) buffer.image().ClearFlags(layout::kFlagNotRun);
        EXPECT_EQ(ReplaceOperatingState(buffer.image(), c.expected, c.state), c.replaced);
        EXPECT_EQ(buffer.image().LoadStateWord(), c.after);
        EXPECT_EQ(buffer.image().AnyFlag(layout::kFlagNotRun), c.notRun);
    }
}

// --- Job data and job status --------------------------------------------------------------

// Bytes that differ; whole pages compared first, the image is 12 MB.
size_t CountChanged(std::span<const uint8_t> before, std::span<const uint8_t> after) {
    // Equal pages are skipped with one memcmp, and only a differing page is counted byte by byte.
    // Both spans must be the same size.
    constexpr size_t kPage = 4096;
    size_t changed = 0;
    for (size_t at = 0; at < before.size(); at += kPage) {
        // The last page may be shorter than 4096 bytes.
        const size_t n = std::min(kPage, before.size() - at);
        if (std::memcmp(before.data() + at, after.data() + at, n) == 0) continue;
        for (size_t i = at; i < at + n; ++i) changed += before[i] != after[i];
    }
    return changed;
}

// Byte i of DB5 reads 0x40 + i. DB7's eight bytes of 0x0A take the status word, and the job buffer
// holds 0x80 to 0x9F.
class JobFixture : public ::testing::Test {
protected:
    JobFixture() : store(buffer.image(), BlockStoreOptions{.locks = {&directoryLock, &tickLock, &dataLock}}) {
        std::vector<uint8_t> db5(64);
        std::iota(db5.begin(), db5.end(), uint8_t{0x40});
        Install(5, db5);
        Install(7, std::vector<uint8_t>(8, 0x0A));
        std::iota(job.begin(), job.end(), uint8_t{0x80});
    }

    void Install(uint16_t number, std::vector<uint8_t> data) {
        const std::vector<uint8_t> bytes = DbBuilder(number).Data(std::move(data)).Build();
        ASSERT_NE(store.InstallBlock(BLOCK_DB, number, bytes), nullptr);
    }
    // Dereferences the lookup at once, so the DB must be installed.
    std::span<uint8_t> DbData(uint16_t number) {
        return buffer.image().WritableBlock(MemoryImage::Directory(BLOCK_DB, number))->body;
    }
    // Each row gets a fresh user with the data and status locks and the shared connection-state
    // table. No events are given, so no transfer waits.
    ImageUser User() {
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &statusLock;
        o.states = &states;
        return ImageUser(buffer.image(), o);
    }

    ImageBuffer buffer;
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1}, statusLock{1, 1};
    BlockStore store;
    ConnectionStateTable states;
    std::array<uint8_t, 32> job{};
};

// Direction 4 fetches into the job buffer and 8 writes from it; an unknown direction is refused
// with 6 and keeps kind 0x11. Success gives result 0 and marks 0x20 for a fetch or 0x40 for a
// write, while a refusal moves nothing. Word areas clip lengths to whole words. Counter n is two
// bytes from byte 2·n, so seven bytes from counter 2045 become six, and a fetch of five timer
// bytes moves four. A huge length reports 0xFFFF.
TEST_F(JobFixture, TransferJobDataRows) {
    struct Case {
        const char* name;
        int32_t direction;
        uint8_t area;
        uint16_t db;
        uint16_t start;
        int32_t offset;
        int32_t length;
        uint64_t capacity;
        uint8_t kind;      // record byte 0 afterwards (0x11 before)
        uint8_t result;
        uint32_t moved;    // bytes copied
        uint16_t reported; // status-word length and the id's transferred length
        uint8_t mark;
    };
    const Case cases[] = {
        {"fetch 10 from M 16380", 4, 2, 0, 16380, 0, 10, 32, 0x94, 6, 0, 10, 0x00},
        {"fetch 4 from M 16380", 4, 2, 0, 16380, 0, 4, 32, 0x94, 0, 4, 4, 0x20},
        {"write 7 to counters from 2045", 8, 6, 0, 2045, 0, 7, 32, 0x95, 0, 6, 6, 0x40},
        {"write 8 to counters from 2045", 8, 6, 0, 2045, 0, 8, 32, 0x95, 6, 0, 4, 0x00},
        {"fetch 5 from timer 0", 4, 7, 0, 0, 0, 5, 32, 0x94, 0, 4, 4, 0x20},
        {"fetch from DB 5", 4, 1, 5, 10, 2, 10, 32, 0x94, 0, 10, 10, 0x20},
        {"write to DX 5 up to its end", 8, 10, 5, 54, 0, 10, 32, 0x95, 0, 10, 10, 0x40},
        {"write past DB 5", 8, 1, 5, 55, 0, 10, 32, 0x95, 6, 0, 10, 0x00},
        {"DB 9000", 4, 1, 9000, 0, 0, 2, 32, 0x94, 6, 0, 2, 0x00},
        {"DB 6 not loaded", 4, 1, 6, 0, 0, 2, 32, 0x94, 6, 0, 2, 0x00},
        {"area code 8", 4, 8, 0, 0, 0, 2, 32, 0x94, 6, 0, 2, 0x00},
        {"area code 9", 8, 9, 0, 0, 0, 2, 32, 0x95, 6, 0, 2, 0x00},
        {"peripheral end", 4, 5, 0, 32760, 0, 8, 32, 0x94, 0, 8, 8, 0x20},
        {"peripheral past the end", 4, 5, 0, 32761, 0, 8, 32, 0x94, 6, 0, 8, 0x00},
        {"outputs", 8, 4, 0, 100, 0, 3, 32, 0x95, 0, 3, 3, 0x40},
        {"inputs", 4, 3, 0, 100, 0, 3, 32, 0x94, 0, 3, 3, 0x20},
        {"beyond the capacity", 4, 2, 0, 0, 28, 8, 32, 0x94, 6, 0, 8, 0x00},
        {"up to the capacity", 4, 2, 0, 0, 24, 8, 32, 0x94, 0, 8, 8, 0x20},
        {"capacity smaller than the array", 4, 2, 0, 0, 0, 8, 4, 0x94, 6, 0, 8, 0x00},
        {"negative length", 4, 2, 0, 0, 0, -1, 32, 0x94, 6, 0, 0, 0x00},
        {"negative offset", 8, 2, 0, 0, -4, 4, 32, 0x95, 6, 0, 4, 0x00},
        {"start overflowing the area", 8, 2, 0, 65535, 0, 2, 32, 0x95, 6, 0, 2, 0x00},
        {"huge length", 4, 2, 0, 0, 0, 0x7FFFFFFF, 32, 0x94, 6, 0, 0xFFFF, 0x00},
        {"unknown direction", 5, 2, 0, 0, 0, 4, 32, 0x11, 6, 0, 4, 0x00},
        {"zero length", 4, 2, 0, 0, 0, 0, 32, 0x94, 0, 0, 0, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageUser user = User();
        const MemoryImage& image = buffer.image();
        // PLC areas with known contents, the job buffer with others.
        std::span<uint8_t> m = image.Area(ImageArea::BitMemory);
        std::iota(m.begin(), m.end(), uint8_t{1});
        std::span<uint8_t> counters = image.Area(ImageArea::CounterWords);
        std::fill(counters.begin(), counters.end(), uint8_t{0x33});
        std::span<uint8_t> timers = image.Area(ImageArea::TimerWords);
        std::iota(timers.begin(), timers.end(), uint8_t{7});
        std::array<uint8_t, 32> data = job;
        const std::vector<uint8_t> dataBefore(data.begin(), data.end());
        // A snapshot of the whole image, so every byte the transfer changed can be counted.
        const std::vector<uint8_t> areaBefore(buffer.bytes().begin(), buffer.bytes().end());

        JobRecord r;
        r.kind = 0x11;
        r.id = 40;
        r.data = data.data();
        r.capacity = c.capacity;
        r.offset = c.offset;
        r.length = c.length;
        r.area = c.area;
        r.dbNumber = c.db;
        r.start = c.start;
        r.statusKind = kStatusWordDb;
        // The status word goes to DB7 bytes 2 to 5, which hold 0x0A before each row.
        r.statusDb = 7;
        r.statusAddress = 2;
        user.TransferJobData(r, c.direction, 0);

        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.subCode, 0x22);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(states.TransferredLength(40), c.reported);
        EXPECT_EQ(states.JobFlags(40), c.mark);
        // The status word keeps byte 0, ORs the mark into byte 1 and stores the reported length
        // big-endian in bytes 2 and 3.
        const std::span<uint8_t> status = DbData(7).subspan(2, 4);
        EXPECT_EQ(status[0], 0x0A);
        EXPECT_EQ(status[1], 0x0A | c.mark);
        EXPECT_EQ(load_be16(&status[2]), c.reported);

        // What changed besides the status word: exactly the moved bytes.
        const size_t changedImage = CountChanged(areaBefore, buffer.bytes());
        size_t changedJob = 0;
        for (size_t i = 0; i < data.size(); ++i) changedJob += dataBefore[i] != data[i];
        // The mark changes one byte, and a reported length other than the old 0x0A0A changes two
        // more.
        const size_t statusChanges = (c.mark != 0 ? 1 : 0) + (c.reported != 0x0A0A ? 2 : 0);
        if (c.direction == JOB_DIR_READ) {
            EXPECT_EQ(changedJob, c.moved);
        } else {
            EXPECT_EQ(changedJob, 0u);
        }
        // An upper bound only, since a written byte can equal the one it replaces.
        EXPECT_LE(changedImage, (c.direction == JOB_DIR_WRITE ? c.moved : 0) + statusChanges);
        // Put the status word back for the next row.
        std::fill(status.begin(), status.end(), uint8_t{0x0A});
    }
}

// The offset picks where in the job buffer the bytes start. Offset 1 sends 0x81 to 0x86 to
// counters 2045 to 2047, which are image bytes 4090 to 4095. DB5 bytes 10 to 13 (0x4A to 0x4D) go
// to job offset 20.
TEST_F(JobFixture, MovedBytesLandWhereTheAddressBlockSays) {
    ImageUser user = User();
    const MemoryImage& image = buffer.image();
    JobRecord r;
    r.data = job.data();
    r.capacity = job.size();

    // WRITE of 7 bytes to counters from 2045: counters 2045 to 2047.
    r.area = kS5AreaCounters;
    r.start = 2045;
    r.offset = 1;
    r.length = 7;
    user.TransferJobData(r, JOB_DIR_WRITE, 0);
    EXPECT_EQ(std::vector<uint8_t>(image.Area(ImageArea::CounterWords, 4090, 6).begin(),
                                   image.Area(ImageArea::CounterWords, 4090, 6).end()),
              (std::vector<uint8_t>{0x81, 0x82, 0x83, 0x84, 0x85, 0x86}));

    // FETCH of DB 5 bytes 10-13 to buffer offset 20.
    r.area = kS5AreaDb;
    r.dbNumber = 5;
    r.start = 10;
    r.offset = 20;
    r.length = 4;
    user.TransferJobData(r, JOB_DIR_READ, 0);
    EXPECT_EQ(std::vector<uint8_t>(job.begin() + 20, job.begin() + 24), (std::vector<uint8_t>{0x4A, 0x4B, 0x4C, 0x4D}));
}

// The status word is written only where all four bytes fit: bit memory at 16380 but not 16381, and
// DB7's eight bytes at 4 but not 5. It is never written into an absent DB, DB 9000, kind 3 or kind
// None. When written, byte 0 stays 0x05, byte 1 takes the mark (0x45), and bytes 2 and 3 take the
// length.
TEST_F(JobFixture, StatusWordOnlyWhereAllFourBytesLie) {
    struct Case {
        uint8_t kind;
        uint16_t db;
        uint16_t address;
        bool written;
    };
    const Case cases[] = {
        {kStatusWordBitMemory, 0, 16380, true}, {kStatusWordBitMemory, 0, 16381, false},
        {kStatusWordDb, 7, 4, true},            {kStatusWordDb, 7, 5, false},
        {kStatusWordDb, 6, 0, false},           {kStatusWordDb, 9000, 0, false},
        {3, 0, 0, false},                       {kStatusWordNone, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int{c.kind} << " DB " << c.db << " at " << c.address);
        ImageUser user = User();
        std::span<uint8_t> m = buffer.image().Area(ImageArea::BitMemory);
        std::fill(m.begin(), m.end(), uint8_t{0x05});
        std::span<uint8_t> db7 = DbData(7);
        std::fill(db7.begin(), db7.end(), uint8_t{0x05});
        JobRecord r;
        r.id = 3;
        r.statusKind = c.kind;
        r.statusDb = c.db;
        r.statusAddress = c.address;
        user.WriteJobStatus(r, 0x1234, kJobMarkWritten);

        std::span<uint8_t> area = c.kind == kStatusWordDb ? db7 : m;
        const bool inside = c.address + 4u <= area.size();
        if (c.written) {
            EXPECT_EQ(std::vector<uint8_t>(area.begin() + c.address, area.begin() + c.address + 4),
                      (std::vector<uint8_t>{0x05, 0x45, 0x12, 0x34}));
        } else if (inside) {
            EXPECT_EQ(std::count(area.begin(), area.end(), 0x05), static_cast<long>(area.size()));
        }
        // Bit memory loses three 0x05 bytes only in written rows whose kind is 1.
        EXPECT_EQ(std::count(m.begin(), m.end(), 0x05), static_cast<long>(m.size()) - (c.written && c.kind == 1 ? 3 : 0));
        // The connection-state table records length and flags in every row, whether or not the
        // word was written.
        EXPECT_EQ(states.TransferredLength(3), 0x1234);
        EXPECT_EQ(states.JobFlags(3), kJobMarkWritten);
    }
}

// A read waits on the block-read and read-point events, and a write on the block-write and
// write-point events. Each pair is set before its transfer so the waits pass at once, while the
// other pair stays reset.
TEST_F(JobFixture, ConsistencyFlagsWaitForTheirEvents) {
    Event blockRead, blockWrite, readPoint, writePoint;
    ImageUserOptions o;
    o.dataLock = &dataLock;
    o.statusLock = &statusLock;
    o.blockReadEvent = &blockRead;
    o.blockWriteEvent = &blockWrite;
    o.readPointEvent = &readPoint;
    o.writePointEvent = &writePoint;
    ImageUser user(buffer.image(), o);
    // Set (manual reset) events let the waits pass at once; the unset ones
    // of the other direction are never waited for.
    blockRead.Set();
    readPoint.Set();
    JobRecord r;
    r.data = job.data();
    r.capacity = job.size();
    r.area = kS5AreaBitMemory;
    r.length = 2;
    user.TransferJobData(r, JOB_DIR_READ, kJobWaitBlockEvent | kJobWaitPointEvent);
    EXPECT_EQ(r.result, 0);
    blockRead.Reset();
    readPoint.Reset();
    blockWrite.Set();
    writePoint.Set();
    user.TransferJobData(r, JOB_DIR_WRITE, kJobWaitBlockEvent | kJobWaitPointEvent);
    EXPECT_EQ(r.result, 0);
    // An unknown direction waits for nothing.
    blockWrite.Reset();
    writePoint.Reset();
    // All four events are reset, so this returns only because an unknown direction waits for
    // nothing.
    user.TransferJobData(r, 2, kJobWaitBlockEvent | kJobWaitPointEvent);
    EXPECT_EQ(r.result, 6);
}

// The waits end on the caller's cancel flag: nothing moves, no status is
// written. A gate is entered and left around the copy; a closed token cuts
// the transfer short too.
TEST_F(JobFixture, ConsistencyWaitsEndOnTheirCancelFlag) {
    // Counts enters and leaves. Enter fails once the gate is closed or cancel is set, so a refused
    // entry has no Leave to pair with.
    struct FakeGate : CycleGate {
        std::atomic<int> entered{0}, left{0};
        bool open = true;
        bool Enter(const std::atomic<bool>& cancel) override {
            if (!open || cancel.load()) return false;
            ++entered;
            return true;
        }
        void Leave() override { ++left; }
        void Interrupt() override {}
    };
    Event blockRead;
    FakeGate gate;
    ExecutionToken token;
    ImageUserOptions o;
    o.dataLock = &dataLock;
    o.statusLock = &statusLock;
    o.states = &states;
    o.blockReadEvent = &blockRead;
    o.gate = &gate;
    o.token = &token;
    ImageUser user(buffer.image(), o);
    const auto record = [&] {
        JobRecord r;
        r.id = 3;
        r.data = job.data();
        r.capacity = job.size();
        r.area = kS5AreaDb;
        r.dbNumber = 5;
        r.length = 4;
        return r;
    };
    const std::array<uint8_t, 32> before = job;
    std::atomic<bool> cancel{false};
    JobRecord r = record();
    std::thread waiting([&] { user.TransferJobData(r, JOB_DIR_READ, kJobWaitBlockEvent, &cancel); });
    while (blockRead.Waiters() == 0) std::this_thread::yield();
    cancel = true;
    // Wakes the waiter so it sees the cancel flag.
    user.InterruptWaits();
    waiting.join();
    EXPECT_EQ(r.result, kJobResultCutShort);
    EXPECT_EQ(job, before);
    // No status and no length are recorded when a transfer is cut short.
    EXPECT_EQ(states.TransferredLength(3), 0);

    // Through the gate, with the token: the copy happens between enter and leave.
    cancel = false;
    r = record();
    // With a gate configured, the copy runs between Enter and Leave; job[0] then holds DB5's byte
    // 0.
    user.TransferJobData(r, JOB_DIR_READ, kJobWaitPointEvent, &cancel);
    EXPECT_EQ(r.result, kJobResultDone);
    EXPECT_EQ(job[0], 0x40);
    EXPECT_EQ(gate.entered.load(), 1);
    EXPECT_EQ(gate.left.load(), 1);
    gate.open = false;
    r = record();
    user.TransferJobData(r, JOB_DIR_READ, kJobWaitPointEvent, &cancel);
    EXPECT_EQ(r.result, kJobResultCutShort);
    // A refused Enter is not paired with a Leave.
    EXPECT_EQ(gate.left.load(), 1);
    // A closed token cuts even a write with no waits short.
    token.Close();
    r = record();
    user.TransferJobData(r, JOB_DIR_WRITE, 0, &cancel);
    EXPECT_EQ(r.result, kJobResultCutShort);
}

// --- Refreshes, outputs off, I/O buffers ---------------------------------------------------------

class FakeOnboard : public OnboardIo {
public:
    // Input bytes run from 1 to 255 and are never 0, so Touched sees every byte written; all
    // enable entries start at 1.
    FakeOnboard() {
        for (size_t i = 0; i < inputs.size(); ++i) inputs[i] = static_cast<uint8_t>(i % 255 + 1);
        enable.fill(1);
    }
    int32_t ModuleCount() const override { return modules; }
    // A window gives the image start and the first and last buffer offsets, with the last
    // excluded. Start 100, first 2 and last 5 write image bytes 102 to 104 from buffer bytes 2 to
    // 4.
    OnboardWindow InputWindow() const override { return {inStart, inFirst, inLast, enable}; }
    OnboardWindow OutputWindow() const override { return {outStart, outFirst, outLast, enable}; }
    std::span<uint8_t> InputBuffer(int32_t) override { return inputs; }
    std::span<uint8_t> OutputBuffer(int32_t) override { return outputs; }
    bool ReportFlag() const override { return report; }
    void SetOutputsLost(bool lost) override { outputsLost = lost; }
    bool IsReady() const override { return ready; }
    void ResetEnableMaps() override { calls.push_back("ResetEnableMaps"); }
    void ReloadEnableMaps() override { calls.push_back("ReloadEnableMaps"); }
    void ComputeWindows() override { calls.push_back("ComputeWindows"); }
    void Prepare() override { calls.push_back("Prepare"); }

    int32_t modules = 1;
    int32_t inStart = 0, inFirst = 0, inLast = 0;
    int32_t outStart = 0, outFirst = 0, outLast = 0;
    std::array<uint8_t, 512> inputs{};
    std::array<uint8_t, 512> outputs{};
    std::array<uint8_t, 512> enable{};
    bool report = false;
    bool outputsLost = false;
    bool ready = true;
    std::vector<std::string> calls;
};

class FakeBoards : public FieldbusIo {
public:
    int32_t BoardCount() const override { return 1; }
    // Records the sizes it was given and returns result, which TransferOutputs ANDs into its own
    // answer.
    int32_t ExchangeAll(std::span<uint8_t> outputs, std::span<uint8_t> inputs) override {
        calls.push_back("ExchangeAll " + std::to_string(outputs.size()) + " " + std::to_string(inputs.size()));
        return result;
    }
    void OutputsOff() override { calls.push_back("OutputsOff"); }
    void ClearIoBuffers() override { calls.push_back("ClearIoBuffers"); }
    void ClampIoWindows() override { calls.push_back("ClampIoWindows"); }
    int32_t result = -1;
    std::vector<std::string> calls;
};

class FakePartners : public PartnerIo {
public:
    // Only the partner numbered active exchanges outputs.
    bool ExchangesOutputs(int partner) const override { return partner == active; }
    int32_t ExchangeOutputs(int partner) override {
        calls.push_back("ExchangeOutputs " + std::to_string(partner));
        return result;
    }
    void OutputsOff(int partner) override { calls.push_back("OutputsOff " + std::to_string(partner)); }
    void Abort(int partner) override { calls.push_back("Abort " + std::to_string(partner)); }
    int active = 2;
    int32_t result = -1;
    std::vector<std::string> calls;
};

class RefreshFixture : public ::testing::Test {
protected:
    // Boards and partners are wired in only on request, so the input tests see the onboard part
    // alone.
    ImageUser User(bool withBoards = false) {
        ImageUserOptions o;
        o.parameters = &parameters;
        o.onboard = &onboard;
        if (withBoards) {
            o.fieldbus = &boards;
            o.partners = &partners;
        }
        return ImageUser(buffer.image(), o);
    }
    // A nonzero PII or PIO stops the input or output refresh, as the tests below show.
    void Publish(uint8_t pii, uint8_t pio) {
        StationConfig c = StationConfig::Defaults(2);
        c.sdp.PII = pii;
        c.sdp.PIO = pio;
        parameters.Publish(c);
    }
    // Offsets of the process image that hold a non-zero byte.
    std::vector<uint32_t> Touched(ImageArea area) const {
        std::vector<uint32_t> out;
        const std::span<uint8_t> a = buffer.image().Area(area);
        for (uint32_t i = 0; i < a.size(); ++i)
            if (a[i] != 0) out.push_back(i);
        return out;
    }

    ImageBuffer buffer;
    SysParam parameters{2};
    FakeOnboard onboard;
    FakeBoards boards;
    FakePartners partners;
};

// The window is clipped to the 16384-byte input image and the 512-byte buffer. Start 16380 with 0
// to 8 writes four bytes, and 510 to 600 at 15000 writes two. Nothing is written for a negative
// start or first offset, an empty or reversed window, or a start whose sum overflows 32 bits.
TEST_F(RefreshFixture, InputWindowsAreClippedToTheImageAndTheBuffer) {
    struct Case {
        const char* name;
        int32_t start, first, last;
        std::vector<uint32_t> touched;  // input-image bytes written
    };
    const Case cases[] = {
        {"inside", 100, 2, 5, {102, 103, 104}},
        {"at the image's end", 16380, 0, 8, {16380, 16381, 16382, 16383}},
        {"past the image's end", 16384, 0, 8, {}},
        {"negative start", -1, 0, 8, {}},
        {"negative first offset", 10, -2, 2, {}},
        {"empty", 10, 4, 4, {}},
        {"reversed", 10, 6, 2, {}},
        {"beyond the buffer", 15000, 510, 600, {15510, 15511}},
        {"start overflowing", 0x7FFFFFF0, 0x20, 0x30, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::span<uint8_t> inputs = buffer.image().Area(ImageArea::Inputs);
        std::fill(inputs.begin(), inputs.end(), uint8_t{0});
        onboard.inStart = c.start;
        onboard.inFirst = c.first;
        onboard.inLast = c.last;
        ImageUser user = User();
        // The refresh returns -1 while the report flag is off.
        EXPECT_EQ(user.TransferInputs(), -1);
        EXPECT_EQ(Touched(ImageArea::Inputs), c.touched);
        for (uint32_t i : c.touched) EXPECT_EQ(inputs[i], onboard.inputs[i - static_cast<uint32_t>(c.start)]);
    }
}

// A window at 10 with buffer offsets 0 to 5; enable 0 at offsets 0 and 3 skips image bytes 10 and
// 13.
TEST_F(RefreshFixture, EnableMapReportFlagAndSkips) {
    onboard.inStart = 10;
    onboard.inLast = 6;
    onboard.enable[0] = 0;
    onboard.enable[3] = 0;
    ImageUser user = User();
    EXPECT_EQ(user.TransferInputs(), -1);
    EXPECT_EQ(Touched(ImageArea::Inputs), (std::vector<uint32_t>{11, 12, 14, 15}));

    // The report flag names the first offset moved.
    onboard.report = true;
    // Offset 0 is disabled, so the first offset moved is 1.
    EXPECT_EQ(user.TransferInputs(), 1);

    // PII, and the I/O-off bit, leave the image alone: 0.
    std::span<uint8_t> inputs = buffer.image().Area(ImageArea::Inputs);
    std::fill(inputs.begin(), inputs.end(), uint8_t{0});
    Publish(1, 0);
    EXPECT_EQ(user.TransferInputs(), 0);
    EXPECT_TRUE(Touched(ImageArea::Inputs).empty());
    Publish(0, 0);
    buffer.image().Store(layout::kIoFlagWord, 1);
    EXPECT_EQ(user.TransferInputs(), 0);
    EXPECT_TRUE(Touched(ImageArea::Inputs).empty());
    buffer.image().Store(layout::kIoFlagWord, 0);

    // Without modules the input refresh reports -1.
    onboard.modules = 0;
    EXPECT_EQ(user.TransferInputs(), -1);
    EXPECT_TRUE(Touched(ImageArea::Inputs).empty());
}

// Only two bytes of the four-byte window at 16382 fit in the output image, so onboard byte 2 stays
// 0. The result starts at -1 and ANDs in each part's answer: -1 & 0x0F & 0x3C gives 0x0C. The
// boards receive the whole 16384-byte output and input images, and only partner 2 is active.
TEST_F(RefreshFixture, OutputRefreshAndsBoardsAndActivePartners) {
    std::span<uint8_t> outputs = buffer.image().Area(ImageArea::Outputs);
    std::iota(outputs.begin(), outputs.end(), uint8_t{0});
    onboard.outStart = 16382;
    onboard.outLast = 4;
    ImageUser user = User(true);
    boards.result = 0x0F;
    partners.result = 0x3C;
    EXPECT_EQ(user.TransferOutputs(), -1 & 0x0F & 0x3C);
    EXPECT_EQ(onboard.outputs[0], outputs[16382]);
    EXPECT_EQ(onboard.outputs[1], outputs[16383]);
    EXPECT_EQ(onboard.outputs[2], 0);
    EXPECT_EQ(boards.calls, (std::vector<std::string>{"ExchangeAll 16384 16384"}));
    EXPECT_EQ(partners.calls, (std::vector<std::string>{"ExchangeOutputs 2"}));

    // PIO: nothing moves, nobody is asked.
    Publish(0, 1);
    onboard.outputs.fill(0);
    EXPECT_EQ(user.TransferOutputs(), 0);
    EXPECT_EQ(std::count(onboard.outputs.begin(), onboard.outputs.end(), 0), 512);
    EXPECT_EQ(boards.calls.size(), 1u);
}

// OutputsOff zeros the 32768 bytes from the input image's offset but leaves bit memory alone. It
// also zeros both onboard buffers, marks the onboard outputs lost, and tells the boards and
// partners 0 to 4. ClearIoBuffers aborts each partner, clears the board and onboard buffers, and
// sets outputs lost to the opposite of IsReady.
TEST_F(RefreshFixture, OutputsOffAndClearIoBuffersReachEveryPart) {
    std::span<uint8_t> images = buffer.image().Bytes(layout::kInputs.offset, 32768);
    std::fill(images.begin(), images.end(), uint8_t{0xFF});
    std::span<uint8_t> m = buffer.image().Area(ImageArea::BitMemory);
    std::fill(m.begin(), m.end(), uint8_t{0xFF});
    onboard.outputs.fill(0xFF);
    ImageUser user = User(true);
    user.OutputsOff();
    EXPECT_EQ(std::count(images.begin(), images.end(), 0), 32768);
    EXPECT_EQ(std::count(m.begin(), m.end(), 0xFF), 16384);
    EXPECT_EQ(std::count(onboard.outputs.begin(), onboard.outputs.end(), 0), 512);
    EXPECT_EQ(std::count(onboard.inputs.begin(), onboard.inputs.end(), 0), 512);
    EXPECT_TRUE(onboard.outputsLost);
    EXPECT_EQ(boards.calls, (std::vector<std::string>{"OutputsOff"}));
    EXPECT_EQ(partners.calls, (std::vector<std::string>{"OutputsOff 0", "OutputsOff 1", "OutputsOff 2", "OutputsOff 3",
                                                         "OutputsOff 4"}));

    boards.calls.clear();
    partners.calls.clear();
    onboard.inputs.fill(0x11);
    onboard.ready = true;
    user.ClearIoBuffers();
    EXPECT_FALSE(onboard.outputsLost);
    EXPECT_EQ(std::count(onboard.inputs.begin(), onboard.inputs.end(), 0), 512);
    EXPECT_EQ(boards.calls, (std::vector<std::string>{"ClearIoBuffers"}));
    EXPECT_EQ(partners.calls,
              (std::vector<std::string>{"Abort 0", "Abort 1", "Abort 2", "Abort 3", "Abort 4"}));
    onboard.ready = false;
    user.ClearIoBuffers();
    EXPECT_TRUE(onboard.outputsLost);
}

// With no parts configured, both refreshes report -1 and ClearIoBuffers changes no byte.
// OutputsOff still zeros the 32768 bytes from kInputs.offset to kOutputs.end() and nothing else.
TEST(PlcMemoryTest, WithoutAnyPartOnlyTheImagesAreTouched) {
    ImageBuffer buffer;
    std::span<uint8_t> all = buffer.bytes();
    std::fill(all.begin(), all.end(), uint8_t{0x5A});
    ImageUser user(buffer.image(), {});
    EXPECT_EQ(user.TransferInputs(), -1);
    EXPECT_EQ(user.TransferOutputs(), -1);
    user.ClearIoBuffers();
    EXPECT_EQ(std::count(all.begin(), all.end(), 0x5A), static_cast<long>(all.size()));
    user.OutputsOff();
    EXPECT_EQ(std::count(all.begin(), all.end(), 0x5A), static_cast<long>(all.size()) - 32768);
    EXPECT_EQ(std::count(all.begin() + layout::kInputs.offset, all.begin() + layout::kOutputs.end(), 0), 32768);
}

}  // namespace
}  // namespace vanrix::testing
