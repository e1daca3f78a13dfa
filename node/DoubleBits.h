// What the synthesis needs to know of a double's bits.
#pragma once

#include <bit>

#include "kit/SupportDefs.h"

// The exponent of the lowest set bit of x > 0: x is a multiple of 2^result.
inline int LowBitExponent(double x)
{
    const uint64 bits = std::bit_cast<uint64>(x);
    const int exponent = static_cast<int>((bits >> 52) & 0x7ff);
    uint64 mantissa = bits & ((uint64(1) << 52) - 1);
    if (exponent == 0)
        return -1074 + std::countr_zero(mantissa);  // subnormal
    mantissa |= uint64(1) << 52;
    return exponent - 1075 + std::countr_zero(mantissa);
}

// 2^e as a double, for -1022 <= e <= 1023.
inline double PowerOfTwo(int e)
{
    return std::bit_cast<double>(static_cast<uint64>(1023 + e) << 52);
}
