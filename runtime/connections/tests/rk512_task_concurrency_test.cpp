// The RK512 task over a scripted partner line: the telegrams of send, write
// and fetch jobs byte for byte with the partner's reactions, the answers to
// the partner's SEND and FETCH telegrams, the errors and time-outs (short
// RKQVZ and QVZ), RESET and stop from every wait.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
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

// Polls done every 2 ms until it holds or the limit passes, 10 s by default. done is checked
// before the clock, so a condition that is already true succeeds at once.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Takes a by value and appends b, so brace lists can be joined without naming a temporary.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The partner at the other end: every telegram the task hands over is
// recorded and answered by the test's script with telegrams that arrive as
// the driver would deliver them.
class PartnerLine final : public SerialLineOps {
public:
    using Script = std::function<std::vector<Bytes>(const Bytes& telegram)>;

    // post is the task's callback. Open and Arrive use it to report events to the task.
    explicit PartnerLine(SerialPost post) : post_(std::move(post)) {}

    bool Start() override { return true; }
    void Stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    bool IsOpen() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }
    // Records every attempt made while the line is open, including the ones that Refuse fails. The
    // script is copied under the lock and run after it is released, because Arrive takes the same
    // mutex. Scripted answers are queued and posted before kLineAccepted is returned, so a
    // reaction can be waiting before the task starts to wait for it.
    int32_t SendBlock(std::span<const uint8_t> data, int32_t transmissions) override {
        Bytes telegram(data.begin(), data.end());
        Script script;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!open_) return kLineClosed;
            sent_.push_back(telegram);
            transmissions_.push_back(transmissions);
            if (!accept_) return kLineFailed;
            script = script_;
        }
        if (script) {
            for (Bytes& answer : script(telegram)) Arrive(std::move(answer));
        }
        return kLineAccepted;
    }
    int32_t SendRaw(std::span<const uint8_t>) override { return kLineFailed; }
    void CancelSend() override {}
    // Hands out arrived telegrams in the order Arrive queued them.
    std::optional<Bytes> TakeReceived() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (received_.empty()) return std::nullopt;
        Bytes b = std::move(received_.front());
        received_.pop_front();
        return b;
    }

    // Marks the line open before posting MSG_START with 10 and then 11. The fixture's Start calls
    // this only after the task has started.
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        post_(10, MSG_START);
        post_(11, MSG_START);
    }
    // The telegram is queued before kStx is posted, so the task finds it when it reacts to the
    // post.
    void Arrive(Bytes b) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(std::move(b));
        }
        post_(11, kStx);
    }
    void SetScript(Script script) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_ = std::move(script);
    }
    // From now on every SendBlock is still recorded but returns kLineFailed.
    void Refuse() {
        std::lock_guard<std::mutex> lock(mutex_);
        accept_ = false;
    }
    std::vector<Bytes> Sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    std::vector<int32_t> Transmissions() {
        std::lock_guard<std::mutex> lock(mutex_);
        return transmissions_;
    }

private:
    SerialPost post_;
    mutable std::mutex mutex_;
    bool open_ = false;
    bool accept_ = true;
    Script script_;
    std::vector<Bytes> sent_;
    std::vector<int32_t> transmissions_;
    std::deque<Bytes> received_;
};

// A partner that takes every SEND telegram: 00 00 00 00 for a command,
// FF 00 00 00 for a continuation.
std::vector<Bytes> TakeEverySend(const Bytes& t) {
    // Telegrams with 0x00 in byte 2 are the task's own reactions and get no answer, and telegrams
    // under four bytes are ignored. Otherwise the first byte is echoed, so a command gets 00 and a
    // continuation FF.
    if (t.size() < 4 || t[2] == 0x00) return {};
    return {{t[0], 0x00, 0x00, 0x00}};
}

Bytes Pattern(size_t from, size_t n) {
    Bytes b(n);
    // Uses the same formula the fixture fills M with, so Pattern(k, n) equals M bytes k to k+n-1
    // modulo 256. Pattern(4, 2) is 31 and 38.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((from + i) * 7 + 3);
    return b;
}

// The layout is a zero byte, the area, the DB number low byte then high byte, and then start and
// length, each big-endian.
std::array<uint8_t, 8> Block(uint8_t area, uint16_t db, uint16_t start, uint16_t length) {
    return {0,
            area,
            static_cast<uint8_t>(db),
            static_cast<uint8_t>(db >> 8),
            static_cast<uint8_t>(start >> 8),
            static_cast<uint8_t>(start),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length)};
}

