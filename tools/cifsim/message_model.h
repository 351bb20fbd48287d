#pragma once
// The board side of the CIF message mailboxes, for the simulator and the
// tests. Step() plays one round over a control area: it takes the host's
// message from the send mailbox when the send bits differ (and makes them
// equal again), and puts the next due answer into the receive mailbox while
// that mailbox is free (the receive bits equal), toggling device bit 0.
//
// Answers are scripted: by default a taken message is answered with a copy
// of itself; "msg answer" sets bytes 2, 4, 6 and 8 of every later answer,
// "msg push" queues board messages of its own, "msg silent" answers nothing,
// "msg delay" holds each answer back. Commands (one line each, reply "ok" or
// "error: ..."):
//   msg answer <len> <b4> <b6> <b8>    answers: byte 2 := len, 4, 6, 8 as given
//   msg echo                          answers: copies of the taken message
//   msg silent                        answers: none
//   msg push <b0> <b1> <len> <b4> <b6> <b8> [count]   board messages of its own
//   msg delay <ms>                    each answer becomes due <ms> after its message
//   msg repeat <n>                    each taken message is answered <n> times
//   msg counters                      reply "taken <n> answered <n> queued <n>"
// Numbers are decimal or 0x-hexadecimal.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace vanrix::cifsim {

class MessageModel {
public:
    // `nowMs` times the delayed answers; empty: the steady clock.
    explicit MessageModel(std::function<uint64_t()> nowMs = {});

    // One round of the board over a control area of at least 1024 bytes.
    void Step(std::span<uint8_t> control);
    // Handles one "msg ..." line; false when the line is not one of these.
    bool HandleCommand(const std::string& line, std::string& reply);

    uint64_t Taken() const;
    uint64_t Answered() const;
    size_t Pending() const;
    // The last message taken from the send mailbox.
    std::vector<uint8_t> LastTaken() const;

private:
    enum class Mode { kEcho, kScripted, kSilent };
    struct Answer {
        std::vector<uint8_t> bytes;
        uint64_t dueMs = 0;
    };

    uint64_t Now() const;

    std::function<uint64_t()> now_;
    mutable std::mutex mutex_;
    Mode mode_ = Mode::kEcho;
    uint8_t length_ = 0, byte4_ = 0, byte6_ = 0, byte8_ = 0;
    uint64_t delayMs_ = 0;
    uint64_t repeat_ = 1;
    std::deque<Answer> answers_;
    std::vector<uint8_t> lastTaken_;
    uint64_t taken_ = 0;
    uint64_t answered_ = 0;
};

}  // namespace vanrix::cifsim
