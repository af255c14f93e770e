#include "start_codes.h"

#include <cstring>

namespace kerf {

namespace {

bool IsPrefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

}  // namespace

// Sixteen places at a time: a prefix can start only where two zero bytes
// follow each other, which compressed pictures seldom hold. Plain vector
// arithmetic, so any target compiles it.
size_t FindStartCodePrefix(const uint8_t* data, size_t from, size_t size) {
    using Bytes16 = uint8_t __attribute__((vector_size(16)));
    const Bytes16 zero = {};
    size_t i = from;
    while (i + 18 <= size) {
        Bytes16 here, next;
        std::memcpy(&here, data + i, sizeof here);
        std::memcpy(&next, data + i + 1, sizeof next);
        const auto pairs = (here == zero) & (next == zero);
        uint64_t halves[2];
        std::memcpy(halves, &pairs, sizeof halves);
        if ((halves[0] | halves[1]) == 0) {
            i += 16;
            continue;
        }
        for (const size_t end = i + 16; i < end; ++i)
            if (IsPrefix(data + i)) return i;
    }
    for (; i + 3 <= size; ++i)
        if (IsPrefix(data + i)) return i;
    return size;
}

}  // namespace kerf
