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
// Where the processor has AVX-512, the floats go out sixteen at a time: on
// a processor whose stores of 64 bytes cost what those of 32 do, memset's
// stores are that wide too, and the 32-byte kernel reached only 0.33-0.38 of
// it. Every channel count from 1 to 8 has its own spread, the same table of
// shifts read eight or sixteen lanes at a time.
//
// What keeps it beside the per-frame algorithm of OrvalinNodeSynthesis.cpp:
// a 2048-byte buffer of two channels (256 frames) at 44,100 and 8,000 frames
// per second, pulse widths 50 and 5, takes it 14.5-15.6 ns, the per-frame
// algorithm 207-215 ns and memset 7.3 ns, medians of five runs of
//   fill_buffer_bench --benchmark_filter='BM_FillBuffer/|PerFrame|Memset$'
//       --benchmark_repetitions=5
// pinned to one core of a shared 15-core x86-64 (AMD Zen 5) machine; with
// 32-byte stores only it took 20.5 ns. Its goal, at least half of memset's
// speed for every channel count: fill_buffer_bench --benchmark_filter=Against.

#include "PulseKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "DoubleBits.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>
// glibc's header (2.33 and later) declares _Bool functions, which clang
// takes only in C.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#define PULSE_GLIBC_FEATURES 1
#include <sys/platform/x86.h>
#endif

// Every function from here to the entry points is built for processors with
// AVX2, each by its own target attribute, which GCC and clang both take (a
// pragma over the region is GCC's alone); the entry points check for AVX2 at
// run time.
#define PULSE_AVX2 __attribute__((target("avx2")))
#define PULSE_AVX512 __attribute__((target("avx2,avx512f")))

