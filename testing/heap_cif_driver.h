#pragma once
// A board driver over memory the test holds: board b's dual-port memory is
// the b-th span, every open and init succeeds, and boards past the spans
// fail to open.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "runtime/fieldio/cif_driver.h"

namespace vanrix::testing {

class HeapCifDriver final : public CifDriver {
public:
    explicit HeapCifDriver(std::vector<std::span<uint8_t>> boards) : boards_(std::move(boards)) {}
    explicit HeapCifDriver(std::span<uint8_t> board) : boards_{board} {}
    int16_t OpenDriver(uint16_t board) override { return board < boards_.size() ? 0 : 1; }
    int16_t CloseDriver(uint16_t) override { return 0; }
    int16_t InitBoard(uint16_t) override { return 0; }
    int16_t ExitBoard(uint16_t) override { return 0; }
    int16_t GetDpmPtr(uint16_t board, uint8_t*& dpm, uint32_t& size) override {
        dpm = boards_[board].data();
        size = static_cast<uint32_t>(boards_[board].size());
        return 0;
    }

private:
    std::vector<std::span<uint8_t>> boards_;
};

}  // namespace vanrix::testing
