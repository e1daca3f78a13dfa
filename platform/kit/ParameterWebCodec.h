#pragma once
// The flattened form of a parameter web: the bytes that carry a web to a
// client process. The layout is set out at the top of ParameterWebCodec.cpp;
// BParameterWeb's FlattenedSize, Flatten and Unflatten are its callers.

#include <span>

#include "kit/SupportDefs.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BParameterWeb;

namespace platform {

// Bytes that FlattenWeb writes for `web`.
size_t FlattenedWebSize(const BParameterWeb& web);

// Writes `web` into `out`; false when `out` is smaller than
// FlattenedWebSize() or the web holds a field the format cannot carry.
bool FlattenWeb(const BParameterWeb& web, std::span<uint8> out);

// Rebuilds the web flattened in `bytes` into `web`, which is new and empty:
// B_OK, or B_BAD_DATA for bytes that are not a whole, sound web. Every
// length and count is checked against the bytes left before anything is
// allocated for it; std::bad_alloc reaches the caller.
status_t UnflattenWeb(std::span<const uint8> bytes, BParameterWeb& web);

}  // namespace platform

#pragma GCC visibility pop
