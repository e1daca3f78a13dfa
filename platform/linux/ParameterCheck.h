#pragma once
// What a parameter web allows a client to set: the one check that both the
// media server and its command-line client make before a value goes to a
// node, with the one line that says what is wrong. A node itself is held to
// nothing here; it deals with whatever reaches it as it always has.

#include <string>

#include "kit/ParameterWeb.h"
#include "linux/ErrorOr.h"

namespace platform {

// The parameter of `web` with `id`, or null.
ORVALIN_EXPORT BParameter* FindParameterByID(const BParameterWeb& web, int32 id);

// What the parameter takes, for a human: "a value from 0 to 1", "one of its
// items 1 to 16", "no value".
std::string DescribeValues(const BParameter& parameter);

// Success when `size` bytes at `value` are a value the web allows for
// `parameter`: one float per channel, each finite and within the range, for
// a continuous parameter; one int32 that is one of its items for a discrete
// one. Otherwise B_BAD_VALUE with one line that names the parameter and
// what it takes ("Gain takes a value from 0 to 1, not 2").
ORVALIN_EXPORT ErrorOr<void> CheckParameterValue(const BParameter& parameter, const void* value,
                                                 size_t size);

}  // namespace platform
