// Synthesis: the pulse-wave oscillator.
//
// The wave is defined frame by frame: a double phase, in frames, that grows
// by 1.0 per frame and drops by the period P once it reaches P; a frame whose
// phase is below the high part H is high, the others low. This file produces
// exactly that sequence of doubles, and so exactly those samples, a run of
// one level at a time: while every addition of 1.0 is exact the phase after k
// frames is the phase plus k, so a run's length is one subtraction and a
// check, and the run is filled as one block. Where an addition would round
// (the first frames after a phase with many fractional bits, a crossing into
// a coarser binade) the phase takes that one step the per-frame way.

#include <bit>
#include <cmath>
#include <cstring>

#include "OrvalinNode.h"

namespace {

constexpr double kToneHz = 440.0;
constexpr double kPercent = 100.0;
constexpr double kTwoTo53 = 9007199254740992.0;

// How many of the steps a + 1, a + 2, ... are exact, counted from a: the
// largest k with every a + j, j <= k, a double. 0 where the next step rounds.
uint64 ExactSteps(double a)
{
    if (!(a >= 0.0) || a >= kTwoTo53)
        return 0;
    if (a == 0.0)
        return uint64(1) << 53;
    const uint64 bits = std::bit_cast<uint64>(a);
    const int exponent = static_cast<int>(bits >> 52);
    if (exponent == 0)
        return 0;  // subnormal: a + 1 rounds
    const uint64 mantissa = (bits & ((uint64(1) << 52) - 1)) | (uint64(1) << 52);
    // a is a multiple of 2^low, and a + j stays one below 2^(53 + low).
    const int low = exponent - 1075 + std::countr_zero(mantissa);
    if (low >= 0)
        return (uint64(1) << 53) - static_cast<uint64>(a);
    if (low < -53)
        return 0;
    const double top = std::bit_cast<double>(static_cast<uint64>(1023 + 53 + low) << 52);
    // top - a is a multiple of 2^low below top, so it is exact.
    return static_cast<uint64>(top - a);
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

// Where the writing stands, in floats.
struct Cursor {
    float* data;
    uint64 next;  // index of the next float to write
    uint64 end;  // floats in the buffer
    uint64 channels;  // floats per frame

    bool Full() const { return next >= end; }
    // Frames that still have room for at least one float.
    uint64 FramesLeft() const { return next >= end ? 0 : (end - next + channels - 1) / channels; }
};

using Block = float __attribute__((vector_size(32)));
constexpr uint64 kBlockFloats = sizeof(Block) / sizeof(float);

// Writes `v` into floats [from, to) of `data`. It may also write up to a
// block past `to` when that stays below `end`: the next run starts at `to`
// and overwrites them.
void FillRun(float* data, uint64 from, uint64 to, uint64 end, float v)
{
    if (from >= to)
        return;
    Block block;
    for (uint64 k = 0; k < kBlockFloats; k++)
        block[k] = v;
    const uint64 blocks = (to - from + kBlockFloats - 1) / kBlockFloats;
    if (from + blocks * kBlockFloats <= end) {
        for (uint64 j = from; j < to; j += kBlockFloats)
            std::memcpy(data + j, &block, sizeof(block));
        return;
    }
    uint64 j = from;
    for (; j + kBlockFloats <= to; j += kBlockFloats)
        std::memcpy(data + j, &block, sizeof(block));
    for (; j < to; j++)
        data[j] = v;
}

// Writes frames of value `v` while the phase is below `limit` and there is
// room, advancing the phase one frame per frame written.
void WriteRun(Cursor& cursor, double& a, double limit, float v)
{
    if (cursor.Full() || !(a < limit))
        return;
    const uint64 frames = Advance(a, limit, cursor.FramesLeft());
    uint64 to = cursor.next + frames * cursor.channels;
    if (to > cursor.end)
        to = cursor.end;
    FillRun(cursor.data, cursor.next, to, cursor.end, v);
    cursor.next += frames * cursor.channels;
}

// The common pass, taken in one piece: from a phase in [0, 1), a high run to
// H and a low run to P in which every step is exact, with room for both runs
// and a block more in the buffer. Answers false, touching nothing, when the
// pass is not of that kind.
struct Pass {
    double period;
    double high;
    uint64 periodFloor;  // floor(period): a pass from [0, 1) takes it or one more
    uint64 highCeilLess;  // ceil(high) - 1: the high run takes it or one more
    bool simple;  // 1 <= high < period, small enough for these counts

    bool Run(Cursor& cursor, double& a, float up, float down) const
    {
        if (!simple || !(a >= 0.0 && a < 1.0))
            return false;
        const double f = static_cast<double>(periodFloor);
        const uint64 periodFrames = periodFloor + (a + f < period ? 1 : 0);
        const uint64 highFrames = highCeilLess + (a + static_cast<double>(highCeilLess) < high ? 1 : 0);
        const uint64 passEnd = cursor.next + periodFrames * cursor.channels;
        if (passEnd + kBlockFloats > cursor.end || ExactSteps(a) < periodFrames)
            return false;
        const uint64 highEnd = cursor.next + highFrames * cursor.channels;
        FillRun(cursor.data, cursor.next, highEnd, cursor.end, up);
        FillRun(cursor.data, highEnd, passEnd, cursor.end, down);
        cursor.next = passEnd;
        a = (a + static_cast<double>(periodFrames)) - period;
        return true;
    }
};

}  // namespace

// Control thread only: allocates nothing, takes no lock, calls nothing.
void OrvalinNode::FillBuffer(float* data)
{
    const media_raw_audio_format& raw = output.format.u.raw_audio;
    // Below one frame per second the wrap could take hundreds of passes per
    // frame, and at zero, negative or no rate at all it would never end.
    if (!(raw.frame_rate >= 1.0f) || std::isinf(raw.frame_rate) || raw.channel_count == 0)
        return;
    const double period = raw.frame_rate / kToneHz;  // frames
    const double high = period * pulseWidth / kPercent;  // frames
    const float up = gain;
    const float down = -gain;
    Cursor cursor{data, 0, raw.buffer_size / 4, raw.channel_count};
    // Only a corrupted phase is not finite; it would never wrap.
    double a = std::isfinite(phase) ? phase : 0.0;

    if (a >= high) {
        WriteRun(cursor, a, period, down);
        if (a >= period)
            a -= period;
    }
    const bool simple = high >= 1.0 && high < period && period < 4294967296.0;
    const Pass pass{period, high, simple ? static_cast<uint64>(period) : 0,
                    simple ? static_cast<uint64>(std::ceil(high)) - 1 : 0, simple};
    while (!cursor.Full()) {
        if (pass.Run(cursor, a, up, down))
            continue;
        WriteRun(cursor, a, high, up);
        WriteRun(cursor, a, period, down);
        if (a >= period)
            a -= period;
    }
    phase = a;
}
