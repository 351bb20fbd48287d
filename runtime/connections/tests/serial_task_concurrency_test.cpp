// The serial tasks over a fake line: state bytes and the served-job counter
// per job outcome, addressing, a line lost and opened again, RESET during a
// pending receive and a send under way, and the stop from every wait.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/blocks/block_store.h"
#include "runtime/connections/serial_task.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"

namespace vanrix::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Polls done every 2 ms until it holds, returning false once limit has passed. done runs on every
// pass, so it must be repeatable, as PoolFull's lambda is by putting messages back.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The line as the tasks see it; the test opens, loses and feeds it.
class FakeLine final : public SerialLineOps {
public:
    explicit FakeLine(SerialPost post) : post_(std::move(post)) {}

    // Start always succeeds, and the line opens only when the test calls Open.
    bool Start() override { return true; }
    // Stop both closes the line and releases a held send, so a SendBlock waiting there returns
    // kLineClosed.
    void Stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
        released_ = true;
        cv_.notify_all();
    }
    bool IsOpen() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }
    // Records the block and its transmissions before anything else. When Hold is set, it clears
    // released_, wakes HeldSendWaits and waits until Stop or CancelSend sets released_ again. It
    // then reports kLineClosed whatever result_ holds.
    int32_t SendBlock(std::span<const uint8_t> data, int32_t transmissions) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!open_) return kLineClosed;
        sent_.emplace_back(data.begin(), data.end());
        transmissions_ = transmissions;
        if (hold_) {
            released_ = false;
            cv_.notify_all();
            cv_.wait(lock, [&] { return released_; });
            return kLineClosed;
        }
        return result_;
    }
    // SendRaw never holds, and it returns result_, so Refuse also fails raw writes.
    int32_t SendRaw(std::span<const uint8_t> data) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return kLineClosed;
        sent_.emplace_back(data.begin(), data.end());
        return result_;
    }
    void CancelSend() override {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    std::optional<Bytes> TakeReceived() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (received_.empty()) return std::nullopt;
        Bytes b = std::move(received_.front());
        received_.pop_front();
        return b;
    }

    // Mirrors opening a real line: MSG_START on channels 10 and 11, posted with mutex_ released,
    // so a call back into the line from the post cannot self-deadlock.
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        post_(10, MSG_START);
        post_(11, MSG_START);
    }
    void Lose() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = false;
        }
        post_(12, MSG_HALT);
    }
    // The block is queued before kStx is posted on channel 11, so the task finds it when it takes.
    void Arrive(Bytes b) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(std::move(b));
        }
        post_(11, kStx);
    }
    // Refuse and Hold last for the life of this line. Each task Start builds a fresh FakeLine
    // through makeLine.
    void Refuse() {
        std::lock_guard<std::mutex> lock(mutex_);
        result_ = kLineFailed;
    }
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = true;
    }
    // Until a held send waits.
    bool HeldSendWaits() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Since released_ starts true, this waits for the first held send. It returns false after
        // 10 s without one.
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !released_; });
    }
    std::vector<Bytes> Sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    int32_t Transmissions() {
        std::lock_guard<std::mutex> lock(mutex_);
        return transmissions_;
    }

private:
    SerialPost post_;
    // Mutable so the const IsOpen can lock it.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    bool hold_ = false;
    // True means no send is held. Only a held SendBlock clears it.
    bool released_ = true;
    int32_t result_ = kLineAccepted;
    int32_t transmissions_ = 0;
    std::vector<Bytes> sent_;
    std::deque<Bytes> received_;
};

// Reproduces the fixture's bit-memory pattern, so MBytes(from, n) equals bit-memory bytes
// from..from+n-1. For example, MBytes(4, 4) starts with 4*7+3 = 31.
Bytes MBytes(size_t from, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((from + i) * 7 + 3);
    return b;
}

