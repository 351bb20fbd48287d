/*
 * Tests VcRegistry, StopConnections and ConnectionStateTable: id bounds and result codes,
 * whole-entry reads, the four FIFO lists, which type codes each list stops, and two concurrent
 * cases. EndpointDouble plays a running endpoint with a worker thread parked on its mailbox, a
 * heap buffer that users touch, and a Stop that frees both ids and counts calls in shared
 * counters. Register writes a record under id and id + 1 before attaching a double, so the record
 * and its endpoint refer to each other until StopConnections takes the endpoint out. The
 * concurrent tests check that readers never see a mixed entry and that endpoints reached through
 * GetEntry outlive stopping.
 */
#include "runtime/endpoints/vc_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <thread>
#include <vector>

#include "runtime/base/mailbox.h"

namespace vanrix {
namespace {

// A connection double: one worker thread blocked on its mailbox, a heap
// buffer that users touch, and a stop that frees its ids and joins.
class EndpointDouble final : public Endpoint {
public:
    // Shared by every double in a test; destroyed is bumped by the destructor, stopsWithoutLock by
    // a Stop that finds the registry semaphore's count non-zero, which the tests treat as not
    // taken, since Count() reads 1 once StopConnections has released it.
    struct Counters {
        std::atomic<int> stops{0};
        std::atomic<int> destroyed{0};
        std::atomic<int> stopsWithoutLock{0};
    };

    EndpointDouble(VcRegistry& registry, Semaphore& registryLock, int32_t type, int32_t id,
                   std::shared_ptr<VcRecord> record, Counters& counters)
        : registry_(registry), lock_(registryLock), type_(type), id_(id), record_(std::move(record)),
          counters_(counters), buffer_(new std::atomic<int>[64]()) {
        // ReceiveLong waits with kInfinite, so the worker ends only when MSG_STOP arrives from
        // Stop or the destructor, or when a receive fails.
        worker_ = std::thread([this] {
            int32_t value = 0;
            while (inbox_.ReceiveLong(value, kInfinite) == kMailOk && value != MSG_STOP) {
            }
        });
    }
    // A double that was never stopped still has a joinable worker; it is woken and joined here,
    // because destroying a joinable std::thread calls std::terminate.
    ~EndpointDouble() override {
        if (worker_.joinable()) {
            inbox_.SendUrgent(MSG_STOP);
            worker_.join();
        }
        counters_.destroyed.fetch_add(1);
    }

    int32_t TypeCode() const override { return type_; }
    void Stop() override {
        // The check runs first so that it observes the semaphore as StopConnections holds it.
        if (lock_.Count() != 0) counters_.stopsWithoutLock.fetch_add(1);
        // Clears both ids as a real endpoint's stop does, dropping the registry's two references
        // to the record; record_ still keeps it alive.
        registry_.SetEntry(id_, VcEntry{});
        registry_.SetEntry(id_ + 1, VcEntry{});
        inbox_.SendUrgent(MSG_STOP);
        worker_.join();
        stopped_.store(true);
        counters_.stops.fetch_add(1);
    }

