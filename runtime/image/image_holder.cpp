#include "runtime/image/image_holder.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/byte_order.h"

namespace vanrix {
namespace {

std::atomic<uint8_t*> gWorkingAreaBase{nullptr};

// The listener and the state told last. A change is made and told under
// the mutex, so two threads' changes are told in the order they were made.
struct StateTelling {
    std::mutex mutex;
    StateChangeListener listener = nullptr;
    std::optional<int32_t> told;
};

StateTelling& Telling() {
    static StateTelling telling;
    return telling;
}

// The caller holds the mutex. `before`: the state word's earlier value.
void TellStateChange(StateTelling& t, int32_t before, int32_t to, bool tell) {
    if (!tell) {
        if (!t.told) t.told = before;
        return;
    }
    const int32_t from = t.told.value_or(before);
    t.told = to;
    if (from != to && t.listener != nullptr) t.listener(from, to);
}

}  // namespace

uint8_t* ProcessWorkingAreaBase() { return gWorkingAreaBase.load(std::memory_order_acquire); }
void SetProcessWorkingAreaBase(uint8_t* base) { gWorkingAreaBase.store(base, std::memory_order_release); }

ImageHolder::ImageHolder() : base_(ProcessWorkingAreaBase()) {}

int ImageHolder::Rebind() {
    base_ = ProcessWorkingAreaBase();
    return 0;
}

namespace {

// Start-up and HOLD pass through without changing "not in RUN".
void FollowNotRun(const MemoryImage& image, int32_t state) {
    if (state == STATE_STARTUP_COLD || state == STATE_STARTUP_WARM || state == STATE_HOLD) return;
    if (state == STATE_RUN) {
        image.ClearFlags(layout::kFlagNotRun);
    } else {
        image.SetFlags(layout::kFlagNotRun);
    }
}

// The state word's stored bytes (little-endian) as one native word.
uint32_t StoredForm(int32_t state) {
    uint8_t b[4];
    store_le32(b, static_cast<uint32_t>(state));
    uint32_t raw;
    std::memcpy(&raw, b, sizeof raw);
    return raw;
}

// A stored word back as the state.
uint32_t NativeForm(uint32_t raw) {
    uint8_t b[4];
    std::memcpy(b, &raw, sizeof raw);
    return load_le32(b);
}

}  // namespace

void SetStateChangeListener(StateChangeListener listener) {
    StateTelling& t = Telling();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.listener = listener;
    t.told.reset();
}

void StoreOperatingState(const MemoryImage& image, int32_t state) {
    const std::span<uint8_t> word = image.Bytes(layout::kOperatingState.region());
    if (word.empty()) return;
    StateTelling& t = Telling();
    std::lock_guard<std::mutex> lock(t.mutex);
    // One atomic exchange, as StoreStateWord writes it, so the change told
    // is the one made.
    const uint32_t before = __atomic_exchange_n(reinterpret_cast<uint32_t*>(word.data()), StoredForm(state),
                                                __ATOMIC_ACQ_REL);
    FollowNotRun(image, state);
    TellStateChange(t, static_cast<int32_t>(NativeForm(before)), state, true);
}

namespace {

bool Replace(const MemoryImage& image, int32_t expected, int32_t state, bool tell) {
    const std::span<uint8_t> word = image.Bytes(layout::kOperatingState.region());
    if (word.empty()) return false;
    StateTelling& t = Telling();
    std::lock_guard<std::mutex> lock(t.mutex);
    uint32_t seen = StoredForm(expected);
    // The word is naturally aligned: one atomic, as StoreStateWord writes it.
    if (!__atomic_compare_exchange_n(reinterpret_cast<uint32_t*>(word.data()), &seen, StoredForm(state), false,
                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return false;
    FollowNotRun(image, state);
    TellStateChange(t, expected, state, tell);
    return true;
}

}  // namespace

bool ReplaceOperatingState(const MemoryImage& image, int32_t expected, int32_t state) {
    return Replace(image, expected, state, true);
}

bool ReplaceOperatingStateUntold(const MemoryImage& image, int32_t expected, int32_t state) {
    return Replace(image, expected, state, false);
}

void TellPowerOnFromStop() {
    StateTelling& t = Telling();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.told) t.told = STATE_STOP;
}

void ImageHolder::StoreOperatingState(int32_t state) { vanrix::StoreOperatingState(Image(), state); }

}  // namespace vanrix
