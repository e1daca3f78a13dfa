#pragma once
// Float samples as the signed integers of a file: rounded to the nearest
// step (halfway to the even one, as the processor rounds by default),
// clipped at full scale, ±1, and NaN as silence. Each is a loop that the
// compiler vectorises (IntegerSamples.cpp is built for it); any thread.

#include <cstddef>

#include "kit/SupportDefs.h"

namespace platform {

// `count` samples of `bits` bits (16, 24 or 32), each in the top bits of a
// 32-bit integer, its lower bits zero: what libsndfile's int writes take.
void ToIntegerSamples(const float* in, size_t count, int bits, int32* out);

// `count` samples of `bits` bits, each in bits / 8 little-endian bytes, as
// a WAV file holds them.
void PackIntegerSamples(const float* in, size_t count, int bits, uint8* out);

}  // namespace platform