    // What a user does with an endpoint it reached through the registry.
    void Touch() {
        // Writes every element of the heap buffer, so a Touch after the double is destroyed is a
        // use after free that ASan reports.
        for (int i = 0; i < 64; ++i) buffer_[i].fetch_add(1, std::memory_order_relaxed);
    }
    bool Stopped() const { return stopped_.load(); }

private:
    VcRegistry& registry_;
    Semaphore& lock_;
    const int32_t type_;
    const int32_t id_;
    std::shared_ptr<VcRecord> record_;  // the endpoint's parameters; the stop path breaks the cycle
    Counters& counters_;
    std::unique_ptr<std::atomic<int>[]> buffer_;
    Mailbox inbox_;
    std::thread worker_;
    std::atomic<bool> stopped_{false};
};

// Registers {type, 0, record} under id and id + 1, as the connection
// readers do, with a running endpoint in the record.
std::shared_ptr<VcRecord> Register(VcRegistry& registry, Semaphore& lock, int32_t type, int32_t id,
                                   EndpointDouble::Counters& counters) {
    // The entries are written before the endpoint exists, and the double receives the record,
    // which closes the record-endpoint cycle.
    auto record = std::make_shared<VcRecord>();
    record->SetTypeCode(type);
    EXPECT_EQ(registry.SetEntry(id, VcEntry{type, 0, record}), 0);
    EXPECT_EQ(registry.SetEntry(id + 1, VcEntry{type, 0, record}), 0);
    record->SetEndpoint(std::make_shared<EndpointDouble>(registry, lock, type, id, record, counters));
    return record;
}

// Checks all three fields, although IsFree looks only at typeCode, so GetEntry must reset second
// and record as well.
void ExpectFree(const VcEntry& e) {
    EXPECT_EQ(e.typeCode, -1);
    EXPECT_EQ(e.second, -1);
    EXPECT_EQ(e.record, nullptr);
}

TEST(VcRegistry, UnusableIdsReadAsTheFreeEntry) {
    VcRegistry registry;
    auto record = std::make_shared<VcRecord>();
    // Every usable id from 1 to 256 holds a non-free entry, so only the bounds checks can make the
    // reads below come back free.
    for (int32_t id = 1; id < VcRegistry::kIds; ++id) registry.SetEntry(id, VcEntry{13, 0, record});
    for (int32_t id : {0, 300, -1, 257, INT_MIN, INT_MAX}) {
        // out starts out non-free, proving that GetEntry overwrites it rather than leaving it as
        // it was.
        VcEntry out{13, 7, record};
        EXPECT_EQ(registry.GetEntry(id, out), 0) << id;
        ExpectFree(out);
    }
}

TEST(VcRegistry, SetEntryResults) {
    struct Case {
        int32_t id;
        int result;
    };
    // kIds is 257, so 1 and 256 are stored; 0 gives kVcIdZero (-3), and 257, negative ids and
    // INT_MAX give kVcIdOutOfRange (-4).
    const Case cases[] = {{1, 0}, {256, 0}, {257, -4}, {0, -3}, {-1, -4}, {INT_MIN, -4}, {INT_MAX, -4}};
    VcRegistry registry;
    for (const Case& c : cases) EXPECT_EQ(registry.SetEntry(c.id, VcEntry{13, 0, nullptr}), c.result) << c.id;
    VcEntry out;
    // A non-free entry reads back with its own id as the result, here 256.
    EXPECT_EQ(registry.GetEntry(256, out), 256);
    EXPECT_EQ(out.typeCode, 13);
}

TEST(VcRegistry, EntryIsReadBackWholeUntilFreed) {
    VcRegistry registry;
    auto record = std::make_shared<VcRecord>();
    ASSERT_EQ(registry.SetEntry(225, VcEntry{CONN_TYPE_S7_SESSION, 225, record}), 0);
    VcEntry out;
    EXPECT_EQ(registry.GetEntry(225, out), 225);
    EXPECT_EQ(out.typeCode, 10);
    EXPECT_EQ(out.second, 225);
    EXPECT_EQ(out.record, record);
    // Id 226 has not been written, so registering 225 does not fill its neighbour.
    EXPECT_EQ(registry.GetEntry(226, out), 0);
    ExpectFree(out);

    ASSERT_EQ(registry.SetEntry(226, VcEntry{CONN_TYPE_S7_SESSION, 225, record}), 0);
    EXPECT_EQ(registry.GetEntry(226, out), 226);
    EXPECT_EQ(out.second, 225);

    ASSERT_EQ(registry.SetEntry(225, VcEntry{}), 0);
    EXPECT_EQ(registry.GetEntry(225, out), 0);
    ExpectFree(out);
    // Clearing 225 released that entry's reference, and out was reset to free, leaving only the
    // local pointer and id 226's entry.
    EXPECT_EQ(record.use_count(), 2);  // ours and id 226's
}

TEST(VcRegistry, ListsAreSeparateFifos) {
    VcRegistry registry;
    std::vector<std::shared_ptr<VcRecord>> records;
    for (int i = 0; i < 8; ++i) {
        records.push_back(std::make_shared<VcRecord>());
        records.back()->SetTypeCode(i);
    }
    EXPECT_EQ(registry.AddTcpVc(records[0]), 0);
    EXPECT_EQ(registry.AddSerialVc(records[1]), 0);
    EXPECT_EQ(registry.AddTcpVc(records[2]), 0);
    EXPECT_EQ(registry.AddMailVc(records[3]), 0);
    EXPECT_EQ(registry.AddSpareVc(records[4]), 0);
    EXPECT_EQ(registry.AddSerialVc(records[5]), 0);
    // A null record is rejected and is never queued, so only the two real TCP records come back
    // out.
    EXPECT_EQ(registry.AddTcpVc(nullptr), -1);

    EXPECT_EQ(registry.TakeTcpVc(), records[0]);
    EXPECT_EQ(registry.TakeTcpVc(), records[2]);
    EXPECT_EQ(registry.TakeTcpVc(), nullptr);
    EXPECT_EQ(registry.TakeSerialVc(), records[1]);
    EXPECT_EQ(registry.TakeSerialVc(), records[5]);
    EXPECT_EQ(registry.TakeSerialVc(), nullptr);
    EXPECT_EQ(registry.TakeMailVc(), records[3]);
    EXPECT_EQ(registry.TakeMailVc(), nullptr);
    EXPECT_EQ(registry.TakeSpareVc(), records[4]);
    EXPECT_EQ(registry.TakeSpareVc(), nullptr);
}

TEST(StopConnections, EmptyListsOnlyTakeAndReleaseTheLock) {
    VcRegistry registry;
    Semaphore lock;
    auto record = std::make_shared<VcRecord>();
    registry.SetEntry(5, VcEntry{13, 0, record});
    StopConnections(registry, lock);
    // The count returns to 1 and the entry for id 5 is untouched, because StopConnections works
    // only on the lists.
    EXPECT_EQ(lock.Count(), 1);
    VcEntry out;
    EXPECT_EQ(registry.GetEntry(5, out), 5);
    EXPECT_EQ(out.record, record);
}

// Every type code in every list: each list stops only its own kinds; the
// rest (type 44 in the serial list among them) are dropped unstopped, and
// the spare list is left alone.
TEST(StopConnections, StopsOnlyTheKindsOfEachList) {
    // Seventeen type codes registered once in each of the four lists gives 68 records on ids 1, 3,
    // …, 135, each also owning the following id.
    const int32_t kTypes[] = {10, 13, 14, 15, 16, 17, 18, 19, 20, 21, 31, 40, 41, 42, 43, 44, 50};
    enum ListKind { kTcp, kSerial, kMail, kSpare };
    struct ListCase {
        ListKind list;
        std::vector<int32_t> stopped;
    };
    const ListCase lists[] = {
        {kTcp, {13, 14, 15, 16, 17, 18, 19, 20, 31}},
        {kSerial, {40, 41, 42, 43}},
        {kMail, {50}},
        {kSpare, {}},
    };

    VcRegistry registry;
    Semaphore lock;
    EndpointDouble::Counters counters;
    struct Registered {
        ListKind list;
        int32_t type;
        int32_t id;
        std::shared_ptr<VcRecord> record;
    };
    std::vector<Registered> registered;
    int32_t id = 1;
    for (const ListCase& l : lists) {
        for (int32_t type : kTypes) {
            auto record = Register(registry, lock, type, id, counters);
            switch (l.list) {
                case kTcp: registry.AddTcpVc(record); break;
                case kSerial: registry.AddSerialVc(record); break;
                case kMail: registry.AddMailVc(record); break;
                case kSpare: registry.AddSpareVc(record); break;
            }
            registered.push_back({l.list, type, id, record});
            id += 2;
        }
    }

    StopConnections(registry, lock);

    EXPECT_EQ(lock.Count(), 1);
    EXPECT_EQ(counters.stopsWithoutLock.load(), 0);
    // 9 TCP codes, 4 serial and 1 e-mail make 14 stops. Each stopped double is also destroyed at
    // once, because the test holds records, not endpoints.
    EXPECT_EQ(counters.stops.load(), 14);
    EXPECT_EQ(counters.destroyed.load(), 14);
    EXPECT_EQ(registry.TakeTcpVc(), nullptr);
    EXPECT_EQ(registry.TakeSerialVc(), nullptr);
    EXPECT_EQ(registry.TakeMailVc(), nullptr);
    int spare = 0;
    while (registry.TakeSpareVc()) ++spare;
    // StopConnections never drains the spare list, so all 17 spare records remain.
    EXPECT_EQ(spare, 17);

    for (const Registered& r : registered) {
        const auto& stopped = lists[r.list].stopped;
        const bool expectStopped = std::find(stopped.begin(), stopped.end(), r.type) != stopped.end();
        VcEntry out;
        if (expectStopped) {
            EXPECT_EQ(r.record->GetEndpoint(), nullptr) << "list " << r.list << " type " << r.type;
            // The double's Stop cleared both of its ids, so they read as free.
            EXPECT_EQ(registry.GetEntry(r.id, out), 0);
            EXPECT_EQ(registry.GetEntry(r.id + 1, out), 0);
        } else {
            // Records not served by their list keep their running endpoint and their registry
            // entries.
            auto endpoint = std::static_pointer_cast<EndpointDouble>(r.record->GetEndpoint());
            ASSERT_NE(endpoint, nullptr) << "list " << r.list << " type " << r.type;
            EXPECT_FALSE(endpoint->Stopped());
            EXPECT_EQ(registry.GetEntry(r.id, out), r.id);
            EXPECT_EQ(out.typeCode, r.type);
        }
    }

    // The endpoints left in their records end with the test.
    for (const Registered& r : registered) r.record->TakeEndpoint();
    // Dropping the taken endpoints destroys the 54 unstopped doubles, whose destructors stop their
    // workers, bringing the total to 68.
    EXPECT_EQ(counters.destroyed.load(), 4 * 17);
}

// A writer cycles one id through distinct entries and the free entry; a
// reader must only ever see one of them whole.
TEST(VcRegistry, NoTornEntryUnderACyclingWriter) {
    constexpr int kVariants = 8;
    VcRegistry registry;
    std::vector<std::shared_ptr<VcRecord>> records;
    for (int k = 0; k < kVariants; ++k) {
        records.push_back(std::make_shared<VcRecord>());
        records.back()->SetTypeCode(100 + k);
    }
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 0; round < 40000; ++round) {
            // Rounds step k through 0..8; k == 8 writes the free entry, and variant k writes
            // typeCode 100 + k, second 1000 + k and a record typed 100 + k.
            const int k = round % (kVariants + 1);
            if (k == kVariants)
                registry.SetEntry(7, VcEntry{});
            else
                registry.SetEntry(7, VcEntry{100 + k, 1000 + k, records[k]});
        }
        done = true;
    });
    std::vector<std::thread> readers;
    std::atomic<long> torn{0};
    std::atomic<long> seen{0};
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!done.load()) {
                VcEntry out;
                const int32_t result = registry.GetEntry(7, out);
                if (result == 0) {
                    // A result of 0 must come with a fully free entry; any leftover field counts
                    // as torn.
                    if (out.typeCode != -1 || out.second != -1 || out.record) torn.fetch_add(1);
                    continue;
                }
                seen.fetch_add(1);
                // Mixing fields from two different writes breaks either second == typeCode + 900
                // or the record's own type code.
                const bool whole = result == 7 && out.typeCode >= 100 && out.typeCode < 100 + kVariants &&
                                   out.second == out.typeCode + 900 && out.record &&
                                   out.record->TypeCode() == out.typeCode;
                if (!whole) torn.fetch_add(1);
            }
        });
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
}

