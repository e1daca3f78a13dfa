// Built with -O3 -fno-trapping-math (CMakeLists.txt): the loops below are
// vectorised only where the compiler may evaluate both sides of a select
// and may give a loop a scalar tail. Neither changes a result: nothing here
// reads the floating-point exception flags, and the rounding is the
// processor's default as before.
//
// 600 s of stereo to an s16 WAV file (`hyperfine -N` of `taskset -c 8
// media_server --offline --seconds 600 --output F.wav --sample-format s16`,
// means of 15 runs on a shared machine) took 249 ms with a scalar
// conversion that called nearbyint for each sample, through libsndfile's
// writes of 8 KiB, against 79 ms for the float file; 104 ms against 91 ms
// with these loops and the sink's own WAV writer.

#include "outputs/IntegerSamples.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace platform {
namespace {

// What a sample of `bits` bits is worked out from.
struct Steps {
    explicit Steps(int bits)
        : steps(std::ldexp(1.0f, bits - 1)), top(static_cast<int32>((int64{1} << (bits - 1)) - 1)),
          // The largest float below 2^31 for 32 bits: its conversion to int32
          // is defined; full scale itself is `top`.
          below(bits == 32 ? 0x1.fffffep30f : steps), shift(32 - bits)
    {
    }
    float steps;  // 2^(bits-1): full scale
    int32 top;  // the largest step, 2^(bits-1) - 1
    float below;
    int shift;  // from the sample's bits to the top of 32
};

// One sample in the top bits of 32. Every operation is a plain one on
// lanes, both sides of each select worked out: the sample scaled by a
// power of two is exact in a float; below 2^23 adding and taking away 2^23
// rounds its magnitude to the nearest integer, halfway to even (a
// magnitude of 2^23 or more is an integer already); full scale, one step
// past the largest, becomes the largest.
[[gnu::always_inline]] inline int32 ToInteger(float x, const Steps& s)
{
    constexpr float kInteger = 0x1p23f;
    const bool number = x == x;
    x = number ? x : 0.0f;
    x = std::min(std::max(x, -1.0f), 1.0f);
    const float scaled = x * s.steps;
    const float size = std::fabs(scaled);
    const float rounded = (size + kInteger) - kInteger;
    const float whole = std::copysign(size < kInteger ? rounded : size, scaled);
    const int32 step = static_cast<int32>(std::min(whole, s.below));
    const int32 clipped = whole >= s.steps ? s.top : step;
    return static_cast<int32>(static_cast<uint32>(clipped) << s.shift);
}

// The low `Bytes` bytes of `value` at `out`, least significant first.
template <int Bytes, class Word>
[[gnu::always_inline]] inline void StoreLittle(uint8* out, Word value)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &value, Bytes);
    } else {
        for (int b = 0; b < Bytes; b++)
            out[b] = static_cast<uint8>(value >> (8 * b));
    }
}

[[gnu::noinline]] void Convert(const float* __restrict in, size_t count, const Steps s,
                               int32* __restrict out)
{
    for (size_t i = 0; i < count; i++)
        out[i] = ToInteger(in[i], s);
}

// The top `Bits` bits of each of `count` integers, as bytes.
template <int Bits>
void Narrow(const int32* __restrict in, size_t count, uint8* __restrict out)
{
    constexpr int kBytes = Bits / 8;
    using Word = std::conditional_t<Bits == 16, uint16, uint32>;
    for (size_t i = 0; i < count; i++)
        StoreLittle<kBytes>(out + kBytes * i,
                            static_cast<Word>(static_cast<uint32>(in[i]) >> (32 - Bits)));
}

}  // namespace

void ToIntegerSamples(const float* in, size_t count, int bits, int32* out)
{
    Convert(in, count, Steps(bits), out);
}

void PackIntegerSamples(const float* in, size_t count, int bits, uint8* out)
{
    // A block at a time through integers on the stack: the conversion and
    // the narrowing each vectorise on their own, not as one loop.
    constexpr size_t kBlock = 1024;
    const Steps s(bits);
    int32 block[kBlock];
    const size_t bytes = static_cast<size_t>(bits / 8);
    for (size_t done = 0; done < count; done += kBlock) {
        const size_t n = std::min(kBlock, count - done);
        Convert(in + done, n, s, block);
        uint8* to = out + done * bytes;
        switch (bits) {
        case 16:
            Narrow<16>(block, n, to);
            break;
        case 24:
            Narrow<24>(block, n, to);
            break;
        default:
            Narrow<32>(block, n, to);
            break;
        }
    }
}

}  // namespace platform
