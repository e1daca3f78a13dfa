// Synthesis: the pulse-wave oscillator.
//
// The wave is defined frame by frame: a double phase, in frames, that grows
// by 1.0 per frame and drops by the period P once it reaches P; a frame whose
// phase is below the high part H is high, the others low. This file produces
// exactly that sequence of doubles, and so exactly those samples, a run of
// one level at a time. While every addition of 1.0 is exact the phase after k
// frames is the phase plus k, so a run's length is a subtraction and a check,
// and the run is stored as one block. Where an addition rounds (the first
// frames after a phase with many fractional bits, a crossing into a coarser
// binade) the phase takes that one step the per-frame way.
//
// A steady wave of one or two channels, the common case, goes to the kernel
// of PulseKernel.h instead, which makes the same samples a cycle at a time.
// The run-by-run path here takes everything else, and hands over to the
// kernel after any pass that leaves the phase on the kernel's grid.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "DoubleBits.h"
#include "OrvalinNode.h"
#include "PulseKernel.h"

namespace {

constexpr double kToneHz = 440.0;
constexpr double kPercent = 100.0;
constexpr double kTwoTo53 = 9007199254740992.0;
// An exponent above any that the checks below compare with.
constexpr int kNoLowBit = 1024;

// How many of the steps a + 1, a + 2, ... are exact, counted from a: the
// largest k with every a + j, j <= k, a double. 0 where the next step rounds.
uint64 ExactSteps(double a)
{
    if (!(a >= 0.0) || a >= kTwoTo53)
        return 0;
    if (a == 0.0)
        return uint64(1) << 53;
    // a is a multiple of 2^low, and so is every a + j while 2^low <= 1; they
    // are doubles up to 2^(53 + low).
    const int low = LowBitExponent(a);
    if (low >= 0)
        return (uint64(1) << 53) - static_cast<uint64>(a);
    if (low < -53)
        return 0;
    // top - a is a multiple of 2^low below top, so it is exact.
    return static_cast<uint64>(PowerOfTwo(53 + low) - a);
}

// The least k in [1, room] with a + k >= limit, given a < limit <= a + room
// and every a + j for j <= room exact.
uint64 StepsToReach(double a, double limit, uint64 room)
{
    const double gap = limit - a;  // may round; corrected below
    uint64 k = gap >= static_cast<double>(room) ? room : static_cast<uint64>(gap);
    while (k < room && a + static_cast<double>(k) < limit)
        k++;
    while (k > 1 && a + static_cast<double>(k - 1) >= limit)
        k--;
    return k;
}

// Steps the phase on, one frame at a time as far as the result goes, while it
// is below `limit` and for at most `cap` frames; answers the frames taken.
uint64 Advance(double& a, double limit, uint64 cap)
{
    uint64 taken = 0;
    while (taken < cap && a < limit) {
        const uint64 exact = ExactSteps(a);
        if (exact == 0) {
            a += 1.0;  // this step rounds: take it as the frame would
            taken++;
            continue;
        }
        const uint64 room = exact < cap - taken ? exact : cap - taken;
        const double last = a + static_cast<double>(room);
        if (last < limit) {
            a = last;
            taken += room;
            continue;
        }
        const uint64 k = StepsToReach(a, limit, room);
        a += static_cast<double>(k);
        return taken + k;
    }
    return taken;
}

// Where the writing stands, in floats and in frames.
struct Cursor {
    Cursor(float* block, uint64 floats, uint64 floatsPerFrame)
        : data(block), end(floats), channels(floatsPerFrame), frames(FramesFor(floats, floatsPerFrame))
    {
    }

    // Frames with room for at least one float. A division only where the
    // channel count is not a power of two.
    static uint64 FramesFor(uint64 floats, uint64 channels)
    {
        if ((channels & (channels - 1)) == 0)
            return (floats + channels - 1) >> std::countr_zero(channels);
        return (floats + channels - 1) / channels;
    }