// Users that reached an endpoint through the registry keep using it while
// StopConnections stops it; it is destroyed only when the last of them lets
// go. Under ASan a use after free here is an error.
TEST(StopConnections, EndpointHeldThroughGetEntrySurvivesStopping) {
    constexpr int kUsers = 4;
    VcRegistry registry;
    Semaphore lock;
    EndpointDouble::Counters counters;
    // Type 13 is in the TCP range, so StopConnections will stop this endpoint.
    auto record = Register(registry, lock, CONN_TYPE_SOCKET_SEND_RECEIVE, 11, counters);
    registry.AddTcpVc(record);
    // After the reset, the record is held only by ids 11 and 12, the TCP list and the double's
    // record_.
    record.reset();

    std::atomic<int> holding{0};
    std::atomic<bool> stopDone{false};
    std::atomic<int> sawStopped{0};
    std::vector<std::thread> users;
    for (int u = 0; u < kUsers; ++u)
        users.emplace_back([&, u] {
            VcEntry entry;
            // Users alternate between ids 11 and 12, which share one record.
            ASSERT_EQ(registry.GetEntry(11 + (u & 1), entry), 11 + (u & 1));
            auto endpoint = std::static_pointer_cast<EndpointDouble>(entry.record->GetEndpoint());
            ASSERT_NE(endpoint, nullptr);
            // Dropping the entry leaves the user with a reference to the endpoint alone, not to
            // the record.
            entry = VcEntry{};
            holding.fetch_add(1);
            while (!stopDone.load()) endpoint->Touch();
            // One more Touch after the stop has returned shows the buffer is still allocated, and
            // every user should then see Stopped().
            endpoint->Touch();
            if (endpoint->Stopped()) sawStopped.fetch_add(1);
        });
    // Users racing the stop through fresh look-ups.
    std::thread racer([&] {
        while (!stopDone.load()) {
            VcEntry entry;
            // Once Stop has cleared id 11 the look-up returns 0, and between TakeEndpoint and that
            // point GetEndpoint returns null, so both cases are skipped.
            if (registry.GetEntry(11, entry) == 0) continue;
            if (auto endpoint = entry.record->GetEndpoint())
                std::static_pointer_cast<EndpointDouble>(endpoint)->Touch();
        }
    });
    while (holding.load() < kUsers) std::this_thread::yield();

    StopConnections(registry, lock);
    EXPECT_EQ(counters.stops.load(), 1);
    EXPECT_EQ(counters.destroyed.load(), 0);  // the users still hold it
    stopDone = true;
    for (auto& t : users) t.join();
    racer.join();
    EXPECT_EQ(sawStopped.load(), kUsers);
    // Once the users and the racer let go, the last reference is released and the double is
    // destroyed exactly once.
    EXPECT_EQ(counters.destroyed.load(), 1);
}