class SerialTaskFixture : public ::testing::Test {
protected:
    // Installs DB 10 with 20 zero data bytes and an image user sharing the data and status locks
    // and the state table, then fills bit memory with the MBytes pattern.
    SerialTaskFixture() : store(buffer.image(), BlockStoreOptions{.locks = {&directoryLock, &tickLock, &dataLock}}) {
        const Bytes bytes = DbBuilder(10).Data(Bytes(20)).Build();
        EXPECT_NE(store.InstallBlock(BLOCK_DB, 10, bytes), nullptr);
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &statusLock;
        o.states = &states;
        image = std::make_shared<ImageUser>(buffer.image(), o);
        std::span<uint8_t> m = buffer.image().Area(ImageArea::BitMemory);
        for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    ~SerialTaskFixture() override {
        // Stops a task still running before the tables and image it points to are destroyed.
        if (task) task->Stop();
    }

    // The body of DB 10 as receive jobs write it.
    std::span<uint8_t> Db10() { return buffer.image().WritableBlock(MemoryImage::Directory(BLOCK_DB, 10))->body; }

    // Registers ids 1 and 2 as the reader does and starts the task.
    void Start(int32_t code, uint8_t flags = 0x01, int32_t dbl = 6, Bytes start = {}, Bytes end = {}) {
        SerialParameters p;
        p.baudRate = 9600;
        p.dataBitsCode = 3;
        p.dbl = dbl;
        // deviceId[0] carries the flags. In SendJobs, 0x00 turns DB 5 into DB 10005, while 0x01
        // addresses DB 10 itself.
        p.deviceId[0] = flags;
        p.startCount = static_cast<int32_t>(start.size());
        std::copy(start.begin(), start.end(), p.startChars.begin());
        p.endCount = static_cast<int32_t>(end.size());
        std::copy(end.begin(), end.end(), p.endChars.begin());
        // Both ids share one record with the task's code.
        auto record = std::make_shared<SerialConnectionRecord>(code, p);
        VcEntry entry{code, 0, record};
        ASSERT_EQ(registry.SetEntry(1, entry), 0);
        ASSERT_EQ(registry.SetEntry(2, entry), 0);
        SerialTaskSetup s;
        s.registry = &registry;
        s.states = &states;
        s.statusLock = &statusLock;
        s.image = image;
        s.log = [](const std::string&) {};
        // line is a raw pointer to the FakeLine the task owns. It stays valid only while that task
        // lives, and each Start overwrites it.
        s.makeLine = [this](const SerialConnectionRecord&, SerialPost post) {
            auto l = std::make_unique<FakeLine>(std::move(post));
            line = l.get();
            return l;
        };
        task = MakeSerialTask(code, s);
        ASSERT_TRUE(task);
        ASSERT_EQ(task->Start(1), 0);
    }

    void Post(int32_t id, uint8_t command, uint8_t area, uint16_t db, uint16_t start, uint16_t length) {
        std::unique_ptr<Message> m;
        // Waits for a free pool message, so no more jobs can be pending than the pool holds.
        ASSERT_TRUE(WaitFor([&] { return (m = task->TakeJobMessage()) != nullptr; }));
        JobPost post;
        post.command = command;
        post.id = id;
        // Byte 0 is zero, then the area, then the DB number low byte first, then start and length
        // high byte first. DB 10, start 4 and length 4 give 0, area, 0x0A, 0x00, 0x00, 0x04, 0x00,
        // 0x04.
        post.addressBlock = {0,
                             area,
                             static_cast<uint8_t>(db),
                             static_cast<uint8_t>(db >> 8),
                             static_cast<uint8_t>(start >> 8),
                             static_cast<uint8_t>(start),
                             static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length)};
        // State 2 marks the job as handed over. A receive still pending leaves it at 2, as the
        // pending-receive test checks.
        states.SetState(id, 2);
        task->PostJob(std::move(m), post);
    }
    bool StateBecomes(int32_t id, uint8_t state) {
        return WaitFor([&] { return states.State(id) == state; });
    }
    // After Open, send id 1 moves to kSerialSending and receive id 2 to kSerialReceiving.
    void OpenAndWait() {
        line->Open();
        ASSERT_TRUE(StateBecomes(1, kSerialSending));
        ASSERT_TRUE(StateBecomes(2, kSerialReceiving));
    }
    // Both pool messages are home again.
    bool PoolFull() {
        // True only when both messages can be taken at once. They go back on every poll, so the
        // pool is left as found.
        return WaitFor([&] {
            std::unique_ptr<Message> a = task->TakeJobMessage();
            std::unique_ptr<Message> b = task->TakeJobMessage();
            const bool full = a && b;
            if (a) task->ReturnJobMessage(std::move(a));
            if (b) task->ReturnJobMessage(std::move(b));
            return full;
        });
    }