    bool Full() const { return frame >= frames; }
    uint64 FramesLeft() const { return frames - frame; }
    void Take(uint64 k)
    {
        frame += k;
        next += k * channels;
    }

    float* data;
    uint64 end;  // floats in the buffer
    uint64 channels;  // floats per frame
    uint64 frames;
    uint64 next = 0;  // index of the next float to write
    uint64 frame = 0;  // frames written, in whole or in part
};

// Runs are stored in blocks of eight floats: two four-float stores, or one
// eight-float store where the processor has them.
constexpr uint64 kBlockFloats = 8;
using Quad = float __attribute__((vector_size(16)));
using Octet = float __attribute__((vector_size(32)));

template <class Lane, uint64 kFloats = kBlockFloats>
[[gnu::always_inline]] inline void StoreBlock(float* at, float v)
{
    constexpr int kLanes = static_cast<int>(kFloats * sizeof(float) / sizeof(Lane));
    Lane lane;
    for (size_t k = 0; k < sizeof(Lane) / sizeof(float); k++)
        lane[k] = v;
    for (int k = 0; k < kLanes; k++)
        std::memcpy(at + k * (sizeof(Lane) / sizeof(float)), &lane, sizeof(lane));
}

// Writes `v` into floats [from, to) of `data`. It may also write up to a
// block past `to` when that stays below `end`: the next run starts at `to`
// and overwrites them.
template <class Lane>
[[gnu::always_inline]] inline void FillRun(float* data, uint64 from, uint64 to, uint64 end, float v)
{
    if (from >= to)
        return;
    uint64 j = from;
    if (to + kBlockFloats <= end) {
        do {
            StoreBlock<Lane>(data + j, v);
            j += kBlockFloats;
        } while (j < to);
        return;
    }
    // The end of the buffer: no store may pass it.
    constexpr uint64 kLaneFloats = sizeof(Lane) / sizeof(float);
    Lane lane;
    for (size_t k = 0; k < kLaneFloats; k++)
        lane[k] = v;
    for (; j + kLaneFloats <= to; j += kLaneFloats)
        std::memcpy(data + j, &lane, sizeof(lane));
    for (; j < to; j++)
        data[j] = v;
}

// Writes frames of value `v` while the phase is below `limit` and there is
// room, advancing the phase one frame per frame written.
template <class Lane>
void WriteRun(Cursor& cursor, double& a, double limit, float v)
{
    if (cursor.Full() || !(a < limit))
        return;
    const uint64 frames = Advance(a, limit, cursor.FramesLeft());
    const uint64 to = cursor.next + frames * cursor.channels;
    FillRun<Lane>(cursor.data, cursor.next, to < cursor.end ? to : cursor.end, cursor.end, v);
    cursor.Take(frames);
}

// One pass the general way: a high run, a low run, and the wrap.
template <class Lane>
void WritePass(Cursor& cursor, double& a, double period, double high, float up, float down)
{
    WriteRun<Lane>(cursor, a, high, up);
    WriteRun<Lane>(cursor, a, period, down);
    if (a >= period)
        a -= period;
}

// The shape of the wave for one call, and what the steady passes need of it.
struct Wave {
    Wave(double periodFrames, double highFrames)
        : period(periodFrames),
          high(highFrames),
          simple(high > 0.0 && high < period && period >= 1.0 && period < 4294967296.0),
          periodFloor(simple ? static_cast<uint64>(period) : 0),
          highCeilLess(simple ? static_cast<uint64>(std::ceil(high)) - 1 : 0),
          periodLowBit(simple ? LowBitExponent(period) : 0)
    {
    }

    // True when every pass from phase `a` on is a steady one: `a` in [0, 1),
    // and every step of every pass exact. Each pass then ends in [P, P + 1)
    // and its wrap is exact too, so the next starts in [0, 1) on the same
    // grid of 2^low: a + k stays a double for every k up to P + 2.
    bool Steady(double a) const
    {
        if (!simple || !(a >= 0.0 && a < 1.0))
            return false;
        int low = a == 0.0 ? kNoLowBit : LowBitExponent(a);
        low = std::min({low, periodLowBit, 0});
        return 53 + low >= -1022 && period + 2.0 <= PowerOfTwo(53 + low);
    }