// DBL, and QVZ and RKQVZ in milliseconds.
struct Times {
    int32_t dbl = 3;
    int32_t qvz = 20;
    int32_t rkQvz = 200;
};

class Rk512Fixture : public ::testing::Test {
protected:
    // Installs DB 10 with 20 zero bytes and fills all of M with the Pattern formula. The
    // read-point and write-point events are never set.
    Rk512Fixture() : store(buffer.image(), BlockStoreOptions{.locks = {&directoryLock, &tickLock, &dataLock}}) {
        EXPECT_NE(store.InstallBlock(BLOCK_DB, 10, DbBuilder(10).Data(Bytes(20)).Build()), nullptr);
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &statusLock;
        o.states = &states;
        // Device-ID bit 4: transfers wait for the read and write points,
        // which never come here.
        o.readPointEvent = &neverRead;
        o.writePointEvent = &neverWritten;
        image = std::make_shared<ImageUser>(buffer.image(), o);
        std::span<uint8_t> m = M();
        for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    ~Rk512Fixture() override {
        // Stops a task that a test left running.
        if (task) task->Stop();
    }

    std::span<uint8_t> M() { return buffer.image().Area(ImageArea::BitMemory); }
    std::span<uint8_t> Db10() { return buffer.image().WritableBlock(MemoryImage::Directory(BLOCK_DB, 10))->body; }

    // Ids 1 and 2 as the reader registers them; Device-ID byte 0 `flags`
    // (3: numbers unchanged, lengths in bytes).
    void Start(uint8_t flags = 0x03, Times times = {}) {
        SerialParameters p;
        p.baudRate = 9600;
        p.dataBitsCode = 3;
        p.dbl = times.dbl;
        p.qvz = times.qvz;
        p.rkQvz = times.rkQvz;
        p.deviceId[0] = flags;
        auto record = std::make_shared<SerialConnectionRecord>(CONN_TYPE_SER_RK512, p);
        VcEntry entry{CONN_TYPE_SER_RK512, 0, record};
        ASSERT_EQ(registry.SetEntry(1, entry), 0);
        ASSERT_EQ(registry.SetEntry(2, entry), 0);
        SerialTaskSetup s;
        s.registry = &registry;
        s.states = &states;
        s.statusLock = &statusLock;
        s.image = image;
        s.dbOffset = 0;
        s.dxOffset = 256;
        s.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            logged.push_back(line);
        };
        s.makeLine = [this](const SerialConnectionRecord&, SerialPost post) {
            auto l = std::make_unique<PartnerLine>(std::move(post));
            line = l.get();
            return l;
        };
        task = MakeSerialTask(CONN_TYPE_SER_RK512, s);
        ASSERT_TRUE(task);
        ASSERT_EQ(task->Start(1), 0);
        line->Open();
        ASSERT_TRUE(StateBecomes(1, kSerialSending));
        ASSERT_TRUE(StateBecomes(2, kRk512Passive));
    }

    // As the handling blocks post: a send job names its block; a write or
    // fetch job carries source and destination and names its own block.
    void Post(int32_t id, uint8_t command, std::array<uint8_t, 8> own, const std::array<uint8_t, 8>* source = nullptr,
              const std::array<uint8_t, 8>* destination = nullptr) {
        std::unique_ptr<Message> m;
        ASSERT_TRUE(WaitFor([&] { return (m = task->TakeJobMessage()) != nullptr; }));
        JobPost post;
        post.command = command;
        post.id = id;
        post.addressBlock = own;
        if (source != nullptr && destination != nullptr) {
            std::copy(source->begin(), source->end(), post.data.begin());
            std::copy(destination->begin(), destination->end(), post.data.begin() + 8);
            post.dataLength = 16;
        }
        states.SetState(id, 2);
        task->PostJob(std::move(m), post);
    }
    bool StateBecomes(int32_t id, uint8_t state) {
        return WaitFor([&] { return states.State(id) == state; });
    }
    // Counts as full only when two job messages can be taken at once. Both are returned whatever
    // the outcome, and WaitFor retries until both are there.
    bool PoolFull() {
        return WaitFor([&] {
            std::unique_ptr<Message> a = task->TakeJobMessage();
            std::unique_ptr<Message> b = task->TakeJobMessage();
            const bool full = a && b;
            if (a) task->ReturnJobMessage(std::move(a));
            if (b) task->ReturnJobMessage(std::move(b));
            return full;
        });
    }
    // The partner's telegram arrives; waits for the task's answers.
    std::vector<Bytes> Exchange(const Bytes& telegram, size_t answers) {
        const size_t before = line->Sent().size();
        line->Arrive(telegram);
        EXPECT_TRUE(WaitFor([&] { return line->Sent().size() >= before + answers; }));
        // Nothing more follows.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::vector<Bytes> sent = line->Sent();
        return {sent.begin() + static_cast<std::ptrdiff_t>(std::min(before, sent.size())), sent.end()};
    }
    std::vector<std::string> Logged() {
        std::lock_guard<std::mutex> lock(logMutex);
        return logged;
    }

