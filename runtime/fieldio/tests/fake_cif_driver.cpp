// A board driver library for the dlopen path of the board tests: up to four
// boards of heap memory, with failures chosen by the test through
// FakeCifConfigure and the calls counted for FakeCifCounts. Built without
// DevExitBoard when FAKE_CIF_NO_EXIT is defined (an entry missing).
#include <cstdint>
#include <cstring>

namespace {

struct State {
    int boards = 4;
    int failInit = -1;  // board number whose DevInitBoard fails
    int failDpm = -1;   // board number whose DevGetDPMPtr fails
    uint32_t size = 2048;
    int opens = 0, closes = 0, inits = 0, exits = 0;
    alignas(64) uint8_t memory[4][8192] = {};
};

State state;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void FakeCifConfigure(int boards, int failInit, int failDpm, uint32_t size) {
    state.boards = boards;
    state.failInit = failInit;
    state.failDpm = failDpm;
    state.size = size;
    state.opens = state.closes = state.inits = state.exits = 0;
    std::memset(state.memory, 0, sizeof state.memory);
}

__attribute__((visibility("default"))) void FakeCifCounts(int* opens, int* closes, int* inits, int* exits) {
    *opens = state.opens;
    *closes = state.closes;
    *inits = state.inits;
    *exits = state.exits;
}

__attribute__((visibility("default"))) uint8_t* FakeCifMemory(int board) { return state.memory[board]; }

__attribute__((visibility("default"))) int16_t DevOpenDriver(uint16_t board) {
    if (board >= state.boards) return -1;
    ++state.opens;
    return 0;
}

__attribute__((visibility("default"))) int16_t DevCloseDriver(uint16_t) {
    ++state.closes;
    return 0;
}

__attribute__((visibility("default"))) int16_t DevInitBoard(uint16_t board, uint32_t) {
    if (board == state.failInit) return -2;
    ++state.inits;
    return 0;
}

#ifndef FAKE_CIF_NO_EXIT
__attribute__((visibility("default"))) int16_t DevExitBoard(uint16_t) {
    ++state.exits;
    return 0;
}
#endif

__attribute__((visibility("default"))) int16_t DevGetDPMPtr(uint16_t, uint16_t board, uint32_t, uint32_t* size,
                                                            void** dpm, uint32_t* other) {
    if (board == state.failDpm) return -3;
    *size = state.size;
    *dpm = state.memory[board];
    *other = 0;
    return 0;
}
}
