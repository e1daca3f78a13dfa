#pragma once
// Arithmetic on times that come from outside (a client's request, an event's
// time): the result stops at the ends of the 64-bit range instead of
// wrapping, so a time far in the past stays in the past and one far in the
// future stays there.

#include <cmath>

#include "kit/SupportDefs.h"

namespace platform {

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

// A double of microseconds, rounded to the nearest whole one and held within
// the 64-bit range; NaN counts as the far future, where nothing falls due.
inline int64 SaturatingTime(double microseconds)
{
    // 2^63: every double below it and at or above its negative converts.
    constexpr double kLimit = 9223372036854775808.0;
    if (std::isnan(microseconds) || microseconds >= kLimit)
        return INT64_MAX;
    if (microseconds < -kLimit)
        return INT64_MIN;
    return std::llround(microseconds);
}

}  // namespace platform
