// The steady-state kernel.
//
// On the grid, frame f of a run whose first frame has phase p (in grid
// units, below the period) is high where p + f × unit, less some whole
// number k of periods, lies in [0, high): the high run of cycle k covers the
// frames from ceil((k × period - p) / unit) to before
// ceil((k × period - p + high) / unit). Both are a shift, as the unit is a
// power of two, so a cycle costs a few integer operations, whatever the
// length of its runs, and no phase is carried from one cycle to the next.
//
// The levels go into a bitmap of 64 frames a word, four words side by side
// in one vector: each lane reduces the phase of its word's first frame, then
// sets the bits of the high runs of the cycles that touch its word. The
// bitmap is then spread over the floats, eight at a time: a shift puts each
// float's frame bit in its sign, and high and low differ only in the sign
// bit, so the floats are the low level with that bit flipped where the frame
// is high. The stores are the cost; everything else is arranged so as not to
// hold them up.
//
// What keeps it beside the per-frame algorithm of OrvalinNodeSynthesis.cpp:
// a 2048-byte buffer of two channels (256 frames) at 44,100 and 8,000 frames
// per second, pulse widths 50 and 5, takes it 32-34 ns, the per-frame
// algorithm 370-470 ns and memset 27 ns, medians of five runs of
//   fill_buffer_bench --benchmark_filter='BM_FillBuffer/|PerFrame|Memset$'
//       --benchmark_repetitions=5
// on a shared 15-core x86-64 machine. Its goal, at least half of memset's
// speed: fill_buffer_bench --benchmark_filter=Against.

#include "PulseKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "DoubleBits.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

// Every function from here to the entry points is built for processors with
// AVX2, each by its own target attribute, which GCC and clang both take (a
// pragma over the region is GCC's alone); the entry points check for AVX2 at
// run time.
#define PULSE_AVX2 __attribute__((target("avx2")))

namespace {

constexpr int64 kWordFrames = 64;
constexpr int64 kBlockFrames = 4 * kWordFrames;  // one vector of words

// Lanes a - b where a >= b, else a.
[[gnu::always_inline]] PULSE_AVX2 inline __m256i SubtractWhereReached(__m256i a, __m256i b)
{
    // a - b is negative exactly where a < b; its sign selects a there.
    const __m256i less = _mm256_sub_epi64(a, b);
    return _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(less), _mm256_castsi256_pd(a),
                                                _mm256_castsi256_pd(less)));
}

// The levels of the 256 frames from one whose phase is `phase`: bit f of
// lane w is 1 where frame 64w + f is high.
//
// Frame f of a word whose first frame has phase p < period is high where
// 0 <= p + f × unit - k × period < high for some k: in cycle k of the word,
// the frames from ceil((k × period - p) / unit) to before
// ceil((k × period - p + high) / unit). Cycle 0 may have started before the
// word, and its high run may be over before it.
[[gnu::always_inline]] PULSE_AVX2 inline __m256i BlockLevels(const PulseShape& wave, int64 phase)
{
    const __m256i ones = _mm256_set1_epi64x(-1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i period = _mm256_set1_epi64x(wave.periodUnits);
    const __m256i high = _mm256_set1_epi64x(wave.highUnits);
    const __m128i shift = _mm_cvtsi32_si128(wave.shift);
    // The phase of each word's first frame: phase + w × wordStep, below
    // four periods, less whole periods.
    const int64 step = wave.wordStep;
    __m256i p = _mm256_add_epi64(_mm256_set1_epi64x(phase),
                                 _mm256_setr_epi64x(0, step, 2 * step, 3 * step));
    p = SubtractWhereReached(p, _mm256_add_epi64(period, period));
    p = SubtractWhereReached(p, period);
    // k × period - p + unit - 1: its quotient by unit is the ceiling above.
    __m256i top = _mm256_sub_epi64(_mm256_set1_epi64x(wave.mask), p);
    // Cycle 0: the word's frames below the end of its high run, if any.
    __m256i end = _mm256_add_epi64(top, high);
    end = _mm256_andnot_si256(_mm256_cmpgt_epi64(zero, end), end);
    // A shift by 64 or more gives 0: all bits below an end past the word.
    __m256i levels =
        _mm256_andnot_si256(_mm256_sllv_epi64(ones, _mm256_srl_epi64(end, shift)), ones);
    for (int k = 1; k < wave.perWord; k++) {
        top = _mm256_add_epi64(top, period);
        const __m256i from = _mm256_srl_epi64(top, shift);
        const __m256i to = _mm256_srl_epi64(_mm256_add_epi64(top, high), shift);
        levels = _mm256_or_si256(
            levels,
            _mm256_andnot_si256(_mm256_sllv_epi64(ones, to), _mm256_sllv_epi64(ones, from)));
    }
    return levels;
}

// Shifts that put the bit of a float's frame into its sign, for each block
// of eight floats within 32 frames: two floats a frame, or one.
struct Spread {
    alignas(32) int32 stereo[8][8];
    alignas(32) int32 mono[4][8];
};

constexpr Spread MakeSpread()
{
    Spread s{};
    for (int j = 0; j < 8; j++)
        for (int k = 0; k < 8; k++)
            s.stereo[j][k] = 31 - (4 * j + k / 2);
    for (int j = 0; j < 4; j++)
        for (int k = 0; k < 8; k++)
            s.mono[j][k] = 31 - (8 * j + k);
    return s;
}

constexpr Spread kSpread = MakeSpread();

// Eight floats: `low`, with the sign flipped where the frame's bit of the
// 32 in `bits` is set.
[[gnu::always_inline]] PULSE_AVX2 inline __m256i Floats(__m256i low, __m256i sign, __m256i bits,
                                                        const int32* shifts)
{
    const __m256i byFloat =
        _mm256_sllv_epi32(bits, _mm256_load_si256(reinterpret_cast<const __m256i*>(shifts)));
    return _mm256_xor_si256(low, _mm256_and_si256(sign, byFloat));
}

// Float lanes [0, count) of a masked store.
PULSE_AVX2 __m256i FirstLanes(uint64 count)
{
    const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), index);
}