TEST(ConnectionStateTable, BytesPerIdAndIdsOutsideTheTable) {
    ConnectionStateTable table;
    // kSize is 512, so 0 and 511 are the ends of the table, and the constructor filled every state
    // with kIdle (250).
    EXPECT_EQ(table.State(0), 250);
    EXPECT_EQ(table.State(511), 250);
    table.SetState(511, 170);
    table.SetState(0, 8);
    table.SetTransferredLength(256, 0xFFFF);
    table.SetJobFlags(256, 0x40);
    // 512 and -1 fail Valid, so these four writes are ignored and those ids keep reading 250, 0
    // and 0.
    table.SetState(512, 1);
    table.SetState(-1, 1);
    table.SetTransferredLength(-1, 9);
    table.SetJobFlags(512, 9);

    struct Case {
        int32_t id;
        uint8_t state;
        uint16_t length;
        uint8_t flags;
    };
    const Case cases[] = {
        {0, 8, 0, 0},           {1, 250, 0, 0}, {256, 250, 0xFFFF, 0x40}, {511, 170, 0, 0},
        {512, 250, 0, 0},       {-1, 250, 0, 0}, {INT_MAX, 250, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table.State(c.id), c.state) << c.id;
        EXPECT_EQ(table.TransferredLength(c.id), c.length) << c.id;
        EXPECT_EQ(table.JobFlags(c.id), c.flags) << c.id;
    }
    // Fill rewrites only the state bytes; lengths and flags keep their values.
    table.Fill(250);
    EXPECT_EQ(table.State(0), 250);
    EXPECT_EQ(table.State(511), 250);
}

}  // namespace
}  // namespace vanrix