    ImageBuffer buffer;
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1}, statusLock{1, 1};
    BlockStore store;
    VcRegistry registry;
    ConnectionStateTable states;
    std::shared_ptr<ImageUser> image;
    std::shared_ptr<SerialTask> task;
    FakeLine* line = nullptr;
};

TEST_F(SerialTaskFixture, ShutUntilTheLineOpensThenCountsFromZero) {
    Start(CONN_TYPE_SER_3964);
    EXPECT_EQ(states.State(1), kSerialNoLink);
    EXPECT_EQ(states.State(2), kSerialNoLink);
    // The served-job counter reads -1 while there is no line, and 0 once it opens.
    EXPECT_EQ(task->Status().Read(), -1);
    OpenAndWait();
    EXPECT_EQ(task->Status().Read(), 0);
}

struct SendCase {
    const char* name;
    int32_t code;
    uint8_t flags;
    uint8_t command;
    uint8_t area;
    uint16_t db;
    uint16_t start;
    uint16_t length;
    bool refuse;
    uint8_t state;
    std::vector<Bytes> sent;
    int32_t counter;
};

TEST_F(SerialTaskFixture, SendJobs) {
    // The 3964 counter counts a refused send too. A failed block read (0x68), a receive command on
    // the send id, or an area without memory sends nothing and counts nothing. ASCII sends go out
    // raw and never count, and length 0 is refused.
    const SendCase cases[] = {
        {"3964: M 4..7", CONN_TYPE_SER_3964, 0x01, 0x81, 2, 0, 4, 4, false, kSerialSent, {MBytes(4, 4)}, 1},
        {"3964: not accepted", CONN_TYPE_SER_3964, 0x01, 0x81, 2, 0, 4, 4, true, kSerialSendFailed, {MBytes(4, 4)}, 1},
        {"3964: S5 DB 5 is DB 10005, read fails", CONN_TYPE_SER_3964, 0x00, 0x81, 1, 5, 0, 2, false, 0x68, {}, 0},
        {"3964: S7 DB 10", CONN_TYPE_SER_3964, 0x01, 0x81, 1, 10, 0, 2, false, kSerialSent, {Bytes(2)}, 1},
        {"3964: a receive command on channel 10", CONN_TYPE_SER_3964, 0x01, 0x82, 2, 0, 0, 4, false, kSerialRefused,
         {}, 0},
        {"3964: area without memory", CONN_TYPE_SER_3964, 0x01, 0x81, 8, 0, 0, 4, false, kSerialRefused, {}, 0},
        {"ASCII: raw, never counted", CONN_TYPE_SER_ASCII, 0x01, 0x81, 2, 0, 0, 3, false, kSerialSent,
         {MBytes(0, 3)}, 0},
        {"ASCII: length 0", CONN_TYPE_SER_ASCII, 0x01, 0x81, 2, 0, 0, 0, false, kSerialRefused, {}, 0},
        {"ASCII: write failure", CONN_TYPE_SER_ASCII, 0x01, 0x81, 2, 0, 0, 3, true, kSerialSendFailed,
         {MBytes(0, 3)}, 0},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.code, c.flags);
        OpenAndWait();
        if (c.refuse) line->Refuse();
        Post(1, c.command, c.area, c.db, c.start, c.length);
        EXPECT_TRUE(StateBecomes(1, c.state)) << int(states.State(1));
        EXPECT_TRUE(PoolFull());
        EXPECT_EQ(line->Sent(), c.sent);
        EXPECT_EQ(task->Status().Read(), c.counter);
        // Stopping and resetting before the next case lets Start register the ids again and set a
        // new line pointer.
        task->Stop();
        task.reset();
    }
}

