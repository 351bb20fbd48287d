// An S7 connection stopped while its engine serves a read that waits at the
// access gate, for the handling block's pulse or for a free buffer, or
// while channel 11 hangs in sending an answer: the stop releases the wait,
// ends within the bound, frees both ids and leaves no descriptor.
#include "runtime/connections/tests/connection_rig.h"

#include <sys/ioctl.h>

#include "runtime/connections/s7_connection.h"
#include "runtime/s7server/transport/s7_server_hub.h"
#include "testing/image_buffer.h"

namespace vanrix::testing {
namespace {

constexpr auto kGone = std::chrono::milliseconds(2000);

const Bytes kSetup{0x32, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00,
                   0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x03, 0xC0};
const Bytes kReadM0{0x32, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0E, 0x00, 0x00, 0x04, 0x01,
                    0x12, 0x0A, 0x10, 0x02, 0x00, 0x01, 0x00, 0x00, 0x83, 0x00, 0x00, 0x00};

TEST(S7ConnectionStop, AStopMidRequestReleasesTheEnginesWait) {
    struct Row {
        const char* name;
        uint32_t flags;
    };
    const Row rows[] = {{"gate", 0x10}, {"handling-block pulse", 0x20}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImageBuffer image;
        ManualTickSource ticks{0};
        Semaphore dataLock{1, 1};
        Event pulse;
        auto hub = std::make_shared<S7ServerHub>();
        ConnectionRig rig;
        rig.setup.s7Engine = [&] {
            S7EngineSetup s = QuietEngineSetup(image.base(), ticks, dataLock);
            s.gate = &hub->AccessGateRef();
            s.handlingBlockEvent = &pulse;
            return s;
        };
        LineValues v;
        v.code = CONN_TYPE_SOCKET_S7;
        v.ap = 'P';
        v.localPort = static_cast<uint16_t>(FreePort());
        v.flags = row.flags;
        const int fdsBefore = OpenFds();
        std::shared_ptr<ConnectionTask> c = rig.Start(41, v);
        int fd = -1;
        ASSERT_TRUE(WaitFor([&] {
            fd = ConnectTo(v.localPort);
            return fd >= 0;
        }));
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(42) == 234; }));
        ASSERT_EQ(::send(fd, kSetup.data(), kSetup.size(), 0), ssize_t(kSetup.size()));
        ASSERT_EQ(ReadN(fd, 20).size(), 20u);
        ASSERT_EQ(::send(fd, kReadM0.data(), kReadM0.size(), 0), ssize_t(kReadM0.size()));
        if (row.flags == 0x10) {
            ASSERT_TRUE(WaitFor([&] { return hub->AccessGateRef().Waiting() == 1; }));
        } else {
            ASSERT_TRUE(WaitFor([&] { return pulse.Waiters() == 1; }));
        }
        const auto t0 = Clock::now();
        c->Stop();
        EXPECT_LT(Clock::now() - t0, kGone);
        EXPECT_TRUE(rig.IdsFree(41));
        EXPECT_EQ(rig.states.State(41), 250);
        EXPECT_EQ(rig.states.State(42), 250);
        c.reset();
        EXPECT_EQ(OpenFds() - 1, fdsBefore) << "only the partner's socket is left";
        ::close(fd);
    }
}

TEST(S7ConnectionStop, AStopWhileTheEngineIsOutOfBuffersOrChannel11HangsInItsSendEndsPromptly) {
    enum class Where { kNoBuffer, kSend };
    for (Where where : {Where::kNoBuffer, Where::kSend}) {
        SCOPED_TRACE(where == Where::kNoBuffer ? "no buffer" : "send");
        ImageBuffer image;
        ManualTickSource ticks{0};
        Semaphore dataLock{1, 1};
        ConnectionRig rig;
        rig.setup.s7Engine = [&] { return QuietEngineSetup(image.base(), ticks, dataLock); };
        LineValues v;
        v.code = CONN_TYPE_SOCKET_S7;
        v.ap = 'P';
        v.localPort = static_cast<uint16_t>(FreePort());
        const int fdsBefore = OpenFds();
        std::shared_ptr<ConnectionTask> c = rig.Start(41, v);
        int fd = -1;
        ASSERT_TRUE(WaitFor([&] {
            fd = ConnectTo(v.localPort, 4096);
            return fd >= 0;
        }));
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(42) == 234; }));
        ASSERT_EQ(::send(fd, kSetup.data(), kSetup.size(), 0), ssize_t(kSetup.size()));
        ASSERT_EQ(ReadN(fd, 20).size(), 20u);
        // Reads of 400 bytes.
        Bytes read = kReadM0;
        read[17] = 0x90;
        read[16] = 0x01;
        std::vector<std::unique_ptr<PduBuffer>> held;
        if (where == Where::kNoBuffer) {
            // Every buffer of the engine is out: the read waits for one.
            S7ServerEngine& engine = std::static_pointer_cast<S7Connection>(c)->Engine();
            // The setup answer's buffer goes home just after its send, so
            // the partner may have it before the engine has it back.
            ASSERT_TRUE(WaitFor([&] {
                while (std::unique_ptr<PduBuffer> b = engine.TakeBuffer(0)) held.push_back(std::move(b));
                return held.size() == static_cast<size_t>(kPduBuffersPerEngine);
            }));
            const auto served = c->Status().Read();
            ASSERT_EQ(::send(fd, read.data(), read.size(), 0), ssize_t(read.size()));
            const int own = c->CurrentLink()->Fd();
            ASSERT_TRUE(WaitFor([&] {
                int queued = -1;
                return ::ioctl(own, FIONREAD, &queued) == 0 && queued == 0;
            }));
            pollfd p{fd, POLLIN, 0};
            EXPECT_EQ(::poll(&p, 1, 300), 0) << "no answer without a buffer";
            EXPECT_EQ(c->Status().Read(), served);
        } else {
            // The partner, with its small receive buffer, never takes the
            // answers: channel 11 hangs in a send, reads no more, and the
            // partner's own sends stop making progress.
            const auto end = Clock::now() + std::chrono::seconds(30);
            auto progress = Clock::now();
            size_t at = 0;  // of the read now going out
            while (Clock::now() - progress < std::chrono::seconds(1) && Clock::now() < end) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 20) != 1) continue;
                const ssize_t n = ::send(fd, read.data() + at, read.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n <= 0) continue;
                at = (at + static_cast<size_t>(n)) % read.size();
                progress = Clock::now();
            }
            ASSERT_LT(Clock::now(), end) << "the partner's sends never stalled";
        }
        const auto t0 = Clock::now();
        c->Stop();
        EXPECT_LT(Clock::now() - t0, kGone);
        EXPECT_TRUE(rig.IdsFree(41));
        held.clear();
        c.reset();
        EXPECT_EQ(OpenFds() - 1, fdsBefore) << "only the partner's socket is left";
        ::close(fd);
    }
}

}  // namespace
}  // namespace vanrix::testing