// Writes `floats` floats of `Channels` (1 or 2) a frame from the levels of
// BlockLevels, kept in memory as four words.
template <int Channels>
[[gnu::always_inline]] PULSE_AVX2 inline void SpreadLevels(float* data, uint64 floats,
                                                           const uint64* levels, float down)
{
    constexpr int kBlocks = 4 * Channels;  // blocks of eight floats in 32 frames
    constexpr uint64 kHalfFloats = 8 * kBlocks;
    const auto& shifts = Channels == 2 ? kSpread.stereo : kSpread.mono;
    const __m256i low = _mm256_castps_si256(_mm256_set1_ps(down));
    const __m256i sign = _mm256_set1_epi32(static_cast<int32>(0x80000000u));
    // Each 32 frames' bits in every lane, broadcast from memory: cheaper than
    // any shuffle of a register.
    const auto half = [levels](int h) PULSE_AVX2 {
        int32 bits;
        std::memcpy(&bits, reinterpret_cast<const char*>(levels) + 4 * h, sizeof(bits));
        return _mm256_set1_epi32(bits);
    };
    uint64 i = 0;
    int h = 0;
    for (; i + kHalfFloats <= floats; i += kHalfFloats, h++) {
        const __m256i bits = half(h);
#pragma GCC unroll 8
        for (int j = 0; j < kBlocks; j++)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i + 8 * j),
                                Floats(low, sign, bits, shifts[j]));
    }
    if (i == floats)
        return;
    // The last, partial 32 frames.
    const __m256i bits = half(h);
    for (int j = 0; i < floats; j++, i += 8) {
        const __m256i block = Floats(low, sign, bits, shifts[j]);
        if (i + 8 <= floats)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i), block);
        else
            _mm256_maskstore_ps(data + i, FirstLanes(floats - i), _mm256_castsi256_ps(block));
    }
}

// x mod period for 0 <= x < 64 periods.
PULSE_AVX2 int64 Reduce(const PulseShape& wave, int64 x)
{
    for (int k = 5; k >= 0; k--) {
        const int64 part = wave.periodUnits << k;
        x = x >= part ? x - part : x;
    }
    return x;
}

// Fills blocks of 256 frames from `phase`, whose first block has `levels`,
// and answers the phase after the last frame. Each block's successor gets
// its levels before the block is spread, so that they need not wait behind
// its stores.
template <int Channels>
[[gnu::always_inline]] PULSE_AVX2 inline int64 FillBlocks(float* data, uint64 floats,
                                                          const PulseShape& wave, int64 phase,
                                                          const uint64* levels, float down)
{
    const uint64 frames = (floats + Channels - 1) / Channels;
    alignas(32) uint64 made[2][4];
    for (uint64 first = 0, b = 0;; first += kBlockFrames, b ^= 1) {
        const uint64 from = first * Channels;
        if (frames - first < kBlockFrames) {
            // The last block, under 256 frames: below 33 periods on.
            SpreadLevels<Channels>(data + from, floats - from, levels, down);
            return Reduce(wave, phase + static_cast<int64>(frames - first) * wave.unit);
        }
        phase += wave.blockStep;
        phase = phase >= wave.periodUnits ? phase - wave.periodUnits : phase;
        const bool more = frames - first > kBlockFrames;
        if (more)
            _mm256_store_si256(reinterpret_cast<__m256i*>(made[b]), BlockLevels(wave, phase));
        SpreadLevels<Channels>(
            data + from, std::min<uint64>(floats - from, kBlockFrames * Channels), levels, down);
        if (!more)
            return phase;
        levels = made[b];
    }
}

