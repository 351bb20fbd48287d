#pragma once
// The 2048 S7 counter words (16-bit, big-endian in the image). Each counter
// instruction reads and writes its word with one aligned atomic load and
// one store (relaxed): the execution token changes hands only between
// instructions, and the S7 server writes the C area while holding it, so no
// lock is needed and no reader sees half a word. A view: owns nothing.
#include <endian.h>

#include <cstdint>

#include "runtime/image/memory_image.h"
#include "runtime/image/memory_layout.h"

namespace vanrix {

class CounterWords {
public:
    explicit CounterWords(const MemoryImage& image) : base_(image.Base()) {}

    // Counter `n` below 2048 (callers check the number first).
    uint16_t Load(uint32_t n) const { return be16toh(__atomic_load_n(At(n), __ATOMIC_RELAXED)); }
    void Store(uint32_t n, uint16_t word) const { __atomic_store_n(At(n), htobe16(word), __ATOMIC_RELAXED); }

private:
    static_assert(layout::kCounterWords.offset % 2 == 0, "counter words are naturally aligned");
    uint16_t* At(uint32_t n) const {
        return reinterpret_cast<uint16_t*>(base_ + layout::kCounterWords.offset + 2 * (n % layout::kCounterCount));
    }

    uint8_t* base_;
};

}  // namespace vanrix
