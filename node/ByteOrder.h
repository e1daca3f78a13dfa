#pragma once
// The byte order of the samples on the wire. The node synthesises host-order
// floats; a connection in the other order gets every float byte-swapped.

#include <cstddef>
#include <cstdint>
#include <cstring>

// Reverses the four bytes of each of `count` floats in place, turning host
// order into the other order and back. The buffer path: allocates nothing,
// takes no lock.
inline void SwapFloatBytes(float* data, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        uint32_t word;
        std::memcpy(&word, data + i, sizeof(word));
        word = __builtin_bswap32(word);
        std::memcpy(data + i, &word, sizeof(word));
    }
}