// The kernel from a phase in frames, where it can take it.
PULSE_AVX2 bool FillFrom(float* data, uint64 floats, uint32 channels, PulseShape& shape, float gain,
                         double& phase)
{
    if (!shape.steady || (channels != 1 && channels != 2))
        return false;
    int64 units;
    alignas(32) uint64 made[4];
    const uint64* levels = shape.nextLevels;
    if (phase != shape.nextPhase) {
        // Not where the buffer before ended, as it nearly always is.
        if (!(phase >= 0.0 && phase < shape.period))
            return false;
        const double scaled = phase * shape.scale;  // exact: a power of two
        units = static_cast<int64>(scaled);
        if (static_cast<double>(units) != scaled)
            return false;  // not on the grid
        _mm256_store_si256(reinterpret_cast<__m256i*>(made), BlockLevels(shape, units));
        levels = made;
    } else {
        units = shape.nextUnits;
    }
    const int64 end = channels == 2 ? FillBlocks<2>(data, floats, shape, units, levels, -gain)
                                    : FillBlocks<1>(data, floats, shape, units, levels, -gain);
    phase = static_cast<double>(end) * shape.unitFrames;
    // The next buffer most likely starts here: its first levels now, while
    // the stores above drain.
    shape.nextPhase = phase;
    shape.nextUnits = end;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(shape.nextLevels), BlockLevels(shape, end));
    // The caller's code is not built for AVX: leave the upper halves of the
    // vector registers clean, or its first instructions wait on them.
    _mm256_zeroupper();
    return true;
}

}  // namespace

#undef PULSE_AVX2

namespace {

// Read once, when the image is loaded.
const bool kKernelAvailable = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

}  // namespace

bool PulseKernelAvailable()
{
    return kKernelAvailable;
}

bool FillSteadyPulse(float* data, uint64 floats, uint32 channels, PulseShape& shape, float gain,
                     double& phase)
{
    return kKernelAvailable && FillFrom(data, floats, channels, shape, gain, phase);
}

#else

bool PulseKernelAvailable()
{
    return false;
}

bool FillSteadyPulse(float*, uint64, uint32, PulseShape&, float, double&)
{
    return false;
}

#endif

// Puts the wave on the finest grid of 2^low frames on which its steps are
// exact: the least low with period + 1 <= 2^(53 + low), where the period is
// a multiple of 2^low, low <= 0, 0 < high < period and period > 8. From a
// phase on that grid every phase + 1 below period + 1 is then a double, and
// every wrap, a difference in [0, 1) of two multiples of 2^low, is exact
// too; a phase below `high` in doubles is one below ceil(high / 2^low) in
// grid units. The finest grid is the one that holds the phase a wrap leaves
// whatever came before it, a phase of another period included: that phase
// was in [period, period + 1), a multiple of its last place and so, unless
// the period lies within one frame below a power of two, of 2^low.
void ShapePulse(double period, double high, PulseShape& shape)
{
    shape = PulseShape{};
    shape.period = period;
    shape.high = high;
    if (!(high > 0.0 && high < period && period > 8.0 && period < PowerOfTwo(53)))
        return;
    // period < 2^bits, and period + 1 <= 2^bits unless the period lies within
    // one frame below it.
    int bits = std::ilogb(period) + 1;
    if (period > PowerOfTwo(bits) - 1.0)
        bits++;
    const int low = bits - 53;
    if (low > std::min(LowBitExponent(period), 0))
        return;
    shape.shift = -low;
    shape.scale = PowerOfTwo(-low);
    shape.unitFrames = PowerOfTwo(low);
    shape.unit = int64(1) << -low;
    shape.mask = shape.unit - 1;
    shape.periodUnits = static_cast<int64>(period * shape.scale);
    shape.highUnits = static_cast<int64>(std::ceil(high * shape.scale));
    shape.wordStep = (64 * shape.unit) % shape.periodUnits;
    shape.blockStep = (256 * shape.unit) % shape.periodUnits;
    // The cycle holding a word's first frame, and those that start in its
    // other 63 frames, each at least as long as the period's whole frames.
    const int64 fullFrames = shape.periodUnits >> shape.shift;
    shape.perWord = 2 + static_cast<int>(fullFrames <= 62 ? 62 / fullFrames : 0);
    shape.steady = true;
}
