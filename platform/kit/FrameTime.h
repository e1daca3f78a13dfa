#pragma once
// The one arithmetic of times and frames: a frame's time, the frame at a
// time, the frames in a span, the time that frames take, and the saturating
// sums they rest on. Times and counts that come from outside (a client's
// request, an event's time, a duration on the command line) stop at the ends
// of their range instead of wrapping, so a time far in the past stays in the
// past and one far in the future stays there. Header-only: the node, which
// builds on the kit alone, calls these on its buffer path, where they must
// inline.

#include <cmath>

#include "kit/SupportDefs.h"

namespace platform {

// 2^63 as a double: every double below it and at or above its negative
// converts to int64; 2^64 as a long double, the same for uint64.
inline constexpr double kInt64Limit = 9223372036854775808.0;
inline constexpr long double kUint64Limit = 18446744073709551616.0L;
inline constexpr double kMicrosecondsPerSecond = 1000000.0;

inline int64 SaturatingAdd(int64 a, int64 b)
{
    int64 sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

inline int64 SaturatingSubtract(int64 a, int64 b)
{
    int64 difference;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? INT64_MAX : INT64_MIN;
    return difference;
}

// Counts (frames, bytes, losses): a sum past the range stays at its top.
inline uint64 SaturatingAdd(uint64 a, uint64 b)
{
    uint64 sum;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// A double of microseconds, rounded to the nearest whole one and held within
// the 64-bit range; NaN counts as the far future, where nothing falls due.
inline int64 SaturatingTime(double microseconds)
{
    if (std::isnan(microseconds) || microseconds >= kInt64Limit)
        return INT64_MAX;
    if (microseconds < -kInt64Limit)
        return INT64_MIN;
    return std::llround(microseconds);
}

// Seconds -> time: a double of seconds (a duration given as a fraction, a
// number of frames over a rate) in microseconds, rounded to the nearest
// and held within the range as SaturatingTime holds it.
inline bigtime_t TimeOfSeconds(double seconds)
{
    return SaturatingTime(seconds * kMicrosecondsPerSecond);
}

// Time -> seconds, for what a person reads: a count of microseconds as a
// double of seconds.
inline double SecondsOfTime(double microseconds)
{
    return microseconds / kMicrosecondsPerSecond;
}

// Frame -> time. The start of frame `frame` of a run that starts at `start`
// at `rate` frames per second: start + trunc(frame / rate x 1,000,000),
// computed in doubles and truncated toward zero, as every buffer's start
// time is stamped. A time past the range, or no rate, is INT64_MAX
// (B_INFINITE_TIMEOUT): a time that never comes.
inline bigtime_t TimeOfFrame(bigtime_t start, uint64 frame, double rate)
{
    const double offset = static_cast<double>(frame) / rate * kMicrosecondsPerSecond;
    if (!(offset < kInt64Limit) || !(offset > -kInt64Limit))
        return INT64_MAX;
    return SaturatingAdd(start, static_cast<bigtime_t>(offset));
}

// Frames -> whole units, of which `unitsPerSecond` make a second (10:
// tenths, 1,000,000: microseconds): the whole units that `frames` have
// lasted at `rate` frames per second, truncated and exact, the seconds and
// the rest of a second counted apart. UINT64_MAX when they are more than
// that counts; 0 with no rate, at which nothing has lasted.
inline uint64 WholeUnitsOfFrames(uint64 frames, uint32 rate, uint64 unitsPerSecond)
{
    if (rate == 0)
        return 0;
    uint64 whole = 0;
    uint64 rest = 0;
    if (__builtin_mul_overflow(frames / rate, unitsPerSecond, &whole) ||
        __builtin_mul_overflow(frames % rate, unitsPerSecond, &rest) ||
        __builtin_add_overflow(whole, rest / rate, &whole))
        return UINT64_MAX;
    return whole;
}

// Frames -> duration. The whole microseconds that `frames` take at `rate`
// frames per second, truncated: for a whole rate frames x 1,000,000 / rate
// in integers (WholeUnitsOfFrames), so exact where the product is whole; for any
// other rate the same in doubles. It differs from TimeOfFrame's double
// stamp in the last microsecond (6006 frames at 48 kHz are 125,125 us here
// and 125,124 there), which is why a latency, a ring's or a buffer's length
// and the time played take this one and a buffer's stamp the other. Too
// long for the range, or no rate, is INT64_MAX.
inline bigtime_t DurationOfFrames(uint64 frames, double rate)
{
    if (!(rate > 0))
        return INT64_MAX;
    if (rate == std::floor(rate) && rate <= 4294967295.0) {
        uint64 span = WholeUnitsOfFrames(frames, static_cast<uint32>(rate),
                                         static_cast<uint64>(kMicrosecondsPerSecond));
        return span > static_cast<uint64>(INT64_MAX) ? INT64_MAX : static_cast<bigtime_t>(span);
    }
    const double span = static_cast<double>(frames) * kMicrosecondsPerSecond / rate;
    return span < kInt64Limit ? static_cast<bigtime_t>(span) : INT64_MAX;
}

// Frames -> span. DurationOfFrames rounded up instead: the shortest whole
// span that holds all the frames (a buffer's duration, as a queue is
// planned for it). INT64_MAX past the range or with no rate.
inline bigtime_t SpanOfFrames(uint64 frames, uint32 rate)
{
    constexpr uint64 kPerSecond = 1000000;
    if (rate == 0)
        return INT64_MAX;
    uint64 whole = 0;
    uint64 rest = (frames % rate * kPerSecond + rate - 1) / rate;
    if (__builtin_mul_overflow(frames / rate, kPerSecond, &whole) ||
        __builtin_add_overflow(whole, rest, &whole) || whole > static_cast<uint64>(INT64_MAX))
        return INT64_MAX;
    return static_cast<bigtime_t>(whole);
}

// Time -> frame. The first frame of a run that starts at `start` whose time
// (TimeOfFrame's, truncated) is not before `time`: a buffer stamped `time`
// starts there. 0 at or before the start or with no rate; a time too far
// off to count stops at UINT64_MAX / 2, so that a frame after it still
// counts without wrapping.
inline uint64 FrameAtTime(bigtime_t start, bigtime_t time, double rate)
{
    // In doubles, so that no time, however far off, overflows.
    const double offset = static_cast<double>(time) - static_cast<double>(start);
    if (!(offset > 0) || !(rate > 0))
        return 0;
    const double estimate = std::floor(offset * rate / kMicrosecondsPerSecond) - 1;
    if (!(estimate < kInt64Limit))
        return UINT64_MAX / 2;
    // The estimate is within a frame or two of the answer.
    uint64 frame = estimate > 0 ? static_cast<uint64>(estimate) : 0;
    for (int step = 0; step < 4; step++) {
        double frameStart = std::trunc(static_cast<double>(frame) / rate * kMicrosecondsPerSecond);
        if (frameStart >= offset)
            break;
        frame++;
    }
    return frame;
}

// Frames in a span. The whole frames that `microseconds` hold at `rate`
// frames per second, truncated; exact for a whole rate, where the seconds
// and the rest of a second are converted apart. False when they are too
// many to count in a uint64.
inline bool FramesInSpan(uint64 microseconds, float rate, uint64* outFrames)
{
    constexpr uint64 kPerSecond = 1000000;
    if (rate == std::floor(rate) && rate >= 0.0f && rate <= 4294967295.0f) {
        auto perSecond = static_cast<uint64>(rate);
        uint64 frames = 0;
        if (__builtin_mul_overflow(microseconds / kPerSecond, perSecond, &frames) ||
            __builtin_add_overflow(frames, microseconds % kPerSecond * perSecond / kPerSecond,
                                   &frames))
            return false;
        *outFrames = frames;
        return true;
    }
    long double frames = static_cast<long double>(microseconds) * rate / kPerSecond;
    if (!(frames < kUint64Limit) || !(frames >= 0))
        return false;
    *outFrames = static_cast<uint64>(frames);
    return true;
}

}  // namespace platform