TEST_F(SerialTaskFixture, StxEtxFramesTheJobAnd3964PassesDbl) {
    Start(CONN_TYPE_SER_STX_ETX, 0x01, 6, {0x02}, {0x10, 0x03});
    OpenAndWait();
    Post(1, 0x81, 2, 0, 0, 2);
    ASSERT_TRUE(StateBecomes(1, kSerialSent));
    // Bit-memory bytes 0 and 1 (3 and 10 by the pattern) are wrapped in the start 0x02 and the end
    // 0x10 0x03.
    EXPECT_EQ(line->Sent(), (std::vector<Bytes>{{0x02, 0x03, 0x0A, 0x10, 0x03}}));
    task->Stop();
    task.reset();

    Start(CONN_TYPE_SER_3964, 0x01, 4);
    OpenAndWait();
    Post(1, 0x81, 2, 0, 0, 1);
    ASSERT_TRUE(StateBecomes(1, kSerialSent));
    // The 3964 task passes dbl, here 4, to SendBlock as the transmissions count.
    EXPECT_EQ(line->Transmissions(), 4);
}

struct ReceiveCase {
    const char* name;
    int32_t code;
    uint8_t db;
    uint16_t length;
    Bytes block;
    uint8_t state;
    size_t written;
    int32_t counter;
};