namespace {

constexpr int64 kWordFrames = 64;
constexpr int64 kBlockFrames = 4 * kWordFrames;  // one vector of words
constexpr uint32 kMaxChannels = 8;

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
// of eight floats within 32 frames of `Channels` floats each: float k of
// block j belongs to frame (8j + k) / Channels, whose bit is that one of 32.
// The same table serves sixteen floats a block: two rows at a time.
template <int Channels>
struct Spread {
    alignas(64) int32 shifts[4 * Channels][8];
};

template <int Channels>
constexpr Spread<Channels> MakeSpread()
{
    Spread<Channels> s{};
    for (int j = 0; j < 4 * Channels; j++)
        for (int k = 0; k < 8; k++)
            s.shifts[j][k] = 31 - (8 * j + k) / Channels;
    return s;
}

template <int Channels>
constexpr Spread<Channels> kSpread = MakeSpread<Channels>();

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

// Writes `floats` floats of `Channels` (1 to 8) a frame from the levels of
// BlockLevels, kept in memory as four words.
template <int Channels>
[[gnu::always_inline]] PULSE_AVX2 inline void SpreadLevels(float* data, uint64 floats,
                                                           const uint64* levels, float down)
{
    constexpr int kBlocks = 4 * Channels;  // blocks of eight floats in 32 frames
    constexpr uint64 kHalfFloats = 8 * kBlocks;
    const auto& shifts = kSpread<Channels>.shifts;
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

// SpreadLevels in stores of sixteen floats, for processors whose stores of
// 64 bytes cost what those of 32 do. Called once a block of 256 frames, not
// inlined: only here may the compiler use AVX-512.
template <int Channels>
[[gnu::noinline]] PULSE_AVX512 void SpreadLevelsWide(float* data, uint64 floats,
                                                     const uint64* levels, float down)
{
    constexpr int kBlocks = 2 * Channels;  // blocks of sixteen floats in 32 frames
    constexpr uint64 kHalfFloats = 16 * kBlocks;
    const int32* shifts = &kSpread<Channels>.shifts[0][0];
    const __m512i low = _mm512_castps_si512(_mm512_set1_ps(down));
    const __m512i sign = _mm512_set1_epi32(static_cast<int32>(0x80000000u));
    const auto floatsOf = [&](__m512i bits, int j) PULSE_AVX512 {
        // The zero-masked form: GCC 12 warns of the plain one's undefined
        // passthrough operand.
        const __m512i byFloat =
            _mm512_maskz_sllv_epi32(__mmask16(0xffff), bits, _mm512_load_si512(shifts + 16 * j));
        return _mm512_xor_si512(low, _mm512_and_si512(sign, byFloat));
    };
    const auto half = [levels](int h) PULSE_AVX512 {
        int32 bits;
        std::memcpy(&bits, reinterpret_cast<const char*>(levels) + 4 * h, sizeof(bits));
        return _mm512_set1_epi32(bits);
    };
    uint64 i = 0;
    int h = 0;
    for (; i + kHalfFloats <= floats; i += kHalfFloats, h++) {
        const __m512i bits = half(h);
#pragma GCC unroll 8
        for (int j = 0; j < kBlocks; j++)
            _mm512_storeu_si512(data + i + 16 * j, floatsOf(bits, j));
    }
    if (i == floats)
        return;
    // The last, partial 32 frames.
    const __m512i bits = half(h);
    for (int j = 0; i < floats; j++, i += 16) {
        const __mmask16 lanes =
            i + 16 <= floats ? __mmask16(0xffff) : __mmask16((1u << (floats - i)) - 1);
        _mm512_mask_storeu_epi32(data + i, lanes, floatsOf(bits, j));
    }
}

template <int Channels, bool Wide>
[[gnu::always_inline]] PULSE_AVX2 inline void SpreadAs(float* data, uint64 floats,
                                                       const uint64* levels, float down)
{
    if constexpr (Wide)
        SpreadLevelsWide<Channels>(data, floats, levels, down);
    else
        SpreadLevels<Channels>(data, floats, levels, down);
}

template <int Channels, bool Wide>
[[gnu::always_inline]] PULSE_AVX2 inline int64 FillBlocks(float* data, uint64 floats,
                                                          PulseShape& wave, int64 phase,
                                                          const uint64* levels, float down)
{
    const uint64 frames = (floats + Channels - 1) / Channels;
    uint64 made[2][4];
    for (uint64 first = 0, b = 0;; first += kBlockFrames, b ^= 1) {
        const uint64 from = first * Channels;
        if (frames - first < kBlockFrames) {
            // The last block, under 256 frames: below 33 periods on.
            SpreadAs<Channels, Wide>(data + from, floats - from, levels, down);
            // Buffers keep their length: the step of this many frames, less
            // whole periods, is nearly always the one worked out last time.
            const uint64 tail = frames - first;
            if (tail != wave.tailFrames) {
                wave.tailFrames = tail;
                wave.tailStep = static_cast<int64>(tail) * wave.unit % wave.periodUnits;
            }
            phase += wave.tailStep;
            return phase >= wave.periodUnits ? phase - wave.periodUnits : phase;
        }
        phase += wave.blockStep;
        phase = phase >= wave.periodUnits ? phase - wave.periodUnits : phase;
        const bool more = frames - first > kBlockFrames;
        if (more)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(made[b]), BlockLevels(wave, phase));
        SpreadAs<Channels, Wide>(
            data + from, std::min<uint64>(floats - from, kBlockFrames * Channels), levels, down);
        if (!more)
            return phase;
        levels = made[b];
    }
}

// FillBlocks for the channel count of a call.
template <bool Wide>
PULSE_AVX2 int64 FillChannels(float* data, uint64 floats, uint32 channels, PulseShape& wave,
                              int64 phase, const uint64* levels, float down)
{
    switch (channels) {
    case 1:
        return FillBlocks<1, Wide>(data, floats, wave, phase, levels, down);
    case 2:
        return FillBlocks<2, Wide>(data, floats, wave, phase, levels, down);
    case 3:
        return FillBlocks<3, Wide>(data, floats, wave, phase, levels, down);
    case 4:
        return FillBlocks<4, Wide>(data, floats, wave, phase, levels, down);
    case 5:
        return FillBlocks<5, Wide>(data, floats, wave, phase, levels, down);
    case 6:
        return FillBlocks<6, Wide>(data, floats, wave, phase, levels, down);
    case 7:
        return FillBlocks<7, Wide>(data, floats, wave, phase, levels, down);
    default:
        return FillBlocks<8, Wide>(data, floats, wave, phase, levels, down);
    }
}

// The kernel from a phase in frames, where it can take it.
template <bool Wide>
PULSE_AVX2 bool FillFrom(float* data, uint64 floats, uint32 channels, PulseShape& shape, float gain,
                         double& phase)
{
    if (!shape.steady || channels < 1 || channels > kMaxChannels)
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
    const int64 end = FillChannels<Wide>(data, floats, channels, shape, units, levels, -gain);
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
#undef PULSE_AVX512

namespace {

// Read once, when the image is loaded: from what the C library learned of
// the processor at the process's start where it says (glibc 2.33 and
// later), as a cpuid instruction costs a trip to the hypervisor in a
// virtual machine, and __builtin_cpu_init makes a dozen of them.
#ifdef PULSE_GLIBC_FEATURES
const bool kKernelAvailable = CPU_FEATURE_ACTIVE(AVX2);
const bool kWideAvailable = kKernelAvailable && CPU_FEATURE_ACTIVE(AVX512F);
#else
const bool kKernelAvailable = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
const bool kWideAvailable = kKernelAvailable && __builtin_cpu_supports("avx512f");
#endif
bool gWideStores = kWideAvailable;

}  // namespace

bool PulseKernelAvailable()
{
    return kKernelAvailable;
}

void UseNarrowPulseStores(bool narrow)
{
    gWideStores = kWideAvailable && !narrow;
}

bool FillSteadyPulse(float* data, uint64 floats, uint32 channels, PulseShape& shape, float gain,
                     double& phase)
{
    if (gWideStores)
        return FillFrom<true>(data, floats, channels, shape, gain, phase);
    return kKernelAvailable && FillFrom<false>(data, floats, channels, shape, gain, phase);
}

#else

bool PulseKernelAvailable()
{
    return false;
}

void UseNarrowPulseStores(bool) {}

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