    double period;  // frames
    double high;  // frames
    bool simple;  // 0 < high < period, 1 <= period < 2^32
    uint64 periodFloor;  // a steady pass takes this or one more frame
    uint64 highCeilLess;  // ceil(high) - 1: its high run takes this or one more
    int periodLowBit;
};

// What a steady pass needs of the wave. For a in [0, 1) on the pass's grid,
// a + floor(P) < P exactly when a is below the fraction of P, and
// a + ceil(H) - 1 < H when a is below H - ceil(H) + 1; these differences, and
// a plus either step of the wrap, are exact, so each pass costs two
// comparisons and one addition.
struct PassSteps {
    PassSteps(const Wave& wave, uint64 channels)
        : periodFloor(wave.periodFloor),
          periodFraction(wave.period - static_cast<double>(wave.periodFloor)),
          highFraction(wave.high - static_cast<double>(wave.highCeilLess)),
          shortStep(static_cast<double>(wave.periodFloor) - wave.period),
          longStep(shortStep + 1.0),
          shortPass(wave.periodFloor * channels),
          shortHigh(wave.highCeilLess * channels)
    {
    }

    uint64 periodFloor;  // frames of a short pass
    double periodFraction;
    double highFraction;
    double shortStep;  // in (-1, 0]
    double longStep;
    uint64 shortPass;  // floats
    uint64 shortHigh;  // floats
};

// Ends the last pass of a buffer, `frames` long from float `next` and frame
// `frame`: it may end inside the buffer, with the phase below P and so not
// wrapped.
inline void FinishLastPass(Cursor& cursor, uint64 next, uint64 frame, uint64 frames, double& a,
                           double period)
{
    cursor.next = next;
    cursor.frame = frame;
    cursor.Take(frames);
    a += static_cast<double>(frames);
    if (a >= period)
        a -= period;
}

// Writes steady passes (see Wave::Steady) to the end of the buffer or of the
// pass that reaches it. On return the phase is again in [0, 1) unless the
// buffer is full.
template <class Lane>
void WriteSteadyPasses(Cursor& cursor, double& phase, const Wave& wave, float up, float down)
{
    // Locals throughout: the stores below may alias anything, and would
    // otherwise make every field a reload.
    float* const data = cursor.data;
    const uint64 end = cursor.end;
    const uint64 channels = cursor.channels;
    const double period = wave.period;
    const PassSteps steps(wave, channels);
    double a = phase;
    uint64 next = cursor.next;
    uint64 frame = cursor.frame;
    for (;;) {
        const bool longer = a < steps.periodFraction;
        const uint64 periodFrames = steps.periodFloor + (longer ? 1 : 0);
        const uint64 highEnd = next + steps.shortHigh + (a < steps.highFraction ? channels : 0);
        const uint64 passEnd = next + steps.shortPass + (longer ? channels : 0);
        if (passEnd + kBlockFloats > end) {
            // The last pass: it may end inside the buffer, with the phase
            // below P and so not wrapped.
            const uint64 left = cursor.frames - frame;
            const uint64 frames = periodFrames < left ? periodFrames : left;
            FillRun<Lane>(data, next, std::min(highEnd, end), end, up);
            FillRun<Lane>(data, std::min(highEnd, end), std::min(passEnd, end), end, down);
            FinishLastPass(cursor, next, frame, frames, a, period);
            phase = a;
            return;
        }
        FillRun<Lane>(data, next, highEnd, end, up);
        FillRun<Lane>(data, highEnd, passEnd, end, down);
        next = passEnd;
        frame += periodFrames;
        a += longer ? steps.longStep : steps.shortStep;
    }
}

// Fills the rest of the buffer with the kernel where the wave is steady
// from phase `a`; false, with nothing written, where it is not.
bool FillRestSteady(Cursor& cursor, double& a, PulseShape* shape, float up)
{
    if (shape == nullptr || !FillSteadyPulse(cursor.data + cursor.next, cursor.end - cursor.next,
                                             static_cast<uint32>(cursor.channels), *shape, up, a))
        return false;
    cursor.Take(cursor.FramesLeft());
    return true;
}

template <class Lane>
void Synthesize(Cursor& cursor, double& a, const Wave& wave, float up, float down, PulseShape* shape)
{
    // The opening low run of a phase already past H.
    if (a >= wave.high) {
        WriteRun<Lane>(cursor, a, wave.period, down);
        if (a >= wave.period)
            a -= wave.period;
    }
    while (!cursor.Full()) {
        if (FillRestSteady(cursor, a, shape, up))
            return;
        if (!wave.Steady(a))
            WritePass<Lane>(cursor, a, wave.period, wave.high, up, down);
        else
            WriteSteadyPasses<Lane>(cursor, a, wave, up, down);
    }
}

// The same code twice: for every x86-64, and with eight-float stores. Both
// make the same floats and the same phase; only the store width differs.
[[gnu::flatten]] void SynthesizeBaseline(Cursor& cursor, double& a, const Wave& wave, float up,
                                         float down)
{
    Synthesize<Quad>(cursor, a, wave, up, down, nullptr);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVALIN_HAVE_AVX_VARIANT 1
[[gnu::flatten, gnu::target("avx")]] void SynthesizeAvx(Cursor& cursor, double& a, const Wave& wave,
                                                         float up, float down, PulseShape* shape)
{
    Synthesize<Octet>(cursor, a, wave, up, down, shape);
}
#endif

// The shape of the wave for `frameRate` and `pulseWidth`, P and H with what
// the kernel derives from them, derived again only where either differs from
// the last time.
PulseShape& CurrentShape(PulseShapeFor& kept, float frameRate, float pulseWidth)
{
    const auto rateBits = std::bit_cast<uint32>(frameRate);
    const auto widthBits = std::bit_cast<uint32>(pulseWidth);
    if (kept.frameRateBits != rateBits || kept.pulseWidthBits != widthBits) {
        const double period = frameRate / kToneHz;  // frames
        const double high = period * pulseWidth / kPercent;  // frames, product first
        ShapePulse(period, high, kept.shape);
        kept.frameRateBits = rateBits;
        kept.pulseWidthBits = widthBits;
    }
    return kept.shape;
}

}  // namespace

// Control thread only: allocates nothing, takes no lock, calls nothing.
void OrvalinNode::FillBuffer(float* data)
{
    const media_raw_audio_format& raw = output.format.u.raw_audio;
    // Below one frame per second the wrap could take hundreds of passes per
    // frame, and at zero, negative or no rate at all it would never end.
    if (!(raw.frame_rate >= 1.0f) || std::isinf(raw.frame_rate) || raw.channel_count == 0)
        return;
    const uint64 floats = raw.buffer_size / 4;
    // P and H, and what the kernel derives from them, kept from the buffer
    // before. The common case, a steady wave of one or two channels, goes
    // straight to the kernel.
    PulseShape* shape = &CurrentShape(pulseShape, raw.frame_rate, pulseWidth);
    if (FillSteadyPulse(data, floats, raw.channel_count, *shape, gain, phase))
        return;
    const Wave wave(shape->period, shape->high);
    const float up = gain;
    const float down = -gain;
    Cursor cursor(data, floats, raw.channel_count);
    // Only a corrupted phase is not finite; it would never wrap.
    double a = std::isfinite(phase) ? phase : 0.0;

#ifdef ORVALIN_HAVE_AVX_VARIANT
    if (__builtin_cpu_supports("avx"))
        SynthesizeAvx(cursor, a, wave, up, down, shape);
    else
        SynthesizeBaseline(cursor, a, wave, up, down);
#else
    SynthesizeBaseline(cursor, a, wave, up, down);
#endif
    phase = a;
}