    ImageBuffer buffer;
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1}, statusLock{1, 1};
    BlockStore store;
    VcRegistry registry;
    ConnectionStateTable states;
    Event neverRead;
    Event neverWritten;
    std::shared_ptr<ImageUser> image;
    std::shared_ptr<SerialTask> task;
    PartnerLine* line = nullptr;
    std::mutex logMutex;
    std::vector<std::string> logged;
};

// --- Active side -------------------------------------------------------------------

TEST_F(Rk512Fixture, ASendOf300BytesGoesAsThreeTelegramsEachWaitingForItsReaction) {
    // 0x01 0x2C is 300. The command telegram carries its 10-byte header and 128 bytes, and the
    // continuations carry a 4-byte header and 128 then 44 bytes, each sent only after the previous
    // reaction. Each telegram goes out with one transmission, the job message returns to the pool,
    // and the counter shows one finished job.
    Start();
    line->SetScript(TakeEverySend);
    Post(1, 0x81, Block(2, 0, 0, 300));
    ASSERT_TRUE(StateBecomes(1, kSerialSent));
    const std::vector<Bytes> sent = line->Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], Concat({0x00, 0x00, 'A', 'M', 0x00, 0x00, 0x01, 0x2C, 0xFF, 0xFF}, Pattern(0, 128)));
    EXPECT_EQ(sent[1], Concat({0xFF, 0x00, 'A', 'M'}, Pattern(128, 128)));
    EXPECT_EQ(sent[2], Concat({0xFF, 0x00, 'A', 'M'}, Pattern(256, 44)));
    EXPECT_EQ(line->Transmissions(), (std::vector<int32_t>{1, 1, 1})) << "the task repeats, not the driver";
    EXPECT_TRUE(PoolFull());
    EXPECT_EQ(task->Status().Read(), 1);
}

TEST_F(Rk512Fixture, WriteAndFetchJobsNameThePartnersBlock) {
    Start();
    line->SetScript(TakeEverySend);
    // A write from M 4 into the partner's DX 7 from word 3.
    const auto source = Block(2, 0, 4, 2);
    const auto dx = Block(10, 7, 3, 2);
    Post(1, 0x81, source, &source, &dx);
    ASSERT_TRUE(StateBecomes(1, kSerialSent));
    EXPECT_EQ(line->Sent().back(), Concat({0x00, 0x00, 'O', 'X', 0x07, 0x03, 0x00, 0x02, 0xFF, 0xFF}, Pattern(4, 2)));

    // A fetch of the partner's M 40 (5 bytes) into DB 10 from byte 2; the
    // reaction carries 7 bytes, 5 are written.
    line->SetScript([](const Bytes& t) -> std::vector<Bytes> {
        if (t[2] != 'E') return {};
        return {{0x00, 0x00, 0x00, 0x00, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57}};
    });
    const auto partner = Block(2, 0, 40, 5);
    const auto local = Block(1, 10, 2, 5);
    Post(1, 0x83, local, &partner, &local);
    ASSERT_TRUE(StateBecomes(1, kSerialSent));
    EXPECT_EQ(line->Sent().back(), (Bytes{0x00, 0x00, 'E', 'M', 0x00, 40, 0x00, 0x05, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(Db10().begin(), Db10().begin() + 8), (Bytes{0, 0, 0x51, 0x52, 0x53, 0x54, 0x55, 0}));
    EXPECT_EQ(task->Status().Read(), 2);
}

TEST_F(Rk512Fixture, AFetchCollectsReactionsAndAsksForEachContinuation) {
    // DB 11 must hold the 300 bytes before the fetch, because DB 10 has only 20.
    ASSERT_TRUE(store.InstallBlock(BLOCK_DB, 11, DbBuilder(11).Data(Bytes(300)).Build()));
    Start();
    // 300 bytes come as 128, 128 and 44: FF 00 'E' 'D' asks for each next piece.
    size_t served = 0;
    // served advances with every piece, so the three reactions carry bytes 0-127, 128-255 and
    // 256-299. The first byte follows the asking telegram: 00 for the command and FF for a
    // continuation.
    line->SetScript([&](const Bytes& t) -> std::vector<Bytes> {
        const Bytes piece = Pattern(served, std::min<size_t>(128, 300 - served));
        const uint8_t first = t[0] == 0x00 ? 0x00 : 0xFF;
        served += piece.size();
        return {Concat({first, 0x00, 0x00, 0x00}, piece)};
    });
    const auto partner = Block(1, 20, 0, 300);
    const auto local = Block(1, 11, 0, 300);
    Post(1, 0x83, local, &partner, &local);
    ASSERT_TRUE(StateBecomes(1, kSerialSent));
    const std::vector<Bytes> sent = line->Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Bytes{0x00, 0x00, 'E', 'D', 20, 0x00, 0x01, 0x2C, 0xFF, 0xFF}));
    EXPECT_EQ(sent[1], (Bytes{0xFF, 0x00, 'E', 'D'}));
    EXPECT_EQ(sent[2], (Bytes{0xFF, 0x00, 'E', 'D'}));
    std::span<uint8_t> db11 = buffer.image().WritableBlock(MemoryImage::Directory(BLOCK_DB, 11))->body;
    EXPECT_EQ(Bytes(db11.begin(), db11.begin() + 300), Pattern(0, 300));
}

