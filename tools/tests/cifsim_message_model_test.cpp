// The simulator's board side of the message mailboxes: its stdin commands
// and what one step does with the handshake bits, answers and delays.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/cifsim/message_model.h"

namespace vanrix::cifsim {
namespace {

TEST(CifsimMessageModel, Commands) {
    struct Row {
        const char* line;
        bool handled;
        const char* reply;
    };
    const Row rows[] = {
        {"msg counters", true, "taken 0 answered 0 queued 0"},
        {"msg answer 4 0x81 0 7", true, "ok"},
        {"msg answer 4 0x81 0", true, "error: msg answer <len> <b4> <b6> <b8>"},
        {"msg answer 4 0x81 0 7 9", true, "error: msg answer <len> <b4> <b6> <b8>"},
        {"msg answer 256 0 0 0", true, "error: msg answer <len> <b4> <b6> <b8>"},
        {"msg push 1 2 3 4 5 6", true, "ok"},
        {"msg push 1 2 3 4 5 6 2", true, "ok"},
        {"msg push 1 2 3 4 5 6 x", true, "error: bad count"},
        {"msg counters", true, "taken 0 answered 0 queued 3"},
        {"msg delay 50", true, "ok"},
        {"msg delay -1", true, "error: msg delay <ms>"},
        {"msg repeat 2", true, "ok"},
        {"msg echo", true, "ok"},
        {"msg silent", true, "ok"},
        {"msg fly", true, "error: unknown msg command"},
        {"set 4", false, ""},
        {"", false, ""},
    };
    MessageModel model([] { return uint64_t{0}; });
    for (const Row& r : rows) {
        std::string reply;
        EXPECT_EQ(model.HandleCommand(r.line, reply), r.handled) << r.line;
        EXPECT_EQ(reply, r.reply) << r.line;
    }
}

// The host's message is taken when the send bits differ; the answer goes
// out once due and while the receive mailbox is free.
TEST(CifsimMessageModel, StepTakesAndAnswers) {
    uint64_t now = 1000;
    MessageModel model([&now] { return now; });
    std::string reply;
    model.HandleCommand("msg answer 2 0x81 0 9", reply);
    model.HandleCommand("msg delay 30", reply);
    std::array<uint8_t, 1024> control{};
    const std::vector<uint8_t> message = {5, 6, 1, 0, 0, 0, 0, 0, 0x42};
    std::copy(message.begin(), message.end(), control.begin());
    control[1023] = 0x02;  // the host filled the send mailbox
    model.Step(control);
    EXPECT_EQ(control[1022], 0x02) << "taken";
    EXPECT_EQ(model.LastTaken(), message);
    EXPECT_EQ(model.Answered(), 0u) << "not due yet";
    now += 30;
    model.Step(control);
    EXPECT_EQ(control[1022], 0x03);
    const std::vector<uint8_t> answer(control.begin() + 320, control.begin() + 330);
    // Bytes 0 and 1 (and the data past byte 8) come from the message taken.
    EXPECT_EQ(answer, (std::vector<uint8_t>{5, 6, 2, 0, 0x81, 0, 0, 0, 9, 0}));
    // The host has not read it: the next answer waits.
    model.HandleCommand("msg push 1 1 0 0 0 0", reply);
    model.Step(control);
    EXPECT_EQ(model.Answered(), 1u);
    control[1023] ^= 0x01;  // the host read it
    model.Step(control);
    EXPECT_EQ(model.Answered(), 2u);
    EXPECT_EQ(control[1022], 0x02);
    EXPECT_EQ(model.Taken(), 1u);
}

}  // namespace
}  // namespace vanrix::cifsim
