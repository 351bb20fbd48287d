#pragma once
// Base of the objects that work on the memory image: it keeps a copy of the
// process-wide working-area base and stores the operating state.
#include <cstdint>

#include "runtime/image/memory_image.h"

namespace vanrix {

class TaskTable;

// Operating states as the state word and the exports carry them.
inline constexpr int32_t STATE_STOP = 4;
inline constexpr int32_t STATE_STARTUP_COLD = 6;
inline constexpr int32_t STATE_STARTUP_WARM = 7;
inline constexpr int32_t STATE_RUN = 8;
inline constexpr int32_t STATE_HOLD = 10;
// What the host sees while no working area is mapped.
inline constexpr int32_t STATE_FAULT = 13;

// The working-area base of the process; null while nothing is mapped.
uint8_t* ProcessWorkingAreaBase();
void SetProcessWorkingAreaBase(uint8_t* base);

// Told of every change of the state word made through the functions below
// (from, to), on the thread that made it, one change at a time in the order
// they were made; the runtime logs them. `from` is the state told last (the
// state word's earlier value for the first), so the told changes form one
// chain. Null (the default) tells no one; setting a listener starts a chain.
using StateChangeListener = void (*)(int32_t from, int32_t to);
void SetStateChangeListener(StateChangeListener listener);

// The kernel's transitions of the operating state: state word := state;
// except for 6, 7 and 10 the flag-word bit "not in RUN" follows the state.
void StoreOperatingState(const MemoryImage& image, int32_t state);
// The same, but only while the state word still holds `expected`: a
// transition of the cycle never overwrites a request stored meanwhile.
// True when the state was replaced.
bool ReplaceOperatingState(const MemoryImage& image, int32_t expected, int32_t state);
// The same, told to no one: the power-on start-up's RUN only asks for the
// restart that follows, and the CPU passes through START before it runs.
bool ReplaceOperatingStateUntold(const MemoryImage& image, int32_t expected, int32_t state);
// Power-on: the CPU comes from STOP whatever state the word kept from the
// last run, so the first change told names STOP unless one was told before.
void TellPowerOnFromStop();

class ImageHolder {
public:
    // Copies the process-wide base.
    ImageHolder();
    // Holds `base` (tests: a heap image).
    explicit ImageHolder(uint8_t* base) : base_(base) {}
    virtual ~ImageHolder() = default;
    ImageHolder(const ImageHolder&) = delete;
    ImageHolder& operator=(const ImageHolder&) = delete;

    // Copies the process-wide base again (after the mapping). 0.
    int Rebind();
    uint8_t* WorkingAreaBase() const { return base_; }
    MemoryImage Image() const { return MemoryImage(base_); }

    // vanrix::StoreOperatingState on this holder's image.
    void StoreOperatingState(int32_t state);
    // A request from outside (the host, the S7 server): 4 (STOP), 6 (cold
    // restart) or 7 (warm restart) sets the stop request in every task of
    // the table and then stores the state, so a task that sees the new state
    // has its stop request already. Any other value is logged and changes
    // nothing. True when stored. Defined with the OB tasks
    // (runtime/tasks/operating_state.cpp).
    bool SetOperatingState(int32_t state);
    bool SetOperatingState(int32_t state, TaskTable* tasks);

private:
    uint8_t* base_;
};

}  // namespace vanrix