struct ActiveCase {
    const char* name;
    uint8_t flags;
    uint8_t command;
    std::array<uint8_t, 8> own;
    std::array<uint8_t, 8> partner;  // the partner's block (destination or source)
    PartnerLine::Script script;
    bool refuse;
    uint8_t state;
    size_t telegrams;
    int32_t counter;
};

// Each case starts a fresh task with short times. For a fetch the partner block is the source,
// otherwise it is the destination. A refused send is tried DBL times (3 telegrams), but a refused
// fetch only once. Cases whose state is kSerialRefused, and the mode-0 DB 5 case, send nothing and
// leave the counter at 0. Error 17 (0x11) gives 0xF8 where error 3 gives 0x38.
TEST_F(Rk512Fixture, ActiveJobsEndWithTheirState) {
    const auto mute = [](const Bytes&) { return std::vector<Bytes>{}; };
    const auto error3 = [](const Bytes&) { return std::vector<Bytes>{{0x00, 0x00, 0x00, 0x03}}; };
    const auto error17 = [](const Bytes&) { return std::vector<Bytes>{{0x00, 0x00, 0x00, 0x11}}; };
    const auto wrongFirst = [](const Bytes&) { return std::vector<Bytes>{{0xFF, 0x00, 0x00, 0x00}}; };
    // A fetch answered without data while 5 bytes are missing.
    const auto empty = [](const Bytes& t) { return std::vector<Bytes>{{t[0], 0x00, 0x00, 0x00}}; };
    const ActiveCase cases[] = {
        {"reaction error 3", 0x03, 0x81, Block(2, 0, 0, 4), Block(2, 0, 0, 4), error3, false, 0x38, 1, 1},
        {"reaction error 17 keeps the nibble", 0x03, 0x81, Block(2, 0, 0, 4), Block(2, 0, 0, 4), error17, false,
         0xF8, 1, 1},
        {"wrong first byte", 0x03, 0x81, Block(2, 0, 0, 4), Block(2, 0, 0, 4), wrongFirst, false, 0xB8, 1, 1},
        {"no reaction within RKQVZ", 0x03, 0x81, Block(2, 0, 0, 4), Block(2, 0, 0, 4), mute, false, 0xB8, 1, 1},
        {"never accepted: DBL attempts", 0x03, 0x81, Block(2, 0, 0, 4), Block(2, 0, 0, 4), mute, true, 0xB8, 3, 1},
        {"fetch: one attempt", 0x03, 0x83, Block(1, 10, 0, 5), Block(2, 0, 0, 5), mute, true, 0xB8, 1, 1},
        {"fetch: a reaction without data", 0x03, 0x83, Block(1, 10, 0, 5), Block(2, 0, 0, 5), empty, false, 0xB8, 1,
         1},
        {"fetch into a missing DB", 0x03, 0x83, Block(1, 9, 0, 2), Block(2, 0, 0, 2),
         [](const Bytes&) { return std::vector<Bytes>{{0, 0, 0, 0, 1, 2}}; }, false, 0x68, 1, 1},
        {"mode 0: DB 5 is DB 10005, nothing sent", 0x00, 0x81, Block(1, 5, 0, 2), Block(1, 5, 0, 2), mute, false,
         0x68, 0, 0},
        {"partner DB 256", 0x03, 0x81, Block(2, 0, 0, 4), Block(1, 256, 0, 4), mute, false, kSerialRefused, 0, 0},
        {"partner start 256", 0x03, 0x81, Block(2, 0, 0, 4), Block(2, 0, 256, 4), mute, false, kSerialRefused, 0, 0},
        {"a receive job", 0x03, 0x82, Block(2, 0, 0, 4), Block(2, 0, 0, 4), mute, false, kSerialRefused, 0, 0},
        {"an area without memory", 0x03, 0x81, Block(8, 0, 0, 4), Block(8, 0, 0, 4), mute, false, kSerialRefused, 0,
         0},
    };
    for (const ActiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.flags, {.dbl = 3, .qvz = 10, .rkQvz = 50});
        line->SetScript(c.script);
        if (c.refuse) line->Refuse();
        const bool fetch = c.command == 0x83;
        const std::array<uint8_t, 8>& source = fetch ? c.partner : c.own;
        const std::array<uint8_t, 8>& destination = fetch ? c.own : c.partner;
        Post(1, c.command, c.own, &source, &destination);
        EXPECT_TRUE(StateBecomes(1, c.state)) << int(states.State(1));
        // The job message must be back in the pool whatever the outcome.
        EXPECT_TRUE(PoolFull());
        EXPECT_EQ(line->Sent().size(), c.telegrams);
        EXPECT_EQ(task->Status().Read(), c.counter);
        // The task is stopped and dropped because the next Start replaces both task and line.
        task->Stop();
        task.reset();
    }
}