TEST_F(SerialTaskFixture, ReceiveJobs) {
    Bytes twenty(20);
    for (size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<uint8_t>(0xA0 + i);
    // The asked length caps writes: 20 bytes into a 10-byte job write 10, and 4 bytes write 4. An
    // empty block ends as kSerialNothingReceived, and a missing DB 9 ends as 0x69 with nothing
    // written. Each counts for 3964, none for STX/ETX.
    const ReceiveCase cases[] = {
        {"3964: 10 asked, 20 came", CONN_TYPE_SER_3964, 10, 10, twenty, kSerialReceived, 10, 1},
        {"3964: 10 asked, 4 came", CONN_TYPE_SER_3964, 10, 10, Bytes(twenty.begin(), twenty.begin() + 4),
         kSerialReceived, 4, 1},
        {"3964: an empty block", CONN_TYPE_SER_3964, 10, 10, {}, kSerialNothingReceived, 0, 1},
        {"3964: DB 9 is missing", CONN_TYPE_SER_3964, 9, 10, twenty, 0x69, 0, 1},
        {"STX/ETX: never counted", CONN_TYPE_SER_STX_ETX, 10, 10, twenty, kSerialReceived, 10, 0},
    };
    for (const ReceiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // DB 10 is cleared per case, so the byte check sees only this case's writes.
        std::fill(Db10().begin(), Db10().end(), 0);
        Start(c.code);
        OpenAndWait();
        Post(2, 0x82, 1, c.db, 0, c.length);
        line->Arrive(c.block);
        EXPECT_TRUE(StateBecomes(2, c.state)) << int(states.State(2));
        EXPECT_TRUE(PoolFull());
        for (size_t i = 0; i < 20; ++i) EXPECT_EQ(Db10()[i], i < c.written ? twenty[i] : 0) << i;
        EXPECT_EQ(task->Status().Read(), c.counter);
        task->Stop();
        task.reset();
    }
}

TEST_F(SerialTaskFixture, BlockBeforeTheJobWaitsAndASendPassesAPendingReceive) {
    Start(CONN_TYPE_SER_3964);
    OpenAndWait();
    Post(2, 0x82, 1, 10, 0, 2);
    Post(1, 0x81, 2, 0, 0, 1);
    ASSERT_TRUE(StateBecomes(1, kSerialSent));
    // The send on id 1 finished past the pending receive, which still sits at state 2.
    EXPECT_EQ(states.State(2), 2);
    line->Arrive({0x11, 0x22});
    ASSERT_TRUE(StateBecomes(2, kSerialReceived));
    // This block comes with no job pending and waits until the next receive takes it, so DB 10
    // byte 0 becomes 0x33.
    line->Arrive({0x33, 0x44});
    Post(2, 0x82, 1, 10, 0, 2);
    ASSERT_TRUE(StateBecomes(2, kSerialReceived));
    EXPECT_EQ(Db10()[0], 0x33);
    // Three jobs served: two receives and one send.
    EXPECT_EQ(task->Status().Read(), 3);
}

TEST_F(SerialTaskFixture, LineLostAndOpenedAgain) {
    Start(CONN_TYPE_SER_3964);
    OpenAndWait();
    Post(2, 0x82, 1, 10, 0, 2);
    line->Lose();
    EXPECT_TRUE(StateBecomes(1, kSerialNoLink));
    EXPECT_TRUE(StateBecomes(2, kSerialNoLink));
    EXPECT_TRUE(WaitFor([&] { return task->Status().Read() == -1; }));
    // The line loss returns the pending receive's message to the pool.
    EXPECT_TRUE(PoolFull()) << "the pending receive went home";
    OpenAndWait();
    // Opening again restarts the counter at 0.
    EXPECT_EQ(task->Status().Read(), 0);
    Post(1, 0x81, 2, 0, 0, 1);
    EXPECT_TRUE(StateBecomes(1, kSerialSent));
    EXPECT_EQ(task->Status().Read(), 1);
}

TEST_F(SerialTaskFixture, ResetEndsAPendingReceiveAndASendUnderWayAndTheLineStaysUsable) {
    Start(CONN_TYPE_SER_3964);
    OpenAndWait();
    Post(2, 0x82, 1, 10, 0, 2);
    // A RESET closes both channels: the other id's state leaves a mark only
    // the close and the new start overwrite.
    states.SetState(1, 77);
    // Aborting the receive id ends its pending receive. Both channels restart in their opening
    // states, overwriting the 77 mark on id 1.
    task->PostAbort(2);
    EXPECT_TRUE(PoolFull());
    ASSERT_TRUE(StateBecomes(1, kSerialSending));
    ASSERT_TRUE(StateBecomes(2, kSerialReceiving));
    line->Hold();
    Post(1, 0x81, 2, 0, 0, 1);
    ASSERT_TRUE(line->HeldSendWaits());
    states.SetState(2, 77);
    // Aborting the send id ends the held send, and the receive side restarts as well.
    task->PostAbort(1);
    EXPECT_TRUE(PoolFull());
    ASSERT_TRUE(StateBecomes(2, kSerialReceiving));
    ASSERT_TRUE(StateBecomes(1, kSerialSending));
    // The line still serves: a fresh block fills DB 10 byte 0.
    line->Arrive({0x55});
    Post(2, 0x82, 1, 10, 0, 1);
    EXPECT_TRUE(StateBecomes(2, kSerialReceived));
    EXPECT_EQ(Db10()[0], 0x55);
}

TEST_F(SerialTaskFixture, StopLeavesEveryWaitWithinASecond) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // From each kind of wait, Stop must return within 1 s. It leaves both ids at
    // kSerialThreadEnded, and GetEntry still returns 0 for both ids.
    const Case cases[] = {
        {"waiting for the line", [] {}},
        {"receive pending", [&] {
             // These lambdas capture this and read line only after Start has set it.
             OpenAndWait();
             Post(2, 0x82, 1, 10, 0, 2);
         }},
        {"send under way", [&] {
             OpenAndWait();
             line->Hold();
             Post(1, 0x81, 2, 0, 0, 1);
             ASSERT_TRUE(line->HeldSendWaits());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(CONN_TYPE_SER_3964);
        c.arrange();
        // Stop runs on its own thread, so a hang fails as a missed 1 s wait.
        auto stopped = std::async(std::launch::async, [&] { task->Stop(); });
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(1)), std::future_status::ready);
        EXPECT_EQ(states.State(1), kSerialThreadEnded);
        EXPECT_EQ(states.State(2), kSerialThreadEnded);
        VcEntry e;
        EXPECT_EQ(registry.GetEntry(1, e), 0);
        EXPECT_EQ(registry.GetEntry(2, e), 0);
        task.reset();
    }
}

}  // namespace
}  // namespace vanrix::testing