// Four refused attempts have three QVZ pauses between them, so at least 3 × 40 ms must pass.
TEST_F(Rk512Fixture, AttemptsArePausedByQvz) {
    Start(0x03, {.dbl = 4, .qvz = 40, .rkQvz = 50});
    line->Refuse();
    const auto begin = Clock::now();
    Post(1, 0x81, Block(2, 0, 0, 1));
    ASSERT_TRUE(StateBecomes(1, kSerialSendFailed));
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(3 * 40));
    EXPECT_EQ(line->Sent().size(), 4u);
}

TEST_F(Rk512Fixture, ALateReactionIsDroppedAndTheNextJobWaitsForItsOwn) {
    // With one attempt and an RKQVZ of 40 ms, the mute partner makes the first job fail.
    Start(0x03, {.dbl = 1, .qvz = 10, .rkQvz = 40});
    Post(1, 0x81, Block(2, 0, 0, 1));
    ASSERT_TRUE(StateBecomes(1, kSerialSendFailed));
    // The reaction comes after RKQVZ: it answers nothing.
    line->Arrive({0x00, 0x00, 0x00, 0x05});
    // Gives the task time to take and drop the late reaction before the next job is posted.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    line->SetScript(TakeEverySend);
    Post(1, 0x81, Block(2, 0, 0, 1));
    EXPECT_TRUE(StateBecomes(1, kSerialSent)) << int(states.State(1));
}

// --- Passive side ------------------------------------------------------------------

struct PassiveCase {
    const char* name;
    uint8_t flags;
    std::vector<Bytes> telegrams;  // from the partner, one after the other
    std::vector<Bytes> answers;    // the task's reactions
    Bytes db10;                    // DB 10 bytes 0-7 afterwards
    uint8_t m20;
    int32_t counter;
};

TEST_F(Rk512Fixture, PartnerTelegramsAreAnswered) {
    const Bytes untouched(8);
    // M 20 holds 143, the Pattern value. The coordination case sets bit 3 of it (| 0x08), and a
    // flag byte or bit of FF sets nothing.
    const uint8_t m20 = 20 * 7 + 3;
    const PassiveCase cases[] = {
        {"SEND into DB 10",
         0x03,
         {{0x00, 0x00, 'A', 'D', 10, 2, 0x00, 0x03, 0xFF, 0xFF, 0xA1, 0xA2, 0xA3}},
         {{0x00, 0x00, 0x00, 0x00}},
         {0, 0, 0xA1, 0xA2, 0xA3, 0, 0, 0},
         m20,
         1},
        {"SEND with coordination flag M 20.3",
         0x03,
         {{0x00, 0x00, 'A', 'D', 10, 0, 0x00, 0x01, 20, 3, 0xB1}},
         {{0x00, 0x00, 0x00, 0x00}},
         {0xB1, 0, 0, 0, 0, 0, 0, 0},
         static_cast<uint8_t>(m20 | 0x08),
         1},
        {"flag byte FF sets nothing",
         0x03,
         {{0x00, 0x00, 'A', 'D', 10, 0, 0x00, 0x01, 0xFF, 3, 0xB1}},
         {{0x00, 0x00, 0x00, 0x00}},
         {0xB1, 0, 0, 0, 0, 0, 0, 0},
         m20,
         1},
        {"flag bit FF sets nothing",
         0x03,
         {{0x00, 0x00, 'A', 'D', 10, 0, 0x00, 0x01, 20, 0xFF, 0xB1}},
         {{0x00, 0x00, 0x00, 0x00}},
         {0xB1, 0, 0, 0, 0, 0, 0, 0},
         m20,
         1},
        {"S5 words: 2 words are 4 bytes",
         0x02,
         {{0x00, 0x00, 'A', 'D', 10, 0, 0x00, 0x02, 0xFF, 0xFF, 1, 2, 3, 4}},
         {{0x00, 0x00, 0x00, 0x00}},
         {1, 2, 3, 4, 0, 0, 0, 0},
         m20,
         1},
        {"SEND in two pieces: written after the second",
         0x03,
         {{0x00, 0x00, 'A', 'D', 10, 0, 0x00, 0x03, 0xFF, 0xFF, 1}, {0xFF, 0x00, 'A', 'D', 2, 3}},
         {{0x00, 0x00, 0x00, 0x00}, {0xFF, 0x00, 0x00, 0x00}},
         {1, 2, 3, 0, 0, 0, 0, 0},
         m20,
         2},
        {"a SEND carrying more than its length: the surplus dropped",
         0x03,
         {{0x00, 0x00, 'A', 'D', 10, 0, 0x00, 0x02, 0xFF, 0xFF, 1, 2, 3, 4}, {0xFF, 0x00, 'A', 'D', 5}},
         {{0x00, 0x00, 0x00, 0x00}},
         {1, 2, 0, 0, 0, 0, 0, 0},
         m20,
         1},
        {"SEND into a missing DB: error 6 after the data",
         0x03,
         {{0x00, 0x00, 'A', 'D', 9, 0, 0x00, 0x01, 20, 3, 1}},
         {{0x00, 0x00, 0x00, 0x06}},
         untouched,
         m20,
         1},
        {"'B' with length 0", 0x03, {{0x00, 0x00, 'A', 'B', 0, 0, 0x00, 0x00, 0xFF, 0xFF}}, {{0, 0, 0, 6}}, untouched,
         m20, 1},
        {"'S' with length 0", 0x03, {{0x00, 0x00, 'A', 'S', 0, 0, 0x00, 0x00, 0xFF, 0xFF}}, {{0, 0, 0, 6}}, untouched,
         m20, 1},
        {"'Q' FETCH with length 0", 0x03, {{0x00, 0x00, 'E', 'Q', 0, 0, 0x00, 0x00, 0xFF, 0xFF}}, {{0, 0, 0, 6}},
         untouched, m20, 1},
        {"FETCH of M 20",
         0x03,
         {{0x00, 0x00, 'E', 'M', 0, 20, 0x00, 0x02, 0xFF, 0xFF}},
         {{0x00, 0x00, 0x00, 0x00, m20, static_cast<uint8_t>(21 * 7 + 3)}},
         untouched,
         m20,
         1},
        {"truncated, wrong first byte, unknown command: dropped, the next served",
         0x03,
         {{0x00, 0x00, 'A'},
          {0x00, 0x00, 'A', 'D', 10},
          {0x55, 0x00, 'A', 'D', 10, 0, 0x00, 0x01, 0xFF, 0xFF, 7},
          {0x00, 0x00, 'Z', 'D', 10, 0, 0x00, 0x01, 0xFF, 0xFF, 7},
          {0xFF, 0x00, 'A', 'D', 8},
          {0x00, 0x00, 'A', 'D', 10, 1, 0x00, 0x01, 0xFF, 0xFF, 9}},
         {{0x00, 0x00, 0x00, 0x00}},
         {0, 9, 0, 0, 0, 0, 0, 0},
         m20,
         1},
    };
    for (const PassiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // DB 10 and M 20 are reset before each start, so every case begins from the same image.
        std::fill(Db10().begin(), Db10().end(), 0);
        M()[20] = m20;
        Start(c.flags);
        for (const Bytes& t : c.telegrams) line->Arrive(t);
        EXPECT_TRUE(WaitFor([&] { return line->Sent().size() >= c.answers.size(); }));
        // The extra 30 ms lets surplus answers or late writes show up before the comparison.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(line->Sent(), c.answers);
        EXPECT_EQ(Bytes(Db10().begin(), Db10().begin() + 8), c.db10);
        EXPECT_EQ(M()[20], c.m20);
        EXPECT_EQ(task->Status().Read(), c.counter);
        // Answering the partner never moves the passive id out of kRk512Passive.
        EXPECT_EQ(states.State(2), kRk512Passive);
        task->Stop();
        task.reset();
    }
}

TEST_F(Rk512Fixture, APartnerFetchIsAnsweredPieceByPiece) {
    Start();
    // The partner asks for each next piece with a continuation.
    line->SetScript([](const Bytes& t) -> std::vector<Bytes> {
        // The partner asks again only after a full reaction of 4 + 128 bytes, so the 44-byte last
        // piece ends the exchange after three answers.
        if (t[2] != 0x00 || t.size() < 4 + 128) return {};
        return {{0xFF, 0x00, 'E', 'M'}};
    });
    const std::vector<Bytes> answers = Exchange({0x00, 0x00, 'E', 'M', 0, 0, 0x01, 0x2C, 0xFF, 0xFF}, 3);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], Concat({0x00, 0x00, 0x00, 0x00}, Pattern(0, 128)));
    EXPECT_EQ(answers[1], Concat({0xFF, 0x00, 0x00, 0x00}, Pattern(128, 128)));
    EXPECT_EQ(answers[2], Concat({0xFF, 0x00, 0x00, 0x00}, Pattern(256, 44)));
    EXPECT_EQ(task->Status().Read(), 3);
}

// With flags 0x02 the length counts words, and 0xFFFE is 65534 words. The single 128-byte piece is
// acknowledged with 00, but DB 10 keeps its 20 zero bytes. The following command telegram is
// served as a new transfer and writes 5 and 6.
TEST_F(Rk512Fixture, APartnerSendOfTheLargestLengthGrowsOnlyWithItsData) {
    // 65534 words are 131,068 bytes; the partner sends one piece and gives
    // up: the piece is taken, nothing is written.
    Start(0x02);
    const Bytes first = Concat({0x00, 0x00, 'A', 'D', 10, 0, 0xFF, 0xFE, 0xFF, 0xFF}, Pattern(0, 128));
    const std::vector<Bytes> answers = Exchange(first, 1);
    EXPECT_EQ(answers, (std::vector<Bytes>{{0x00, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(Bytes(Db10().begin(), Db10().end()), Bytes(20));
    // A new command telegram starts over.
    EXPECT_EQ(Exchange({0x00, 0x00, 'A', 'D', 10, 0, 0x00, 0x01, 0xFF, 0xFF, 5, 6}, 1),
              (std::vector<Bytes>{{0x00, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(Db10()[0], 5);
    EXPECT_EQ(Db10()[1], 6);
}

TEST_F(Rk512Fixture, JobsOnThePassiveIdGoHomeRefused) {
    // Id 2 is the passive side, so a job posted on it is refused without sending anything and its
    // message returns to the pool.
    Start();
    Post(2, 0x81, Block(2, 0, 0, 4));
    EXPECT_TRUE(StateBecomes(2, kSerialRefused));
    EXPECT_TRUE(PoolFull());
    EXPECT_TRUE(line->Sent().empty());
}

TEST_F(Rk512Fixture, BothSidesAtOnce) {
    // The partner's SEND arrives while our job waits for its reaction.
    Start();
    // The answer to the task's own 'A' telegram puts the partner's SEND ahead of the reaction. The
    // task must serve that SEND while it waits, still take the reaction, and count both.
    line->SetScript([](const Bytes& t) -> std::vector<Bytes> {
        if (t[2] == 'A') {
            return {{0x00, 0x00, 'A', 'D', 10, 0, 0x00, 0x01, 0xFF, 0xFF, 0x77}, {0x00, 0x00, 0x00, 0x00}};
        }
        return {};
    });
    Post(1, 0x81, Block(2, 0, 0, 2));
    ASSERT_TRUE(StateBecomes(1, kSerialSent));
    EXPECT_TRUE(WaitFor([&] { return Db10()[0] == 0x77; }));
    EXPECT_TRUE(WaitFor([&] { return task->Status().Read() == 2; }));
}

// --- RESET and stop ----------------------------------------------------------------

TEST_F(Rk512Fixture, ResetEndsTheReactionWaitAndTheQvzPauseAndTheLineStaysUsable) {
    struct Case {
        const char* name;
        bool refuse;
    };
    // The timers of 60 s mean only the abort can end the wait within 5 s. In the refused case the
    // abort comes in the pause after the first failed attempt.
    for (const Case c : {Case{"reaction wait", false}, Case{"QVZ pause", true}}) {
        SCOPED_TRACE(c.name);
        Start(0x03, {.dbl = 5, .qvz = 60000, .rkQvz = 60000});
        if (c.refuse) line->Refuse();
        Post(1, 0x81, Block(2, 0, 0, 1));
        ASSERT_TRUE(WaitFor([&] { return line->Sent().size() == 1; }));
        const auto begin = Clock::now();
        task->PostAbort(1);
        EXPECT_TRUE(PoolFull());
        EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
        ASSERT_TRUE(StateBecomes(1, kSerialSending));
        ASSERT_TRUE(StateBecomes(2, kRk512Passive));
        task->Stop();
        task.reset();
    }
    // A fresh task with a normal partner still completes a send after the aborts.
    Start(0x03, {.dbl = 1, .qvz = 10, .rkQvz = 60000});
    line->SetScript(TakeEverySend);
    Post(1, 0x81, Block(2, 0, 0, 1));
    EXPECT_TRUE(StateBecomes(1, kSerialSent));
}

TEST_F(Rk512Fixture, StopLeavesEveryWaitWithinASecond) {
    struct Case {
        const char* name;
        uint8_t flags;
        std::function<void()> arrange;
    };
    // Flags 0x13 add bit 4, so reads and writes wait for read and write points that never come.
    // The FETCH case is left waiting for the partner's continuation after the first answer,
    // because no script is set.
    const Case cases[] = {
        {"reaction wait (RKQVZ)", 0x03, [&] {
             Post(1, 0x81, Block(2, 0, 0, 1));
             ASSERT_TRUE(WaitFor([&] { return line->Sent().size() == 1; }));
         }},
        {"QVZ pause", 0x03, [&] {
             line->Refuse();
             Post(1, 0x81, Block(2, 0, 0, 1));
             ASSERT_TRUE(WaitFor([&] { return line->Sent().size() == 1; }));
         }},
        {"the partner's continuation of a FETCH", 0x03, [&] {
             line->Arrive({0x00, 0x00, 'E', 'M', 0, 0, 0x01, 0x00, 0xFF, 0xFF});
             ASSERT_TRUE(WaitFor([&] { return line->Sent().size() == 1; }));
         }},
        {"a job's read waiting for the read point", 0x13, [&] {
             Post(1, 0x81, Block(2, 0, 0, 1));
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             ASSERT_TRUE(line->Sent().empty());
         }},
        {"a partner SEND waiting for the write point", 0x13, [&] {
             line->Arrive({0x00, 0x00, 'A', 'M', 0, 0, 0x00, 0x01, 0xFF, 0xFF, 0x01});
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             ASSERT_TRUE(line->Sent().empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.flags, {.dbl = 5, .qvz = 60000, .rkQvz = 60000});
        c.arrange();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Stop runs on its own thread so the one-second limit can be checked even if it hangs.
        auto stopped = std::async(std::launch::async, [&] { task->Stop(); });
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(1)), std::future_status::ready);
        // Both ids must report kSerialThreadEnded once Stop returns.
        EXPECT_EQ(states.State(1), kSerialThreadEnded);
        EXPECT_EQ(states.State(2), kSerialThreadEnded);
        task.reset();
    }
}

}  // namespace
}  // namespace vanrix::testing
